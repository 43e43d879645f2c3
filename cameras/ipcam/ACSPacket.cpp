/*
 * Cuts one packet from the connection's shared buffer in stages kept in `_step`. The header stage
 * checks the type and both lengths, then removes the header. The payload stage waits for
 * `_expectedLen` bytes, then hands a video payload to `onReceiveData` or drops an audio one.
 */
#include "cameras/ipcam/ACSPacket.h"

#include <algorithm>
#include <cstring>

namespace cameras {
namespace {

// Least significant byte first: bytes 0C 00 00 00 give 12.
uint32_t littleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

ACSPacket::ACSPacket(std::string host, std::string command)
    : PlaybackCommand(std::move(host), std::move(command)) {}

bool ACSPacket::checkResponse(ByteBuffer& buffer) {
  if (error()) return false;
  // The 32-byte window keeps the reads at offsets 4 and 8 inside the buffer.
  if (_step == kStepHeader && buffer.size() >= kHeaderWindow) {
    const uint32_t headerLength = littleEndian32(buffer.data() + 4);
    const uint32_t payloadLength = littleEndian32(buffer.data() + 8);
    int32_t next;
    if (std::memcmp(buffer.data(), kVideoType, 4) == 0)
      next = kStepVideo;
    else if (std::memcmp(buffer.data(), kAudioType, 4) == 0)
      next = kStepAudio;
    else
      next = kStepOther;
    if (next == kStepOther) {
      _step = kStepOther;
      fail("unknown packet type");
      return false;
    }
    if (headerLength < kMinHeader || headerLength > kMaxHeader) {
      fail("bad packet header length");
      return false;
    }
    if (payloadLength > kMaxPayload) {
      fail("packet payload too long");
      return false;
    }
    // A partial header consumes nothing, so the next call reads the same three words again.
    if (buffer.size() >= headerLength) {
      _expectedLen = static_cast<int32_t>(payloadLength);
      buffer.consume(headerLength);
      _step = next;
    }
  }
  const auto expected = static_cast<size_t>(_expectedLen);
  if (_step == kStepVideo && buffer.size() >= expected) {
    // The frame is copied before `consume`, which removes these bytes from the buffer.
    DataParam frame(
        std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected)),
        HeaderMap());
    buffer.consume(expected);
    _step = kStepComplete;
    onReceiveData(frame);
  } else if (_step == kStepAudio && buffer.size() >= expected) {
    buffer.consume(expected);
    _step = kStepComplete;
  }
  return _step == kStepComplete;
}

}  // namespace cameras
