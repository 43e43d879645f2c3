#pragma once
// Counts, for each cap of the code under test, the inputs that brought an
// element exactly to the cap and those that went past it, and prints the counts
// when the run ends ("cap <name> (<bytes>): at N, past M"), so a run shows
// whether its inputs reached the caps at all.
//
// Threads: the fuzzer's thread.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace fuzzsupport {

class Cap {
 public:
  Cap(const char* name, size_t bytes) : _counts(&registry()[name]) { _counts->bytes = bytes; }
  Cap(const Cap&) = delete;
  Cap& operator=(const Cap&) = delete;

  size_t bytes() const { return _counts->bytes; }
  // An element of `size` bytes (or items) was met.
  void measure(size_t size) {
    if (size == _counts->bytes) ++_counts->at;
    if (size > _counts->bytes) ++_counts->past;
  }
  void at() { ++_counts->at; }
  void past() { ++_counts->past; }

 private:
  struct Counts {
    size_t bytes = 0;
    size_t at = 0;
    size_t past = 0;
  };
  // Never destroyed: printed once every static object is gone.
  static std::map<std::string, Counts>& registry() {
    static auto* caps = [] {
      std::atexit(print);
      return new std::map<std::string, Counts>;
    }();
    return *caps;
  }
  static void print() {
    for (const auto& [name, counts] : registry())
      std::fprintf(stderr, "cap %s (%zu): at %zu, past %zu\n", name.c_str(), counts.bytes, counts.at,
                   counts.past);
  }

  Counts* _counts;
};

// The length of the head at the start of `bytes`, up to and including its
// blank line ("\r\n\r\n"), or all of `bytes` when it has none.
inline size_t headLength(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t end = text.find("\r\n\r\n");
  return end == std::string_view::npos ? bytes.size() : end + 4;
}

// The largest number written after a "Content-Length:" field name (any letter
// case) in `bytes`; 0 when there is none.
inline uint64_t largestContentLength(std::span<const uint8_t> bytes) {
  static constexpr std::string_view kName = "content-length:";
  uint64_t largest = 0;
  for (size_t i = 0; i + kName.size() < bytes.size(); ++i) {
    size_t k = 0;
    while (k < kName.size() && (bytes[i + k] | 0x20) == kName[k]) ++k;
    if (k < kName.size()) continue;
    size_t at = i + k;
    while (at < bytes.size() && bytes[at] == ' ') ++at;
    uint64_t value = 0;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && value < (uint64_t(1) << 40); ++at)
      value = value * 10 + (bytes[at] - '0');
    largest = std::max(largest, value);
  }
  return largest;
}

// Measures each reply of a device script against a reply-head cap and a body
// cap (the largest "Content-Length" it declares).
template <class Replies>
void measureReplies(const Replies& replies, Cap& head, Cap& body) {
  for (const auto& reply : replies) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    head.measure(headLength(bytes));
    body.measure(largestContentLength(bytes));
  }
}

}  // namespace fuzzsupport
