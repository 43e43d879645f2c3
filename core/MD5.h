#pragma once
// The MD5 message digest of RFC 1321, for the digest logins of the recorder
// clients: the digest of bytes or of a text as 32 lower-case hexadecimal
// characters. MD5 is broken as a hash; it is here only because the devices
// speak it.
//
// Threads: no shared state; safe from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core {

using MD5Digest = std::array<uint8_t, 16>;

// The RFC 1321 context: four state words, the bit count as two 32-bit words
// (low first) and a 64-byte input buffer. Made by the caller, usually on its stack.
struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];
  uint8_t buffer[64];
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const uint8_t* input, size_t length);
// Pads, appends the bit count and answers the digest; the context is wiped.
MD5Digest MD5Final(MD5Context& context);

MD5Digest MD5Of(std::span<const uint8_t> bytes);
// The digest as "%02x" per byte.
std::string MD5DigestToHex(const MD5Digest& digest);
// The 32 lower-case hexadecimal characters of the digest of the text's bytes
// (UTF-8 as given) or of the bytes.
std::string MD5HexString(std::string_view text);
std::string MD5HexString(std::span<const uint8_t> bytes);

}  // namespace core
