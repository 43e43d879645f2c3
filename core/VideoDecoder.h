#pragma once
// Decoder of the frames a maker recorder routes to its channels, by the
// recorder's media type (2 MPEG-4, 3 H.264, anything else JPEG). Its owners keep
// lazy mode off, so it decodes every picture.
//
// Threads: any; decoding and `destroy` are serialised by the decoder's lock.
#include <span>

#include "core/CodecTypes.h"
#include "core/PictureDecoder.h"

namespace core {

class VideoDecoder {
 public:
  explicit VideoDecoder(int32_t mediaType);  // initWithCodecType

  platform::ImageRef decodeVideo(std::span<const uint8_t> data) { return _decoder.decode(data); }
  // The decoded picture without conversion (core/PictureDecoder).
  std::shared_ptr<const DecodedFrame> decodeFrame(std::span<const uint8_t> data,
                                                  AVBufferRef* owner = nullptr) {
    return _decoder.decodeFrame(data, owner);
  }
  bool needReInitial() const { return _decoder.needReInitial(); }
  void setLazyMode(bool lazy) { _decoder.setLazyMode(lazy); }
  bool LazyMode() const { return _decoder.lazyMode(); }
  int32_t videoCodecType() const { return _videoCodecType; }
  void destroy() { _decoder.destroy(); }

 private:
  int32_t _videoCodecType;
  PictureDecoder _decoder;
};

}  // namespace core
