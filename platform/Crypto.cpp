/*
 * HMAC-MD5 through OpenSSL's one-shot HMAC, plus hexadecimal formatting of byte spans.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform {

Md5Mac hmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  Md5Mac mac{};
  // OpenSSL wants a key pointer even for an empty key.
  static const uint8_t kNoKey = 0;
  static const uint8_t kNoMessage = 0;
  unsigned int length = 0;
  HMAC(EVP_md5(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
       message.empty() ? &kNoMessage : message.data(), message.size(), mac.data(), &length);
  return mac;
}

Md5Mac hmacMd5(std::string_view key, std::string_view message) {
  // Views the texts' characters as bytes without copying them.
  return hmacMd5(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                 std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

std::string hexString(std::span<const uint8_t> bytes, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // High four bits first, then low: byte 0xA7 becomes "A7", or "a7" in lower case.
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

}  // namespace platform
