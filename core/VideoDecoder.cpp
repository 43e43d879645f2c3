/*
 * Picks the picture decoder's codec from the recorder media type.
 */
#include "core/VideoDecoder.h"

namespace core {

VideoDecoder::VideoDecoder(int32_t mediaType)
    : _videoCodecType(mediaType), _decoder(codecKindOf(static_cast<RecorderMediaType>(mediaType))) {}

}  // namespace core
