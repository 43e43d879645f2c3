// A channel's segment headers from a device on arbitrary text: each line
// "name: value" becomes a header field of a segment's response. Never a crash,
// an undefined conversion or an overrun; the frame time stays inside what the
// clock holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Channel.h"
#include "core/Create.h"
#include "fuzz/support/Caps.h"
#include "platform/HttpReplyParser.h"
#include "platform/HttpResponse.h"
#include "platform/MultipartReader.h"
#include "platform/Timing.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The fields come from a part's head or from a reply head.
fuzzsupport::Cap partHeadCap("part head", platform::MultipartReader::kMaxPartHead);
fuzzsupport::Cap replyHeadCap("reply head", platform::HttpReplyParser::kMaxReplyHead);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  partHeadCap.measure(size);
  replyHeadCap.measure(size);
  platform::HttpResponse response;
  response.statusCode = 200;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    start = end + 1;
  }
  static const auto channel = core::create<core::Channel>();
  channel->didReceiveDeviceStream({}, &response);
  if (auto time = channel->currentFrameTime()) {
    const double seconds = platform::secondsSince1970(*time);
    check(seconds > -9.3e9 && seconds < 9.3e9);
  }
  return 0;
}
