// The URL-loading multipart source and the plain MJPEG device end to end against
// the fake camera on 127.0.0.1: the device the factory makes for "UNKNOWN",
// pictures that reach the channel's viewer and decode, the lost-signal texts,
// reconnects and failure counting with the injectable timing, credentials
// answered once from the URL and then by the channel, the bound on collected
// bytes and the log lines.
#include "cameras/http/HttpMJPGVideoSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "cameras/mjpeg/MJPEGChannel.h"
#include "cameras/mjpeg/MJPEGDevice.h"
#include "core/Base64.h"
#include "core/Create.h"
#include "core/StreamHandler.h"
#include "platform/CredentialStore.h"
#include "tests/cameras/CameraTestHelpers.h"
#include "tests/peers/FakeCamera.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TemporaryDataFolder.h"

using namespace std::chrono_literals;
using cameras::HttpMJPGVideoSource;
using cameras::MJPEGChannel;
using cameras::MJPEGDevice;
using cameratests::isFixturePicture;
using cameratests::RecordingTiming;
using testpeers::FakeCamera;
using testpeers::RecordedRequest;
using testpeers::ScriptedReply;
using testsupport::PictureCounter;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// Credentials the connections keep go to a folder of this test program.
const auto* const dataFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("HttpMJPGVideoSourceTest"));

// Stands in for a channel: writes down what the source hands on.
class SourceRecorder : public core::StreamSourceDelegate {
 public:
  // One entry per segment handed on: its byte count, the status of the response it came with (0
  // when no response was passed), and that response's Content-Type if it has one.
  struct Segment {
    size_t size = 0;
    int status = 0;
    std::optional<std::string> contentType;
  };
  // When set, a test answers challenges itself. When empty, each challenge is continued without a
  // credential, so the source sees a channel that has nothing to give.
  std::function<void(const platform::AuthenticationChallenge&)> onChallenge;

  // The protection space is recorded under the lock, but the lock is released before the challenge
  // is answered. A handler that reads the recorder therefore does not block on the non-recursive
  // mutex.
  void streamSourceDidReceiveAuthenticationChallenge(
      const std::shared_ptr<core::StreamSource>&,
      const platform::AuthenticationChallenge& challenge) override {
    {
      std::lock_guard lock(_mutex);
      _challenges.push_back(challenge.protectionSpace());
    }
    if (onChallenge)
      onChallenge(challenge);
    else
      challenge.continueWithoutCredential();
  }
  // Callbacks arrive on the source's threads while the test thread polls, so every append and read
  // goes through the same mutex.
  void streamSourceDidReceiveSegment(const std::shared_ptr<core::StreamSource>&,
                                     std::span<const uint8_t> data,
                                     const platform::HttpResponse* response) override {
    std::lock_guard lock(_mutex);
    // A null response is recorded as status 0 with no content type, which tells a segment handed
    // on without a response apart from one tied to a reply.
    Segment segment{data.size(), response ? response->statusCode : 0,
                    response ? response->headerCaseInsensitive("Content-Type") : std::nullopt};
    _segments.push_back(segment);
  }
  void streamSourceDidLostSignal(const std::shared_ptr<core::StreamSource>&,
                                 const core::OptString& text) override {
    std::lock_guard lock(_mutex);
    _lost.push_back(core::orNull(text));
  }

  // Each accessor returns a copy taken under the lock, so a waitUntil predicate can inspect it
  // while callbacks keep appending.
  std::vector<Segment> segments() const {
    std::lock_guard lock(_mutex);
    return _segments;
  }
  std::vector<std::string> lost() const {
    std::lock_guard lock(_mutex);
    return _lost;
  }
  std::vector<platform::ProtectionSpace> challenges() const {
    std::lock_guard lock(_mutex);
    return _challenges;
  }

 private:
  // Mutable so the const accessors can lock it.
  mutable std::mutex _mutex;
  std::vector<Segment> _segments;
  std::vector<std::string> _lost;
  std::vector<platform::ProtectionSpace> _challenges;
};

// Maps each request, in order, to its Authorization value, or "none" where the header is absent.
// Expected challenge rounds can then be compared as whole sequences.
std::vector<std::string> authorizations(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> values;
  for (const auto& request : requests) values.push_back(request.header("Authorization").value_or("none"));
  return values;
}

// Builds the header a client sends for these credentials, for example basic("", "") encodes only
// ":". The empty-user case in the credential tests relies on this.
std::string basic(const std::string& user, const std::string& password) {
  return "Basic " + core::Base64::encodeText(user + ":" + password);
}

class HttpMJPGVideoSourceTest : public ::testing::Test {
 protected:
  // The default request time-out is set before anything connects. Drivers are registered so the
  // factory knows "UNKNOWN". The shared credential store is emptied so nothing left by another
  // test answers a challenge.
  HttpMJPGVideoSourceTest() {
    timing->setDelay("url.defaultTimeout", 5s);
    cameras::registerDrivers();
    platform::CredentialStore::shared().removeAll();
  }
  // Teardown order matters: devices are destroyed and sources disconnected first. The main queue
  // is then drained so queued callbacks run while the camera is still up. Only then is the camera
  // stopped and the store cleared again.
  ~HttpMJPGVideoSourceTest() override {
    for (const auto& device : devices) device->destroy();
    devices.clear();
    for (const auto& source : sources) source->disconnect();
    sources.clear();
    testsupport::drainMainQueue();
    camera.stop();
    platform::CredentialStore::shared().removeAll();
  }

  // A plain MJPEG device made by the factory for this camera.
  std::shared_ptr<MJPEGDevice> makeDevice(const std::string& host) {
    // The cast yields null when the factory makes some other type; only non-null devices are kept
    // for teardown.
    auto device = std::dynamic_pointer_cast<MJPEGDevice>(
        core::StreamHandler::sharedHandler().createDevice("type=UNKNOWN;name=Yard;host=" + host));
    if (device) devices.push_back(device);
    return device;
  }
  // Uses the fake camera's own host and port with no credentials in front.
  std::shared_ptr<MJPEGDevice> makeDevice() { return makeDevice(camera.hostPort()); }

  // A source reporting to `recorder`, for the camera's `path`.
  std::shared_ptr<HttpMJPGVideoSource> makeSource(const std::string& url) {
    // Every source made here reports to the shared recorder unless a test replaces its delegate,
    // and is kept so teardown disconnects it.
    auto source = core::create<HttpMJPGVideoSource>();
    source->setConnectionString(url);
    source->setDelegate(recorder);
    sources.push_back(source);
    return source;
  }

  // A stream of a single 64x48 fixture picture; `parts` is passed through as the stream's part
  // count.
  static FakeCamera::Stream stream(int parts = 0) {
    FakeCamera::Stream s;
    s.pictures = {FakeCamera::jpeg(64, 48)};
    s.partCount = parts;
    return s;
  }
  // A reply that carries only the given HTTP status.
  static FakeCamera::Stream status(int code) {
    FakeCamera::Stream s;
    s.kind = FakeCamera::Kind::Status;
    s.status = code;
    return s;
  }

  // Declared before the camera, so it is built first and destroyed after it; every delay and count
  // a test injects holds while the camera still serves.
  RecordingTiming::Installed timing;
  FakeCamera camera;
  std::shared_ptr<SourceRecorder> recorder = std::make_shared<SourceRecorder>();
  std::shared_ptr<PictureCounter> viewer = std::make_shared<PictureCounter>();
  std::vector<std::shared_ptr<MJPEGDevice>> devices;
  // Keeps the sources alive until the destructor disconnects them.
  std::vector<std::shared_ptr<HttpMJPGVideoSource>> sources;
};

// --- the device --------------------------------------------------------------------

TEST_F(HttpMJPGVideoSourceTest, TheFactoryMakesThePlainDeviceForUnknown) {
  // Each config pairs with the URL the sources should end up with.
  struct Case {
    std::string config;
    std::string url;
  };
  const Case cases[] = {
      {"type=UNKNOWN;host=127.0.0.1:8080;user=admin;pass=secret;name=Yard", "http://127.0.0.1:8080"},
      {"type=unknown;host=http://cam.example/stream;user=admin;pass=secret;name=Yard",
       "http://cam.example/stream"},
      {"type=Unknown;host=HTTP://cam.example;user=admin;pass=secret;name=Yard", "http://cam.example"},
  };
  for (const auto& c : cases) {
    auto device =
        std::dynamic_pointer_cast<MJPEGDevice>(core::StreamHandler::sharedHandler().createDevice(c.config));
    ASSERT_TRUE(device) << c.config;
    devices.push_back(device);
    // The device reports "MJPEG" although the config asked for UNKNOWN.
    EXPECT_EQ(device->Type(), std::optional<std::string>("MJPEG"));
    ASSERT_EQ(device->Channels().size(), 1u);
    auto channel = std::dynamic_pointer_cast<MJPEGChannel>(device->Channels().front());
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->IsActivated()) << "sync activates the channel";
    EXPECT_FALSE(channel->Device()) << "the channel's messages are not offered to the device";
    EXPECT_EQ(channel->Name(), std::optional<std::string>("Yard"));
    // The main and secondary streams are separate HttpMJPGVideoSource objects, yet both carry the
    // same URL, credentials and JPEG codec.
    for (const auto& source : {channel->VideoStream(), channel->SecondaryVideoStream()}) {
      ASSERT_TRUE(std::dynamic_pointer_cast<HttpMJPGVideoSource>(source));
      EXPECT_EQ(source->ConnectionString(), c.url);
      EXPECT_EQ(source->UserString(), std::optional<std::string>("admin"));
      EXPECT_EQ(source->PasswordString(), std::optional<std::string>("secret"));
      EXPECT_EQ(source->CodecType(), core::StreamCodecType::Jpeg);
    }
    EXPECT_FALSE(channel->PlaybackVideoStream());
    EXPECT_NE(channel->VideoStream(), channel->SecondaryVideoStream());
    // The plain device claims none of these capabilities and offers no commands.
    for (const char* capability : {core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport,
                                   core::kCapScaleBasePlaybackSupport, core::kCapDoSupport})
      EXPECT_FALSE(channel->CapableOf(capability));
    EXPECT_TRUE(channel->AvailableCommands().empty());
    // These pan/tilt/zoom calls have no expectation: the test only needs them to return on a
    // device that cannot move.
    channel->relativePan(0.5f, 0.5f, 1.0f);
    channel->resetPanTiltZoom(true);
  }
  // The factory keeps "MJPEG" itself for the camera driver.
  EXPECT_FALSE(std::dynamic_pointer_cast<MJPEGDevice>(
      core::StreamHandler::sharedHandler().createDevice("type=MJPEG;host=127.0.0.1:1")));
}

TEST_F(HttpMJPGVideoSourceTest, PicturesReachTheViewerAndDecode) {
  struct Case {
    const char* name;
    int partsPerWrite, writesPerPart;
  };
  // The same pictures arrive in three framings. Per this test, parsing must not depend on how the
  // camera splits parts across writes.
  const Case cases[] = {
      {"one part per write", 1, 1}, {"parts split across writes", 1, 5}, {"many parts per write", 6, 1}};
  for (const auto& c : cases) {
    auto s = stream();
    // Two fixture sizes alternate, so the last picture seen may be either one.
    s.pictures = {FakeCamera::jpeg(64, 48), FakeCamera::jpeg(80, 60)};
    s.partsPerWrite = c.partsPerWrite;
    s.writesPerPart = c.writesPerPart;
    // The part's Local-Time is in milliseconds: 1500000000000 ms becomes 1500000000 s for the
    // channel's frame time.
    s.partFields = {{"Local-Time", "1500000000000"}};
    camera.serve("/", s);
    auto device = makeDevice();
    auto channel = device->Channels().front();
    auto watcher = std::make_shared<PictureCounter>();
    channel->addViewer(watcher);
    ASSERT_TRUE(waitUntil([&] { return watcher->pictures() >= 6; }, 10s)) << c.name;
    auto picture = watcher->last();
    EXPECT_TRUE(isFixturePicture(picture, 64, 48) || isFixturePicture(picture, 80, 60)) << c.name;
    EXPECT_EQ(channel->currentFrameTime(), platform::fromSecondsSince1970(1500000000.0)) << c.name;
    EXPECT_FALSE(channel->ErrorMessage());
    // Each round destroys its device, so the next round's device opens a fresh connection.
    device->destroy();
  }
  // A plain GET of the host's root, with no fields beyond "Host".
  auto request = camera.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/");
  EXPECT_EQ(request.headerNames(), std::vector<std::string>{"Host"});
}

TEST_F(HttpMJPGVideoSourceTest, EachPictureIsHandedOnWhenTheNextPartBegins) {
  // An hour-long reconnect delay keeps any second connection out of the test's time window.
  timing->setDelay("HttpMJPGVideoSource.reconnect", 1h);
  struct Case {
    const char* name;
    bool stall;  // otherwise the camera closes without a closing delimiter
  };
  const Case cases[] = {{"close after the last part", false}, {"stall after the last part", true}};
  for (const auto& c : cases) {
    // Twelve parts. Since a picture is handed on only when the next part's head arrives, eleven
    // are expected.
    auto s = stream(12);
    s.stallAtEnd = c.stall;
    s.closeWithoutDelimiter = !c.stall;
    const std::string path = c.stall ? "/stall" : "/close";
    camera.serve(path, s);
    auto local = std::make_shared<SourceRecorder>();
    auto source = makeSource(camera.url(path));
    source->setDelegate(local);
    source->connect();
    // The twelfth part's head hands the eleventh picture on; the twelfth waits
    // for a next part that never comes.
    ASSERT_TRUE(waitUntil([&] { return local->segments().size() >= 11; })) << c.name;
    // When the camera closes, the test first waits for the loss to be reported. This shows that
    // the end of the connection does not hand on the twelfth picture either.
    if (!c.stall) {
      ASSERT_TRUE(waitUntil([&] { return !local->lost().empty(); })) << c.name;
    }
    // Gives a late delivery time to show up before the count is checked.
    spinFor(100ms);
    EXPECT_EQ(local->segments().size(), 11u) << c.name;
    source->disconnect();
  }
}

// --- lost signal -------------------------------------------------------------------

TEST_F(HttpMJPGVideoSourceTest, ErrorStatusesReportTheirReasonPhrase) {
  // No reconnect may fire while the table is walked, so each lost text comes from exactly one
  // reply.
  timing->setDelay("HttpMJPGVideoSource.reconnect", 1h);
  const std::pair<int, const char*> table[] = {
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Time-out"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Large"},
      {415, "Unsupported Media Type"},
      {416, "Requested range not satisfiable"},
      {417, "Expectation Failed"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Time-out"},
      {505, "HTTP Version not supported"},
      // Any other status leaves no text.
      {200, "Connection Timeout."},
      {202, "Connection Timeout."},
      {302, "Connection Timeout."},
      {418, "Connection Timeout."},
      {506, "Connection Timeout."},
  };
  // Each status gets its own path and source, so a reply meant for one code cannot reach another.
  for (const auto& [code, text] : table) {
    const std::string path = "/status" + std::to_string(code);
    camera.serve(path, status(code));
    auto source = makeSource(camera.url(path));
    source->connect();
    ASSERT_TRUE(waitUntil([&] { return !source->isConnectionOpen(); })) << code;
    EXPECT_EQ(recorder->lost().back(), text) << code;
    // The static lookup gives the same phrase as the lost report. Codes with no phrase yield
    // nothing, and the test maps that to the text the source reports for them.
    EXPECT_EQ(HttpMJPGVideoSource::reasonPhrase(code).value_or("Connection Timeout."), text);
  }
}

TEST_F(HttpMJPGVideoSourceTest, FailedConnectionsReportTheirDescription) {
  timing->setDelay("HttpMJPGVideoSource.reconnect", 1h);
  FakeCamera::Stream closing;
  closing.kind = FakeCamera::Kind::Close;
  camera.serve("/close", closing);
  FakeCamera::Stream stalling;
  stalling.kind = FakeCamera::Kind::Stall;
  camera.serve("/stall", stalling);
  // Only the stalled request is to time out; the others keep a time-out that a
  // busy machine does not reach before their own failure.
  struct Case {
    std::string url;
    const char* text;
    std::chrono::milliseconds timeout = 5s;
  };
  // The cases are: a port nothing listens on, a camera that closes, one that stalls past its 50 ms
  // time-out, and a host with a space, which fails as a URL before any connection.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(testpeers::TcpTestServer::unusedPort()) + "/",
       "Could not connect to the server."},
      {camera.url("/close"), "The network connection was lost."},
      {camera.url("/stall"), "The request timed out.", 50ms},
      {"http://bad host/", "bad URL"},
  };
  for (const auto& c : cases) {
    // The time-out is set before the source connects, so each case's request picks up its own
    // value.
    timing->setDelay("url.defaultTimeout", c.timeout);
    auto source = makeSource(c.url);
    // The recorder is shared across cases, so only reports added after this count belong to the
    // current case.
    const size_t before = recorder->lost().size();
    source->connect();
    ASSERT_TRUE(waitUntil([&] { return recorder->lost().size() > before; })) << c.url;
    EXPECT_EQ(recorder->lost().back(), c.text) << c.url;
    // Each case uses a new source, and one failed attempt leaves its counter at exactly 1.
    EXPECT_EQ(source->errorCounter(), 1);
  }
}

TEST_F(HttpMJPGVideoSourceTest, AnUnauthorizedReplyLeavesItsTextForGood) {
  camera.serve("/", status(401));
  auto device = makeDevice();
  auto channel = device->Channels().front();
  channel->addViewer(viewer);
  // The 401's reason phrase becomes the channel's error message.
  ASSERT_TRUE(
      waitUntil([&] { return channel->ErrorMessage() == std::optional<std::string>("Unauthorized"); }));
  // Pictures come back (and clear the channel's text) ...
  camera.serve("/", stream(20));
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 3 && !channel->ErrorMessage(); }, 10s));
  // ... but the end of that stream is reported with the old reason again.
  ASSERT_TRUE(
      waitUntil([&] { return channel->ErrorMessage() == std::optional<std::string>("Unauthorized"); }));
}

TEST_F(HttpMJPGVideoSourceTest, APlainReplyWaitsForTheNextConnection) {
  FakeCamera::Stream single;
  single.kind = FakeCamera::Kind::SingleJpeg;
  single.pictures = {FakeCamera::jpeg(48, 32)};
  camera.serve("/", single);
  auto device = makeDevice();
  auto channel = device->Channels().front();
  channel->addViewer(viewer);
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 0; }));
  // The picture of the first reply travels with the second reply's response.
  EXPECT_GE(camera.requestCount(), 2u);
  EXPECT_TRUE(isFixturePicture(viewer->last(), 48, 32));
}

// --- reconnect and failure counting ----------------------------------------------

TEST_F(HttpMJPGVideoSourceTest, ReconnectsUntilTheFailureLimit) {
  // With the limit lowered to 4, four closed connections are enough to stop reconnecting.
  timing->setCount("HttpMJPGVideoSource.maxFailures", 4);
  FakeCamera::Stream closing;
  closing.kind = FakeCamera::Kind::Close;
  camera.serve("/", closing);
  auto source = makeSource(camera.url("/"));
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->lost().size() >= 4; }));
  spinFor(100ms);
  // The fourth failure schedules nothing, yet is reported.
  EXPECT_EQ(camera.requestCount(), 4u);
  EXPECT_EQ(recorder->lost().size(), 4u);
  EXPECT_EQ(source->errorCounter(), 4);
  // The production values, used whenever nothing is injected: a reconnect delay of 10.0 and a
  // limit of 200 failures.
  EXPECT_EQ(timing->productionDelay("HttpMJPGVideoSource.reconnect"), 10.0);
  EXPECT_EQ(timing->productionCount("HttpMJPGVideoSource.maxFailures"), 200);
  // The channel's next connect tries once more; its failure schedules nothing either.
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->lost().size() == 5; }));
  spinFor(100ms);
  EXPECT_EQ(camera.requestCount(), 5u);
}

TEST_F(HttpMJPGVideoSourceTest, ReceivedBytesResetTheFailureCount) {
  timing->setCount("HttpMJPGVideoSource.maxFailures", 3);
  const std::string picture = FakeCamera::jpeg(64, 48);
  // The handler runs on the camera's connection thread and may still run after
  // the test body has returned: it owns its count.
  auto served = std::make_shared<std::atomic<int>>(0);
  // Only the third request gets a two-part multipart reply with boundary "b"; every other request
  // is closed without a reply.
  camera.server().route("/", [served, picture](const RecordedRequest&) {
    ScriptedReply reply;
    if (++*served == 3) {
      reply.boundary = "b";
      reply.parts = {{{{"Content-Type", "image/jpeg"}}, picture, 0ms},
                     {{{"Content-Type", "image/jpeg"}}, picture, 0ms}};
    } else {
      reply.closeWithoutReply = true;
    }
    return reply;
  });
  auto source = makeSource(camera.url("/"));
  source->connect();
  // Failures 1, 2; data, then an end (1 again); failures 2, 3: no more.
  ASSERT_TRUE(waitUntil([&] { return recorder->lost().size() >= 5; }));
  spinFor(100ms);
  EXPECT_EQ(camera.requestCount(), 5u);
  EXPECT_EQ(source->errorCounter(), 3);
  // Only the first part is handed on, since its successor's head marks its end; the second is left
  // waiting.
  ASSERT_EQ(recorder->segments().size(), 1u);  // the second part waits for a next response
  EXPECT_EQ(recorder->segments()[0].size, picture.size());
  EXPECT_EQ(recorder->segments()[0].contentType, std::optional<std::string>("image/jpeg"));
}

TEST_F(HttpMJPGVideoSourceTest, AnEmptyDeliveryResetsTheCountAndKeepsTheBytes) {
  timing->setDelay("HttpMJPGVideoSource.reconnect", 1h);
  // Port 1 is never connected here; the methods are driven by hand, and the hour-long delay keeps
  // each failure from opening a connection.
  auto source = makeSource("http://127.0.0.1:1/");
  source->didFailWithError("The request timed out.");
  source->didFailWithError("The request timed out.");
  EXPECT_EQ(source->errorCounter(), 2);
  // Trace: two failures give 2. Three bytes arrive and reset the count, so the next failure gives
  // 1.
  const uint8_t bytes[] = {1, 2, 3};
  source->didReceiveData(bytes);
  source->didFailWithError("The request timed out.");
  EXPECT_EQ(source->errorCounter(), 1);
  // An empty delivery still resets the count to 0 but leaves the three cached bytes alone.
  source->didReceiveData({});
  EXPECT_EQ(source->errorCounter(), 0);
  EXPECT_EQ(source->cachedBytes(), 3u);
  // Another status keeps the bytes; a 200 hands them on.
  platform::HttpResponse response;
  response.statusCode = 404;
  source->didReceiveResponse(response);
  EXPECT_EQ(source->cachedBytes(), 3u);
  EXPECT_EQ(source->errorMessage(), std::optional<std::string>("Not Found"));
  response.statusCode = 200;
  response.setHeader("Content-Type", "image/jpeg");
  // A 200 hands the cached bytes on as one segment with this response and empties the cache.
  source->didReceiveResponse(response);
  EXPECT_EQ(source->cachedBytes(), 0u);
  ASSERT_EQ(recorder->segments().size(), 1u);
  EXPECT_EQ(recorder->segments()[0].size, 3u);
  source->didReceiveResponse(response);  // nothing cached: nothing handed on
  EXPECT_EQ(recorder->segments().size(), 1u);
}

TEST_F(HttpMJPGVideoSourceTest, AnEarlierReconnectReplacesTheConnectionOpenedMeanwhile) {
  // The reconnect delay is long enough for the test to disconnect and reconnect before it fires.
  timing->setDelay("HttpMJPGVideoSource.reconnect", 300ms);
  auto served = std::make_shared<std::atomic<int>>(0);  // owned by the handler (see above)
  // The first request gets a short text reply followed by a close, which the source reports as
  // lost and answers by scheduling a reconnect. Every later request stalls.
  camera.server().route("/", [served](const RecordedRequest&) {
    if (++*served == 1) {
      ScriptedReply reply = ScriptedReply::text(200, "x", {{"Content-Type", "text/plain"}});
      reply.closeAfterReply = true;
      return reply;
    }
    ScriptedReply stall;
    stall.stall = true;
    return stall;
  });
  auto source = makeSource(camera.url("/"));
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->lost().size() == 1; }));
  // Within the delay: disconnect and connect again.
  source->disconnect();
  source->connect();
  // The manual connect opens the second, stalling connection.
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() == 2; }));
  // The reconnect scheduled before still fires: it cancels that connection and opens another.
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() == 3; }));
  ASSERT_TRUE(camera.server().waitForClientCloses(1, 5s));
  EXPECT_TRUE(source->isConnectionOpen());
  EXPECT_EQ(recorder->lost().size(), 1u);
}

TEST_F(HttpMJPGVideoSourceTest, ADisconnectCancelsSilentlyAndDisarmsTheReconnect) {
  camera.serve("/", stream());
  auto device = makeDevice();
  auto channel = device->Channels().front();
  channel->addViewer(viewer);
  // A live stream is running before the viewer leaves.
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 2; }));
  // The baseline of client-side closes, so the wait below looks for exactly the close caused by
  // removing the viewer.
  const int closes = camera.server().connectionsClosedByClient();
  channel->removeViewer(viewer.get());
  ASSERT_TRUE(camera.server().waitForClientCloses(closes + 1, 5s));
  spinFor(50ms);
  // Removing the last viewer cancels the connection without leaving an error on the channel.
  EXPECT_FALSE(channel->ErrorMessage());

  // A reconnect scheduled before the disconnect finds the source inactive.
  timing->setDelay("HttpMJPGVideoSource.reconnect", 100ms);
  FakeCamera::Stream closing;
  closing.kind = FakeCamera::Kind::Close;
  camera.serve("/close", closing);
  auto source = makeSource(camera.url("/close"));
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->lost().size() == 1; }));
  source->disconnect();
  const size_t requests = camera.requestCount();
  spinFor(300ms);
  EXPECT_EQ(camera.requestCount(), requests);
}

// --- credentials -------------------------------------------------------------------

TEST_F(HttpMJPGVideoSourceTest, TheUrlAnswersTheFirstChallengeAndTheChannelTheRest) {
  struct Case {
    const char* name;
    std::string userInfo;  // written into the host text
    bool storeCredential;  // the credential store holds admin:secret for the camera
    std::vector<std::string> expected;
  };
  // The URL's credentials answer the first challenge only. If they are wrong, or there are none
  // (sent as empty user and password), the stored credential answers next. Percent-escapes in the
  // user info are decoded before encoding, so "%40" and "%3A" become "@" and ":".
  const Case cases[] = {
      {"right credentials in the URL", "admin:secret@", false, {"none", basic("admin", "secret")}},
      {"wrong credentials in the URL, right ones stored",
       "wrong:creds@",
       true,
       {"none", basic("wrong", "creds"), basic("admin", "secret")}},
      {"no credentials in the URL, right ones stored",
       "",
       true,
       {"none", basic("", ""), basic("admin", "secret")}},
      {"a password with reserved and UTF-8 characters",
       "admin:p%40ss%3A%C3%A4@",
       false,
       {"none", basic("admin", "p@ss:\xC3\xA4")}},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty store and request log, so the expected sequence counts only
    // its own requests.
    platform::CredentialStore::shared().removeAll();
    camera.server().clearRequests();
    // The percent-escaped case needs the camera to expect the decoded password.
    const bool special = c.userInfo.find("%40") != std::string::npos;
    camera.requireCredentials("/", "admin", special ? "p@ss:\xC3\xA4" : "secret");
    camera.serve("/", stream());
    if (c.storeCredential)
      platform::CredentialStore::shared().setCredential(
          {"admin", "secret", platform::Credential::Persistence::ForSession},
          {"127.0.0.1", camera.port(), "http", "FakeCamera", "Basic"});
    // The user info is written in front of host:port in the device's host text.
    auto device = makeDevice(c.userInfo + camera.hostPort());
    auto channel = device->Channels().front();
    auto watcher = std::make_shared<PictureCounter>();
    channel->addViewer(watcher);
    ASSERT_TRUE(waitUntil([&] { return watcher->pictures() > 0; }, 10s)) << c.name;
    EXPECT_EQ(authorizations(camera.requests()), c.expected) << c.name;
    device->destroy();
  }
}

TEST_F(HttpMJPGVideoSourceTest, TheChannelsOwnAccountAnswersOnceBeforeTheStoredOnes) {
  struct Case {
    const char* name;
    std::string password;  // of the device's account; the camera wants "secret"
    bool pictures;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Each credential once: the URL's (none written: empty), then the account.
      {"the right account", "secret", true, {"none", basic("", ""), basic("admin", "secret")}},
      // A wrong account is offered once, then nothing more: "Unauthorized".
      {"a wrong account", "wrong", false, {"none", basic("", ""), basic("admin", "wrong")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hour-long delay keeps the "Unauthorized" message in place without further attempts
    // muddying the request log.
    timing->setDelay("HttpMJPGVideoSource.reconnect", 1h);
    platform::CredentialStore::shared().removeAll();
    camera.server().clearRequests();
    camera.requireCredentials("/", "admin", "secret");
    camera.serve("/", stream());
    auto device = std::dynamic_pointer_cast<MJPEGDevice>(core::StreamHandler::sharedHandler().createDevice(
        "type=UNKNOWN;name=Yard;host=" + camera.hostPort() + ";user=admin;pass=" + c.password));
    ASSERT_TRUE(device);
    devices.push_back(device);
    auto channel = device->Channels().front();
    auto watcher = std::make_shared<PictureCounter>();
    channel->addViewer(watcher);
    if (c.pictures) {
      ASSERT_TRUE(waitUntil([&] { return watcher->pictures() > 0; }, 10s));
    } else {
      ASSERT_TRUE(
          waitUntil([&] { return channel->ErrorMessage() == std::optional<std::string>("Unauthorized"); }));
    }
    // Three requests either way: none, empty URL credentials, then the account's own. A wrong
    // account gets no second try.
    EXPECT_EQ(authorizations(camera.requests()), c.expected);
    device->destroy();
  }
}

TEST_F(HttpMJPGVideoSourceTest, AChallengeFromAnotherHostNeverGetsTheUrlCredentials) {
  FakeCamera other;
  other.serve("/", stream());
  other.requireCredentials("/", "admin", "secret");
  // The camera redirects to a second fake camera on another port that asks for the same
  // credentials.
  camera.redirect("/", other.url("/"));
  auto source = makeSource("http://admin:secret@" + camera.hostPort() + "/");
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return !recorder->lost().empty(); }));
  // The URL's credentials are not sent to the other host, so its challenge fails and its reason
  // becomes the lost text.
  EXPECT_EQ(recorder->lost().front(), "Unauthorized");
  // The other host's challenge went to the channel, which had nothing to give.
  ASSERT_EQ(recorder->challenges().size(), 1u);
  // The single challenge passed to the delegate is the one from the other camera's port.
  EXPECT_EQ(recorder->challenges()[0].port, other.port());
  ASSERT_GE(other.requestCount(), 1u);
  for (const auto& value : authorizations(other.requests())) EXPECT_EQ(value, "none");
  source->disconnect();
  // The second camera is local to this test, so the test stops it itself.
  other.stop();
}

// --- bounds, logs, threads -------------------------------------------------------------

TEST_F(HttpMJPGVideoSourceTest, AnEndlessPlainReplyStopsAtTheCap) {
  // After the cap is hit, a 50 ms reconnect lets the second request show up quickly.
  timing->setDelay("HttpMJPGVideoSource.reconnect", 50ms);
  // (16 MiB take a while under a sanitizer on a busy machine: no idle time-out
  // may end the reply before the cap does.)
  timing->setDelay("url.defaultTimeout", 120s);
  FakeCamera::Stream plain;
  plain.kind = FakeCamera::Kind::Plain;
  // 256 KiB per write times 80 writes gives 20 MiB, more than the cap, followed by silence.
  plain.body = std::string(256 << 10, 'p');
  plain.partCount = 80;  // 20 MiB, then silence
  plain.stallAtEnd = true;
  plain.interval = 1ms;
  camera.serve("/", plain);
  auto source = makeSource(camera.url("/"));
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return !recorder->lost().empty(); }, 120s));
  // The reply is cut off with this text while the cache stays at or below the cap.
  EXPECT_EQ(recorder->lost().front(), "resource exceeds maximum size");
  EXPECT_LE(source->cachedBytes(), HttpMJPGVideoSource::kMaxCachedBytes);
  ASSERT_TRUE(waitUntil([&] { return camera.requestCount() >= 2; }));
  source->disconnect();
  // None of the plain bytes reached the delegate, because no 200 response followed to hand them
  // on.
  EXPECT_TRUE(recorder->segments().empty());
}

TEST_F(HttpMJPGVideoSourceTest, LogLinesHideCredentials) {
  camera.serve("/", stream());
  auto source = makeSource("http://admin:secret@" + camera.hostPort() + "/");
  ::testing::internal::CaptureStderr();
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return !recorder->segments().empty(); }));
  source->disconnect();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Both the connect line, prefixed with the source's ID, and the disconnect line show the URL
  // with user and password masked as ***. The password appears nowhere in the captured output.
  EXPECT_NE(logged.find(source->ID() + " Connect with: http://***:***@" + camera.hostPort() + "/"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Dicconnect from: http://***:***@" + camera.hostPort() + "/"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  // The ID begins with the class name and a space.
  EXPECT_EQ(source->ID().rfind("HttpMJPGVideoSource ", 0), 0u);
}

TEST_F(HttpMJPGVideoSourceTest, ConnectAndDisconnectFromOtherThreads) {
  camera.serve("/", stream());
  auto device = makeDevice();
  auto channel = device->Channels().front();
  // The first test shows the secondary stream is an HttpMJPGVideoSource, which makes the unchecked
  // cast here reasonable.
  auto source = std::static_pointer_cast<HttpMJPGVideoSource>(channel->SecondaryVideoStream());
  // Joining the thread before checking shows that activation has already happened by the time
  // addViewer returns on another thread.
  std::thread([&] { channel->addViewer(viewer); }).join();
  EXPECT_TRUE(source->activated());
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() > 2; }));
  // Removing the viewer from another thread deactivates the source at once, while the connection
  // may close a little later, hence the wait that follows.
  std::thread([&] { channel->removeViewer(viewer.get()); }).join();
  EXPECT_FALSE(source->activated());
  ASSERT_TRUE(waitUntil([&] { return !source->isConnectionOpen(); }));
  ASSERT_TRUE(camera.server().waitForClientCloses(1, 5s));
}

}  // namespace
