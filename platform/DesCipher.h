#pragma once
// DES in ECB mode without padding, with an 8-byte key: the cipher the Orlu
// recorder uses for the user names of its permission document. DES is old and
// weak; it is here only because the device uses it. Built on OpenSSL 3
// libcrypto, through a library context of our own that has the "legacy"
// provider loaded next to "default", so the rest of the process keeps OpenSSL's
// defaults.
//
// Threads: class operations without shared state of their own (the library
// context is made once, thread-safely); safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class DesCipher {
 public:
  DesCipher() = delete;

  static constexpr size_t kKeyLength = 8;
  static constexpr size_t kBlockLength = 8;

  // Deciphers (enciphers) whole 8-byte blocks. A key that is not 8 bytes, an
  // input that is not whole blocks, or a library without DES gives none and,
  // when given, `error` says why. Empty input gives empty output.
  static std::optional<std::vector<uint8_t>> decryptEcb(std::span<const uint8_t> key,
                                                        std::span<const uint8_t> input,
                                                        std::string* error = nullptr);
  static std::optional<std::vector<uint8_t>> encryptEcb(std::span<const uint8_t> key,
                                                        std::span<const uint8_t> input,
                                                        std::string* error = nullptr);
};

}  // namespace platform
