#include "core/PictureDecoder.h"

#include <algorithm>
#include <exception>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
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
}  // namespace

PictureDecoder::PictureDecoder(VideoCodecKind kind)
    : _kind(kind), _converter(std::make_unique<FrameConverter>(2)) {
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
  av_frame_free(&_frame);
  av_frame_free(&_received);
  av_packet_free(&_packet);
  avcodec_free_context(&_context);
  // Each RGBA buffer goes once the last picture made over it is gone.
  _converter.reset();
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
  auto frame = decodeGuarded(data, nullptr);
  if (!frame || !_converter) return nullptr;
  return _converter->convert(*frame);
}

std::shared_ptr<const DecodedFrame> PictureDecoder::decodeFrame(std::span<const uint8_t> data,
                                                                AVBufferRef* owner) {
  std::lock_guard lock(_mutex);
  return decodeGuarded(data, owner);
}

std::shared_ptr<const DecodedFrame> PictureDecoder::decodeGuarded(std::span<const uint8_t> data,
                                                                  AVBufferRef* owner) {
  try {
    return decodeLocked(data, owner);
  } catch (const std::exception& e) {
    platform::log(std::string("VideoDecoder: ") + e.what());
    _needReInitial.store(true);
    return nullptr;
  }
}

std::shared_ptr<const DecodedFrame> PictureDecoder::decodeLocked(std::span<const uint8_t> data,
                                                                 AVBufferRef* owner) {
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
  // With the buffer that holds the bytes, FFmpeg takes a reference to it;
  // without one it copies the bytes when it needs to keep them.
  if (owner) {
    _packet->buf = av_buffer_ref(owner);
    if (!_packet->buf) return nullptr;
  }
  _packet->data = const_cast<uint8_t*>(data.data());
  _packet->size = static_cast<int>(data.size());
  int sent = avcodec_send_packet(_context, _packet);
  av_packet_unref(_packet);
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
  return takePictureLocked();
}

std::shared_ptr<const DecodedFrame> PictureDecoder::takePictureLocked() {
  const int width = _frame->width;
  const int height = _frame->height;
  _largePicture.store(static_cast<int64_t>(width) + height > kLargePictureSum);
  if (width < 1 || height < 1) {
    av_frame_unref(_frame);
    return nullptr;
  }
  if (_lastWidth != 0 && _lastHeight != 0 && (width != _lastWidth || height != _lastHeight)) {
    av_frame_unref(_frame);
    _needReInitial.store(true);
    return nullptr;
  }
  _lastWidth = width;
  _lastHeight = height;
  // The picture keeps the decoder's buffer; the decoder takes another one for
  // its next picture.
  return DecodedFrame::take(_frame);
}

}  // namespace core
