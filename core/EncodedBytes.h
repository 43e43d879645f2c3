#pragma once
// The bytes of one encoded frame in a reference-counted FFmpeg buffer, followed
// by the zeroed padding FFmpeg's readers need, so that a decoder takes a
// reference to them instead of a copy.
//
// Threads: one owner at a time; the buffer's reference count is atomic, so a
// decoder may still hold a reference on another thread while the owner drops or
// reuses its own (a buffer someone else holds is never written again).
#include <cstddef>
#include <cstdint>
#include <span>

struct AVBufferRef;

namespace core {

class EncodedBytes {
 public:
  EncodedBytes() = default;
  ~EncodedBytes();
  EncodedBytes(EncodedBytes&& other) noexcept;
  EncodedBytes& operator=(EncodedBytes&& other) noexcept;
  EncodedBytes(const EncodedBytes&) = delete;
  EncodedBytes& operator=(const EncodedBytes&) = delete;

  // Replaces the bytes, in the same buffer when no one else holds it and it is
  // large enough; false (and empty) when memory runs out.
  bool assign(std::span<const uint8_t> bytes);
  // Empties it, keeping the buffer for a later `assign` unless someone else holds it.
  void clear();

  const uint8_t* data() const;
  size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + _size; }
  // The buffer that holds the bytes (none while empty and never filled).
  AVBufferRef* buffer() const { return _buffer; }

 private:
  AVBufferRef* _buffer = nullptr;
  size_t _size = 0;
};

}  // namespace core
