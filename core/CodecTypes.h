#pragma once
// The two codec numberings of the system, kept apart: the stream sources'
// (set from "Content-Type") and the maker recorders' media types.
#include <cstdint>

namespace core {

// Codec number of a stream source and of pictures a device hands to a channel.
enum class StreamCodecType : int32_t { Unset = 0, Jpeg = 1, Mpeg4 = 3, H264 = 4 };

// Media type of a maker recorder's frame header; any other value is JPEG.
enum class RecorderMediaType : int32_t { Mpeg4 = 2, H264 = 3 };

// What a decoder actually decodes.
enum class VideoCodecKind { Mjpeg, Mpeg4, H264 };

inline VideoCodecKind codecKindOf(StreamCodecType type) {
  switch (type) {
    case StreamCodecType::Mpeg4:
      return VideoCodecKind::Mpeg4;
    case StreamCodecType::H264:
      return VideoCodecKind::H264;
    default:
      return VideoCodecKind::Mjpeg;
  }
}

inline VideoCodecKind codecKindOf(RecorderMediaType type) {
  switch (type) {
    case RecorderMediaType::Mpeg4:
      return VideoCodecKind::Mpeg4;
    case RecorderMediaType::H264:
      return VideoCodecKind::H264;
    default:
      return VideoCodecKind::Mjpeg;
  }
}

}  // namespace core
