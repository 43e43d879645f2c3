// The URL-loading picture source against a camera that answers each of its
// connections with the next reply of the input (over socket pairs, through the
// real URL connection): the source reconnects after every end until the replies
// run out or too many connections in a row brought no bytes. Never a crash, an
// overrun or a hang; every segment goes on with a status-200 response, within
// the picture cap and made of bytes the camera sent; every end of a connection
// is reported as a lost signal.
//
// Input: the replies, cut at "<<next>>".
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cameras/http/HttpMJPGVideoSource.h"
#include "core/Create.h"
#include "fuzz/support/Caps.h"
#include "fuzz/support/Check.h"
#include "fuzz/support/FuzzApplication.h"
#include "fuzz/support/ScriptedPeer.h"
#include "platform/HttpReplyParser.h"

namespace {

using fuzzsupport::check;
using namespace std::chrono_literals;
using cameras::HttpMJPGVideoSource;

constexpr size_t kMaxReplies = 8;
constexpr int kMaxFailures = 3;

fuzzsupport::Cap replyHeadCap("reply head", platform::HttpReplyParser::kMaxReplyHead);
fuzzsupport::Cap partCap("part", HttpMJPGVideoSource::kMaxCachedBytes);

class Segments : public core::StreamSourceDelegate {
 public:
  void streamSourceDidReceiveAuthenticationChallenge(
      const std::shared_ptr<core::StreamSource>&,
      const platform::AuthenticationChallenge& challenge) override {
    challenge.continueWithoutCredential();
  }
  void streamSourceDidReceiveSegment(const std::shared_ptr<core::StreamSource>&,
                                     std::span<const uint8_t> data,
                                     const platform::HttpResponse* response) override {
    check(response && response->statusCode == 200);
    check(data.size() <= HttpMJPGVideoSource::kMaxCachedBytes);
    if (data.size() == HttpMJPGVideoSource::kMaxCachedBytes) partCap.at();
    bytes += data.size();
  }
  void streamSourceDidLostSignal(const std::shared_ptr<core::StreamSource>&,
                                 const core::OptString& text) override {
    check(text && !text->empty());
    ++lostSignals;
  }
  size_t bytes = 0;
  int lostSignals = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& timing = fuzzsupport::fuzzApplication();
  timing.setDelay("HttpMJPGVideoSource.reconnect", 0.001);
  timing.setCount("HttpMJPGVideoSource.maxFailures", kMaxFailures);
  timing.setDelay("url.defaultTimeout", 10);
  fuzzsupport::measureReplies(fuzzsupport::splitScript({data, size}, fuzzsupport::kNextReply, kMaxReplies),
                              replyHeadCap, partCap);
  fuzzsupport::ScriptedPeer peer({data, size}, kMaxReplies);
  fuzzsupport::ScriptedPeer::Connector connector(peer);

  auto source = core::create<HttpMJPGVideoSource>();
  source->init();
  source->setConnectionString("http://camera.invalid/video.cgi?resolution=640x480");
  auto sink = std::make_shared<Segments>();
  source->setDelegate(sink);
  source->connect();
  // Every reply served and one connection refused, or the source gave up.
  check(fuzzsupport::turnUntil(
      [&] { return peer.connections() > peer.replyCount() || source->errorCounter() >= kMaxFailures; },
      15000ms));
  source->disconnect();
  fuzzsupport::drainMainQueue();

  check(sink->lostSignals >= 1);
  check(sink->bytes <= size);
  check(source->cachedBytes() <= HttpMJPGVideoSource::kMaxCachedBytes);
  return 0;
}
