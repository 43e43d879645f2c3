// The Orlu channel's pan-tilt-zoom connection, home request and recording
// timeline, end to end against the fake recorder on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "cameras/orlu/NSPTZConnection.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Base64.h"
#include "core/Create.h"
#include "tests/peers/FakeOrluRecorder.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"

using cameras::NSPTZConnection;
using cameras::OrluNVRChannel;
using testpeers::FakeOrluRecorder;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// Exercises OrluNVRChannel's pan-tilt-zoom path end to end. It covers the body texts
// NSPTZConnection builds, the single kept-alive connection the channel opens on its first movement
// and drops once it ends, the one-request home call, and the timeline parser and download. Each
// test gets a fresh FakeOrluRecorder and a channel with id 3 pointed at it, with socket and
// request time-outs stretched to ten seconds. TearDown deactivates and destroys the channel. Some
// tests add their own TcpTestServer to script a peer's bytes or to catch a connection that must
// not be made.
const auto* const dataFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("OrluPanTiltZoomTest"));

class OrluPanTiltZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Generous socket time-outs: the sanitizers slow the loopback down.
    for (const char* name : {"socket.connect", "socket.read", "socket.write"})
      timing->setDelay(name, platform::Duration(10.0));
    timing->setDelay("url.defaultTimeout", platform::Duration(10.0));
    // Channel id 3 appears as channel=channel3 in the URLs below.
    channel = core::create<OrluNVRChannel>();
    channel->setChannelID("3");
    channel->setHostString(recorder.hostPort());
  }
  void TearDown() override {
    channel->deactivate();
    channel->destroy();
  }

  // Bodies of the requests the recorder got on /ptz, in arrival order.
  std::vector<std::string> ptzBodies() {
    std::vector<std::string> bodies;
    for (const auto& request : recorder.requestsTo("/ptz")) bodies.push_back(request.body);
    return bodies;
  }

  testsupport::TestTiming::Installed timing;
  FakeOrluRecorder recorder;
  std::shared_ptr<OrluNVRChannel> channel;
};

TEST_F(OrluPanTiltZoomTest, MovementAndZoomBodies) {
  struct Case {
    float pan, tilt, zoom;
    const char* movement;
    const char* zoomBody;
  };
  // Direction comes from the truncated values and magnitudes from rounding half to even. For
  // example, -0.9,-1.5 truncates to 0,-1, so only Down, printed as 1,2. Here a nonzero pan that
  // truncates to zero gives the bare cmdMove form, while 0,0 gives cmdMoveSTOP. Zoom 0 is STOP,
  // and any other value picks WIDE or TELE by its sign, so -0.5 is WIDE,0.
  const Case cases[] = {
      {5, -5, 0, "cmdMoveRightDown=5,5", "cmdZoom=STOP"},
      {0.5f, 0, 0, "cmdMove=0,0", "cmdZoom=STOP"},  // 0.5 truncates to 0 and prints as 0
      {0, 0, -2, "cmdMoveSTOP", "cmdZoom=WIDE,2"},
      {-3, 2, 2.5f, "cmdMoveLeftUp=3,2", "cmdZoom=TELE,2"},  // round half to even
      {0, 3, 3.5f, "cmdMoveUp=0,3", "cmdZoom=TELE,4"},
      {-0.9f, -1.5f, -0.5f, "cmdMoveDown=1,2", "cmdZoom=WIDE,0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NSPTZConnection::movementBody(c.pan, c.tilt), c.movement) << c.pan << "," << c.tilt;
    EXPECT_EQ(NSPTZConnection::zoomBody(c.zoom), c.zoomBody) << c.zoom;
  }
}

TEST_F(OrluPanTiltZoomTest, TheFirstMovementOpensTheConnectionAndLaterOnesGoOut) {
  EXPECT_TRUE(channel->CapableOf(core::kCapOpticalPanTiltSupport));
  EXPECT_TRUE(channel->CapableOf(core::kCapOpticalZoomSupport));
  EXPECT_TRUE(channel->CapableOf(core::kCapTimeBasePlaybackSupport));
  EXPECT_FALSE(channel->CapableOf(core::kCapDoSupport));

  channel->relativePan(1, -1, 0);  // dropped: the connection is not up yet
  // The dropped movement still created the connection, and later calls must reuse this same
  // object.
  auto connection = channel->ptzConnection();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(waitUntil([&] { return connection->ready(); }, 10s));
  // relativePan scales by 5, so (1,-1,0) becomes pan 5, tilt -5. Each call sends a movement body
  // and then a zoom body, four bodies in all.
  channel->relativePan(1, -1, 0);     // 5, -5, 0
  channel->relativePan(0, 0, -0.4f);  // 0, 0, -2
  ASSERT_TRUE(waitUntil([&] { return ptzBodies().size() >= 4; }, 10s));
  EXPECT_EQ(ptzBodies(), (std::vector<std::string>{"cmdMoveRightDown=5,5", "cmdZoom=STOP", "cmdMoveSTOP",
                                                   "cmdZoom=WIDE,2"}));
  EXPECT_EQ(channel->ptzConnection(), connection);

  // The opening request and a command, field by field.
  auto opening = recorder.requestsTo("/airvideo/ptz");
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0].method, "POST");
  EXPECT_EQ(opening[0].target, "/airvideo/ptz?channel=channel3");
  // HTTP/1.0 with keep-alive: the commands then travel on this same socket.
  EXPECT_EQ(opening[0].version, "HTTP/1.0");
  // The channel has no user or password set, so the Basic credentials are built from the text
  // (null):(null).
  EXPECT_EQ(opening[0].headers,
            (testpeers::Fields{{"Host", "127.0.0.1"},
                               {"Authorization", "Basic " + core::Base64::encodeText("(null):(null)")},
                               {"Cache-Control", "no-cache"},
                               {"Connection", "keep-alive"},
                               {"Pragma", "no-cache"},
                               {"User-Agent", "Parvane+/1.0"},
                               {"Content-Type", ""},
                               {"Content-Length", "0"}}));
  auto command = recorder.requestsTo("/ptz").front();
  EXPECT_EQ(command.version, "HTTP/1.0");
  // Content-Length 20 is the byte count of cmdMoveRightDown=5,5 (16 + 4).
  EXPECT_EQ(command.headers, (testpeers::Fields{{"Cache-Control", "no-cache"},
                                                {"Connection", "keep-alive"},
                                                {"Content-Length", "20"},
                                                {"Content-Type", "application/octet-stream"},
                                                {"Host", "127.0.0.1"},
                                                {"Pragma", "no-cache"},
                                                {"User-Agent", "HTTP Client/1.0"}}));
  // All on one connection, which the channel closes when it goes.
  EXPECT_EQ(recorder.server().connectionsAccepted(), 1);
  channel->destroy();
  EXPECT_FALSE(channel->ptzConnection());
  // destroy clears ptzConnection and closes the socket, which the server counts as one client
  // close.
  EXPECT_TRUE(recorder.server().waitForClientCloses(1, 10s));
}

TEST_F(OrluPanTiltZoomTest, ARecorderThatAnswersAtLengthAndClosesEndsTheConnection) {
  // Far more than the socket keeps unread, then the recorder closes: the
  // connection takes it all in, notices the close and ends, once.
  testpeers::TcpTestServer server;
  testpeers::TcpTestServer::Script script;
  // 3u << 20 is 3 MiB of 'r', sent after the first request byte arrives, and then the socket
  // closes.
  script.waitForBytes(1).send(std::string(3u << 20, 'r')).close();
  server.addScript(std::move(script));
  struct Ends : cameras::NSPTZConnectionDelegate {
    int ends = 0;
    void connectionDidFinishLoading(NSPTZConnection&) override { ++ends; }
    void connectionDidFailWithError(NSPTZConnection&, const std::string&) override { ++ends; }
  };
  auto ends = std::make_shared<Ends>();
  auto connection = NSPTZConnection::connectionWithRequest(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/airvideo/ptz?channel=channel3", "POST", ends);
  connection->start();
  ASSERT_TRUE(waitUntil([&] { return ends->ends > 0; }, 10s));
  // Spins a little longer so that a second finish or failure callback would be counted.
  testsupport::spinFor(20ms);
  EXPECT_EQ(ends->ends, 1);
  EXPECT_FALSE(connection->Connected());
}

// The authority ends at the first "#" too: an "@" in the fragment, even with a
// path after it, never names the host the connection goes to.
TEST_F(OrluPanTiltZoomTest, AnAtInTheFragmentNeverNamesTheHost) {
  testpeers::TcpTestServer elsewhere;
  // A delegate with no overrides: only where the connection lands matters.
  auto ends = std::make_shared<cameras::NSPTZConnectionDelegate>();
  auto connection = NSPTZConnection::connectionWithRequest(
      "http://" + recorder.hostPort() + "#@127.0.0.1:" + std::to_string(elsewhere.port()) +
          "/airvideo/ptz?channel=channel3",
      "POST", ends);
  connection->start();
  ASSERT_TRUE(waitUntil(
      [&] { return recorder.server().connectionsAccepted() > 0 || elsewhere.connectionCount() > 0; }, 10s));
  EXPECT_EQ(recorder.server().connectionsAccepted(), 1);
  EXPECT_EQ(elsewhere.connectionCount(), 0u);
}

TEST_F(OrluPanTiltZoomTest, AnEndedConnectionIsDroppedAndMadeAgain) {
  // No server listens on this port, so the connect fails, the connection ends, and the channel
  // drops it.
  channel->setHostString("127.0.0.1:" + std::to_string(testpeers::TcpTestServer::unusedPort()));
  channel->relativePan(1, 0, 0);
  // The connection object exists right after relativePan, before any connect result.
  ASSERT_TRUE(channel->ptzConnection());
  ASSERT_TRUE(waitUntil([&] { return !channel->ptzConnection(); }, 10s));

  channel->setHostString(recorder.hostPort());
  channel->relativePan(1, 0, 0);
  auto connection = channel->ptzConnection();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(waitUntil([&] { return connection->ready(); }, 10s));
  // Stopping the server ends a ready connection too, and the channel must drop it.
  recorder.server().stop();  // the recorder goes away
  ASSERT_TRUE(waitUntil([&] { return !channel->ptzConnection(); }, 10s));
}

TEST_F(OrluPanTiltZoomTest, HomeIsOneRequest) {
  channel->resetPanTiltZoom(true);
  // Checked right after the call with no wait, so resetPanTiltZoom(true) has finished its GET
  // before returning.
  auto home = recorder.requestsTo("/config/ptz_home.cgi");
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].method, "GET");
  EXPECT_EQ(home[0].query, "act=go");
}

// --- the recording timeline -------------------------------------------------------

TEST_F(OrluPanTiltZoomTest, TimelineRepliesAsRunLengths) {
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  struct Span {
    double begin, end;
  };
  struct Case {
    std::string reply;
    int64_t parts;
    std::vector<Span> spans;  // seconds after `from`
  };
  // The first field is the starting state; the rest are alternating run lengths in parts of the
  // 7200 s window. With 3600 parts each part is 2 s: 1-1800-1800 records 0–3600, and
  // 0-600-1200-1800 skips 1200 s, then records 2400 s. Four parts of 1800 s make two spans from
  // 1-1-1-1-1. With 20 parts of 360 s, y starts recorded. An empty reply, or zero or negative
  // parts, gives nothing.
  const Case cases[] = {
      {"<Parts>1-1800-1800</Parts>", 3600, {{0, 3600}}},
      {"<Parts>0-600-1200-1800</Parts>", 3600, {{1200, 3600}}},
      {"<Parts>1-1-1-1-1</Parts>", 4, {{0, 1800}, {3600, 5400}}},
      {"<Parts>y-10-10</Parts>", 20, {{0, 3600}}},
      {"<Parts>1-100-10", 200, {}},            // 15 characters: too short
      {"<Parts>1-100-100", 200, {{0, 3600}}},  // 16 characters
      {"", 3600, {}},
      {"<Parts>1-1800-1800</Parts>", 0, {}},
      {"<Parts>1-1800-1800</Parts>", -5, {}},
  };
  for (const auto& c : cases) {
    // The last argument is the record type that every span carries.
    auto records = OrluNVRChannel::parseTimeline(c.reply, from, to, c.parts, 1);
    ASSERT_EQ(records.size(), c.spans.size()) << c.reply;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_DOUBLE_EQ(platform::secondsSince1970(records[i]->Begin()) - 1400000000, c.spans[i].begin)
          << c.reply;
      EXPECT_DOUBLE_EQ(platform::secondsSince1970(records[i]->End()) - 1400000000, c.spans[i].end) << c.reply;
      EXPECT_EQ(records[i]->Type(), 1);
    }
  }
}

TEST_F(OrluPanTiltZoomTest, RunLengthsBeyondTheClockAreHeldInsideIt) {
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  // One part spans the whole 7200 s, so 5 parts skip 36000 s and the span begins at 1400036000.
  // The huge run's end is held inside the clock's range, which the test brackets between 8.9e9 and
  // 9.3e9 seconds.
  auto records = OrluNVRChannel::parseTimeline("<Parts>0-5-99999999999999-7</Parts>", from, to, 1, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(platform::secondsSince1970(records[0]->Begin()), 1400036000.0);
  EXPECT_GT(platform::secondsSince1970(records[0]->End()), 8.9e9);
  EXPECT_LT(platform::secondsSince1970(records[0]->End()), 9.3e9);
}

TEST_F(OrluPanTiltZoomTest, ABackgroundCallerGetsItsTimelineWhileTheMainQueueIsBusy) {
  recorder.setTimelineReply("<Parts>1-1800-1800</Parts>");
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  // The main queue (this thread) does not turn while the caller waits: the
  // download must not need it.
  auto records = std::async(std::launch::async, [&] { return channel->timelineFrom(from, to, 3600); });
  ASSERT_EQ(records.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(records.get().size(), 1u);
  EXPECT_EQ(recorder.requestsTo("/cgi-bin/playbackinfo").size(), 1u);
}

TEST_F(OrluPanTiltZoomTest, TimelineIsFetchedForABackgroundCaller) {
  recorder.setTimelineReply("<Parts>1-1800-1800</Parts>");
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  std::atomic<bool> done{false};
  std::vector<std::shared_ptr<core::Record>> records, none;
  // The second call asks for zero parts and must return empty without a request.
  std::thread caller([&] {
    records = channel->timelineFrom(from, to, 3600);
    none = channel->timelineFrom(from, to, 0);
    done = true;
  });
  const bool finished = waitUntil([&] { return done.load(); }, 10s);
  caller.join();
  ASSERT_TRUE(finished);
  ASSERT_EQ(records.size(), 1u);
  // 1800 recorded parts of 2 s each make a 3600 s record.
  EXPECT_EQ(records[0]->Duration(), 3600.0);
  EXPECT_TRUE(none.empty());
  auto requests = recorder.requestsTo("/cgi-bin/playbackinfo");
  ASSERT_EQ(requests.size(), 1u);  // none for zero parts
  // starttime and endtime carry from and to in seconds since 1970, and part carries the count.
  EXPECT_EQ(requests[0].query,
            "channel=channel3&action=getParts&part=3600&starttime=1400000000&endtime=1400007200&type=record&"
            "eventtype=record");
  // 64-bit counts.
  recorder.setTimelineReply("<Parts>0-5000000000-1</Parts>");
  // A part count beyond 32 bits, 5000000001, must reach the query unchanged.
  std::thread big([&] { records = channel->timelineFrom(from, to, 5000000001LL); });
  done = false;
  // A waiter thread joins big, so this thread waits in waitUntil under a 10 s limit rather than in
  // an unbounded join.
  std::thread waiter([&] {
    big.join();
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done.load(); }, 10s));
  waiter.join();
  EXPECT_NE(recorder.requestsTo("/cgi-bin/playbackinfo").back().query.find("part=5000000001&"),
            std::string::npos);
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
