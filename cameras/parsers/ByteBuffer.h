#pragma once
// The receive buffer a hand-written connection shares with its reply parsers:
// bytes are appended at the end and consumed from the front. Consuming only
// moves a read offset; what was consumed is dropped in one move when the next
// bytes are appended, so a read that completes many small packets costs one
// copy of what is left, not one per packet.
//
// Threads: used on its connection's thread only (no locks).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cameras {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  template <class Iterator>
  ByteBuffer(Iterator first, Iterator last) : _bytes(first, last) {}

  // The bytes not yet consumed.
  const uint8_t* data() const { return _bytes.data() + _start; }
  size_t size() const { return _bytes.size() - _start; }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return _bytes.data() + _bytes.size(); }
  uint8_t operator[](size_t index) const { return _bytes[_start + index]; }
  std::span<const uint8_t> bytes() const { return {data(), size()}; }

  // Appends bytes, first dropping what was consumed.
  template <class Iterator>
  void append(Iterator first, Iterator last) {
    if (_start > 0) {
      _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(_start));
      _start = 0;
    }
    _bytes.insert(_bytes.end(), first, last);
  }
  void append(std::span<const uint8_t> more) { append(more.begin(), more.end()); }
  // Drops `count` bytes (at most all there are) from the front.
  void consume(size_t count) {
    _start += std::min(count, size());
    if (_start == _bytes.size()) clear();
  }
  void clear() {
    _bytes.clear();
    _start = 0;
  }

  bool operator==(const ByteBuffer& other) const { return std::ranges::equal(bytes(), other.bytes()); }

 private:
  std::vector<uint8_t> _bytes;
  size_t _start = 0;
};

}  // namespace cameras
