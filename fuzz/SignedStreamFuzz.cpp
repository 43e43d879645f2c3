// The packet parser of the camera's signed H.264 stream, run as the connection
// runs it (the response head first, then one packet parser after another), fed
// chunk by chunk at places the input chooses: never a crash, an overrun, a
// frame or a buffer beyond the caps, or a loop without progress; the same
// frames however the stream is cut.
//
// Input: byte 0 chooses the chunk sizes; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cameras/ipcam/ACSPacket.h"
#include "cameras/ipcam/NSACSStreamConnection.h"
#include "cameras/parsers/PlaybackCommand.h"

namespace {

using cameras::ACSPacket;
using cameras::ByteBuffer;
using cameras::PlaybackCommand;

void check(bool condition) {
  if (!condition) std::abort();
}

class Frames : public cameras::PlaybackCommandDelegate {
 public:
  void onReceiveData(std::span<const uint8_t> data) override {
    check(data.size() <= ACSPacket::kMaxPayload);
    frames.emplace_back(data.begin(), data.end());
    open = true;
  }
  void onResponse(int64_t length, const cameras::HeaderMap& headers) override {
    check(open && headers.empty() && length == static_cast<int64_t>(frames.back().size()));
    open = false;
  }
  std::vector<std::vector<uint8_t>> frames;
  bool open = false;
};

struct Outcome {
  std::vector<std::vector<uint8_t>> frames;
  bool failed = false;
  ByteBuffer rest;
  bool operator==(const Outcome&) const = default;
};

Outcome run(std::span<const uint8_t> stream, uint8_t seed) {
  Frames sink;
  std::deque<std::unique_ptr<PlaybackCommand>> queue;
  queue.push_back(std::make_unique<PlaybackCommand>("127.0.0.1", "/playback"));
  ByteBuffer buffer;
  Outcome out;
  uint32_t state = seed;
  size_t fed = 0;
  while (fed < stream.size() && !out.failed) {
    size_t size = stream.size() - fed;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      size = std::min<size_t>(size, 1 + (state >> 16) % (seed % 48 + 1));
    }
    buffer.insert(buffer.end(), stream.begin() + fed, stream.begin() + fed + size);
    fed += size;
    // Every completed parser removes at least its header, so the loop ends.
    const size_t limit = buffer.size() + 1;
    for (size_t completed = 0;; ++completed) {
      check(completed <= limit);
      PlaybackCommand& parser = *queue.front();
      const size_t before = buffer.size();
      const bool complete = parser.checkResponse(buffer);
      check(buffer.size() <= before);
      if (parser.error()) {
        out.failed = true;
        break;
      }
      if (!complete) break;
      queue.pop_front();
      auto packet = std::make_unique<ACSPacket>("127.0.0.1", "/packet");
      packet->setDelegate(&sink);
      queue.push_back(std::move(packet));
    }
    // What stays is at most one packet's header and payload, or one head.
    check(buffer.size() <=
          size + ACSPacket::kMaxHeader + ACSPacket::kMaxPayload + PlaybackCommand::kMaxReplyHead);
  }
  check(!sink.open);
  out.frames = sink.frames;
  out.rest = out.failed ? ByteBuffer() : buffer;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> stream(data + 1, size - 1);
  const Outcome whole = run(stream, 0);
  const Outcome cut = run(stream, data[0] == 0 ? 1 : data[0]);
  // The same frames, and the same failure, however the bytes are cut.
  check(whole == cut);
  // The signing of a request never fails and always gives 32 hexadecimal digits.
  const std::string text(stream.begin(), stream.end());
  const std::string sid = cameras::hmac_md5(text, text.substr(0, text.size() / 2));
  check(sid.size() == 32);
  (void)cameras::NSACSStreamConnection::getDataInKey(text, "PublicKey");
  return 0;
}
