#pragma once
// The frame headers of the maker recorders' live and playback streams. A frame
// is a header followed by its payload; all fields are unsigned little-endian;
// the first four bytes tell the kind: 00 00 01 F3 a 128-byte video header,
// 00 00 01 F9 a 48-byte audio header. Parsing is bounded by the bytes given:
// fields are read only from a whole header of the right size.
//
// Threads: plain values and functions, usable from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace recorders {

// The largest payload a frame may announce (a larger one ends the connection).
inline constexpr uint32_t kMavMaxPayload = 16u * 1024u * 1024u;

struct MavVideoFrameHeader {
  static constexpr size_t kSize = 128;
  static constexpr uint32_t kStartCode = 0xF3010000;  // the bytes 00 00 01 F3

  uint32_t startCode = 0;
  uint32_t headerLength = 0;   // offset 4
  uint32_t payloadLength = 0;  // offset 8
  uint32_t time = 0;           // offset 20: seconds since 1970 by the recorder's clock; 0 means none
  uint32_t videoCodec = 0;     // offset 108: 101 to 106
  uint16_t channelMask = 0;    // offset 112: bit n-1 for channel n
  uint16_t pictureFlag1 = 0;   // offset 114: non-zero in frames that carry a picture
  uint16_t pictureFlag2 = 0;   // offset 116: the same
  uint32_t pictureFlag3 = 0;   // offset 118 (unaligned): 0 in the frame that ends a recording

  // The header at the start of `bytes`: none when fewer than 128 bytes are
  // given or the start code is not the video one. The length fields are read as
  // they are; `isWellFormed` checks them.
  static std::optional<MavVideoFrameHeader> parse(std::span<const uint8_t> bytes);
  // Header length 128 and a payload of at most kMavMaxPayload.
  bool isWellFormed() const { return headerLength == kSize && payloadLength <= kMavMaxPayload; }
  // Whether the frame carries a picture: every picture flag set.
  bool carriesPicture() const { return pictureFlag1 != 0 && pictureFlag2 != 0 && pictureFlag3 != 0; }
  // Whether, in a recorded stream, this header ends the recording: picture flag
  // 3 is 0, or picture flag 1 or 2 is 0 in a frame with a time.
  bool endsRecording() const {
    return pictureFlag3 == 0 || (time != 0 && (pictureFlag1 == 0 || pictureFlag2 == 0));
  }
};

struct MavAudioFrameHeader {
  static constexpr size_t kSize = 48;
  static constexpr uint32_t kStartCode = 0xF9010000;  // the bytes 00 00 01 F9

  uint32_t startCode = 0;
  uint32_t headerLength = 0;   // offset 4
  uint32_t payloadLength = 0;  // offset 8
  uint32_t audioCodec = 0;     // offset 28: 201 to 206
  uint16_t channelMask = 0;    // offset 32
  uint16_t channels = 0;       // offset 34: sound channels
  uint32_t samplingRate = 0;   // offset 36
  uint32_t samplingBits = 0;   // offset 40

  static std::optional<MavAudioFrameHeader> parse(std::span<const uint8_t> bytes);
  bool isWellFormed() const { return headerLength == kSize && payloadLength <= kMavMaxPayload; }
};

// Little-endian reads at an offset the caller has checked against the size.
uint16_t mavRead16(std::span<const uint8_t> bytes, size_t offset);
uint32_t mavRead32(std::span<const uint8_t> bytes, size_t offset);

// The decoder type a device hands to its channel with a video frame: 2 (MPEG-4)
// for codecs 101 to 103, 3 (H.264) for 104 and 105, 1 (JPEG) for 106; none for
// any other codec (such frames are dropped).
std::optional<int32_t> mavVideoDecoderType(uint32_t videoCodec);
// The audio type of a sound frame: 201 -> 5 (G.711 mu-law), 202 -> 6 (A-law),
// 203 -> 7, 204 -> 3 (AAC), 205 -> 4, 206 -> 1 (raw PCM), anything else 0.
int32_t mavAudioType(uint32_t audioCodec);
// The channel index (0-based) a channel mask names: the position of its single
// set bit when that is below `channelCount`; 0 for any other mask.
int mavChannelIndex(uint16_t channelMask, int channelCount);

}  // namespace recorders
