// The asynchronous URL connection against a device that answers each of its
// connections with the next reply of the input (over socket pairs: no network,
// whatever host a redirect names): reply heads, 401 challenges answered or not,
// redirects, content coding, multipart parts and the reply cache. Never a
// crash, an overrun, a hang or a callback out of order; every request line
// stays one clean line; a reply answered from the cache is the one delivered
// before.
//
// Input: byte 0 chooses the request (bits 0-1 the cache policy, 2 split
// multipart replies, 3 answer challenges with a credential, 4 HEAD instead of
// GET, 5 ask for gzip and deflate, 6 send an Authorization field, 7 answer
// challenges on a later turn); the rest is the replies, cut at "<<next>>".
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
#include "platform/ContentDecoder.h"
#include "platform/Dispatch.h"
#include "platform/HttpReplyParser.h"
#include "platform/MultipartReader.h"
#include "platform/UrlCache.h"
#include "platform/UrlConnection.h"

namespace {

using fuzzsupport::check;
using namespace std::chrono_literals;
using platform::UrlConnection;

constexpr size_t kMaxReplies = 12;
const char* const kUrl = "http://camera.invalid:8080/video/mjpg.cgi?profile=1";

fuzzsupport::Cap replyHeadCap("reply head", platform::HttpReplyParser::kMaxReplyHead);
fuzzsupport::Cap partCap("multipart part", platform::MultipartReader::kMaxPart);
fuzzsupport::Cap cacheEntryCap("cached reply", platform::UrlCache::kMaxEntryBytes);

struct Options {
  bool answerWithCredential = false;
  bool answerLater = false;
};

// Writes down what the connection says, and checks the order as it comes.
class Recorder : public platform::UrlConnectionDelegate {
 public:
  explicit Recorder(Options options) : _options(options) {}

  void connectionDidReceiveAuthenticationChallenge(
      UrlConnection&, const platform::AuthenticationChallenge& challenge) override {
    check(!ended && responses == 0);
    check(challenge.previousFailureCount() >= 0 && challenge.previousFailureCount() <= challenges);
    check(challenge.protectionSpace().protocol == "http");
    ++challenges;
    auto answer = [challenge, withCredential = _options.answerWithCredential] {
      if (withCredential)
        challenge.useCredential({"admin", "p\xc3\xa4ss:?#", platform::Credential::Persistence::None});
      else
        challenge.continueWithoutCredential();
    };
    if (_options.answerLater)
      platform::mainQueue().async(answer);
    else
      answer();
  }
  void connectionDidReceiveResponse(UrlConnection&, const platform::HttpResponse& response) override {
    check(!ended);
    ++responses;
    lastStatus = response.statusCode;
  }
  void connectionDidReceiveData(UrlConnection&, std::span<const uint8_t> data) override {
    check(!ended && responses > 0 && !data.empty());
    body.insert(body.end(), data.begin(), data.end());
  }
  void connectionDidFinishLoading(UrlConnection&) override {
    check(!ended);
    ended = true;
  }
  void connectionDidFailWithError(UrlConnection&, const std::string& description) override {
    check(!ended && !description.empty());
    ended = true;
    failed = true;
  }

  int challenges = 0;
  int responses = 0;
  int lastStatus = 0;
  std::vector<uint8_t> body;
  bool ended = false;
  bool failed = false;

 private:
  Options _options;
};

std::shared_ptr<Recorder> run(const platform::UrlRequest& request, Options options, bool split) {
  auto recorder = std::make_shared<Recorder>(options);
  auto connection = UrlConnection::start(request, recorder, platform::UrlConnectionOptions{split});
  check(connection != nullptr);
  check(fuzzsupport::turnUntil([&] { return recorder->ended; }, 15000ms));
  return recorder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::fuzzApplication();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  fuzzsupport::measureReplies(
      fuzzsupport::splitScript({data + 1, size - 1}, fuzzsupport::kNextReply, kMaxReplies), replyHeadCap,
      partCap);
  fuzzsupport::ScriptedPeer peer({data + 1, size - 1}, kMaxReplies);
  fuzzsupport::ScriptedPeer::Connector connector(peer);
  platform::UrlCache::shared().removeAll();

  platform::UrlRequest request(kUrl);
  request.cachePolicy = static_cast<platform::UrlCachePolicy>(flags & 3);
  request.timeoutInterval = platform::Duration(10);
  if (flags & 16) request.method = "HEAD";
  if (flags & 32) request.setHeader("Accept-Encoding", "gzip, deflate");
  if (flags & 64) request.setHeader("Authorization", "Basic YWRtaW46YWRtaW4=");
  const bool split = flags & 4;
  const Options options{bool(flags & 8), bool(flags & 128)};

  auto first = run(request, options, split);
  if (first->lastStatus == 200) cacheEntryCap.measure(first->body.size());
  const size_t connections = peer.connections();
  // Each redirect and each answered challenge opens one more connection.
  check(connections <= 1 + 16 + 16);
  check(first->challenges <= 17);
  if (request.method == "HEAD") check(first->body.empty());
  // Without a coding to undo, every delivered byte came from the device.
  if (!(flags & 32)) check(first->body.size() <= size);
  if (!split) check(first->responses <= 1);
  for (const auto& head : peer.requests()) check(fuzzsupport::isCleanRequestLine(head));

  auto& cache = platform::UrlCache::shared();
  check(cache.entryCount() <= platform::UrlCache::kMaxEntries);
  check(cache.totalBytes() <= platform::UrlCache::kMaxTotalBytes);

  // The same URL again, from the cache if it kept the reply: what the cache
  // answers is what the device sent the first time.
  platform::UrlRequest again(kUrl);
  again.cachePolicy = platform::UrlCachePolicy::ReturnCacheDataElseLoad;
  again.timeoutInterval = platform::Duration(10);
  auto second = run(again, Options{}, split);
  if (peer.connections() == connections) {
    check(!first->failed && first->lastStatus == 200 && request.method == "GET");
    check(!second->failed && second->lastStatus == 200 && second->body == first->body);
  }
  fuzzsupport::drainMainQueue();
  return 0;
}
