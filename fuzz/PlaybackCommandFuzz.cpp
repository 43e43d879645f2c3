// The reply parsers of the hand-written socket connections (a response head, a
// group of pictures part by part), fed chunk by chunk at places the input
// chooses: never a crash, an overrun or growth beyond what was fed; the same
// result however the bytes are cut.
//
// Input: byte 0 chooses the chunk sizes; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cameras/parsers/GopCommand.h"
#include "cameras/parsers/PlaybackCommand.h"
#include "fuzz/support/Caps.h"

namespace {

using cameras::ByteBuffer;
using cameras::GopCommand;
using cameras::HeaderMap;
using cameras::PlaybackCommand;

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap replyHeadCap("reply head", PlaybackCommand::kMaxReplyHead);
fuzzsupport::Cap partHeaderCap("part header", GopCommand::kMaxPartHeader);
fuzzsupport::Cap partDataCap("part data", size_t(GopCommand::kMaxPartData));

class Recorder : public cameras::PlaybackCommandDelegate {
 public:
  void onReceiveData(std::span<const uint8_t> data) override {
    check(data.size() <= static_cast<size_t>(GopCommand::kMaxPartData));
    events.emplace_back(data.begin(), data.end());
    pendingHeaders = true;
  }
  void onResponse(int64_t length, const HeaderMap& headers) override {
    // The length and the fields of the data just handed over.
    check(pendingHeaders);
    check(!events.empty() && length == static_cast<int64_t>(events.back().size()));
    pendingHeaders = false;
    std::string text = "#";
    for (const auto& [name, value] : headers) text += name + "=" + value + ";";
    events.push_back(text);
  }
  std::vector<std::string> events;
  bool pendingHeaders = false;
};

// Chunk boundaries chosen by the seed: 0 means the whole stream at once.
std::vector<size_t> chunkSizes(uint8_t seed, size_t total) {
  std::vector<size_t> sizes;
  if (seed == 0) {
    sizes.push_back(total);
    return sizes;
  }
  uint32_t state = seed;
  for (size_t fed = 0; fed < total;) {
    state = state * 1103515245u + 12345u;
    size_t size = 1 + (state >> 16) % (seed % 64 + 1);
    if (size > total - fed) size = total - fed;
    sizes.push_back(size);
    fed += size;
  }
  return sizes;
}

struct HeadOutcome {
  bool found = false;
  bool failed = false;
  ByteBuffer rest;
  HeaderMap fields;
  std::string error;
  bool operator==(const HeadOutcome&) const = default;
};

HeadOutcome head(std::span<const uint8_t> stream, const std::vector<size_t>& sizes) {
  PlaybackCommand command("host", "/playback");
  ByteBuffer buffer;
  HeadOutcome out;
  size_t fed = 0;
  for (size_t size : sizes) {
    buffer.append(stream.begin() + fed, stream.begin() + fed + size);
    fed += size;
    if (!out.found && command.checkResponse(buffer)) out.found = true;
    check(buffer.size() <= fed);
  }
  out.failed = command.error().has_value();
  out.error = command.error().value_or("");
  check(!(out.found && out.failed));
  out.rest = buffer;
  out.fields = command.responseHeaders();
  return out;
}

struct GopOutcome {
  std::vector<std::string> events;
  int32_t state = 0;
  bool isLast = false;
  bool failed = false;
  ByteBuffer rest;
  std::string error;
  size_t headersAtCap = 0;  // part headers of exactly kMaxPartHeader bytes
  bool operator==(const GopOutcome&) const = default;
};

GopOutcome gop(std::span<const uint8_t> stream, const std::vector<size_t>& sizes) {
  Recorder recorder;
  GopCommand command("host", "/gop");
  command.setDelegate(&recorder);
  ByteBuffer buffer;
  size_t fed = 0;
  size_t headersAtCap = 0;
  for (size_t size : sizes) {
    buffer.append(stream.begin() + fed, stream.begin() + fed + size);
    fed += size;
    // As a connection does: step while steps make progress. Every step that
    // moves removes bytes (a head, a part header, a part's data and line end),
    // so there are never more steps than bytes.
    const size_t limit = buffer.size() + 2;
    for (size_t steps = 0;; ++steps) {
      check(steps <= limit);
      const int32_t state = command.state();
      const size_t before = buffer.size();
      const bool last = command.checkResponse(buffer);
      check(last == command.isLast());
      check(buffer.size() <= before);
      if (state == GopCommand::kStatePartHeader && command.state() == GopCommand::kStatePartData &&
          before - buffer.size() == GopCommand::kMaxPartHeader)
        ++headersAtCap;
      if (command.state() == state && buffer.size() == before) break;
      check(buffer.size() < before);
    }
  }
  check(!recorder.pendingHeaders);
  GopOutcome out;
  out.events = recorder.events;
  out.state = command.state();
  out.isLast = command.isLast();
  out.failed = command.error().has_value();
  out.error = command.error().value_or("");
  out.rest = buffer;
  out.headersAtCap = headersAtCap;
  check(out.state == GopCommand::kStateHead || out.state == GopCommand::kStatePartHeader ||
        out.state == GopCommand::kStatePartData || out.state == GopCommand::kStateDone);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  std::span<const uint8_t> stream(data + 1, size - 1);
  const auto whole = chunkSizes(0, stream.size());
  const auto cut = chunkSizes(seed == 0 ? 1 : seed, stream.size());
  const HeadOutcome headWhole = head(stream, whole);
  check(headWhole == head(stream, cut));
  const GopOutcome gopWhole = gop(stream, whole);
  check(gopWhole == gop(stream, cut));
  replyHeadCap.measure(fuzzsupport::headLength(stream));
  if (headWhole.error == "reply head too long" || gopWhole.error == "reply head too long")
    replyHeadCap.past();
  if (gopWhole.error == "part header too long") partHeaderCap.past();
  if (gopWhole.headersAtCap > 0) partHeaderCap.at();
  partDataCap.measure(fuzzsupport::largestContentLength(stream));
  for (const auto& event : gopWhole.events)
    if (event.size() == size_t(GopCommand::kMaxPartData)) partDataCap.at();
  // Header text never fails and never makes more fields than lines.
  std::string text(stream.begin(), stream.end());
  const auto fields = PlaybackCommand::fnParseHeader(text);
  size_t lines = 1;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  check(fields.size() <= lines);
  (void)PlaybackCommand::integerValue(text);
  return 0;
}
