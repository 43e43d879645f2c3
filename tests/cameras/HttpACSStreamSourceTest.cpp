// The camera's signed H.264 stream end to end against the fake signed camera on
// 127.0.0.1: the media request with and without the challenge login, the HMAC
// values the camera checks, setting commands, the keep-alive on the injectable
// clock, packets of every shape, bad packets, reconnects and their limit.
#include "cameras/ipcam/HttpACSStreamSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/Create.h"
#include "tests/peers/FakeSignedCamera.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using cameras::HttpACSStreamSource;
using testpeers::FakeSignedCamera;
using testpeers::Fields;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// Writes down what the source hands to its channel.
class SegmentRecorder : public core::StreamSourceDelegate {
 public:
  // Any challenge is answered without a credential; these tests hand the user name and password to
  // the source directly instead.
  void streamSourceDidReceiveAuthenticationChallenge(
      const std::shared_ptr<core::StreamSource>&,
      const platform::AuthenticationChallenge& challenge) override {
    challenge.continueWithoutCredential();
  }
  // Each segment is copied into a string so the tests can compare bytes with the fixture frames; a
  // response is kept only when one comes with the segment, so responses() can be shorter than
  // segments().
  void streamSourceDidReceiveSegment(const std::shared_ptr<core::StreamSource>&,
                                     std::span<const uint8_t> data,
                                     const platform::HttpResponse* response) override {
    // Callbacks may arrive while the test thread reads, so every field is touched only under this
    // mutex.
    std::lock_guard lock(_mutex);
    _segments.emplace_back(data.begin(), data.end());
    if (response) _responses.push_back(*response);
  }
  void streamSourceDidLostSignal(const std::shared_ptr<core::StreamSource>&,
                                 const core::OptString& text) override {
    std::lock_guard lock(_mutex);
    ++_lostSignals;
    _lostTexts.push_back(core::orNull(text));
  }
  // Each accessor returns a copy taken under the lock, so the caller can look through it while new
  // callbacks keep coming.
  std::vector<std::string> lostTexts() const {
    std::lock_guard lock(_mutex);
    return _lostTexts;
  }
  size_t count() const {
    std::lock_guard lock(_mutex);
    return _segments.size();
  }
  std::vector<std::string> segments() const {
    std::lock_guard lock(_mutex);
    return _segments;
  }
  std::vector<platform::HttpResponse> responses() const {
    std::lock_guard lock(_mutex);
    return _responses;
  }
  int lostSignals() const {
    std::lock_guard lock(_mutex);
    return _lostSignals;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _segments;
  std::vector<platform::HttpResponse> _responses;
  int _lostSignals = 0;
  std::vector<std::string> _lostTexts;
};

// The Authorization value the tests expect: "Basic " followed by the Base64 of "user:password".
std::string basic(const std::string& text) {
  return "Basic " + core::Base64::encodeText(text);
}

// The live stream of the camera's `index`th stream connection, turning the
// event loop meanwhile (the connection runs on this thread).
std::shared_ptr<testpeers::LiveStream> waitForLiveStream(FakeSignedCamera& camera, size_t index) {
  std::shared_ptr<testpeers::LiveStream> live;
  // liveStream is asked with a zero wait; the polling and the event loop turns come from
  // waitUntil, and a null result means it gave up.
  waitUntil([&] { return (live = camera.liveStream(index, 0ms)) != nullptr; });
  return live;
}

// Names keep their order, so comparing them checks the order of the header fields as well as which
// fields are there.
std::vector<std::string> names(const Fields& fields) {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field.first);
  return out;
}

class SignedStreamTest : public ::testing::Test {
 protected:
  SignedStreamTest() {
    // Socket and request time-outs stay long enough for a loaded machine;
    // reconnects run in milliseconds.
    timing->setDelay("socket.read", 5s);
    timing->setDelay("socket.write", 5s);
    timing->setDelay("HttpACSStreamSource.request", 10s);
    // No keep-alive in the middle of a test that counts requests, however slow
    // the machine; the keep-alive test sets its own.
    timing->setDelay("HttpACSStreamSource.keepAliveInterval", 1h);
    timing->setDelay("HttpACSStreamSource.connect", 10s);
  }
  // Stopping in the destructor body disconnects the source while camera, recorder and timing still
  // exist; members are destroyed in reverse order, so the timing is uninstalled last.
  ~SignedStreamTest() override { stopSource(); }

  std::shared_ptr<HttpACSStreamSource> makeSource(FakeSignedCamera& on, bool login, core::OptString user,
                                                  core::OptString password,
                                                  core::OptString config = std::nullopt) {
    // The delegate is set last and the caller calls connect, so nothing is delivered before the
    // recorder is in place.
    auto made = core::create<HttpACSStreamSource>();
    made->setConnectionString(on.url("/video/ACVS-H264.cgi?profileid=2"));
    made->setUserString(user);
    made->setPasswordString(password);
    made->setConfigString(config);
    made->setNeedAESLogin(login);
    made->setDelegate(recorder);
    return made;
  }

  // The source disconnects before it is released, and the main queue is drained so work it left
  // there finishes before the next case's camera and recorder replace these.
  void stopSource() {
    if (source) source->disconnect();
    source.reset();
    testsupport::drainMainQueue();
  }

  // Declared first so the timing is installed before the camera and source are built.
  testsupport::TestTiming::Installed timing;
  FakeSignedCamera camera;
  std::shared_ptr<SegmentRecorder> recorder = std::make_shared<SegmentRecorder>();
  std::shared_ptr<HttpACSStreamSource> source;
};

TEST_F(SignedStreamTest, WithoutLoginTheMediaRequestGoesOutAtOnceAndPacketsBecomeSegments) {
  struct Case {
    const char* name;
    core::OptString user, password;
    std::string authorization;
  };
  // With no account the expected user part is the literal "(null)", with an empty password after
  // the colon.
  const Case cases[] = {
      {"account", std::string("admin"), std::string("secret"), basic("admin:secret")},
      {"no password", std::string("admin"), std::nullopt, basic("admin:")},
      {"no account", std::nullopt, std::nullopt, basic("(null):")},
  };
  const auto frames = FakeSignedCamera::fixtureFrames();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own camera and recorder, so the request and segment counts start at zero.
    FakeSignedCamera cam;
    recorder = std::make_shared<SegmentRecorder>();
    source = makeSource(cam, false, c.user, c.password);
    EXPECT_EQ(source->CodecType(), core::StreamCodecType::H264);
    source->connect();
    ASSERT_TRUE(waitUntil([&] { return recorder->count() >= 6; }));
    auto requests = cam.streamRequests();
    // Without the login there is no challenge request, so exactly one request reaches the camera,
    // and the header list must match in order and value.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0].request;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/video/ACVS-H264.cgi?profileid=2");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.headers, (Fields{{"Host", "127.0.0.1"},
                                       {"Authorization", c.authorization},
                                       {"Cache-Control", "no-cache"},
                                       {"Connection", "keep-alive"},
                                       {"Pragma", "no-cache"},
                                       {"User-Agent", "Parvane+/1.0"}}));
    EXPECT_EQ(cam.challengesAnswered(), 0);
    // Every video packet is one segment, in order, with a bare status-200 response.
    const auto segments = recorder->segments();
    // The index wraps with `%`, so six segments are checked even when the fixture has fewer
    // frames.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(segments[i], frames[i % frames.size()]) << "segment " << i;
    for (const auto& response : recorder->responses()) {
      EXPECT_EQ(response.statusCode, 200);
      EXPECT_TRUE(response.headers.empty());
      EXPECT_EQ(response.url, cam.url("/video/ACVS-H264.cgi?profileid=2"));
    }
    EXPECT_EQ(recorder->lostSignals(), 0);
    stopSource();
  }
}

TEST_F(SignedStreamTest, TheChallengeLoginSignsTheStreamRequest) {
  // The space and ampersand in the user name exercise the percent-encoding (%20, %26) seen below;
  // the colon in the password shows that the Basic value joins user and password with no escaping.
  const std::string user = "ad min&x";
  const std::string password = "p\xC3\xA4ss:word";
  camera.requireLogin(user, password);
  source = makeSource(camera, true, user, password);
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->count() >= 3; }));
  EXPECT_EQ(camera.challengesAnswered(), 1);
  EXPECT_EQ(camera.loginsAccepted(), 1);

  auto requests = camera.requests();
  ASSERT_GE(requests.size(), 3u);
  // The challenge: the user name percent-encoded.
  EXPECT_EQ(requests[0].target, "/common/authentication.cgi?act=request&username=ad%20min%26x");
  EXPECT_EQ(requests[0].headers, (Fields{{"Host", "127.0.0.1"},
                                         {"X-Requested-with", "XMLHttpRequest"},
                                         {"Accept", "*/*"},
                                         {"Referter", "127.0.0.1"},
                                         {"Connection", "Keep-Alive"},
                                         {"Accept-Encoding", "gzip, deflate"},
                                         {"User-Agent", "Parvane+/1.0"}}));
  // The login: the password as the camera computes it from its first challenge.
  const std::string privateKey = FakeSignedCamera::hmacHex("CH1x9f3a", "PK1b7e1" + password);
  const std::string loginPassword = FakeSignedCamera::hmacHex("CH1x9f3a", privateKey);
  EXPECT_EQ(loginPassword.size(), 32u);
  EXPECT_EQ(requests[1].target,
            "/common/authentication.cgi?act=login&username=ad%20min%26x&loginpassword=" + loginPassword);
  // The login request carries the session cookie and, unlike the challenge, no Accept-Encoding
  // field.
  EXPECT_EQ(requests[1].headers, (Fields{{"Host", "127.0.0.1"},
                                         {"X-Requested-with", "XMLHttpRequest"},
                                         {"Accept", "*/*"},
                                         {"Referter", "127.0.0.1"},
                                         {"Connection", "Keep-Alive"},
                                         {"User-Agent", "Parvane+/1.0"},
                                         {"Cookie", "uid=sess1"}}));
  // The stream request, signed over its path.
  auto streams = camera.streamRequests();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0].valid);
  const auto& stream = streams[0].request;
  // The sid and ts are appended after the original query of the media path.
  EXPECT_EQ(stream.target, "/video/ACVS-H264.cgi?profileid=2&sid=" + streams[0].sid + "&ts=" + streams[0].ts);
  // The timestamp is in milliseconds but ends in "000", so it is built from whole seconds.
  EXPECT_EQ(streams[0].ts.substr(streams[0].ts.size() - 3), "000");
  EXPECT_EQ(names(stream.headers),
            (std::vector<std::string>{"Cookie", "Host", "Authorization", "Cache-Control", "Connection",
                                      "Pragma", "User-Agent"}));
  // The cookie carries a language, the private key computed above and the session id.
  EXPECT_EQ(stream.header("Cookie"), "LANG=en_us; Cur_PvKey=" + privateKey + "; uid=sess1");
  EXPECT_EQ(stream.header("Authorization"), basic(user + ":" + password));
  ASSERT_TRUE(source->connection());
  EXPECT_EQ(source->connection()->privateKey(), privateKey);
}

TEST_F(SignedStreamTest, AFailedLoginEndsTheConnectionWithATextAndIsRetried) {
  // An hour's reconnect delay keeps each case at exactly one attempt and one failure.
  timing->setDelay("HttpACSStreamSource.reconnect", 1h);
  struct Case {
    const char* name;
    FakeSignedCamera::LoginAnswer answer;
    std::string sourcePassword;
    // NoPublicKey and OddCookie stop the source before it sends the login, which is why their
    // count is 0.
    int logins;  // login requests that reach the camera
  };
  const Case cases[] = {
      {"no public key", FakeSignedCamera::LoginAnswer::NoPublicKey, "secret", 0},
      {"login refused", FakeSignedCamera::LoginAnswer::Refuse, "secret", 1},
      {"a cookie a request head must not carry", FakeSignedCamera::LoginAnswer::OddCookie, "secret", 0},
      {"wrong password", FakeSignedCamera::LoginAnswer::Normal, "wrong", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera cam;
    cam.requireLogin("admin", "secret");
    cam.setLoginAnswer(c.answer);
    recorder = std::make_shared<SegmentRecorder>();
    source = makeSource(cam, true, std::string("admin"), c.sourcePassword);
    source->connect();
    ASSERT_TRUE(waitUntil([&] { return cam.challengesAnswered() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return recorder->lostSignals() == 1; }));
    EXPECT_EQ(recorder->lostTexts(), std::vector<std::string>{"Login failed."});
    EXPECT_EQ(cam.loginsAccepted(), 0);
    EXPECT_EQ(cam.loginsRefused(), c.logins);
    EXPECT_TRUE(cam.streamRequests().empty());
    // One challenge request plus the login requests that were sent.
    EXPECT_EQ(cam.requests().size(), 1u + static_cast<size_t>(c.logins));
    EXPECT_EQ(recorder->count(), 0u);
    // Counted as a failure of the source, whose reconnect is scheduled.
    EXPECT_EQ(source->errorCounter(), 1);
    // The failed attempt leaves no connection behind, which is how a reconnect can start afresh.
    EXPECT_FALSE(source->connection());
    stopSource();
  }
  // No reply at all to the challenge: the same, once the request gives up.
  timing->setDelay("HttpACSStreamSource.request", 200ms);
  timing->setDelay("HttpACSStreamSource.reconnect", 10ms);
  FakeSignedCamera silent;
  // A stalled route never answers, so only the request time-out of 200 ms ends each attempt, and
  // the 10 ms reconnect delay brings the next one quickly.
  testpeers::ScriptedReply stall;
  stall.stall = true;
  silent.server().route("/common/authentication.cgi", stall);
  recorder = std::make_shared<SegmentRecorder>();
  source = makeSource(silent, true, std::string("admin"), std::string("secret"));
  source->connect();
  // Retried after the reconnect delay, each failure said. An attempt may give
  // up before the camera has read its request (on a busy machine the time-out
  // can come first), so what is awaited is a second request at the camera.
  ASSERT_TRUE(waitUntil([&] { return recorder->lostSignals() >= 2 && silent.requests().size() >= 2; }, 10s));
  // However many attempts there were, each lost signal carries the same text.
  for (const auto& text : recorder->lostTexts()) EXPECT_EQ(text, "Login failed.");
  stopSource();
}

TEST_F(SignedStreamTest, TheLoginWorksAtAnIpv6Address) {
  if (!testpeers::FakeHttpServer::hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  FakeSignedCamera cam(testpeers::Loopback::V6);
  cam.requireLogin("admin", "secret");
  source = makeSource(cam, true, std::string("admin"), std::string("secret"));
  // A `rfind` at position 0 is a starts-with check: the address must appear in brackets.
  ASSERT_EQ(source->ConnectionString()->rfind("http://[::1]:", 0), 0u);
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->count() >= 3; }));
  EXPECT_EQ(cam.loginsAccepted(), 1);
  auto requests = cam.requests();
  ASSERT_GE(requests.size(), 2u);
  // The Host field of the login request keeps the brackets and drops the port.
  EXPECT_EQ(requests[1].header("Host"), "[::1]");
  EXPECT_EQ(recorder->lostSignals(), 0);
}

TEST_F(SignedStreamTest, ACompressedChallengeReplyLogsIn) {
  camera.requireLogin("admin", "secret");
  // The challenge asks for gzip or deflate, so the source must unpack a compressed reply to find
  // what it needs to log in.
  camera.setCompressLoginReplies(true);
  source = makeSource(camera, true, std::string("admin"), std::string("secret"));
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return recorder->count() >= 3; }));
  EXPECT_EQ(camera.loginsAccepted(), 1);
  EXPECT_EQ(recorder->lostSignals(), 0);
}

TEST_F(SignedStreamTest, SettingCommandsAreSignedAndGoOnlyToTheCamera) {
  // A port with nothing on it, for the case whose command names another port on the same host.
  const uint16_t elsewhere = testpeers::TcpTestServer::unusedPort();
  struct Case {
    const char* name;
    std::string config;                // "%s" stands for the camera's host and port
    std::vector<std::string> targets;  // setting commands the camera receives, without sid and ts
  };
  // Only the first two bar-separated parts are used, an empty part sends nothing, and a part is
  // dropped when it is not a full URL or when its host or port differs from the camera's; in the
  // last two cases the other parts are still sent.
  const Case cases[] = {
      {"two commands",
       "http://%s/config/video.cgi?profileid=2&resolution=640x360|http://%s/config/"
       "video.cgi?profileid=2&resolution=640x480",
       {"/config/video.cgi?profileid=2&resolution=640x360",
        "/config/video.cgi?profileid=2&resolution=640x480"}},
      {"one command and a trailing bar",
       "http://%s/image.cgi?framerate=5&configreboot=no|",
       {"/image.cgi?framerate=5&configreboot=no"}},
      {"one command without a bar",
       "http://%s/vb.htm?language=ie&profile2rate=7",
       {"/vb.htm?language=ie&profile2rate=7"}},
      {"nothing to set up", "|", {}},
      {"a third part is ignored",
       "http://%s/config/video.cgi?a=1|http://%s/config/video.cgi?a=2|http://%s/x.cgi?a=3",
       {"/config/video.cgi?a=1", "/config/video.cgi?a=2"}},
      {"another port or host is refused",
       "http://127.0.0.1:" + std::to_string(elsewhere) +
           "/config/video.cgi?a=1|http://127.0.0.2:%p/config/video.cgi?a=2",
       {}},
      {"a command that is no URL is refused",
       "/config/video.cgi?a=1|http://%s/config/video.cgi?a=2",
       {"/config/video.cgi?a=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera cam;
    cam.requireLogin("admin", "secret");
    std::string config = c.config;
    for (size_t at; (at = config.find("%s")) != std::string::npos;) config.replace(at, 2, cam.hostPort());
    for (size_t at; (at = config.find("%p")) != std::string::npos;)
      config.replace(at, 2, std::to_string(cam.port()));
    recorder = std::make_shared<SegmentRecorder>();
    source = makeSource(cam, true, std::string("admin"), std::string("secret"), config);
    source->connect();
    // The commands go before the media request, so once a segment has arrived every command has
    // reached the camera.
    ASSERT_TRUE(waitUntil([&] { return recorder->count() >= 1; }));
    auto commands = cam.settingCommands();
    ASSERT_EQ(commands.size(), c.targets.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(c.targets[i]);
      EXPECT_TRUE(commands[i].valid);
      EXPECT_EQ(commands[i].request.target,
                c.targets[i] + "&sid=" + commands[i].sid + "&ts=" + commands[i].ts);
      EXPECT_EQ(names(commands[i].request.headers),
                (std::vector<std::string>{"Cookie", "Host", "Authorization", "Cache-Control", "Connection",
                                          "Pragma", "User-Agent"}));
      EXPECT_EQ(commands[i].request.header("Authorization"), basic("admin:secret"));
      // The Host field holds the host without its port.
      EXPECT_EQ(commands[i].request.header("Host"), "127.0.0.1");
    }
    // They go before the stream request.
    auto requests = cam.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/video/ACVS-H264.cgi");
    // The challenge, the login, one request per command and the stream request, with the stream
    // request last.
    EXPECT_EQ(requests.size(), 3u + c.targets.size());
    stopSource();
  }
}

TEST_F(SignedStreamTest, SettingCommandsTravelWithEveryNewConnection) {
  camera.requireLogin("admin", "secret");
  FakeSignedCamera::StreamOptions options;
  // Every closed stream makes the source reconnect, so three streams opened mean three logins,
  // each followed by the setting command again.
  options.packetCount = 2;  // then the camera closes the stream
  camera.setStream(options);
  source = makeSource(camera, true, std::string("admin"), std::string("secret"),
                      "http://" + camera.hostPort() + "/config/video.cgi?profileid=2|");
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return camera.streamsOpened() >= 3; }));
  source->disconnect();
  const auto commands = camera.settingCommands();
  EXPECT_GE(commands.size(), 3u);
  EXPECT_GE(camera.loginsAccepted(), 3);
  for (const auto& command : commands) EXPECT_TRUE(command.valid);
  // Reconnecting does not use up or rewrite the configured commands.
  EXPECT_EQ(source->ConfigString(), "http://" + camera.hostPort() + "/config/video.cgi?profileid=2|");
}

TEST_F(SignedStreamTest, TheKeepAliveGoesOutWhenAPacketCompletesAfter120SecondsOnTheClock) {
  // The quarter second shows that the timestamps drop fractions of a second.
  const auto start = platform::fromSecondsSince1970(1500000000.25);
  timing->setNow(start);
  timing->setDelay("HttpACSStreamSource.keepAliveInterval", 120s);
  camera.requireLogin("admin", "secret");
  FakeSignedCamera::StreamOptions options;
  // In manual mode the test sends every packet itself, so packets complete only when the clock has
  // been moved.
  options.manual = true;
  camera.setStream(options);
  source = makeSource(camera, true, std::string("admin"), std::string("secret"));
  source->connect();
  auto live = waitForLiveStream(camera, 0);
  ASSERT_TRUE(live);
  const auto frames = FakeSignedCamera::fixtureFrames();
  size_t sent = 0;
  // Sends the next fixture frame as one video packet and waits until it has become exactly the
  // `sent`-th segment.
  auto push = [&] {
    live->send(FakeSignedCamera::videoPacket(frames[sent % frames.size()]));
    ++sent;
    return waitUntil([&] { return recorder->count() == sent; });
  };
  auto streams = camera.streamRequests();
  ASSERT_EQ(streams.size(), 1u);
  // 1500000000.25 seconds truncated to whole seconds, times 1000.
  EXPECT_EQ(streams[0].ts, "1500000000000");

  struct Step {
    double advance;  // seconds the clock moves before the next packet
    size_t keepAlives;
    const char* ts;  // of the last keep-alive
  };
  // The clock moves by a total of 0, 119, 119.9 and then 120.5 s, where the 120-second interval
  // has passed and the packet completing at 1500000120.75 sends a keep-alive stamped
  // 1500000120000; the next interval counts from that keep-alive, so 60 + 59.9 = 119.9 s sends
  // nothing and 120.2 s, at 1500000240.95, sends the second one.
  const Step steps[] = {
      {0, 0, ""},
      {119, 0, ""},
      {0.9, 0, ""},               // 119.9 s after the media request
      {0.6, 1, "1500000120000"},  // 120.5 s: at 1500000120.75
      {60, 1, "1500000120000"},
      {59.9, 1, "1500000120000"},  // 119.9 s after the keep-alive
      {0.3, 2, "1500000240000"},   // 120.2 s: at 1500000240.95
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("after " + std::to_string(step.advance) + " s");
    timing->advance(platform::Duration(step.advance));
    ASSERT_TRUE(push());
    // The keep-alive goes out from the global queue.
    waitUntil([&] { return camera.keepAlives().size() >= step.keepAlives; });
    auto keepAlives = camera.keepAlives();
    ASSERT_EQ(keepAlives.size(), step.keepAlives);
    if (!keepAlives.empty()) {
      EXPECT_EQ(keepAlives.back().ts, step.ts);
      EXPECT_TRUE(keepAlives.back().valid);
      EXPECT_EQ(keepAlives.back().request.target,
                "/config/keepalive.cgi?sid=" + keepAlives.back().sid + "&ts=" + step.ts);
      // Unlike the challenge and the login, the keep-alive has no Connection field.
      EXPECT_EQ(keepAlives.back().request.headers, (Fields{{"Host", "127.0.0.1"},
                                                           {"X-Requested-with", "XMLHttpRequest"},
                                                           {"Accept", "*/*"},
                                                           {"Referter", "127.0.0.1"},
                                                           {"Accept-Encoding", "gzip, deflate"},
                                                           {"User-Agent", "Parvane+/1.0"},
                                                           {"Cookie", "uid=sess1"}}));
    }
  }
  // A stream that delivers nothing sends no keep-alive, however late it gets.
  timing->advance(platform::Duration(1000));
  spinFor(100ms);
  EXPECT_EQ(camera.keepAlives().size(), 2u);
}

TEST_F(SignedStreamTest, PacketsOfEveryShapeBecomeTheirFrames) {
  const auto frames = FakeSignedCamera::fixtureFrames();
  struct Case {
    const char* name;
    FakeSignedCamera::StreamOptions options;
    std::vector<std::string> expected;
  };
  // Builds options that send a packet every 2 ms and applies the case's one change to them.
  auto with = [](auto change) {
    FakeSignedCamera::StreamOptions options;
    options.interval = 2ms;
    change(options);
    return options;
  };
  // Most cases expect the first four fixture frames.
  const std::vector<std::string> firstFour(frames.begin(), frames.begin() + 4);
  const Case cases[] = {
      {"one packet per write", with([](auto&) {}), firstFour},
      {"audio packets between are dropped", with([](auto& o) { o.audioBetween = true; }), firstFour},
      {"a longer header", with([](auto& o) { o.headerLength = 100; }), firstFour},
      {"the smallest header", with([](auto& o) { o.headerLength = 12; }), firstFour},
      {"packets cut into many writes", with([](auto& o) { o.writesPerPacket = 7; }), firstFour},
      {"many packets per write", with([](auto& o) { o.packetsPerWrite = 4; }), firstFour},
      {"an empty payload is an empty segment",
       with([](auto& o) {
         // Two frames, one of them empty, cycle, so the empty one comes out as the first and third
         // segment.
         o.frames = {"", "x"};
       }),
       {"", "x", "", "x"}},
      {"a reply head with fields and bytes before the first packet", with([](auto& o) {
         // Header fields in the reply and an audio packet right after the head must not change the
         // segments.
         o.replyFields = {{"Content-Type", "video/x-acs"}, {"Date", "10:20:30"}};
         o.afterHead = FakeSignedCamera::audioPacket("aa");
       }),
       firstFour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera cam;
    cam.setStream(c.options);
    recorder = std::make_shared<SegmentRecorder>();
    source = makeSource(cam, false, std::string("u"), std::string("p"));
    source->connect();
    ASSERT_TRUE(waitUntil([&] { return recorder->count() >= c.expected.size(); }));
    auto segments = recorder->segments();
    // Only the first segments are compared; any that came later are cut off first.
    segments.resize(c.expected.size());
    EXPECT_EQ(segments, c.expected);
    EXPECT_EQ(source->errorCounter(), 0);
    stopSource();
  }
}

TEST_F(SignedStreamTest, ABadPacketEndsTheConnectionAsAFailureAndTheStreamReconnects) {
  // The type bytes of a video packet, used to build packets whose header is then damaged.
  const std::string video = std::string("\x00\x00\x01\xF5", 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"an unknown type", FakeSignedCamera::packet(std::string("\x00\x00\x01\xF7", 4), "xyz")},
      {"a payload above 16 MiB",
       FakeSignedCamera::packet(video, "").replace(8, 4, std::string("\x01\x00\x00\x01", 4))},
      {"a header shorter than its three words", FakeSignedCamera::videoPacket("abc", 8)},
      {"a header above 64 KiB",
       FakeSignedCamera::packet(video, "").replace(4, 4, std::string("\x01\x00\x01\x00", 4))},
      {"a response head beyond 1 MiB", "HTTP/1.0 200 OK\r\n" + std::string((1u << 20) + 10, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera cam;
    FakeSignedCamera::StreamOptions options;
    options.manual = true;
    if (c.bytes.rfind("HTTP/", 0) == 0) {
      options.statusLine = c.bytes;  // the head never ends
    } else {
      // A valid packet follows the bad bytes; since no segment may come out, the source must drop
      // the connection at the bad packet rather than skip past it.
      options.afterHead = c.bytes + FakeSignedCamera::videoPacket("never");
    }
    cam.setStream(options);
    recorder = std::make_shared<SegmentRecorder>();
    source = makeSource(cam, false, std::string("u"), std::string("p"));
    source->connect();
    // Three streams opened means at least two failures, each followed by a reconnect.
    ASSERT_TRUE(waitUntil([&] { return cam.streamsOpened() >= 3; }, 10000ms));
    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_GE(source->errorCounter(), 2);
    EXPECT_EQ(recorder->lostSignals(), 0);  // this source reports no lost signal
    stopSource();
  }
}

TEST_F(SignedStreamTest, ASilentCameraTimesOutAndTheStreamReconnects) {
  // A read time-out of 150 ms turns a camera that sends nothing after the head into a failure, and
  // then a reconnect.
  timing->setDelay("socket.read", 150ms);
  FakeSignedCamera::StreamOptions options;
  options.manual = true;  // nothing is ever sent after the head
  camera.setStream(options);
  source = makeSource(camera, false, std::string("u"), std::string("p"));
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return camera.streamsOpened() >= 2; }));
  EXPECT_GE(source->errorCounter(), 1);
}

TEST_F(SignedStreamTest, AConnectThatNeverCompletesTimesOutAndTheStreamReconnects) {
  testpeers::StalledTcpListener stalled;
  // The test needs a listener whose connects hang; where the system completes them anyway there is
  // nothing to time out.
  if (!stalled.stalls(300ms)) GTEST_SKIP() << "this system answers connects beyond a full backlog";
  timing->setDelay("HttpACSStreamSource.connect", 200ms);
  source = core::create<HttpACSStreamSource>();
  source->setConnectionString("http://127.0.0.1:" + std::to_string(stalled.port()) + "/video/ACVS-H264.cgi");
  source->setUserString(std::string("u"));
  source->setPasswordString(std::string("p"));
  source->setDelegate(recorder);
  source->connect();
  // Each connect attempt fails after 200 ms and is retried, so the error count reaches two.
  EXPECT_TRUE(waitUntil([&] { return source->errorCounter() >= 2; }, 20s));
}

TEST_F(SignedStreamTest, ReconnectsStopAtTheLimitUntilTheChannelConnectsAgain) {
  // With at most three failures and one picture per stream, the source opens three streams and
  // then stops.
  timing->setCount("HttpACSStreamSource.maxFailures", 3);
  FakeSignedCamera::StreamOptions options;
  options.packetCount = 1;  // one picture, then the camera closes
  camera.setStream(options);
  source = makeSource(camera, false, std::string("u"), std::string("p"));
  source->connect();
  // The wait also requires the error count to read zero once the third stream has opened.
  ASSERT_TRUE(waitUntil([&] { return camera.streamsOpened() == 3 && source->errorCounter() == 0; }));
  spinFor(150ms);
  EXPECT_EQ(camera.streamsOpened(), 3);
  // The ended connection is kept: connect finds it and does nothing.
  ASSERT_TRUE(source->connection());
  // The ended connection is still there, so this connect returns without opening a fourth stream.
  source->connect();
  spinFor(50ms);
  EXPECT_EQ(camera.streamsOpened(), 3);
  // Disconnect and connect start counting again.
  source->disconnect();
  // Disconnecting drops the connection, so this connect starts a fresh run of three.
  source->connect();
  ASSERT_TRUE(waitUntil([&] { return camera.streamsOpened() == 6; }));
  spinFor(100ms);
  EXPECT_EQ(camera.streamsOpened(), 6);
}

TEST_F(SignedStreamTest, DisconnectCancelsSilentlyButAReconnectAlreadyScheduledStillRuns) {
  FakeSignedCamera::StreamOptions options;
  options.manual = true;
  camera.setStream(options);
  source = makeSource(camera, false, std::string("u"), std::string("p"));
  source->connect();
  auto live = waitForLiveStream(camera, 0);
  ASSERT_TRUE(live);
  live->send(FakeSignedCamera::videoPacket("one"));
  ASSERT_TRUE(waitUntil([&] { return recorder->count() == 1; }));
  // Disconnect: the camera sees the client leave; nothing is scheduled.
  source->disconnect();
  // A disconnect schedules no reconnect and counts no error.
  EXPECT_FALSE(source->NeedReconnect());
  EXPECT_FALSE(source->connection());
  EXPECT_TRUE(live->waitUntilClientGone(5000ms));
  spinFor(50ms);
  EXPECT_EQ(camera.streamsOpened(), 1);
  EXPECT_EQ(source->errorCounter(), 0);

  // The camera closes; a disconnect within the reconnect delay does not stop it.
  timing->setDelay("HttpACSStreamSource.reconnect", 300ms);
  source->connect();
  auto second = waitForLiveStream(camera, 1);
  ASSERT_TRUE(second);
  second->close();
  // The camera closing the stream counts as one failure, which schedules a reconnect 300 ms later.
  ASSERT_TRUE(waitUntil([&] { return source->errorCounter() == 1; }));
  // This disconnect comes within those 300 ms, yet the third stream still opens and NeedReconnect
  // reads true.
  source->disconnect();
  ASSERT_TRUE(waitUntil([&] { return camera.streamsOpened() == 3; }));
  EXPECT_TRUE(source->NeedReconnect());
}

TEST_F(SignedStreamTest, ConnectAndDisconnectFromOtherThreads) {
  camera.requireLogin("admin", "secret");
  source = makeSource(camera, true, std::string("admin"), std::string("secret"));
  // Each thread is joined at once, so the call has returned before the test waits.
  std::thread([s = source] { s->connect(); }).join();
  ASSERT_TRUE(waitUntil([&] { return recorder->count() >= 3; }));
  std::thread([s = source] { s->disconnect(); }).join();
  ASSERT_TRUE(waitUntil([&] { return !source->connection(); }));
  // After disconnect no more segments arrive, and only one stream was ever opened.
  const size_t seen = recorder->count();
  spinFor(50ms);
  EXPECT_EQ(recorder->count(), seen);
  EXPECT_EQ(camera.streamsOpened(), 1);
}

}  // namespace
