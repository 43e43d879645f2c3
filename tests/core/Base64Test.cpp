#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "core/Base64.h"

using core::Base64;

namespace {

std::vector<uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// OpenSSL's encoder, as an independent reference.
std::string referenceEncode(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(Base64Test, EncodesTheVectorsOfRfc4648) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Base64::encode(bytesOf(plain)), encoded);
    EXPECT_EQ(Base64::encodeText(plain), encoded);
    auto decoded = Base64::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytesOf(plain));
  }
}

TEST(Base64Test, PlainTextIsAsciiOnlyWhileCredentialsAreUtf8) {
  EXPECT_EQ(Base64::encodePlaintText("abc"), "YWJj");
  EXPECT_EQ(Base64::encodePlaintText("ab"), "YWI=");
  EXPECT_EQ(Base64::encodePlaintText("a"), "YQ==");
  // A character outside ASCII: no bytes, the empty text.
  EXPECT_EQ(Base64::encodePlaintText("admin:pässwort"), "");
  // The same text as credentials keeps its UTF-8 bytes.
  EXPECT_EQ(Base64::encodeText("admin:pässwort"), "YWRtaW46cMOkc3N3b3J0");
}

TEST(Base64Test, LengthOfZeroOrBelowGivesTheEmptyText) {
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(Base64::encodeLength(bytes, 0), "");
  EXPECT_EQ(Base64::encodeLength(bytes, -5), "");
  EXPECT_EQ(Base64::encodeLength(bytes, 2), "AQI=");
}

TEST(Base64Test, RoundTripsEveryByteAndAgreesWithOpenSsl) {
  std::mt19937 random(1321);
  for (size_t length = 0; length < 300; ++length) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const std::string encoded = Base64::encode(bytes);
    ASSERT_EQ(encoded.size(), 4 * ((length + 2) / 3));
    ASSERT_EQ(encoded, referenceEncode(bytes)) << "length " << length;
    auto decoded = Base64::decode(encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(*decoded, bytes);
  }
}

TEST(Base64Test, DecodeRefusesBadInputAndSaysWhy) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the error text
  };
  const Case cases[] = {
      {"Zg=", "groups of four"},  // not whole groups
      {"Zm9", "groups of four"},
      {"Zm 9v", "groups of four"},
      {"Zm9 ", "byte 0x20"},               // white space is not Base64
      {"Zm9v\r\nZg==", "groups of four"},  // nor are line breaks
      {"Zm-v", "'-'"},                     // the URL-safe alphabet is another one
      {"Zm_v", "'_'"},
      {"Z===", "misplaced '='"},      // at most two "="
      {"Zg==Zm9v", "misplaced '='"},  // "=" in the middle
      {"Zm=v", "character after '='"},
      {"Zm9\x80", "byte 0x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(Base64::decode(c.text, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The empty text is the empty byte string.
  auto empty = Base64::decode("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}
