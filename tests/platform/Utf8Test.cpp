/*
 * One table checks isValidUtf8 and toValidUtf8 on the same inputs. Each invalid byte in these
 * cases becomes its own replacement character, so a four-byte sequence above the range gives four.
 * A zero byte counts as valid but is still replaced. Every repaired text must itself pass
 * validation.
 */
#include <gtest/gtest.h>

#include "platform/Utf8.h"

using namespace platform;

TEST(Utf8Test, StrictValidationAndReplacement) {
  struct Case {
    std::string text;
    bool valid;
    std::string repaired;
  };
  // The three bytes of the replacement character, used to build the expected repaired texts.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xF4\x90\x80\x80", false, r + r + r + r},      // above U+10FFFF
      {"\xC0\xAF", false, r + r},                      // overlong "/"
      {"\xE0\x80\xAF", false, r + r + r},              // overlong
      {"\xED\xA0\x80", false, r + r + r},              // a surrogate
      {"a\x80z", false, "a" + r + "z"},                // a lone continuation
      {"cut\xE2\x82", false, "cut" + r + r},           // cut at the end
      {"\xFF\xFE", false, r + r},
      {std::string("a\0b", 3), true, "a" + r + "b"},  // valid, but no zero bytes kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
    EXPECT_EQ(toValidUtf8(c.text), c.repaired);
    // The repaired form of every input passes validation, including the zero-byte case that was
    // already valid.
    EXPECT_TRUE(isValidUtf8(toValidUtf8(c.text)));
  }
}
