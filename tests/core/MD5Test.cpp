/*
 * Checks core's MD5 against the RFC 1321 suite and against OpenSSL's EVP MD5 as a reference. It
 * covers whole-buffer hashing, lengths on both sides of the padding limits, and the same bytes fed
 * through MD5Init, MD5Update and MD5Final in uneven pieces. It also checks the lowercase hex
 * spelling of a fixed digest.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "core/MD5.h"

namespace {

// The reference is OpenSSL's one-shot EVP_Digest, spelled as lowercase hex with two characters per
// byte, high nibble first.
std::string referenceMd5(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

TEST(MD5Test, ReproducesTheTestSuiteOfRfc1321) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : suite) {
    SCOPED_TRACE(text);
    EXPECT_EQ(core::MD5HexString(std::string_view(text)), digest);
  }
}

TEST(MD5Test, PaddingBoundariesAndPiecewiseUpdatesAgreeWithOpenSsl) {
  // Lengths around 56 and 64 bytes exercise both padding branches.
  std::mt19937 random(1992);
  // 55 bytes leave room for the padding byte and the 8-byte length in one 64-byte block, while 56
  // to 63 push the length into a second block.
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    SCOPED_TRACE(length);
    const std::string expected = referenceMd5(bytes);
    EXPECT_EQ(core::MD5HexString(std::span<const uint8_t>(bytes)), expected);

    // The same bytes fed in uneven pieces.
    core::MD5Context context;
    core::MD5Init(context);
    size_t offset = 0;
    // Piece sizes run 1, 4, 13, 40, 24, … (piece·3 mod 97 + 1) and stay within 1 to 97, so the
    // pieces cross block edges at varied offsets.
    for (size_t piece = 1; offset < length; piece = piece * 3 % 97 + 1) {
      size_t n = std::min(piece, length - offset);
      core::MD5Update(context, bytes.data() + offset, n);
      offset += n;
    }
    EXPECT_EQ(core::MD5DigestToHex(core::MD5Final(context)), expected);
  }
}

TEST(MD5Test, DigestLogInValueOfTheRecorder) {
  // The recorder's digest login hashes texts that may hold UTF-8.
  const std::string text = "admin:RYX:pässwort";
  // The std::string overload must hash the raw UTF-8 bytes, matching OpenSSL over the same bytes.
  EXPECT_EQ(core::MD5HexString(text), referenceMd5(std::vector<uint8_t>(text.begin(), text.end())));
  // Bytes at both ends of the range and at nibble edges check zero-padded lowercase hex.
  const core::MD5Digest digest = {0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xfe, 0xff,
                                  0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  EXPECT_EQ(core::MD5DigestToHex(digest), "00010a107f80feff123456789abcdef0");
}
