#pragma once
// A decoded picture as the decoder gave it (its planes in the decoder's own
// pixel format, held by reference: no copy), and the conversion of such a
// picture to RGBA (or the UI's native order) at any size up to its own.
//
// A `DecodedFrame` keeps the decoder's buffer alive (the decoder takes another
// one for its next picture), so a channel can keep its last picture and make a
// full-size RGBA picture of it only when someone asks.
//
// Threads: a `DecodedFrame` is immutable and may be shared and dropped on any
// thread. A `FrameConverter` is used by one thread at a time (its owner's lock
// or queue); the pictures it makes may be kept and dropped on any thread.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Image.h"

struct AVFrame;
struct SwsContext;

namespace core {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool empty() const { return width < 1 || height < 1; }
  bool operator==(const PictureSize&) const = default;
};

class DecodedFrame {
 public:
  // Takes the references of `frame` (which is left empty); none when it holds
  // no picture or memory runs out.
  static std::shared_ptr<const DecodedFrame> take(AVFrame* frame);
  ~DecodedFrame();
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;

  PictureSize size() const;
  const AVFrame* frame() const { return _frame; }

 private:
  explicit DecodedFrame(AVFrame* frame) : _frame(frame) {}
  AVFrame* _frame;
};

class RgbaBufferPool;

// RGBA pictures from decoded frames, through a cached scaling context (whole
// pictures bicubic, as the decoders always converted them; smaller ones by
// area averaging) and a few reused buffers of the last output size. A
// picture's rows are padded to whole blocks of 16 pixels (its `bytesPerRow`),
// which FFmpeg's conversion writes whole at every width.
class FrameConverter {
 public:
  // `keptBuffers`: free buffers kept for the next pictures (none for a
  // converter used now and then).
  explicit FrameConverter(size_t keptBuffers = 1);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // The frame at `size` (its own size when `size` is empty or larger than the
  // frame) in `order`; none when memory runs out. Both orders hold the same
  // colours.
  platform::ImageRef convert(const DecodedFrame& frame, PictureSize size = {},
                             platform::PixelOrder order = platform::PixelOrder::Rgbx);

 private:
  const size_t _keptBuffers;
  SwsContext* _scaler = nullptr;
  std::shared_ptr<RgbaBufferPool> _rgba;
  PictureSize _rgbaSize;
};

}  // namespace core
