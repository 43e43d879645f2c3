/*
 * Checks a DES ECB cipher through encrypt/decrypt round trips on fixed hex vectors and on an
 * 8-byte text key. It also checks the length rules: the key must be exactly 8 bytes and the input
 * a whole number of 8-byte blocks, where zero blocks is allowed and the output length equals the
 * input length.
 */
#include "platform/DesCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Reads two hex digits per byte, so "0E32" gives {0x0E, 0x32}. A single trailing digit is dropped,
// and std::stoi throws on a pair that is not hex.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(DesCipherTest, KnownVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  // Published DES test vectors (single blocks), and two blocks to show ECB's
  // block-by-block independence.
  const Case cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"133457799BBCDFF1", "0123456789ABCDEF0123456789ABCDEF", "85E813540F0AB40585E813540F0AB405"},
  };
  for (const auto& c : cases) {
    std::string error;
    // On failure the result is empty and the error text is filled in.
    auto encrypted = platform::DesCipher::encryptEcb(hex(c.key), hex(c.plain), &error);
    ASSERT_TRUE(encrypted) << error;
    EXPECT_EQ(*encrypted, hex(c.cipher)) << c.plain;
    auto decrypted = platform::DesCipher::decryptEcb(hex(c.key), hex(c.cipher), &error);
    ASSERT_TRUE(decrypted) << error;
    EXPECT_EQ(*decrypted, hex(c.plain)) << c.cipher;
  }
}

TEST(DesCipherTest, TextKeyRoundTrip) {
  const std::string key = "&!Qm7@~+";
  // The s suffix keeps the three NULs, giving 8 bytes; built from a plain literal the string would
  // stop at "admin", 5 bytes.
  const std::string plain = "admin\0\0\0"s;
  auto encrypted =
      platform::DesCipher::encryptEcb(std::span(reinterpret_cast<const uint8_t*>(key.data()), 8),
                                      std::span(reinterpret_cast<const uint8_t*>(plain.data()), 8));
  ASSERT_TRUE(encrypted);
  // As `openssl enc -des-ecb -nopad` enciphers it.
  EXPECT_EQ(*encrypted, hex("37271A7785C24403"));
  auto decrypted =
      platform::DesCipher::decryptEcb(std::span(reinterpret_cast<const uint8_t*>(key.data()), 8), *encrypted);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(std::string(decrypted->begin(), decrypted->end()), plain);
}

TEST(DesCipherTest, RefusesBadKeysAndPartialBlocks) {
  struct Case {
    size_t keyLength;
    size_t inputLength;
    bool ok;
  };
  // An 8-byte key with input lengths 0 and 8 succeeds; 7 or 9 bytes of input, or a key of 7, 16 or
  // 0 bytes, fails.
  const Case cases[] = {{8, 0, true},  {8, 8, true},   {8, 7, false}, {8, 9, false},
                        {7, 8, false}, {16, 8, false}, {0, 8, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> key(c.keyLength, 1), input(c.inputLength, 2);
    std::string error;
    auto out = platform::DesCipher::decryptEcb(key, input, &error);
    EXPECT_EQ(out.has_value(), c.ok) << c.keyLength << "/" << c.inputLength;
    if (out) {
      // Decryption keeps the length, so an empty input gives an empty output.
      EXPECT_EQ(out->size(), c.inputLength);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
