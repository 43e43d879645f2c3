// The camera's signed H.264 stream connection, fed without a socket exactly as
// its reads feed it (the response head first, then one packet after another),
// chunk by chunk at places the input chooses: never a crash, an overrun, a
// frame or a buffer beyond the caps, or a loop without progress; the same
// frames, and the same failure, however the stream is cut. The login replies'
// readers run over the same bytes.
//
// Input: byte 0 chooses the chunk sizes; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cameras/ipcam/ACSPacket.h"
#include "cameras/ipcam/NSACSStreamConnection.h"
#include "cameras/parsers/PlaybackCommand.h"
#include "fuzz/support/Caps.h"

namespace {

using cameras::ACSPacket;
using cameras::NSACSStreamConnection;

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap replyHeadCap("reply head", cameras::PlaybackCommand::kMaxReplyHead);
fuzzsupport::Cap headerCap("packet header", ACSPacket::kMaxHeader);
fuzzsupport::Cap payloadCap("packet payload", ACSPacket::kMaxPayload);

uint32_t littleEndian(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// The lengths the stream declares: its reply head, then each packet's header
// and payload lengths, as far as the packets follow one another.
void countCaps(std::span<const uint8_t> stream) {
  const size_t head = fuzzsupport::headLength(stream);
  replyHeadCap.measure(head);
  uint64_t at = head;
  while (at + 12 <= stream.size()) {
    const uint32_t header = littleEndian(stream, at + 4), payload = littleEndian(stream, at + 8);
    headerCap.measure(header);
    payloadCap.measure(payload);
    if (header < ACSPacket::kMinHeader || header > ACSPacket::kMaxHeader || payload > ACSPacket::kMaxPayload)
      break;
    at += uint64_t(header) + payload;
  }
}

class Frames : public cameras::NSACSStreamConnectionDelegate {
 public:
  void connectionDidReceiveData(NSACSStreamConnection&, std::span<const uint8_t> data) override {
    check(data.size() <= ACSPacket::kMaxPayload);
    check(!open);
    frames.emplace_back(data.begin(), data.end());
    open = true;
  }
  void connectionDidReceiveResponse(NSACSStreamConnection&, const platform::HttpResponse& response) override {
    check(open && response.statusCode == 200 && response.headers.empty());
    open = false;
  }
  std::vector<std::vector<uint8_t>> frames;
  bool open = false;
};

struct Outcome {
  std::vector<std::vector<uint8_t>> frames;
  bool failed = false;
  size_t buffered = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome run(std::span<const uint8_t> stream, uint8_t seed) {
  auto sink = std::make_shared<Frames>();
  auto connection = NSACSStreamConnection::offline(sink);
  Outcome out;
  uint32_t state = seed;
  size_t fed = 0;
  while (fed < stream.size() && !out.failed) {
    size_t size = stream.size() - fed;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      size = std::min<size_t>(size, 1 + (state >> 16) % (seed % 48 + 1));
    }
    out.failed = !connection->feed(stream.subspan(fed, size));
    fed += size;
    // What stays is at most one packet's header and payload, or one head.
    check(connection->bufferedBytes() <= fed);
    check(connection->bufferedBytes() <=
          size + ACSPacket::kMaxHeader + ACSPacket::kMaxPayload + cameras::PlaybackCommand::kMaxReplyHead);
  }
  check(!sink->open);
  out.frames = sink->frames;
  out.buffered = out.failed ? 0 : connection->bufferedBytes();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> stream(data + 1, size - 1);
  const Outcome whole = run(stream, 0);
  countCaps(stream);
  const Outcome cut = run(stream, data[0] == 0 ? 1 : data[0]);
  // The same frames, and the same failure, however the bytes are cut.
  check(whole == cut);

  // The login replies: each key's value is the rest of its first line.
  const std::string text(stream.begin(), stream.end());
  for (const char* key : {"Challenge", "Cookie", "PublicKey", "LoginResult"}) {
    if (auto value = NSACSStreamConnection::getDataInKey(text, key)) {
      check(value->size() < text.size());
      check(value->find("\r\n") == std::string::npos);
    }
  }
  // The signing of a request never fails and always gives 32 hexadecimal digits.
  const std::string sid = cameras::hmac_md5(text, text.substr(0, text.size() / 2));
  check(sid.size() == 32);
  return 0;
}
