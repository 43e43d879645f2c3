#pragma once
// Cuts the Dynacolor-platform recorder's live stream (the bytes after the
// answer's head) into frames and hands over every complete picture of the
// channels 0 to 7, however the bytes were chunked when they arrived.
//
// A frame is a 32-byte frame header, extra data (`SuperExtraSize` bytes, absent
// in sound frames), a 32-byte elementary-stream header and the payload; the
// header's `Size` counts the elementary-stream header and the payload. A header
// whose `Size` is 0 is a 32-byte filler. Sound frames, frames of channels 8 and
// above and pictures whose format is none (12) are read and dropped.
//
// The parser fails for good (and the connection must end) on a `Size` between
// 1 and 31 or on a payload above 16 MiB; it never holds more than one frame
// plus the bytes of one feed.
//
// Threads: not thread-safe; used on one thread at a time (the client's socket
// thread). The picture handler runs inside `feed`, on the caller's thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace recorders::duvo {

class DuvoStreamParser {
 public:
  static constexpr size_t kHeaderLength = 32;
  static constexpr size_t kMaxPayload = 16u << 20;
  static constexpr int kChannelCount = 8;
  // Formats of the elementary-stream header.
  static constexpr int kFormatNone = 12;
  static constexpr int kFormatJpeg = 13;
  static constexpr int kFormatMpeg4 = 14;
  static constexpr int kFormatH264 = 15;

  // The fields of a frame header the client reads. `Size` and `SuperExtraSize`
  // are big-endian; the word at offset 12 is little-endian: bit 2 is `Audio`,
  // bits 19 to 23 (the top five bits of byte 14) are `Channel`.
  struct FrameHeader {
    uint32_t size = 0;
    bool audio = false;
    int channel = 0;
    uint16_t superExtraSize = 0;
  };
  static FrameHeader readFrameHeader(std::span<const uint8_t, kHeaderLength> bytes);
  // `format_id`: the top four bits of byte 3 of the elementary-stream header.
  static int readFormat(std::span<const uint8_t, kHeaderLength> bytes);

  // One complete picture: channel 0 to 7, its format and its payload (valid
  // during the call only). Answer false to stop the parsing at once (the
  // remaining bytes stay unexamined).
  using PictureHandler = std::function<bool(int channel, int format, std::span<const uint8_t> payload)>;

  // Takes the next bytes of the stream and hands over every picture they
  // complete. False once the stream is broken (`error` says why); later feeds
  // then do nothing. The handler must not feed this parser again.
  bool feed(std::span<const uint8_t> bytes, const PictureHandler& onPicture);

  bool failed() const { return !_error.empty(); }
  const std::string& error() const { return _error; }
  // The format of the latest frame header of a channel (12 until one arrived).
  int codecOf(int channel) const;
  // Bytes held for a frame not yet complete.
  size_t buffered() const { return _buffer.size() - _start; }

  struct Counters {
    size_t pictures = 0;       // handed over
    size_t sound = 0;          // sound frames dropped
    size_t fillers = 0;        // 32-byte headers with `Size` 0
    size_t otherChannels = 0;  // frames of channel 8 and above dropped
    size_t noFormat = 0;       // pictures of format 12 (none) or empty payloads dropped
  };
  const Counters& counters() const { return _counters; }

 private:
  // Examines the frames complete in the buffer; false to stop.
  bool parse(const PictureHandler& onPicture);

  std::vector<uint8_t> _buffer;
  size_t _start = 0;  // the first byte not yet used
  bool _feeding = false;
  std::string _error;
  std::array<int, kChannelCount> _imgCodecArray{kFormatNone, kFormatNone, kFormatNone, kFormatNone,
                                                kFormatNone, kFormatNone, kFormatNone, kFormatNone};
  Counters _counters;
};

// The "Content-Type" of a picture format; empty for any format but 13 to 15.
const char* contentTypeOfFormat(int format);

}  // namespace recorders::duvo
