// The Dynacolor-platform client end to end against the fake recorder on
// 127.0.0.1: the three-connection digest login and its exact requests, the
// refusals and losses, the pictures of every channel however the stream is cut,
// the playback commands and the logout.
#include "recorders/duvo/DynacolorDuvoHttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/MD5.h"
#include "platform/Dispatch.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "tests/peers/FakeDuvoRecorder.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using recorders::DuvoError;
using recorders::DynacolorDuvoHttpClient;
using recorders::DynacolorDuvoHttpClientDelegate;
using testpeers::FakeDuvoRecorder;
using testsupport::spinFor;
using testsupport::waitUntil;
using Kind = FakeDuvoRecorder::Kind;
using LoginMode = FakeDuvoRecorder::LoginMode;

namespace {

// Delegate that copies every callback into vectors so a test can inspect them afterwards; the
// optional onPicture hook lets a test act on the client from inside the picture callback.
class ClientEvents : public DynacolorDuvoHttpClientDelegate {
 public:
  // One delivered picture, copied out of the callback, because the std::span only views storage
  // the test does not own.
  struct Picture {
    int channel;
    std::vector<uint8_t> data;
    std::optional<std::string> contentType;
    std::string url;
    int status;
    size_t headerCount;
  };
  std::vector<Picture> pictures;
  std::vector<DuvoError> errors;
  std::vector<DuvoError> disconnects;
  // Counts command status callbacks; the stop-inside-a-picture test expects none.
  int commandStatuses = 0;
  // Runs after the picture has been recorded, so a picture during which the client is stopped
  // still counts as delivered.
  std::function<void(DynacolorDuvoHttpClient&)> onPicture;

  void dynaDuvoHttpClientDidReceiveData(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                        std::span<const uint8_t> data, int32_t channelID,
                                        const platform::HttpResponse& info) override {
    // info.header gives an optional, which matches contentType, so a missing Content-Type field
    // shows up as an empty optional rather than an empty string.
    pictures.push_back({channelID, std::vector<uint8_t>(data.begin(), data.end()),
                        info.header("Content-Type"), info.url, info.statusCode, info.headers.size()});
    if (onPicture) onPicture(*client);
  }
  void dynaDuvoHttpClientDidReceiveError(const std::shared_ptr<DynacolorDuvoHttpClient>&,
                                         const DuvoError& error) override {
    errors.push_back(error);
  }
  void dynaDuvoHttpClientDidDisconnect(const std::shared_ptr<DynacolorDuvoHttpClient>&,
                                       const DuvoError& error) override {
    disconnects.push_back(error);
  }
  void dynaDuvoHttpClientCommandStatus(const std::shared_ptr<DynacolorDuvoHttpClient>&, int32_t,
                                       int32_t) override {
    ++commandStatuses;
  }

  // A linear scan over every recorded picture, which is enough for the few hundred a test
  // collects.
  size_t countFor(int channel) const {
    return static_cast<size_t>(std::count_if(pictures.begin(), pictures.end(),
                                             [channel](const Picture& p) { return p.channel == channel; }));
  }
  // True only when each channel from 0 to kChannels - 1 has at least `count` pictures; pictures of
  // any higher channel never help, and a count of 0 is always met.
  bool everyChannelHas(size_t count) const {
    for (int channel = 0; channel < FakeDuvoRecorder::kChannels; ++channel)
      if (countFor(channel) < count) return false;
    return true;
  }
};

// Maps a channel's format code to the Content-Type the client is expected to report: 15 gives
// video/h264, 14 gives video/mpeg4, and every other code gives image/jpeg.
std::string contentTypeOf(int format) {
  return format == 15 ? "video/h264" : format == 14 ? "video/mpeg4" : "image/jpeg";
}

// Each test builds its own fake recorder and client; the events object is shared with the client,
// so a test that replaces `events` must do so before calling start.
class DuvoClientTest : public ::testing::Test {
 protected:
  // The named delays are long so that a slow machine never hits a time-out; single tests raise or
  // lower playbackStart and logout for their own cases.
  DuvoClientTest() {
    timing->setDelay("socket.connect", 5s);
    timing->setDelay("socket.read", 10s);
    // Scaled down, the stream's silence limit (30 ms) is less than a pause of
    // a busy machine, which would lose the stream.
    timing->setDelay("duvo.streamSilence", 10s);
    timing->setDelay("socket.write", 5s);
    timing->setDelay("duvo.playbackStart", 5s);
    timing->setDelay("duvo.playbackCommand", 5s);
    timing->setDelay("duvo.logout", 5s);
  }

  // The client is torn down while the fake still runs, so its logout can reach it; the client is
  // then released before the fake.
  void TearDown() override {
    if (client) tearDown(client);
    client.reset();
    fake.reset();
  }

  // Tears `target` down and turns the event loop until its logout is over.
  static void tearDown(const std::shared_ptr<DynacolorDuvoHttpClient>& target) {
    // The flag is heap-held, so the callback can still set it safely if the wait below gives up
    // and this frame returns.
    auto done = std::make_shared<bool>(false);
    target->teardown([done] { *done = true; });
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ASSERT_TRUE(waitUntil([&] { return *done; }, 20s)) << "the teardown never finished";
  }

  FakeDuvoRecorder& makeFake(FakeDuvoRecorder::Options options = {}) {
    // Replaces and destroys any earlier fake, which is how the looping tests start each case from
    // a fresh recorder.
    fake = std::make_unique<FakeDuvoRecorder>(options);
    return *fake;
  }

  void start(const std::string& user = "admin", const std::string& password = "1234") {
    // The connection text is built from the fake's own host and port plus the credentials, and
    // uses whatever `events` holds at this moment.
    client = std::make_shared<DynacolorDuvoHttpClient>(
        recorders::duvo::makeConnectionText(fake->hostPort(), user, password), events, 10s);
    client->start();
  }

  bool waitForStream(size_t perChannel = 1) {
    // Waits until every live channel has delivered `perChannel` pictures, counting only those
    // recorded by the current events object.
    return waitUntil([&] { return events->everyChannelHas(perChannel); }, 20s);
  }

  // The request of a kind once its connection has ended.
  FakeDuvoRecorder::Request closedRequest(Kind kind, size_t index = 0) {
    // If the request never closes within the wait, the default Request is returned, and the
    // caller's check of clientClosed on it fails.
    FakeDuvoRecorder::Request found;
    waitUntil(
        [&] {
          auto list = fake->requestsOf(kind);
          if (list.size() <= index || !list[index].clientClosed) return false;
          found = list[index];
          return true;
        },
        10s);
    return found;
  }

  testsupport::TestTiming::Installed timing;
  std::unique_ptr<FakeDuvoRecorder> fake;
  std::shared_ptr<ClientEvents> events = std::make_shared<ClientEvents>();
  std::shared_ptr<DynacolorDuvoHttpClient> client;
};

TEST_F(DuvoClientTest, LogsInOverThreeConnectionsWithTheExactRequests) {
  makeFake();
  start();
  ASSERT_TRUE(waitForStream());
  // Each login gets one identifier from the fake, and the client must report exactly that one as
  // its threadId.
  const auto identifiers = fake->identifiersIssued();
  ASSERT_EQ(identifiers.size(), 1u);
  EXPECT_EQ(client->threadId(), identifiers[0]);
  EXPECT_EQ(client->authStage(), DynacolorDuvoHttpClient::kStageStream);
  EXPECT_FALSE(client->isStopped());

  const auto all = fake->requests();
  // Exactly three connections: the login path makes no retries and opens nothing else.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, Kind::Login);
  EXPECT_EQ(all[1].kind, Kind::DigestLogin);
  EXPECT_EQ(all[2].kind, Kind::Stream);

  // First connection: 54 bytes, no Host field; the client closes it after the 401.
  const auto login = closedRequest(Kind::Login);
  EXPECT_TRUE(login.clientClosed);
  // The match is byte-exact, including the extra CRLF that follows the blank line ending the
  // header block.
  EXPECT_EQ(login.raw, "GET /auth/login HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n\r\n");

  // Second connection: the digest as RFC 2617 computes it, the qop quoted, an empty opaque.
  const auto digest = closedRequest(Kind::DigestLogin);
  std::smatch match;
  // Captures the server nonce and the 32-hex-digit client nonce, so the expected response can be
  // recomputed from them.
  const std::regex pattern("nonce=\"([0-9a-f]+)\", nc=00000001, cnonce=\"([0-9a-f]{32})\"");
  ASSERT_TRUE(std::regex_search(digest.raw, match, pattern)) << digest.raw;
  const std::string nonce = match[1], cnonce = match[2];
  // HA1 hashes user:realm:password, HA2 hashes method:uri, and the response hashes
  // HA1:nonce:nc:cnonce:qop:HA2, with nc fixed at 00000001 for the single request.
  const std::string ha1 = core::MD5HexString("admin:Duvo NVR:1234");
  const std::string ha2 = core::MD5HexString("GET:/auth/login");
  const std::string response = core::MD5HexString(ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);
  EXPECT_EQ(digest.raw,
            "GET /auth/login HTTP/1.0\r\nConnection: Keep-Alive\r\nAuthorization:Digest username=\"admin\", "
            "realm=\"Duvo NVR\", qop=\"auth\", algorithm=\"MD5\", uri=\"/auth/login\", nonce=\"" +
                nonce + "\", nc=00000001, cnonce=\"" + cnonce + "\", opaque=, response=\"" + response +
                "\"\r\n\r\n\r\n");
  // Besides the text match, the fake's own check of the digest must have accepted it exactly once.
  ASSERT_EQ(fake->digestChecks().size(), 1u);
  EXPECT_TRUE(fake->digestChecks()[0].accepted);

  // Third connection: the stream request with the identifier and the host alone.
  const auto stream = fake->requestsOf(Kind::Stream).at(0);
  EXPECT_EQ(
      stream.raw,
      "GET /video.vdo?action=live&ch1=1&ch2=1&ch3=1&ch4=1&ch5=1&ch6=1&ch7=1&ch8=1&THREAD_ID=" +
          identifiers[0] +
          " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n\r\n");
  EXPECT_TRUE(events->errors.empty());
  EXPECT_TRUE(events->disconnects.empty());
}

// Three logins in sequence against one fake; each client is torn down and released before the next
// starts, and new events keep waitForStream from counting old pictures.
TEST_F(DuvoClientTest, ClientNonceIsFreshForEachLogin) {
  makeFake();
  std::set<std::string> cnonces;
  for (int login = 0; login < 3; ++login) {
    events = std::make_shared<ClientEvents>();
    start();
    ASSERT_TRUE(waitForStream());
    tearDown(client);
    client.reset();
  }
  const auto checks = fake->digestChecks();
  ASSERT_EQ(checks.size(), 3u);
  for (const auto& check : checks) {
    EXPECT_TRUE(check.accepted);
    // Each cnonce must be 32 lowercase hex digits, and the set of three must have three distinct
    // members.
    EXPECT_EQ(check.cnonce.size(), 32u);
    EXPECT_EQ(check.cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << check.cnonce;
    cnonces.insert(check.cnonce);
  }
  EXPECT_EQ(cnonces.size(), 3u);
}

TEST_F(DuvoClientTest, AccountWithColonAndAtLogsInAndOut) {
  FakeDuvoRecorder::Options options;
  options.user = "ad:m@n";
  // Colons, at signs and a percent sign in the account must survive the connection text unaltered,
  // as the userName and password checks below show.
  options.password = "p:a@ss:w\xc3\xa9@rd%41";  // UTF-8 too
  makeFake(options);
  start(options.user, options.password);
  ASSERT_TRUE(waitForStream());
  EXPECT_EQ(client->userName(), options.user);
  EXPECT_EQ(client->password(), options.password);
  EXPECT_TRUE(fake->digestChecks().at(0).accepted);
  // Saved before the teardown, which clears threadId.
  const std::string identifier = *client->threadId();

  tearDown(client);
  const auto logout = fake->requestsOf(Kind::Logout);
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].target, "/Forcekick.set?ITSELF&THREAD_ID=" + identifier);
  // The logout's Basic credential is the Base64 of user:password with its colons and at signs left
  // as they are.
  EXPECT_EQ(logout[0].header("Authorization"),
            "Basic " + core::Base64::encodeText("ad:m@n:" + options.password));
  EXPECT_EQ(fake->activeSessions(), 0u);
  EXPECT_FALSE(client->threadId());
}

TEST_F(DuvoClientTest, EveryPictureOfEveryChannelWhateverTheChunking) {
  using Chunking = FakeDuvoRecorder::Chunking;
  // Three ways of cutting the same stream; each pass builds a fresh fake, events and client, and
  // tears them down at the end.
  const std::pair<const char*, Chunking> plans[] = {
      {"one send per frame", Chunking::PerFrame},
      {"head and whole rounds in one send", Chunking::Coalesced},
      {"frames in small odd pieces", Chunking::Split},
  };
  for (const auto& [name, chunking] : plans) {
    SCOPED_TRACE(name);
    FakeDuvoRecorder::Options options;
    options.chunking = chunking;
    options.otherChannelFrames = true;  // channels 8, 9 and 31 in every round
    // Short rounds, so thirteen pictures per channel arrive quickly.
    options.roundInterval = 5ms;
    makeFake(options);
    events = std::make_shared<ClientEvents>();
    start();
    // Past the end of the ten pictures of each channel, so the sequence wraps.
    ASSERT_TRUE(waitForStream(13));
    size_t small = 0;
    for (int channel = 0; channel < FakeDuvoRecorder::kChannels; ++channel) {
      SCOPED_TRACE(channel);
      // The fake's live sequence for this channel; k % sent.size() follows it around the wrap, so
      // the eleventh picture must equal the first.
      const auto& sent = FakeDuvoRecorder::pictures(channel, false);
      size_t k = 0;
      for (const auto& picture : events->pictures) {
        if (picture.channel != channel) continue;
        // A fatal assertion, so the first mismatched picture ends the whole test instead of
        // flooding the log.
        ASSERT_TRUE(picture.data == sent[k % sent.size()])
            << "picture " << k << " of " << picture.data.size();
        EXPECT_EQ(picture.contentType, contentTypeOf(FakeDuvoRecorder::formatOf(channel)));
        EXPECT_EQ(picture.url, "http://");
        EXPECT_EQ(picture.status, 200);
        // Counted so the check below can prove at least one small picture was among those
        // compared.
        if (picture.data.size() < 64) ++small;
        ++k;
      }
    }
    // Frames the fake sends for channels 8, 9 and 31 must never reach the delegate.
    for (const auto& picture : events->pictures) ASSERT_LT(picture.channel, 8);
    EXPECT_GT(small, 0u) << "the fixture should hold pictures smaller than 64 bytes";
    EXPECT_TRUE(events->disconnects.empty());
    tearDown(client);
    client.reset();
    fake.reset();
  }
}

TEST_F(DuvoClientTest, TooManyUsers) {
  struct Case {
    const char* name;
    LoginMode mode;
    int maxSessions;
  };
  // Three refusals that must all give the same error: an identifier line with no value, no
  // identifier line, and a recorder whose only session is taken.
  const Case cases[] = {
      {"identifier line without value", LoginMode::TooManyUsers, 0},
      {"no identifier line", LoginMode::NoIdentifier, 0},
      {"every session taken", LoginMode::Normal, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDuvoRecorder::Options options;
    options.loginMode = c.mode;
    options.maxSessions = c.maxSessions;
    makeFake(options);
    std::shared_ptr<DynacolorDuvoHttpClient> first;
    // For the full-recorder case, a second client first takes the only session and streams.
    if (c.maxSessions > 0) {
      // Someone else holds the only session.
      auto other = std::make_shared<ClientEvents>();
      first = std::make_shared<DynacolorDuvoHttpClient>(
          recorders::duvo::makeConnectionText(fake->hostPort(), "admin", "1234"), other, 10s);
      first->start();
      ASSERT_TRUE(waitUntil([&] { return other->everyChannelHas(1); }, 20s));
    }
    events = std::make_shared<ClientEvents>();
    start();
    ASSERT_TRUE(waitUntil([&] { return !events->errors.empty(); }, 10s));
    ASSERT_EQ(events->errors.size(), 1u);
    // Reported as an error with code 0, not as a disconnect, and the client ends in the stopped
    // stage with no identifier.
    EXPECT_EQ(events->errors[0].localizedDescription, "Too many users");
    EXPECT_EQ(events->errors[0].localizedRecoverySuggestion, "There is another administrator online");
    EXPECT_EQ(events->errors[0].code, 0);
    EXPECT_EQ(client->authStage(), DynacolorDuvoHttpClient::kStageStopped);
    EXPECT_FALSE(client->threadId());
    // The connection is closed and nothing more follows.
    EXPECT_TRUE(closedRequest(Kind::DigestLogin, c.maxSessions > 0 ? 1 : 0).clientClosed);
    spinFor(50ms);
    EXPECT_TRUE(events->disconnects.empty());
    // Only the first client's stream exists; the refused client never opens one.
    EXPECT_EQ(fake->countOf(Kind::Stream), c.maxSessions > 0 ? 1u : 0u);
    // A stopped client does not start again, and has nothing to log out.
    client->start();
    spinFor(30ms);
    // A second start sends no new login: one Login per client, so two when the other client also
    // logged in.
    EXPECT_EQ(fake->countOf(Kind::Login), c.maxSessions > 0 ? 2u : 1u);
    tearDown(client);
    // With no identifier there is no logout to send, even on teardown.
    EXPECT_EQ(fake->countOf(Kind::Logout), 0u);
    client.reset();
    // The first client logs out while the fake is still alive.
    if (first) tearDown(first);
    first.reset();
    fake.reset();
  }
}

TEST_F(DuvoClientTest, LossesAndUnexpectedAnswersReportDisconnected) {
  struct Case {
    const char* name;
    FakeDuvoRecorder::Options options;
    std::string password;
    std::vector<Kind> requests;  // what the recorder saw, in order
    int32_t stage;               // of the client afterwards
    bool pictures;               // some arrived before the loss
  };
  // Builds Options from defaults with one change applied, so each case lists only what differs.
  auto with = [](auto change) {
    FakeDuvoRecorder::Options options;
    change(options);
    return options;
  };
  const Case cases[] = {
      {"stream closed by the recorder",
       with([](auto& o) { o.roundsBeforeClose = 3; }),
       "1234",
       {Kind::Login, Kind::DigestLogin, Kind::Stream},
       DynacolorDuvoHttpClient::kStageStream,
       true},
      {"frame size below 32",
       with([](auto& o) { o.badSizeAfterRounds = 2; }),
       "1234",
       {Kind::Login, Kind::DigestLogin, Kind::Stream},
       DynacolorDuvoHttpClient::kStageStream,
       true},
      {"frame size 1",
       with([](auto& o) { o.badSizeAfterRounds = 1, o.badSize = 1; }),
       "1234",
       {Kind::Login, Kind::DigestLogin, Kind::Stream},
       DynacolorDuvoHttpClient::kStageStream,
       true},
      {"401 body without an empty line, then closed",
       with([](auto& o) { o.loginMode = LoginMode::ChallengeWithoutBodyEnd; }),
       "1234",
       {Kind::Login},
       DynacolorDuvoHttpClient::kStageFirstConnection,
       false},
      {"first answer not 401",
       with([](auto& o) { o.loginMode = LoginMode::UnexpectedFirstAnswer; }),
       "1234",
       {Kind::Login},
       DynacolorDuvoHttpClient::kStageFirstConnection,
       false},
      {"status line of four parts",
       with([](auto& o) { o.loginMode = LoginMode::MalformedStatus; }),
       "1234",
       {Kind::Login},
       DynacolorDuvoHttpClient::kStageFirstConnection,
       false},
      {"login answer beyond 64 KiB",
       with([](auto& o) { o.loginMode = LoginMode::OversizedChallenge; }),
       "1234",
       {Kind::Login},
       DynacolorDuvoHttpClient::kStageFirstConnection,
       false},
      {"digest connection closed",
       with([](auto& o) { o.loginMode = LoginMode::CloseAtDigest; }),
       "1234",
       {Kind::Login, Kind::DigestLogin},
       DynacolorDuvoHttpClient::kStageSecondConnection,
       false},
  };
  // Each case runs against its own fake and events, and the client is torn down before the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeFake(c.options);
    events = std::make_shared<ClientEvents>();
    start("admin", c.password);
    ASSERT_TRUE(waitUntil([&] { return !events->disconnects.empty(); }, 10s));
    // Gives a second disconnect time to arrive, so the count check below can catch a duplicate.
    spinFor(20ms);
    ASSERT_EQ(events->disconnects.size(), 1u);
    EXPECT_EQ(events->disconnects[0].localizedDescription, "Disconnected");
    EXPECT_EQ(events->disconnects[0].localizedRecoverySuggestion, "Network loss.");
    EXPECT_TRUE(events->errors.empty());
    EXPECT_TRUE(client->isStopped());
    // The stage records how far the login got before the loss: the first connection, the second,
    // or the stream.
    EXPECT_EQ(client->authStage(), c.stage);
    EXPECT_EQ(!events->pictures.empty(), c.pictures);
    std::vector<Kind> kinds;
    for (const auto& request : fake->requests()) kinds.push_back(request.kind);
    // The exact list of requests proves the client made no reconnect or retry after the loss.
    EXPECT_EQ(kinds, c.requests);
    // Every connection the client opened is closed.
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_TRUE(waitUntil([&] { return fake->requests().at(i).clientClosed; }, 5s)) << "connection " << i;
    tearDown(client);
    client.reset();
    fake.reset();
  }
}

TEST_F(DuvoClientTest, RefusedConnectionReportsDisconnected) {
  makeFake();
  // Nothing listens on the unused port, so the refused connection must be reported as a
  // disconnect, not as an error.
  client = std::make_shared<DynacolorDuvoHttpClient>(
      "admin:1234@127.0.0.1:" + std::to_string(testpeers::TcpTestServer::unusedPort()), events, 10s);
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !events->disconnects.empty(); }, 10s));
  EXPECT_EQ(events->disconnects[0].localizedDescription, "Disconnected");
  EXPECT_TRUE(events->errors.empty());
}

TEST_F(DuvoClientTest, TextWithoutHostFailsAtOnce) {
  makeFake();
  // One text has no credentials, one has two at signs, and one has a space in its host; none
  // yields a host.
  for (const std::string text : {"127.0.0.1:80", "a:b@c@127.0.0.1:80", "a:b@bad host"}) {
    SCOPED_TRACE(text);
    events = std::make_shared<ClientEvents>();
    client = std::make_shared<DynacolorDuvoHttpClient>(text, events, 10s);
    EXPECT_FALSE(client->host());
    client->start();
    // Checked without turning the loop, since the error comes back before start returns.
    ASSERT_EQ(events->errors.size(), 1u);  // reported from inside `start`
    EXPECT_FALSE(events->errors[0].localizedDescription.empty());
    spinFor(20ms);
    EXPECT_TRUE(events->disconnects.empty());
    client.reset();
  }
  // None of the three texts led to any request at the fake.
  EXPECT_EQ(fake->requests().size(), 0u);
}

TEST_F(DuvoClientTest, StreamRefusedOrWrongPassword) {
  struct Case {
    const char* name;
    LoginMode mode;
    const char* password;
  };
  // A refused stream and a wrong password must give the same 401 error.
  const Case cases[] = {{"stream refused", LoginMode::StreamRefused, "1234"},
                        {"wrong password", LoginMode::Normal, "4321"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDuvoRecorder::Options options;
    options.loginMode = c.mode;
    makeFake(options);
    events = std::make_shared<ClientEvents>();
    start("admin", c.password);
    ASSERT_TRUE(waitUntil([&] { return !events->errors.empty(); }, 10s));
    EXPECT_EQ(events->errors[0].localizedDescription, "401 Unauthorized");
    EXPECT_EQ(events->errors[0].localizedRecoverySuggestion,
              "Input correct combination of Username and password.");
    // The client stops without reporting a disconnect and without delivering any picture.
    EXPECT_EQ(client->authStage(), DynacolorDuvoHttpClient::kStageStopped);
    spinFor(30ms);
    EXPECT_TRUE(events->disconnects.empty());
    EXPECT_TRUE(events->pictures.empty());
    tearDown(client);
    client.reset();
    fake.reset();
  }
}

TEST_F(DuvoClientTest, PlaybackCommands) {
  makeFake();
  start();
  ASSERT_TRUE(waitForStream());
  const std::string id = *client->threadId();

  // Before a start nothing is sent.
  EXPECT_FALSE(client->ffPlayback(0));
  EXPECT_FALSE(client->rfPlayback(0));
  client->pausePlayback(0);
  client->resumePlayback(0);
  client->stopPlayback(0);
  EXPECT_EQ(fake->countOf(Kind::Playback), 0u);

  // The start sends the local time without its seconds.
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 10;
  local.tm_min = 15;
  local.tm_sec = 42;
  // mktime writes tm_isdst back, so it is reset to -1 before each call and the library decides the
  // daylight saving rule both times.
  local.tm_isdst = -1;
  const std::time_t withSeconds = std::mktime(&local);
  local.tm_sec = 0;
  local.tm_isdst = -1;
  // The same local time with its seconds zeroed: 42 seconds plus the 0.25 added below are dropped,
  // so the start sent is withSeconds - 42.
  const std::time_t minute = std::mktime(&local);
  const auto start = platform::fromSecondsSince1970(static_cast<double>(withSeconds) + 0.25);
  client->startPlayback(5, start, start + 3600s);
  // startPlayback blocks until it is answered, so the media is connected as soon as it returns.
  EXPECT_TRUE(client->connectedPlaybackMedia());
  ASSERT_EQ(fake->playbackStartTimes(), std::vector<long long>{static_cast<long long>(minute)});

  // The stream of the same login now carries the recorded pictures.
  const auto& recorded = FakeDuvoRecorder::pictures(2, true);
  EXPECT_TRUE(waitUntil(
      [&] {
        return std::any_of(events->pictures.begin(), events->pictures.end(),
                           [&](const auto& p) { return p.channel == 2 && p.data == recorded[0]; });
      },
      10s));

  client->pausePlayback(0);
  client->resumePlayback(0);
  // Each call doubles the speed the client keeps, 2X then 4X, and rewinding gives -2X then -4X;
  // the request target is the same for every step.
  EXPECT_EQ(client->ffPlayback(0), "2X");
  EXPECT_EQ(client->ffPlayback(0), "4X");
  EXPECT_EQ(client->rfPlayback(0), "-2X");
  EXPECT_EQ(client->rfPlayback(0), "-4X");
  client->stopPlayback(0);
  EXPECT_FALSE(client->connectedPlaybackMedia());
  // Stopped: the gated commands send nothing again.
  client->pausePlayback(0);
  EXPECT_FALSE(client->ffPlayback(0));

  std::vector<std::string> targets;
  for (const auto& request : fake->requestsOf(Kind::Playback)) {
    targets.push_back(request.target);
    // Playback requests carry no Authorization header; the identifier alone names the session.
    EXPECT_FALSE(request.header("Authorization")) << request.target;
    EXPECT_EQ(request.method, "GET");
  }
  const std::vector<std::string> expected = {
      "/Playback.set?STARTREAL&StartTime=" + std::to_string(minute) + "&PBSpeed=1&THREAD_ID=" + id,
      "/Playback.set?PAUSE&THREAD_ID=" + id,
      "/Playback.set?RESUME&THREAD_ID=" + id,
      "/Playback.set?FastForward&THREAD_ID=" + id,
      "/Playback.set?FastForward&THREAD_ID=" + id,
      "/Playback.set?FastBackward&THREAD_ID=" + id,
      "/Playback.set?FastBackward&THREAD_ID=" + id,
      "/Playback.set?STOP&THREAD_ID=" + id,
  };
  EXPECT_EQ(targets, expected);

  // Live pictures come back after the stop.
  const auto& live = FakeDuvoRecorder::pictures(2, false);
  // Only pictures arriving after this index count, so a live picture seen before the playback
  // cannot satisfy the wait.
  const size_t before = events->pictures.size();
  EXPECT_TRUE(waitUntil(
      [&] {
        for (size_t i = before; i < events->pictures.size(); ++i)
          if (events->pictures[i].channel == 2 && events->pictures[i].data == live[0]) return true;
        return false;
      },
      10s));
}

// The recorder switches to the recording as soon as it has the start, and
// with nothing recorded at that time closes the stream at once: that close may
// come before the start's answer. It is the end of the recording all the same:
// no loss, and the same login's stream carries live pictures again.
TEST_F(DuvoClientTest, RecordingEndedBeforeTheStartIsAnsweredIsNoLoss) {
  timing->setDelay("duvo.playbackStart", 1h);  // the start waits until the test lets the answer go
  FakeDuvoRecorder::Options options;
  options.playbackStart = FakeDuvoRecorder::PlaybackStart::PlaysAnswerHeld;
  // Nothing recorded, and the fake closes the stream at the end of the recording, so the close
  // comes as soon as the start is read.
  options.recordingRounds = 0;
  options.closeAtEndOfRecording = true;
  makeFake(options);
  start();
  ASSERT_TRUE(waitForStream());
  // The playback commands block their caller: a screen sends them from a queue of its own.
  const auto startTime = platform::now() - 3600s;
  // The thread holds its own copy of the client pointer, so the client outlives the blocking call
  // even if the test releases its copy.
  std::thread starter([client = client, startTime] { client->startPlayback(0, startTime, startTime + 60s); });

  // (No ASSERT until the starter is joined.)
  EXPECT_TRUE(waitUntil([&] { return fake->recordingsEnded() == 1; }, 10s));
  EXPECT_TRUE(
      waitUntil([&] { return fake->countOf(Kind::Stream) == 2 || !events->disconnects.empty(); }, 10s));
  EXPECT_TRUE(events->disconnects.empty());
  EXPECT_TRUE(events->errors.empty());
  const size_t before = events->pictures.size();
  // More than one picture per live channel must arrive after the reconnection.
  EXPECT_TRUE(waitUntil([&] { return events->pictures.size() > before + FakeDuvoRecorder::kChannels; }, 10s));
  const auto playbacks = fake->requestsOf(Kind::Playback);
  // Confirms the close came while the start was still unanswered; otherwise this case was not
  // exercised.
  EXPECT_TRUE(playbacks.size() == 1 && !playbacks[0].answered) << "the start was answered before the close";

  // Releasing the held answer lets startPlayback return, so the thread can be joined.
  fake->answerHeld(Kind::Playback);
  starter.join();
  EXPECT_TRUE(events->disconnects.empty());
  EXPECT_EQ(client->authStage(), DynacolorDuvoHttpClient::kStageStream);
  // Still the one login and no logout: the stream was reopened within the same session.
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
  EXPECT_EQ(fake->countOf(Kind::Logout), 0u);
}

TEST_F(DuvoClientTest, LogoutEndsTheLoginOnce) {
  makeFake();
  start();
  ASSERT_TRUE(waitForStream());
  const std::string id = *client->threadId();
  // The teardown clears the identifier and stops the client, and sends one Basic-authenticated
  // logout naming it.
  tearDown(client);
  EXPECT_FALSE(client->threadId());
  EXPECT_EQ(client->authStage(), DynacolorDuvoHttpClient::kStageStopped);
  const auto logout = fake->requestsOf(Kind::Logout);
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].target, "/Forcekick.set?ITSELF&THREAD_ID=" + id);
  EXPECT_EQ(logout[0].header("Authorization"), "Basic " + core::Base64::encodeText("admin:1234"));
  EXPECT_EQ(fake->activeSessions(), 0u);
  // The stream connection is closed; no callback follows the teardown.
  EXPECT_TRUE(closedRequest(Kind::Stream).clientClosed);
  const size_t pictures = events->pictures.size();
  spinFor(50ms);
  EXPECT_EQ(events->pictures.size(), pictures);
  EXPECT_TRUE(events->disconnects.empty());
  // A second teardown of the same client sends no second logout.
  tearDown(client);
  EXPECT_EQ(fake->countOf(Kind::Logout), 1u);
}

TEST_F(DuvoClientTest, LogoutHeldByTheRecorderWaitsOffTheMainQueue) {
  // The recorder holds the logout's answer back: until the test sends it, or
  // past the logout's time-out.
  constexpr std::chrono::milliseconds kLogoutTimeout = 3s;
  // In the answered pass the logout delay is an hour, so only the fake's answer ends it; in the
  // other, the 3 s time-out must end it.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "timed out");
    timing->setDelay("duvo.logout", answered ? std::chrono::milliseconds(1h) : kLogoutTimeout);
    events = std::make_shared<ClientEvents>();
    FakeDuvoRecorder::Options options;
    // The hold lasts longer than the 3 s time-out, so in the timed-out pass only the client's own
    // limit ends the wait.
    options.logoutHold = 60s;
    makeFake(options);
    start();
    ASSERT_TRUE(waitForStream());
    const auto started = std::chrono::steady_clock::now();
    auto done = std::make_shared<bool>(false);
    client->teardown([done] { *done = true; });
    // teardown returns at once, already stopped and without an identifier, while the logout is
    // still waiting.
    EXPECT_EQ(client->authStage(), DynacolorDuvoHttpClient::kStageStopped);
    EXPECT_FALSE(client->threadId());
    const size_t pictures = events->pictures.size();

    ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Logout) == 1; }, 10s));
    // While the recorder holds its answer, the stream connection stays open:
    // until the logout has timed out, which a busy machine may reach before the
    // recorder has read the logout (coarse timers may fire up to 5% early).
    const auto seenAt = std::chrono::steady_clock::now();
    const bool streamClosed = fake->requestsOf(Kind::Stream).at(0).clientClosed;
    // The threshold is 3000 ms * 19 / 20 = 2850 ms; if the fake saw the logout only after that,
    // the client may already have timed out and closed the stream.
    if (answered || seenAt - started < kLogoutTimeout * 19 / 20) {
      EXPECT_FALSE(streamClosed);
    }
    if (answered) {
      // The main queue turns meanwhile: a logout waited for on it would hold
      // these tasks back until the recorder answered.
      auto turns = std::make_shared<std::atomic<int>>(0);
      // Three tasks queued on the main queue must all run while the logout is held; a logout that
      // blocked the main queue would stall them.
      for (int i = 0; i < 3; ++i) platform::mainQueue().async([turns] { ++*turns; });
      ASSERT_TRUE(waitUntil([&] { return turns->load() == 3; }, 30s));
      EXPECT_FALSE(fake->requestsOf(Kind::Logout).at(0).answered)
          << "the main queue turned while the logout waited";
      EXPECT_FALSE(*done);
      fake->answerHeld(Kind::Logout);
    }
    ASSERT_TRUE(waitUntil([&] { return *done; }, 20s));
    if (!answered) {
      // (Coarse timers may fire up to 5% early.)
      EXPECT_GE(std::chrono::steady_clock::now() - started, kLogoutTimeout * 19 / 20) << "the logout waited";
    }
    EXPECT_EQ(fake->requestsOf(Kind::Logout).at(0).answered, answered);
    // In both passes the stream closes, and no picture, error or disconnect is reported after the
    // teardown began.
    EXPECT_TRUE(closedRequest(Kind::Stream).clientClosed);
    EXPECT_EQ(events->pictures.size(), pictures);
    EXPECT_TRUE(events->disconnects.empty());
    EXPECT_TRUE(events->errors.empty());
    client.reset();
    fake.reset();
  }
}

TEST_F(DuvoClientTest, StopInsideAPictureEndsDelivery) {
  FakeDuvoRecorder::Options options;
  // Many pictures reach the client in one read, so stopping inside the first must also drop the
  // rest of that read.
  options.chunking = FakeDuvoRecorder::Chunking::Coalesced;  // many pictures per read
  makeFake(options);
  events->onPicture = [](DynacolorDuvoHttpClient& client) { client.stop(); };
  start();
  ASSERT_TRUE(waitUntil([&] { return !events->pictures.empty(); }, 10s));
  spinFor(50ms);
  // Exactly one picture: the stop inside the callback ended delivery of the pictures already read.
  EXPECT_EQ(events->pictures.size(), 1u);
  EXPECT_TRUE(events->disconnects.empty());
  EXPECT_TRUE(closedRequest(Kind::Stream).clientClosed);
  EXPECT_EQ(events->commandStatuses, 0);
}

TEST_F(DuvoClientTest, DroppedClientClosesItsConnection) {
  makeFake();
  start();
  ASSERT_TRUE(waitForStream());
  // Releasing the last reference still makes the client log out and close its stream connection.
  client.reset();  // dropped without a teardown: it still logs out and closes
  EXPECT_TRUE(waitUntil([&] { return fake->countOf(Kind::Logout) == 1; }, 10s));
  EXPECT_TRUE(closedRequest(Kind::Stream).clientClosed);
}

TEST_F(DuvoClientTest, DroppedOnAnotherThreadLogsOutAndClosesOnTheMainThread) {
  makeFake();
  start();
  ASSERT_TRUE(waitForStream());
  // A playback command on a background thread may hold the last reference.
  std::thread holder([last = std::move(client)]() mutable { last.reset(); });
  holder.join();
  EXPECT_TRUE(waitUntil([&] { return fake->countOf(Kind::Logout) == 1; }, 10s));
  EXPECT_TRUE(closedRequest(Kind::Stream).clientClosed);
  const size_t pictures = events->pictures.size();
  spinFor(30ms);
  EXPECT_EQ(events->pictures.size(), pictures);
  EXPECT_TRUE(events->disconnects.empty());
}

}  // namespace
