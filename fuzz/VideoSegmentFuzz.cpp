// Arbitrary segments through the video decoders, as a channel feeds them.
//
// Input: one byte picks the decoder (low bits: AVCodecAdapter 1 JPEG, 3 MPEG-4,
// 4 H.264, VideoDecoder 2 MPEG-4, 3 H.264, 1 JPEG; bit 7: start in lazy mode),
// then records: a control byte C1 switches lazy mode over; C2 gives with the
// next four bytes (big-endian) a length, up to the frame cap and beyond; any
// other control byte gives with the next byte a 14-bit length; that many bytes
// (or what is left) form one segment. A decoder that asks to be replaced is
// destroyed and made anew, as its owner does. JPEG segments also go through the
// channel's JPEG cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "cameras/ipcam/ACSPacket.h"
#include "core/AVCodecAdapter.h"
#include "core/Channel.h"
#include "core/VideoDecoder.h"
#include "fuzz/support/Caps.h"

namespace {

// The largest frame payload a stream reader hands over.
fuzzsupport::Cap segmentCap("segment", cameras::ACSPacket::kMaxPayload);

// Reads every pixel row's ends, so a picture over too small a buffer shows.
void touch(const platform::ImageRef& picture) {
  if (!picture) return;
  if (picture->width() < 1 || picture->height() < 1 || picture->bytesPerRow() < picture->width() * 4 ||
      !picture->pixels())
    std::abort();
  volatile uint8_t sink = 0;
  const uint8_t* pixels = picture->pixels();
  for (int y = 0; y < picture->height(); ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * picture->bytesPerRow();
    sink = sink + row[0] + row[static_cast<size_t>(picture->width()) * 4 - 1];
  }
  (void)sink;
}

struct Target {
  bool recorder;
  int32_t number;
};

constexpr Target kTargets[] = {{false, 1}, {false, 3}, {false, 4}, {true, 2}, {true, 3}, {true, 1}};

class Decoder {
 public:
  explicit Decoder(Target target) : _target(target) { make(); }
  ~Decoder() { destroy(); }

  platform::ImageRef decode(std::span<const uint8_t> data) {
    platform::ImageRef picture = _adapter ? _adapter->decode(data) : _recorder->decodeVideo(data);
    const bool replace = _adapter ? _adapter->needReInitial() : _recorder->needReInitial();
    if (!picture && replace) {
      destroy();
      make();
    }
    return picture;
  }

  void setLazyMode(bool lazy) {
    _lazy = lazy;
    if (_adapter) _adapter->setLazyMode(lazy);
    if (_recorder) _recorder->setLazyMode(lazy);
  }
  bool lazyMode() const { return _lazy; }

 private:
  void make() {
    if (_target.recorder)
      _recorder = std::make_unique<core::VideoDecoder>(_target.number);
    else
      _adapter = std::make_unique<core::AVCodecAdapter>(static_cast<core::StreamCodecType>(_target.number));
    setLazyMode(_lazy);
  }
  void destroy() {
    if (_adapter) _adapter->destroy();
    if (_recorder) _recorder->destroy();
    _adapter.reset();
    _recorder.reset();
  }

  Target _target;
  bool _lazy = false;
  std::unique_ptr<core::AVCodecAdapter> _adapter;
  std::unique_ptr<core::VideoDecoder> _recorder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  if (size < 1) return 0;
  const Target target = kTargets[(data[0] & 0x7F) % std::size(kTargets)];
  const bool jpeg = target.number == 1;
  auto decoder = std::make_unique<Decoder>(target);
  decoder->setLazyMode((data[0] & 0x80) != 0);

  // Kept pictures must stay readable while later ones are decoded and after
  // the decoder is replaced or gone.
  platform::ImageRef first;
  size_t pos = 1;
  for (int records = 0; pos < size && records < 64; ++records) {
    const uint8_t control = data[pos++];
    if (control == 0xC1) {
      decoder->setLazyMode(!decoder->lazyMode());
      continue;
    }
    size_t length = 0;
    if (control == 0xC2) {
      for (int i = 0; i < 4 && pos < size; ++i) length = (length << 8) | data[pos++];
    } else {
      length = static_cast<size_t>(control & 0x3F) << 8;
      if (pos < size) length |= data[pos++];
    }
    if (length > size - pos) length = size - pos;
    segmentCap.measure(length);
    std::span<const uint8_t> segment(data + pos, length);
    pos += length;
    platform::ImageRef picture = decoder->decode(segment);
    touch(picture);
    if (!first) first = picture;
    if (jpeg) touch(core::Channel::decodeJpegSegment(segment));
  }
  decoder.reset();
  touch(first);
  return 0;
}
