/*
 * Keeps one encoded frame in an FFmpeg reference-counted buffer. `assign` reuses that buffer while
 * this object is its only holder and it is large enough; otherwise it drops it and allocates a
 * fresh page-rounded one. A decoder that took a reference keeps the old buffer alive.
 */
#include "core/EncodedBytes.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

namespace core {

EncodedBytes::~EncodedBytes() {
  av_buffer_unref(&_buffer);
}

EncodedBytes::EncodedBytes(EncodedBytes&& other) noexcept
    : _buffer(std::exchange(other._buffer, nullptr)), _size(std::exchange(other._size, 0)) {}

EncodedBytes& EncodedBytes::operator=(EncodedBytes&& other) noexcept {
  if (this != &other) {
    av_buffer_unref(&_buffer);
    _buffer = std::exchange(other._buffer, nullptr);
    _size = std::exchange(other._size, 0);
  }
  return *this;
}

bool EncodedBytes::assign(std::span<const uint8_t> bytes) {
  const size_t needed = bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE;
  _size = 0;
  // A buffer shared with another holder is never written, and one too small for the bytes plus
  // padding is dropped as well.
  if (_buffer && (!av_buffer_is_writable(_buffer) || _buffer->size < needed)) av_buffer_unref(&_buffer);
  if (!_buffer) {
    // In whole pages: a buffer made for a key frame then serves the frames
    // after it.
    constexpr size_t kPage = 4096;
    // Example: 5000 bytes plus the padding round up to 8192.
    _buffer = av_buffer_alloc((needed + kPage - 1) / kPage * kPage);
    if (!_buffer) return false;
  }
  if (!bytes.empty()) std::memcpy(_buffer->data, bytes.data(), bytes.size());
  // The padding is zeroed on every assign, because a reused buffer still holds older bytes there.
  std::memset(_buffer->data + bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  _size = bytes.size();
  return true;
}

void EncodedBytes::clear() {
  _size = 0;
  if (_buffer && !av_buffer_is_writable(_buffer)) av_buffer_unref(&_buffer);
}

const uint8_t* EncodedBytes::data() const {
  // With no buffer, `data` points at a static zero byte, so `begin()` equals `end()` and both stay
  // valid.
  static const uint8_t kNone = 0;
  return _buffer ? _buffer->data : &kNone;
}

}  // namespace core
