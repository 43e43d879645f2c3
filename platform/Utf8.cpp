/*
 * Measures each UTF-8 sequence by its lead byte, its continuation bytes and its decoded value;
 * validation walks the text sequence by sequence, and repair copies valid sequences and replaces
 * the rest byte by byte.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace platform {
namespace {

// The length of the valid sequence starting at `at`, or 0.
size_t sequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t extra;
  uint32_t min;
  uint32_t code;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Cannot underflow, since `at` is below the size; a sequence cut off by the end of the text is
  // invalid.
  if (extra > text.size() - at - 1) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    uint8_t next = byte(at + k);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte form needs.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = sequenceLength(text, at);
    if (!length) return false;
    at += length;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = sequenceLength(text, at);
    // Each byte of a broken sequence becomes its own U+FFFD, so a cut-off E2 82 gives two; a zero
    // byte is a valid sequence but is still replaced.
    if (!length || text[at] == '\0') {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace platform
