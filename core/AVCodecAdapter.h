#pragma once
// Decoder of the pictures a channel's stream sources deliver, by stream codec
// number (3 MPEG-4, 4 H.264, anything else JPEG), with lazy mode.
//
// Threads: any; decoding and `destroy` are serialised by the decoder's lock.
#include <span>

#include "core/CodecTypes.h"
#include "core/PictureDecoder.h"

namespace core {

class AVCodecAdapter {
 public:
  explicit AVCodecAdapter(StreamCodecType codecType);  // initWithCodecType

  platform::ImageRef decode(std::span<const uint8_t> data) { return _decoder.decode(data); }
  // The decoded picture without conversion (core/PictureDecoder).
  std::shared_ptr<const DecodedFrame> decodeFrame(std::span<const uint8_t> data,
                                                  AVBufferRef* owner = nullptr) {
    return _decoder.decodeFrame(data, owner);
  }
  bool needReInitial() const { return _decoder.needReInitial(); }
  void setLazyMode(bool lazy) { _decoder.setLazyMode(lazy); }
  bool LazyMode() const { return _decoder.lazyMode(); }
  StreamCodecType CodecType() const { return _codecType; }
  void destroy() { _decoder.destroy(); }

 private:
  StreamCodecType _codecType;
  PictureDecoder _decoder;
};

}  // namespace core
