// The Orlu playback exchange reader (the connection's command queue over the
// parsers of hand-written replies) on arbitrary bytes: never a crash, an overrun
// or a loop without progress, and the same parts in the same order whether the
// bytes arrive at once or in pieces the input chooses.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cameras/orlu/NSStreamConnection.h"
#include "cameras/parsers/GopCommand.h"
#include "cameras/parsers/PlaybackCommand.h"
#include "fuzz/support/Caps.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap replyHeadCap("reply head", cameras::PlaybackCommand::kMaxReplyHead);
fuzzsupport::Cap partDataCap("part data", size_t(cameras::GopCommand::kMaxPartData));

class Parts : public cameras::NSStreamConnectionDelegate {
 public:
  std::vector<std::pair<std::vector<uint8_t>, std::string>> parts;
  std::vector<uint8_t> data;
  bool failed = false;

  void connectionDidReceiveData(cameras::NSStreamConnection&, std::span<const uint8_t> bytes) override {
    data.assign(bytes.begin(), bytes.end());
  }
  void connectionDidReceiveResponse(cameras::NSStreamConnection&,
                                    const platform::HttpResponse& response) override {
    check(response.statusCode == 200);
    parts.emplace_back(std::move(data), response.header("Local-Time").value_or(""));
    data.clear();
  }
  void connectionDidFailWithError(cameras::NSStreamConnection&, const std::string&) override {
    failed = true;
  }
};

std::shared_ptr<Parts> run(std::span<const uint8_t> bytes, size_t piece) {
  auto parts = std::make_shared<Parts>();
  auto connection = cameras::NSStreamConnection::offline(parts);
  for (size_t offset = 0; offset < bytes.size(); offset += piece) {
    auto slice = bytes.subspan(offset, std::min(piece, bytes.size() - offset));
    if (!connection->feed(slice)) break;
    // Nothing is kept beyond what arrived.
    check(connection->bufferedBytes() <= offset + slice.size());
    check(connection->queuedCommands() <= 3);
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 13;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  auto whole = run(bytes, bytes.size() + 1);
  replyHeadCap.measure(fuzzsupport::headLength(bytes));
  partDataCap.measure(fuzzsupport::largestContentLength(bytes));
  auto pieces = run(bytes, piece);
  size_t total = 0;
  for (const auto& [part, time] : whole->parts) total += part.size();
  check(total <= bytes.size());
  if (!whole->failed && !pieces->failed) check(whole->parts == pieces->parts);
  return 0;
}
