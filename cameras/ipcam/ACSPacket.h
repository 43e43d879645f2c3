#pragma once
// The parser of one packet of a camera's packetised H.264 stream.
//
// A packet (integers little-endian):
//   offset 0, 4 bytes   type: 00 00 01 F5 video, 00 00 01 F6 audio
//   offset 4, 4 bytes   header length: from the start of the packet to the
//                       payload, these three words included (at least 12)
//   offset 8, 4 bytes   payload length
//   offset 12           the rest of the header, not interpreted
//   header length       the payload: one encoded video frame, or audio data
//
// `checkResponse` runs as far as the buffer allows: once 32 bytes are buffered
// it reads the three words; once the whole header is buffered it removes it and
// waits for the payload; a video payload goes to the delegate as one part (the
// bytes, then their length with no header fields), an audio payload is dropped.
// It answers whether the packet is complete (step 500).
//
// Bounds: a header length below 12 or above `kMaxHeader` (64 KiB), a payload
// length above `kMaxPayload` (16 MiB) and a type that is neither video nor audio
// fail the packet (`error()`); the connection then ends as a failure and the
// stream reconnects.
//
// Threads: as `PlaybackCommand` (the connection's thread, the main thread).
#include <cstdint>

#include "cameras/parsers/PlaybackCommand.h"

namespace cameras {

class ACSPacket : public PlaybackCommand {
 public:
  static constexpr int32_t kStepHeader = 0;
  static constexpr int32_t kStepComplete = 500;
  static constexpr int32_t kStepVideo = 501;
  static constexpr int32_t kStepAudio = 502;
  static constexpr int32_t kStepOther = 503;

  // Bytes buffered before the header words are read.
  static constexpr size_t kHeaderWindow = 32;
  static constexpr uint32_t kMinHeader = 12;
  static constexpr uint32_t kMaxHeader = 64u << 10;
  static constexpr uint32_t kMaxPayload = 16u << 20;

  static constexpr uint8_t kVideoType[4] = {0x00, 0x00, 0x01, 0xF5};
  static constexpr uint8_t kAudioType[4] = {0x00, 0x00, 0x01, 0xF6};

  ACSPacket(std::string host, std::string command);

  bool checkResponse(ByteBuffer& buffer) override;

  int32_t step() const { return _step; }
  int32_t expectedLen() const { return _expectedLen; }

 private:
  int32_t _step = kStepHeader;
  int32_t _expectedLen = 0;
};

}  // namespace cameras
