// The maker recorders' stream parser, in live and in playback mode, on
// arbitrary bytes fed in reads of sizes the input chooses, as the socket hands
// them over: never a crash, an overrun, a frame that breaks the format, a buffer
// beyond its bound or a pass without progress, and the same frames and outcome
// however the bytes arrive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/support/Caps.h"
#include "recorders/ryx/MavFrameHeader.h"
#include "recorders/ryx/MavStreamParser.h"

namespace {

using recorders::MavStreamParser;

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap replyHeadCap("reply head", MavStreamParser::kMaxReplyHead);
fuzzsupport::Cap payloadCap("frame payload", recorders::kMavMaxPayload);

struct Outcome : MavStreamParser::Sink {
  std::vector<std::vector<uint8_t>> frames;  // header and payload of each
  MavStreamParser::State state = MavStreamParser::State::ReplyHead;
  int64_t firstTime = 0, position = 0;
  std::string failure;

  bool parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                         int32_t infoType) override {
    // Only whole, well-formed frames come out.
    check(infoType == 0 || infoType == 1);
    if (infoType == 0) {
      const auto h = recorders::MavVideoFrameHeader::parse(header);
      check(h && h->isWellFormed() && header.size() == 128 && h->payloadLength == payload.size());
    } else {
      const auto h = recorders::MavAudioFrameHeader::parse(header);
      check(h && h->isWellFormed() && header.size() == 48 && h->payloadLength == payload.size());
    }
    std::vector<uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    frames.push_back(std::move(frame));
    return true;
  }
};

// Feeds `bytes` in reads whose sizes come from `sizes` (cycled); 0 means one read.
Outcome run(MavStreamParser::Mode mode, std::span<const uint8_t> bytes, std::span<const uint8_t> sizes) {
  MavStreamParser parser(mode);
  Outcome out;
  size_t at = 0, turn = 0;
  while (at < bytes.size()) {
    size_t n = sizes.empty() ? bytes.size() : 1 + sizes[turn++ % sizes.size()] % 97;
    n = std::min(n, bytes.size() - at);
    out.state = parser.feed(bytes.subspan(at, n), out);
    at += n;
    // What stays buffered is at most one reply head or one frame in the making.
    check(parser.buffer()->size() <= MavStreamParser::kMaxReplyHead + 128 + recorders::kMavMaxPayload);
    if (out.state == MavStreamParser::State::Frames)
      check(parser.buffer()->size() < 128 + size_t(recorders::kMavMaxPayload));
  }
  out.failure = parser.failure();
  out.firstTime = parser.firstTime();
  out.position = parser.position();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the mode and how many of the next bytes give read sizes.
  const auto mode = data[0] & 1 ? MavStreamParser::Mode::Playback : MavStreamParser::Mode::Live;
  const size_t sizeCount = std::min<size_t>((data[0] >> 1) % 16, size - 1);
  const std::span<const uint8_t> sizes(data + 1, sizeCount);
  const std::span<const uint8_t> stream(data + 1 + sizeCount, size - 1 - sizeCount);

  static const uint8_t kOneByte[] = {0};
  const Outcome whole = run(mode, stream, {});
  for (const auto& frame : whole.frames)
    if (frame.size() >= 128 && frame.size() - 128 == recorders::kMavMaxPayload) payloadCap.at();
  if (whole.failure.find("a frame announces a payload") != std::string::npos) payloadCap.past();
  if (whole.failure.find("within 1 MiB") != std::string::npos) replyHeadCap.past();
  if (fuzzsupport::headLength(stream) == MavStreamParser::kMaxReplyHead) replyHeadCap.at();
  const Outcome pieces = run(mode, stream, sizes);
  const Outcome single = run(mode, stream, kOneByte);
  // A reply head cut off at 1 MiB may end just beyond it in one read but not in
  // another; below that the outcome cannot depend on how the bytes arrive.
  if (stream.size() < MavStreamParser::kMaxReplyHead) {
    for (const Outcome* other : {&pieces, &single}) {
      check(whole.frames == other->frames);
      check(whole.state == other->state);
      check(whole.firstTime == other->firstTime && whole.position == other->position);
    }
  }
  return 0;
}
