#include "core/PictureDecoder.h"

#include <algorithm>
#include <exception>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "platform/Log.h"

namespace core {
namespace {

AVCodecID codecIdOf(VideoCodecKind kind) {
  switch (kind) {
    case VideoCodecKind::Mpeg4:
      return AV_CODEC_ID_MPEG4;
    case VideoCodecKind::H264:
      return AV_CODEC_ID_H264;
    case VideoCodecKind::Mjpeg:
      break;
  }
  return AV_CODEC_ID_MJPEG;
}

// A picture larger than this (width plus height) is decoded only at key
// pictures in lazy mode.
constexpr int kLargePictureSum = 1200;
constexpr size_t kKeyTestWindow = 200;
// The scaler's vector code writes whole blocks of pixels: at the end of the
// last row it may write up to 60 bytes past width x height x 4 (widths that are
// not a multiple of 16). The RGBA buffer keeps room for 64 pixels more.
constexpr size_t kScalerSlack = 64 * 4;

}  // namespace

// The RGBA buffers of one decoder, all of one size. A picture holds its buffer
// through a shared pointer whose deleter hands the buffer back here; a few
// free buffers are kept for the next pictures, the rest are freed.
class RgbaBufferPool : public std::enable_shared_from_this<RgbaBufferPool> {
 public:
  explicit RgbaBufferPool(size_t bytes) : _bytes(bytes) {}
  ~RgbaBufferPool() {
    for (uint8_t* buffer : _free) av_free(buffer);
  }

  size_t bytes() const { return _bytes; }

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
    if (_closed || _free.size() >= kKeptFree) return false;
    _free.push_back(buffer);
    return true;
  }

  static constexpr size_t kKeptFree = 2;
  const size_t _bytes;
  std::mutex _mutex;
  std::vector<uint8_t*> _free;
  bool _closed = false;
};

PictureDecoder::PictureDecoder(VideoCodecKind kind) : _kind(kind) {
  const AVCodec* codec = avcodec_find_decoder(codecIdOf(kind));
  _packet = av_packet_alloc();
  _frame = av_frame_alloc();
  _received = av_frame_alloc();
  if (codec) _context = avcodec_alloc_context3(codec);
  if (_context) {
    // One thread per decoder: the channels decode on the thread that delivers
    // the data, many channels at once.
    _context->thread_count = 1;
    // No camera sends more than 8K; a hostile stream must not make a decoder
    // allocate a gigabyte.
    _context->max_pixels = 8192 * 4320;
    if (avcodec_open2(_context, codec, nullptr) < 0) avcodec_free_context(&_context);
  }
  if (!_context || !_packet || !_frame || !_received) {
    platform::log("VideoDecoder: cannot open the FFmpeg decoder");
    _needReInitial.store(true);
  }
}

PictureDecoder::~PictureDecoder() {
  destroy();
}

void PictureDecoder::destroy() {
  std::lock_guard lock(_mutex);
  releaseLocked();
}

void PictureDecoder::releaseLocked() {
  _destroyed = true;
  sws_freeContext(_scaler);
  _scaler = nullptr;
  av_frame_free(&_frame);
  av_frame_free(&_received);
  av_packet_free(&_packet);
  avcodec_free_context(&_context);
  // Each RGBA buffer goes once the last picture made over it is gone.
  if (_rgba) _rgba->close();
  _rgba.reset();
}

bool PictureDecoder::isKeyPicture(VideoCodecKind kind, std::span<const uint8_t> data) {
  const size_t n = std::min(data.size(), kKeyTestWindow);
  switch (kind) {
    case VideoCodecKind::Mpeg4:
      // The first picture start code whose coding type is I (00) or P (01) decides.
      for (size_t p = 0; p + 4 <= n; ++p) {
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 && data[p + 3] == 0xB6) {
          if (p + 4 >= data.size()) continue;
          uint8_t codingType = data[p + 4] >> 6;
          if (codingType == 0) return true;
          if (codingType == 1) return false;
        }
      }
      return false;
    case VideoCodecKind::H264:
      if (n < 4) return false;
      for (size_t p = 0; p + 4 <= n; ++p) {
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1) {
          switch (data[p + 3] & 0x1F) {
            case 2:
            case 3:
            case 4:
            case 5:
            case 7:
            case 8:
              return true;
            default:
              return false;
          }
        }
      }
      return false;
    case VideoCodecKind::Mjpeg:
      break;
  }
  return true;
}

platform::ImageRef PictureDecoder::decode(std::span<const uint8_t> data) {
  std::lock_guard lock(_mutex);
  try {
    return decodeLocked(data);
  } catch (const std::exception& e) {
    platform::log(std::string("VideoDecoder: ") + e.what());
    _needReInitial.store(true);
    return nullptr;
  }
}

platform::ImageRef PictureDecoder::decodeLocked(std::span<const uint8_t> data) {
  if (_destroyed || _needReInitial.load() || !_context) return nullptr;

  const bool lazy = _lazyMode.load();
  bool key = true;
  if (lazy || _waitForKey) key = isKeyPicture(_kind, data);
  if (!key && (_largePicture.load() || _waitForKey)) return nullptr;

  _waitForKey = false;
  if (lazy != _lazyApplied) {
    // After a change of lazy mode only a key picture may start decoding again.
    _lazyApplied = lazy;
    _waitForKey = true;
    if (!key) return nullptr;
  }

  if (data.empty() || data.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  // The packet refers to the caller's bytes; FFmpeg copies them when it needs to
  // keep them, since the packet has no reference-counted buffer.
  _packet->data = const_cast<uint8_t*>(data.data());
  _packet->size = static_cast<int>(data.size());
  int sent = avcodec_send_packet(_context, _packet);
  _packet->data = nullptr;
  _packet->size = 0;
  if (sent < 0 && sent != AVERROR(EAGAIN)) return nullptr;

  // Take every picture the packet produced; the last one is shown.
  // (A failed receive clears its frame, so pictures land in a scratch frame first.)
  bool gotPicture = false;
  while (avcodec_receive_frame(_context, _received) == 0) {
    av_frame_unref(_frame);
    av_frame_move_ref(_frame, _received);
    gotPicture = true;
  }
  if (!gotPicture) return nullptr;
  return convertLocked();
}

platform::ImageRef PictureDecoder::convertLocked() {
  const int width = _frame->width;
  const int height = _frame->height;
  _largePicture.store(static_cast<int64_t>(width) + height > kLargePictureSum);
  if (width < 1 || height < 1) return nullptr;
  if (_lastWidth != 0 && _lastHeight != 0 && (width != _lastWidth || height != _lastHeight)) {
    _needReInitial.store(true);
    return nullptr;
  }
  _lastWidth = width;
  _lastHeight = height;

  _scaler = sws_getCachedContext(_scaler, width, height, static_cast<AVPixelFormat>(_frame->format), width,
                                 height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!_scaler) return nullptr;

  const int bytesPerRow = width * 4;
  if (!_rgba) {
    int size = av_image_get_buffer_size(AV_PIX_FMT_RGBA, width, height, 1);
    if (size <= 0) return nullptr;
    _rgba = std::make_shared<RgbaBufferPool>(static_cast<size_t>(size) + kScalerSlack);
  }
  std::shared_ptr<const uint8_t> pixels = _rgba->take();
  if (!pixels) return nullptr;
  uint8_t* planes[4] = {const_cast<uint8_t*>(pixels.get()), nullptr, nullptr, nullptr};
  int strides[4] = {bytesPerRow, 0, 0, 0};
  sws_scale(_scaler, _frame->data, _frame->linesize, 0, height, planes, strides);
  av_frame_unref(_frame);
  return std::make_shared<const platform::Image>(width, height, bytesPerRow, std::move(pixels));
}

}  // namespace core
