// Percent-encoding as the drivers put user names, passwords and identifiers
// into URLs, and its decoding of what users type into URLs.
#include "platform/PercentEncoding.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncoding, EncodesAllButTheUnreservedCharactersAndDecodesBack) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},
      {"Admin-1.2_x~", "Admin-1.2_x~"},
      {"a b:c@d/e?f#g&h=i%", "a%20b%3Ac%40d%2Fe%3Ff%23g%26h%3Di%25"},
      {"\xc3\xa9\x01\x7f\xff", "%C3%A9%01%7F%FF"},
      {std::string("nul\0byte", 8), "nul%00byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::percentEncode(c.plain), c.encoded) << c.encoded;
    EXPECT_EQ(platform::percentDecode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(PercentEncoding, DecodingLeavesAPercentWithoutTwoHexDigitsAsItIs) {
  struct Case {
    const char *text, *decoded;
  } cases[] = {
      {"%", "%"},     {"%4", "%4"},   {"a%4", "a%4"},   {"%4G", "%4G"}, {"%g1", "%g1"},
      {"%41%", "A%"}, {"%%41", "%A"}, {"%2b%2B", "++"}, {"50%", "50%"}, {"%e9t%C3", "\xe9t\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::percentDecode(c.text), c.decoded) << c.text;
  EXPECT_EQ(platform::hexValue('f'), 15);
  EXPECT_EQ(platform::hexValue('F'), 15);
  EXPECT_EQ(platform::hexValue('g'), -1);
}

}  // namespace
