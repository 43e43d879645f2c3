#include "core/DecodedFrame.h"

#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace core {
namespace {

// The scaler's vector colour conversion writes each row in whole blocks of 16
// pixels, and only blocks that fit in the row: in a row of exactly width x 4
// bytes, the last columns of a width whose remainder by 16 is 1 to 7 are never
// written (they keep what the buffer held before), and those of one whose
// remainder is 8 to 15 are written by a block that runs into the next row. Rows
// of whole blocks are written whole, and nothing past them.
constexpr int kRowBlockPixels = 16;

int bytesPerRowOf(int width) {
  return (width + kRowBlockPixels - 1) / kRowBlockPixels * kRowBlockPixels * 4;
}

// Room for 64 pixels more after the last row, for any of the scaler's block
// writes that would still run past it.
constexpr size_t kScalerSlack = 64 * 4;

}  // namespace

// RGBA buffers, all of one size. A picture holds its buffer through a shared
// pointer whose deleter hands the buffer back here; a few free buffers are kept
// for the next pictures, the rest are freed.
class RgbaBufferPool : public std::enable_shared_from_this<RgbaBufferPool> {
 public:
  RgbaBufferPool(size_t bytes, size_t keptFree) : _bytes(bytes), _keptFree(keptFree) {}
  ~RgbaBufferPool() {
    for (uint8_t* buffer : _free) av_free(buffer);
  }

  // A buffer no picture uses; none when memory runs out.
  std::shared_ptr<const uint8_t> take() {
    uint8_t* buffer = nullptr;
    {
      std::lock_guard lock(_mutex);
      if (!_free.empty()) {
        buffer = _free.back();
        _free.pop_back();
      }
    }
    if (!buffer) buffer = static_cast<uint8_t*>(av_malloc(_bytes));
    if (!buffer) return nullptr;
    std::weak_ptr<RgbaBufferPool> pool = weak_from_this();
    return std::shared_ptr<const uint8_t>(buffer, [pool](const uint8_t* p) {
      auto* released = const_cast<uint8_t*>(p);
      if (auto alive = pool.lock()) {
        if (alive->giveBack(released)) return;
      }
      av_free(released);
    });
  }

  // After this, buffers handed back are freed.
  void close() {
    std::vector<uint8_t*> free;
    {
      std::lock_guard lock(_mutex);
      _closed = true;
      free.swap(_free);
    }
    for (uint8_t* buffer : free) av_free(buffer);
  }

 private:
  // Keeps a returned buffer for reuse; false when the caller must free it.
  bool giveBack(uint8_t* buffer) {
    std::lock_guard lock(_mutex);
    if (_closed || _free.size() >= _keptFree) return false;
    _free.push_back(buffer);
    return true;
  }

  const size_t _bytes;
  const size_t _keptFree;
  std::mutex _mutex;
  std::vector<uint8_t*> _free;
  bool _closed = false;
};

std::shared_ptr<const DecodedFrame> DecodedFrame::take(AVFrame* frame) {
  if (!frame || frame->width < 1 || frame->height < 1 || !frame->data[0]) return nullptr;
  AVFrame* kept = av_frame_alloc();
  if (!kept) return nullptr;
  av_frame_move_ref(kept, frame);
  return std::shared_ptr<const DecodedFrame>(new DecodedFrame(kept));
}

DecodedFrame::~DecodedFrame() {
  av_frame_free(&_frame);
}

PictureSize DecodedFrame::size() const {
  return {_frame->width, _frame->height};
}

FrameConverter::FrameConverter(size_t keptBuffers) : _keptBuffers(keptBuffers) {}

FrameConverter::~FrameConverter() {
  sws_freeContext(_scaler);
  if (_rgba) _rgba->close();
}

platform::ImageRef FrameConverter::convert(const DecodedFrame& decoded, PictureSize size,
                                           platform::PixelOrder order) {
  const AVFrame* frame = decoded.frame();
  const int width = frame->width;
  const int height = frame->height;
  if (size.empty()) size = {width, height};
  size.width = std::min(size.width, width);
  size.height = std::min(size.height, height);

  // Whole pictures bicubic, as they always were; smaller ones by area
  // averaging, as a smooth scaling of the whole picture would make them, at a
  // fraction of the cost.
  const bool whole = size.width == width && size.height == height;
  _scaler = sws_getCachedContext(_scaler, width, height, static_cast<AVPixelFormat>(frame->format),
                                 size.width, size.height,
                                 order == platform::PixelOrder::Xrgb32 ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_RGBA,
                                 whole ? SWS_BICUBIC : SWS_AREA, nullptr, nullptr, nullptr);
  if (!_scaler) return nullptr;

  const int bytesPerRow = bytesPerRowOf(size.width);
  if (!_rgba || _rgbaSize != size) {
    // Pictures over the old buffers keep them until they are dropped.
    if (_rgba) _rgba->close();
    _rgba = std::make_shared<RgbaBufferPool>(
        static_cast<size_t>(bytesPerRow) * static_cast<size_t>(size.height) + kScalerSlack, _keptBuffers);
    _rgbaSize = size;
  }
  std::shared_ptr<const uint8_t> pixels = _rgba->take();
  if (!pixels) return nullptr;
  uint8_t* planes[4] = {const_cast<uint8_t*>(pixels.get()), nullptr, nullptr, nullptr};
  int strides[4] = {bytesPerRow, 0, 0, 0};
  sws_scale(_scaler, frame->data, frame->linesize, 0, height, planes, strides);
  return std::make_shared<const platform::Image>(size.width, size.height, bytesPerRow, std::move(pixels),
                                                 order);
}

}  // namespace core
