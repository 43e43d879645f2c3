/*
 * Checks HMAC-MD5 against fixed key, message and digest cases, including an empty key and message.
 * It also shows the text overload hashes the same bytes as the byte overload, and that hexString
 * writes two digits per byte in either letter case.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}
std::vector<uint8_t> repeated(uint8_t byte, size_t count) {
  return std::vector<uint8_t>(count, byte);
}

// Expected digests are lower-case because they are compared with hexString called with false.
struct HmacCase {
  const char* name;
  std::vector<uint8_t> key;
  std::vector<uint8_t> message;
  const char* digest;  // lower-case hex
};

// The HMAC-MD5 test cases of RFC 2202, and the empty key and message.
std::vector<HmacCase> hmacCases() {
  // The bytes 1 through 25 in order, 25 bytes long.
  std::vector<uint8_t> key25;
  for (uint8_t b = 1; b <= 25; ++b) key25.push_back(b);
  return {
      {"rfc2202-1", repeated(0x0b, 16), bytesOf("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {"rfc2202-2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738"},
      {"rfc2202-3", repeated(0xaa, 16), repeated(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"rfc2202-4", key25, repeated(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
      {"rfc2202-5", repeated(0x0c, 16), bytesOf("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {"rfc2202-6", repeated(0xaa, 80), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"rfc2202-7", repeated(0xaa, 80),
       bytesOf("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      {"empty key and message", {}, {}, "74e6f7298a9c2d168935f58c001bad88"},
  };
}

TEST(CryptoTest, HmacMd5MatchesTheReferenceVectors) {
  for (const auto& c : hmacCases()) {
    // Labels any failure with the case name, since one test covers all eight cases.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::hexString(platform::hmacMd5(c.key, c.message), false), c.digest);
  }
}

TEST(CryptoTest, HmacMd5OverTextsUsesTheirBytes) {
  // Without the second argument hexString writes upper-case digits, the same digest as the second
  // case in capitals.
  EXPECT_EQ(platform::hexString(platform::hmacMd5(std::string_view("Jefe"), "what do ya want for nothing?")),
            "750C783E6AB0B503EAA86E310A5DB738");
  // A non-ASCII key is its UTF-8 bytes as they are.
  const std::string key = "p\xC3\xA4ss";
  // The key's two-byte character is hashed as its raw bytes, five bytes in all.
  EXPECT_EQ(platform::hmacMd5(std::string_view(key), "m"), platform::hmacMd5(bytesOf(key), bytesOf("m")));
}

TEST(CryptoTest, HexStringWritesTwoDigitsPerByte) {
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(platform::hexString(bytes), "000FA0FF");
  EXPECT_EQ(platform::hexString(bytes, false), "000fa0ff");
  // An empty input gives an empty string.
  EXPECT_EQ(platform::hexString({}), "");
}

}  // namespace
