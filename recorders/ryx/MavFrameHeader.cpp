/*
 * Reads the two frame headers at fixed offsets and maps their codec and channel fields to the
 * numbers a device hands to its channels. Each parse checks the size and the start code once, so
 * every later read stays inside the 128 or 48 bytes it was given.
 */
#include "recorders/ryx/MavFrameHeader.h"

#include "core/CodecTypes.h"

namespace recorders {

// The low byte comes first: the bytes 34 12 read as 0x1234.
uint16_t mavRead16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t mavRead32(std::span<const uint8_t> bytes, size_t offset) {
  return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) | (uint32_t(bytes[offset + 2]) << 16) |
         (uint32_t(bytes[offset + 3]) << 24);
}

std::optional<MavVideoFrameHeader> MavVideoFrameHeader::parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize || mavRead32(bytes, 0) != kStartCode) return std::nullopt;
  MavVideoFrameHeader h;
  h.startCode = kStartCode;
  h.headerLength = mavRead32(bytes, 4);
  h.payloadLength = mavRead32(bytes, 8);
  h.time = mavRead32(bytes, 20);
  // The highest read, picture flag 3 at 118, ends at byte 122, inside the 128 checked above.
  h.videoCodec = mavRead32(bytes, 108);
  h.channelMask = mavRead16(bytes, 112);
  h.pictureFlag1 = mavRead16(bytes, 114);
  h.pictureFlag2 = mavRead16(bytes, 116);
  h.pictureFlag3 = mavRead32(bytes, 118);
  return h;
}

std::optional<MavAudioFrameHeader> MavAudioFrameHeader::parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize || mavRead32(bytes, 0) != kStartCode) return std::nullopt;
  MavAudioFrameHeader h;
  h.startCode = kStartCode;
  h.headerLength = mavRead32(bytes, 4);
  h.payloadLength = mavRead32(bytes, 8);
  h.audioCodec = mavRead32(bytes, 28);
  h.channelMask = mavRead16(bytes, 32);
  h.channels = mavRead16(bytes, 34);
  h.samplingRate = mavRead32(bytes, 36);
  // The highest read, sampling bits at 40, ends at byte 44, inside the 48 checked above.
  h.samplingBits = mavRead32(bytes, 40);
  return h;
}

std::optional<int32_t> mavVideoDecoderType(uint32_t videoCodec) {
  if (videoCodec >= 101 && videoCodec <= 103) return static_cast<int32_t>(core::RecorderMediaType::Mpeg4);
  if (videoCodec == 104 || videoCodec == 105) return static_cast<int32_t>(core::RecorderMediaType::H264);
  if (videoCodec == 106) return 1;
  return std::nullopt;
}

int32_t mavAudioType(uint32_t audioCodec) {
  switch (audioCodec) {
    case 201:
      return 5;
    case 202:
      return 6;
    case 203:
      return 7;
    case 204:
      return 3;
    case 205:
      return 4;
    case 206:
      return 1;
    default:
      return 0;
  }
}

int mavChannelIndex(uint16_t channelMask, int channelCount) {
  // x & (x - 1) clears the lowest set bit, so it is non-zero only when more than one bit is set;
  // such a mask, like 0, names no single channel and gives 0.
  if (channelMask == 0 || (channelMask & (channelMask - 1)) != 0) return 0;
  int index = 0;
  while ((channelMask >> index) != 1) ++index;
  // Example: mask 0x0004 shifts down to 1 at index 2, so it names channel 3; with channelCount 2
  // that index is out of range and gives 0.
  return index < channelCount ? index : 0;
}

}  // namespace recorders
