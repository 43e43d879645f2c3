/*
 * Encodes by packing each three bytes into a 24-bit group and emitting four 6-bit indices into the
 * standard alphabet, padding a short last group with '='. Decoding reverses this group by group.
 * It rejects text that is not whole groups, characters outside the alphabet and misplaced padding,
 * and reports the first problem with its offset through the optional error string. The span and
 * text encoders all route to `encodeLength`.
 */
#include "core/Base64.h"

namespace core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string describeCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  // Printable ASCII other than space is quoted; any other byte is shown as two hex digits, so
  // control bytes never reach the message raw.
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 15];
}

}  // namespace

std::string Base64::encodeLength(const uint8_t* bytes, int64_t length) {
  if (length <= 0 || !bytes) return {};
  const auto size = static_cast<uint64_t>(length);
  std::string out;
  // Four characters for every started group of three bytes: 10 bytes reserve 16.
  out.reserve(static_cast<size_t>((size + 2) / 3 * 4));
  uint64_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const uint64_t rest = size - i;
  // One byte left: its 8 bits fill the first sextet and 2 bits of the second, hence two characters
  // and '=='.
  if (rest == 1) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64::encode(std::span<const uint8_t> data) {
  return encodeLength(data.data(), static_cast<int64_t>(data.size()));
}

std::string Base64::encodeText(std::string_view text) {
  return encodeLength(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()));
}

std::string Base64::encodePlaintText(std::string_view text) {
  // Any byte with the high bit set is outside ASCII and makes the whole result empty.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return {};
  return encodeText(text);
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::vector<uint8_t>> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // An empty text passes this check and decodes to an empty vector.
  if (text.size() % 4 != 0)
    return fail("Base64 text of " + std::to_string(text.size()) + " characters is not whole groups of four");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // "=" may only end the last group, as its last one or two characters.
        if (!last || k < 2) return fail("misplaced '=' at offset " + std::to_string(i + k));
        ++padding;
        values[k] = 0;
        continue;
      }
      // Once padding has started only '=' may follow, so 'QQ=A' is refused.
      if (padding > 0) return fail("character after '=' at offset " + std::to_string(i + k));
      values[k] = sextet(c);
      if (values[k] < 0)
        return fail(describeCharacter(c) + " at offset " + std::to_string(i + k) + " is not Base64");
    }
    uint32_t group = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) | (uint32_t(values[2]) << 6) |
                     uint32_t(values[3]);
    out.push_back(static_cast<uint8_t>(group >> 16));
    // Two '=' leave one byte and one '=' leaves two: 'QQ==' gives group 0x410000 and the single
    // byte 0x41.
    if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(group));
  }
  // On success any earlier error text is cleared.
  if (error) error->clear();
  return out;
}

}  // namespace core
