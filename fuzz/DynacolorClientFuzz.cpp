// The Dynacolor-platform recorder's client through a whole exchange with a
// recorder that answers each of its connections with the next reply of the
// input: the unauthenticated login, the digest login, the stream request and
// its stream over TCP on 127.0.0.1, then (once the stream runs) the playback
// commands and the logout over the synchronous URL request. Never a crash, an
// overrun or a hang; pictures name a channel 0 to 7 and keep to the payload
// cap; an identifier the client keeps is one it may send back; every request
// the recorder sees is one clean request line.
//
// Input: byte 0 chooses whether the playback commands run (bit 0); the rest is
// the replies, cut at "<<next>>".
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/support/Caps.h"
#include "fuzz/support/Check.h"
#include "fuzz/support/FuzzApplication.h"
#include "fuzz/support/ScriptedPeer.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "recorders/duvo/DynacolorDuvoHttpClient.h"

namespace {

using fuzzsupport::check;
using namespace std::chrono_literals;
using recorders::DynacolorDuvoHttpClient;

constexpr size_t kMaxReplies = 8;

fuzzsupport::Cap loginReplyCap("reply", recorders::duvo::kMaxLoginReply);
fuzzsupport::Cap payloadCap("frame payload", recorders::duvo::DuvoStreamParser::kMaxPayload);

class Events : public recorders::DynacolorDuvoHttpClientDelegate {
 public:
  void dynaDuvoHttpClientDidReceiveData(const std::shared_ptr<DynacolorDuvoHttpClient>&,
                                        std::span<const uint8_t> data, int32_t channelID,
                                        const platform::HttpResponse&) override {
    check(!ended);
    check(channelID >= 0 && channelID < 8);
    check(data.size() <= recorders::duvo::DuvoStreamParser::kMaxPayload);
    payloadCap.measure(data.size());
    ++pictures;
  }
  void dynaDuvoHttpClientDidReceiveError(const std::shared_ptr<DynacolorDuvoHttpClient>&,
                                         const recorders::DuvoError& error) override {
    check(!error.localizedDescription.empty());
    ended = true;
  }
  void dynaDuvoHttpClientDidDisconnect(const std::shared_ptr<DynacolorDuvoHttpClient>&,
                                       const recorders::DuvoError&) override {
    ended = true;
  }
  void dynaDuvoHttpClientCommandStatus(const std::shared_ptr<DynacolorDuvoHttpClient>&, int32_t,
                                       int32_t) override {}
  bool ended = false;
  size_t pictures = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& timing = fuzzsupport::fuzzApplication();
  timing.setDelays({"socket.connect", "socket.read", "socket.write", "duvo.playbackStart",
                    "duvo.playbackCommand", "duvo.logout", "url.defaultTimeout"},
                   10);
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  for (const auto& reply :
       fuzzsupport::splitScript({data + 1, size - 1}, fuzzsupport::kNextReply, kMaxReplies)) {
    loginReplyCap.measure(reply.size());
    // A stream reply whose first frame declares a payload past the cap.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    const size_t head = fuzzsupport::headLength(bytes);
    if (head + 8 <= bytes.size() && bytes[head] == 'D' && bytes[head + 1] == 'V') {
      const uint64_t frameSize = uint64_t(bytes[head + 4]) << 24 | uint64_t(bytes[head + 5]) << 16 |
                                 uint64_t(bytes[head + 6]) << 8 | bytes[head + 7];
      if (frameSize >= 32 && frameSize - 32 > payloadCap.bytes()) payloadCap.past();
    }
  }
  fuzzsupport::ScriptedPeer peer({data + 1, size - 1}, kMaxReplies);
  fuzzsupport::ScriptedPeer::Connector connector(peer);
  const std::string host = "127.0.0.1:" + std::to_string(peer.port());

  auto events = std::make_shared<Events>();
  auto client = std::make_shared<DynacolorDuvoHttpClient>(
      recorders::duvo::makeConnectionText(host, "admin", "p\xc3\xa4ss"), events, std::chrono::seconds(10));
  client->start();
  check(fuzzsupport::turnUntil(
      [&] { return events->ended || client->authStage() == DynacolorDuvoHttpClient::kStageStream; },
      15000ms));
  if (auto identifier = client->threadId()) check(recorders::duvo::isValidIdentifier(*identifier));

  if ((choice & 1) && !events->ended) {
    const auto start = platform::fromSecondsSince1970(1.5e9);
    client->startPlayback(1, start, start + std::chrono::hours(1));
    if (auto speed = client->ffPlayback(1)) check(speed->size() <= recorders::duvo::kMaxSpeedLength);
    if (auto speed = client->rfPlayback(1)) check(speed->size() <= recorders::duvo::kMaxSpeedLength);
    client->pausePlayback(1);
    client->stopPlayback(1);
  }
  check(fuzzsupport::turnUntil([&] { return events->ended; }, 15000ms));
  // The logout (when logged in) goes out from the global queue; its requests are checked below.
  auto tornDown = std::make_shared<bool>(false);
  client->teardown([tornDown] { *tornDown = true; });
  check(fuzzsupport::turnUntil([&] { return *tornDown; }, 15000ms));
  client.reset();
  fuzzsupport::drainMainQueue();

  for (const auto& head : peer.requests()) check(fuzzsupport::isCleanRequestLine(head));
  return 0;
}
