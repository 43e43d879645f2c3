#pragma once
// HMAC-MD5 (RFC 2104), for the camera's signed stream login. MD5 is weak; it is
// here only because the cameras speak it. Built on OpenSSL 3 libcrypto. (DES for
// the Orlu recorder is platform/DesCipher.)
//
// Threads: plain functions without shared state; safe from any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Md5Mac = std::array<uint8_t, 16>;

// HMAC-MD5 of `message` keyed with `key` (any length; keys longer than 64 bytes
// are hashed first, as RFC 2104 says).
Md5Mac hmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> message);
// The same over the bytes of two texts as they are.
Md5Mac hmacMd5(std::string_view key, std::string_view message);

// Bytes as hexadecimal text, two digits per byte, upper case ("%02X") or lower.
std::string hexString(std::span<const uint8_t> bytes, bool upperCase = true);

}  // namespace platform
