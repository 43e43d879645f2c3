#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648), without line
// breaks; used for "Basic" authorisation values and for Base64 texts that
// devices send.
//
// Threads: class operations only, no state; safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class Base64 {
 public:
  Base64() = delete;

  // The Base64 text of `length` bytes; a length of 0 or below gives the empty text.
  static std::string encodeLength(const uint8_t* bytes, int64_t length);
  // The Base64 text of the bytes.
  static std::string encode(std::span<const uint8_t> data);
  // The Base64 text of the bytes of `text` as they are (UTF-8): what credentials
  // are encoded with, so a non-ASCII password still logs in.
  static std::string encodeText(std::string_view text);
  // The Base64 text of an ASCII text; a text holding any byte outside ASCII
  // gives the empty text.
  static std::string encodePlaintText(std::string_view text);

  // The bytes of a Base64 text. The text must be whole groups of four characters
  // of the standard alphabet, with "=" padding only at the end; anything else
  // (white space, another alphabet, a missing or misplaced "=") is refused:
  // the result is none and `error`, when given, says why and where. Unused bits
  // of the last character before "=" are ignored, as most decoders do.
  static std::optional<std::vector<uint8_t>> decode(std::string_view text, std::string* error = nullptr);
};

}  // namespace core
