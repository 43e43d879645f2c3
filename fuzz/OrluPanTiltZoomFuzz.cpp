// The Orlu recorder's pan-tilt-zoom replies: a channel's movement connection
// (TCP on 127.0.0.1) gets the input's first reply to its opening request, and
// the channel's home request (the synchronous URL request) the second. Never a
// crash, an overrun or a hang; movements go out only once the opening reply
// has arrived; the connection ends once, and reports it once, when the
// recorder closes; every request the recorder sees is one clean request line.
//
// Input: byte 0 chooses the two movements sent once the connection is up; the
// rest is the replies, cut at "<<next>>".
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cameras/orlu/NSPTZConnection.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Create.h"
#include "fuzz/support/Caps.h"
#include "fuzz/support/Check.h"
#include "fuzz/support/FuzzApplication.h"
#include "fuzz/support/ScriptedPeer.h"
#include "platform/HttpReplyParser.h"
#include "platform/UrlLoader.h"

namespace {

using fuzzsupport::check;
using namespace std::chrono_literals;
using cameras::NSPTZConnection;

constexpr size_t kMaxReplies = 4;

fuzzsupport::Cap replyHeadCap("reply head", platform::HttpReplyParser::kMaxReplyHead);
fuzzsupport::Cap bodyCap("reply body", platform::UrlLoader::kMaxBody);

class Ends : public cameras::NSPTZConnectionDelegate {
 public:
  void connectionDidFinishLoading(NSPTZConnection&) override { ++ends; }
  void connectionDidFailWithError(NSPTZConnection&, const std::string& error) override {
    check(!error.empty());
    ++ends;
  }
  int ends = 0;
};

constexpr float kSteps[] = {0, 1, -1, 0.4f, -2.5f, 5, -5, 1e30f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& timing = fuzzsupport::fuzzApplication();
  timing.setDelays({"socket.connect", "socket.read", "socket.write", "url.defaultTimeout"}, 10);
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  fuzzsupport::measureReplies(
      fuzzsupport::splitScript({data + 1, size - 1}, fuzzsupport::kNextReply, kMaxReplies), replyHeadCap,
      bodyCap);
  fuzzsupport::ScriptedPeer peer({data + 1, size - 1}, kMaxReplies);
  fuzzsupport::ScriptedPeer::Connector connector(peer);
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());

  auto ends = std::make_shared<Ends>();
  auto connection = NSPTZConnection::connectionWithRequest(
      "http://admin:p%C3%A4ss@" + host + "/airvideo/ptz?channel=channel3", "POST", ends);
  connection->start();
  check(fuzzsupport::turnUntil([&] { return connection->ready() || ends->ends > 0; }, 15000ms));
  connection->relativePan(kSteps[choice & 7], kSteps[(choice >> 3) & 7], kSteps[(choice >> 6) & 3]);
  connection->relativePan(0, 0, 0);
  check(fuzzsupport::turnUntil([&] { return ends->ends > 0; }, 15000ms));
  check(!connection->ready() && !connection->Connected());
  connection->cancel();

  auto channel = core::create<cameras::OrluNVRChannel>();
  channel->setChannelID("3");
  channel->setHostString(host);
  channel->resetPanTiltZoom(true);
  channel->deactivate();
  channel->destroy();
  fuzzsupport::drainMainQueue();

  check(ends->ends == 1);
  for (const auto& head : peer.requests()) check(fuzzsupport::isCleanRequestLine(head));
  return 0;
}
