// Numbers in device texts read as the phone platform reads them.
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(NumberText, LeadingIntegersSaturateAtTheTypesLimits) {
  struct Case {
    std::string text;
    int64_t integer;
    int32_t small;
  } cases[] = {
      {"42", 42, 42},
      {" \t\r\n\v\f7x", 7, 7},
      {"-3", -3, -3},
      {"+5", 5, 5},
      {"x5", 0, 0},
      {"", 0, 0},
      {" - 1", 0, 0},
      {"0x10", 0, 0},
      {"99999999999", 99999999999, INT_MAX},
      {"-99999999999", -99999999999, INT_MIN},
      {"9223372036854775807", INT64_MAX, INT_MAX},
      {"9223372036854775808", INT64_MAX, INT_MAX},
      {"-9223372036854775808", INT64_MIN, INT_MIN},
      {"-99999999999999999999999", INT64_MIN, INT_MIN},
      {std::string("12\0003", 4), 12, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::integerValue(c.text), c.integer) << c.text;
    EXPECT_EQ(platform::intValue(c.text), c.small) << c.text;
  }
}

}  // namespace
