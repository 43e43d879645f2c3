/*
 * Turns the recorder's stream into pictures. `feed` appends each chunk to one buffer and runs
 * `parse`. `parse` reads frame headers from `_start`, steps over fillers, sound and foreign
 * channels, and hands each complete picture to the handler. It stops at the first incomplete
 * frame. `_imgCodecArray` keeps each channel's latest format across feeds, and a set `_error`
 * turns every later feed into a no-op.
 */
#include "recorders/duvo/DuvoStreamParser.h"

namespace recorders::duvo {

DuvoStreamParser::FrameHeader DuvoStreamParser::readFrameHeader(std::span<const uint8_t, kHeaderLength> b) {
  FrameHeader header;
  // Bytes 4 to 7, most significant first: 00 00 04 08 gives 1032.
  header.size = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | uint32_t(b[7]);
  const uint32_t flags =
      uint32_t(b[12]) | (uint32_t(b[13]) << 8) | (uint32_t(b[14]) << 16) | (uint32_t(b[15]) << 24);
  header.audio = (flags >> 2) & 1u;
  // Five bits, so the channel runs 0 to 31; `parse` hands over only 0 to 7.
  header.channel = static_cast<int>((flags >> 19) & 0x1fu);
  header.superExtraSize = static_cast<uint16_t>((uint32_t(b[18]) << 8) | uint32_t(b[19]));
  return header;
}

int DuvoStreamParser::readFormat(std::span<const uint8_t, kHeaderLength> bytes) {
  // The high nibble of byte 3: 0xD5 gives 13 (JPEG).
  return bytes[3] >> 4;
}

int DuvoStreamParser::codecOf(int channel) const {
  // Any index outside 0 to 7 reads as no format.
  if (channel < 0 || channel >= kChannelCount) return kFormatNone;
  return _imgCodecArray[static_cast<size_t>(channel)];
}

bool DuvoStreamParser::feed(std::span<const uint8_t> bytes, const PictureHandler& onPicture) {
  if (failed()) return false;
  // A nested feed would grow and compact `_buffer` under the outer `parse`, moving its frame
  // pointer and `_start`; the parser fails instead.
  if (_feeding) {
    _error = "the stream parser was fed from inside its own handler";
    return false;
  }
  _feeding = true;
  _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
  parse(onPicture);
  // Drop what was used, once per feed: many small frames in one read cost one move.
  if (_start >= _buffer.size()) {
    _buffer.clear();
  } else if (_start > 0) {
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(_start));
  }
  _start = 0;
  _feeding = false;
  return !failed();
}

bool DuvoStreamParser::parse(const PictureHandler& onPicture) {
  while (_buffer.size() - _start >= kHeaderLength) {
    const uint8_t* frame = _buffer.data() + _start;
    const uint64_t available = _buffer.size() - _start;
    const FrameHeader header = readFrameHeader(std::span<const uint8_t, kHeaderLength>(frame, kHeaderLength));
    // Only the filler's 32 bytes are used up.
    if (header.size == 0) {
      ++_counters.fillers;
      _start += kHeaderLength;
      continue;
    }
    if (header.size < kHeaderLength) {
      _error = "frame size " + std::to_string(header.size) + " is shorter than its stream header";
      return false;
    }
    const uint64_t payloadLength = uint64_t(header.size) - kHeaderLength;
    if (payloadLength > kMaxPayload) {
      _error = "frame payload of " + std::to_string(payloadLength) + " bytes is too large";
      return false;
    }
    const uint64_t extra = header.audio ? 0 : header.superExtraSize;
    // Example: a video frame with `Size` 1032 and `SuperExtraSize` 16 has a 1000-byte payload
    // starting at 32 + 16 + 32 = 80, and takes 1080 bytes of the buffer.
    const uint64_t payloadStart = kHeaderLength + extra + kHeaderLength;
    const uint64_t frameLength = payloadStart + payloadLength;
    if (available < frameLength) {
      // Wait for the rest; make room once, so a large payload is not regrown byte by byte.
      _buffer.reserve(static_cast<size_t>(_start + frameLength));
      // Nothing is wrong yet: `_start` stays at this header until a later feed completes the
      // frame.
      return true;
    }

    const uint8_t* pesHeader = frame + kHeaderLength + extra;
    const int format = readFormat(std::span<const uint8_t, kHeaderLength>(pesHeader, kHeaderLength));
    const int channel = header.channel;
    // This runs before the sound check, so sound frames set the channel's format too.
    if (channel < kChannelCount) _imgCodecArray[static_cast<size_t>(channel)] = format;
    // The frame is counted as used before the handler runs. A handler answering false therefore
    // leaves only the later bytes for the next feed, and that feed still reports success.
    _start += static_cast<size_t>(frameLength);

    if (header.audio) {
      ++_counters.sound;
      continue;
    }
    if (channel >= kChannelCount) {
      ++_counters.otherChannels;
      continue;
    }
    if (_imgCodecArray[static_cast<size_t>(channel)] == kFormatNone || payloadLength == 0) {
      ++_counters.noFormat;
      continue;
    }
    ++_counters.pictures;
    if (!onPicture(channel, format,
                   std::span<const uint8_t>(frame + payloadStart, static_cast<size_t>(payloadLength))))
      return false;
  }
  return true;
}

const char* contentTypeOfFormat(int format) {
  switch (format) {
    case DuvoStreamParser::kFormatJpeg:
      return "image/jpeg";
    case DuvoStreamParser::kFormatMpeg4:
      return "video/mpeg4";
    case DuvoStreamParser::kFormatH264:
      return "video/h264";
    default:
      // Formats 0 to 12 give an empty text, which the client sends as no header.
      return "";
  }
}

}  // namespace recorders::duvo
