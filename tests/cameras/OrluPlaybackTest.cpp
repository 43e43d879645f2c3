// The Orlu playback source and its connection, end to end against the fake
// recorder on 127.0.0.1: the exchange on the wire, every picture of every group
// with its time however the bytes arrive, the seek-time picture, reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "cameras/orlu/HttpMJPGPlaybackVideoSource.h"
#include "cameras/orlu/NSStreamConnection.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Base64.h"
#include "core/Create.h"
#include "platform/UserDefaults.h"
#include "tests/cameras/CameraTestHelpers.h"
#include "tests/peers/FakeOrluRecorder.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"

using cameras::HttpMJPGPlaybackVideoSource;
using cameras::NSStreamConnection;
using cameras::OrluNVRChannel;
using testpeers::FakeOrluRecorder;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// gtest takes ownership of the environment passed to AddGlobalTestEnvironment. The returned
// pointer is kept so that SetUp can place the defaults file inside the temporary folder.
auto* const dataFolder = static_cast<testsupport::TemporaryDataFolder*>(
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("OrluPlaybackTest")));

// This value is in milliseconds. Tests divide it by 1000.0 to build the seconds-based time point
// for seekTo, then expect Local-Time values and seek commands to give the same millisecond number
// back.
constexpr int64_t kStartMs = 1400000000000;  // 2014-05-13 16:53:20 UTC

// Stands in for a channel: writes down every segment.
class SegmentRecorder : public core::StreamSourceDelegate {
 public:
  // One entry is kept per delivered segment. Both header strings stay empty when no response came
  // with the data or when that header is absent.
  struct Segment {
    size_t size = 0;
    std::string localTime;
    std::string contentType;
  };
  // Challenges are ignored, so nothing here ever answers one.
  void streamSourceDidReceiveAuthenticationChallenge(const std::shared_ptr<core::StreamSource>&,
                                                     const platform::AuthenticationChallenge&) override {}
  // The lock is needed because tests poll segments() from their own thread while deliveries
  // arrive. Only the size and two header values are copied out, so entries stay valid after the
  // source is gone.
  void streamSourceDidReceiveSegment(const std::shared_ptr<core::StreamSource>&,
                                     std::span<const uint8_t> data,
                                     const platform::HttpResponse* response) override {
    std::lock_guard lock(_mutex);
    Segment segment;
    segment.size = data.size();
    if (response) {
      segment.localTime = response->header("Local-Time").value_or("");
      segment.contentType = response->header("Content-Type").value_or("");
    }
    _segments.push_back(segment);
  }
  // Tests read only the number of these entries, through lostSignals().
  void streamSourceDidLostSignal(const std::shared_ptr<core::StreamSource>&,
                                 const core::OptString& text) override {
    std::lock_guard lock(_mutex);
    _lostSignals.push_back(core::orNull(text));
  }
  // Returns a copy taken under the lock, so a polling caller never walks the vector while a
  // delivery is appending to it.
  std::vector<Segment> segments() const {
    std::lock_guard lock(_mutex);
    return _segments;
  }
  size_t lostSignals() const {
    std::lock_guard lock(_mutex);
    return _lostSignals.size();
  }

 private:
  // It is mutable so that the const readers can still lock it.
  mutable std::mutex _mutex;
  std::vector<Segment> _segments;
  std::vector<std::string> _lostSignals;
};

class OrluPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Defaults go to a file inside the temporary folder. The stored session text is removed so
    // that every test starts without one; TheSessionTextIsAUserDefault sets its own value
    // afterwards.
    platform::UserDefaults::setStandardUserDefaultsFileForTesting(dataFolder->folder() + "/defaults.ini");
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(OrluNVRChannel::kSessionDefaultName);
    // Generous socket time-outs: a reader that waited for a time-out before
    // handling bytes it already has would miss the test's deadline.
    for (const char* name : {"socket.connect", "socket.read", "socket.write"})
      timing->setDelay(name, platform::Duration(30.0));
    // This is the time-out used when fetching the seek-time picture.
    timing->setDelay("HttpMJPGPlaybackVideoSource.snapshot", platform::Duration(10.0));
  }
  // Passing an empty path undoes the redirect made in SetUp.
  void TearDown() override { platform::UserDefaults::setStandardUserDefaultsFileForTesting(""); }

  // The delegate is taken from `segments` at call time. A test that replaces `segments` must do so
  // before calling this, or deliveries go to the old recorder.
  std::shared_ptr<HttpMJPGPlaybackVideoSource> source(const std::string& url) {
    auto s = core::create<HttpMJPGPlaybackVideoSource>();
    s->setConnectionString(url);
    s->setDelegate(segments);
    return s;
  }
  // The channel and session text are fixed here because TheExchangeOnTheWire expects exactly this
  // target back in the recorder's log.
  std::string playbackUrl() const {
    return "http://" + recorder.hostPort() +
           "/airvideo/playback?channel=channel3&track=video&audiooff=1&session=172.31.20.233-58-90-26305";
  }

  // Members are built in declaration order and destroyed in reverse. So the timing overrides exist
  // before the recorder is constructed and outlive it.
  testsupport::TestTiming::Installed timing;
  FakeOrluRecorder recorder;
  // This is a plain field so that a test can swap in a fresh recorder before calling source().
  std::shared_ptr<SegmentRecorder> segments = std::make_shared<SegmentRecorder>();
};

TEST_F(OrluPlaybackTest, SeekBodiesCarryMilliseconds) {
  // seekBody writes the time as whole milliseconds. For example, 1400000000.25 s becomes
  // t=1400000000250.
  EXPECT_EQ(NSStreamConnection::seekBody(platform::fromSecondsSince1970(1400000000)),
            "cmd=seek&t=1400000000000");
  EXPECT_EQ(NSStreamConnection::seekBody(platform::fromSecondsSince1970(1400000000.25)),
            "cmd=seek&t=1400000000250");
}

// The reader alone, fed by hand: every step that can be made on the bytes at hand
// is made, and the last part of a group is delivered before the next group is asked.
TEST_F(OrluPlaybackTest, TheReaderStepsThroughWhatItHasAndDeliversTheLastPart) {
  // Collects the Local-Time of every part response, using "?" when the header is missing, and sums
  // the bytes of every data delivery.
  class Parts : public cameras::NSStreamConnectionDelegate {
   public:
    std::vector<std::string> times;
    size_t bytes = 0;
    void connectionDidReceiveData(NSStreamConnection&, std::span<const uint8_t> data) override {
      bytes += data.size();
    }
    void connectionDidReceiveResponse(NSStreamConnection&, const platform::HttpResponse& response) override {
      times.push_back(response.header("Local-Time").value_or("?"));
    }
  };
  // Builds one group reply: an HTTP head, then `count` four-byte parts with Local-Time start+i.
  // Only the final part carries PbHeader-End 1. For example, group(10, 3) gives times 10, 11 and
  // 12, and the part with time 12 ends the group.
  auto group = [](int64_t start, int count) {
    std::string text =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";
    for (int i = 0; i < count; ++i)
      text += "--myboundary\r\nContent-Type: video/h264\r\nContent-Length: 4\r\nLocal-Time: " +
              std::to_string(start + i) + "\r\nPbHeader-End: " + (i + 1 == count ? "1" : "0") +
              "\r\n\r\nDATA\r\n";
    return text;
  };
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
  // The two bare heads answer the opening request and the seek. The two group replies follow them.
  const std::string exchange = ok + ok + group(10, 3) + group(20, 2);
  // The same bytes are fed three ways: all at once, one byte per feed, and in five-byte pieces.
  // Each way must give identical results.
  for (size_t piece : {exchange.size(), size_t(1), size_t(5)}) {
    auto parts = std::make_shared<Parts>();
    auto connection = NSStreamConnection::offline(parts);
    // The min keeps the last feed from reaching past the end when the size is not a multiple of
    // the piece size.
    for (size_t at = 0; at < exchange.size(); at += piece)
      ASSERT_TRUE(connection->feed(std::span(reinterpret_cast<const uint8_t*>(exchange.data()) + at,
                                             std::min(piece, exchange.size() - at))));
    EXPECT_EQ(parts->times, (std::vector<std::string>{"10", "11", "12", "20", "21"})) << piece;
    // Five parts of "DATA" at four bytes each give 20.
    EXPECT_EQ(parts->bytes, 20u);
    EXPECT_EQ(connection->bufferedBytes(), 0u);
    EXPECT_EQ(connection->queuedCommands(), 1u);  // the next group is asked for
    EXPECT_EQ(connection->receivedFrames(), 5);
  }
  // A part beyond the bounds ends the connection as a failure.
  auto parts = std::make_shared<Parts>();
  auto connection = NSStreamConnection::offline(parts);
  // The Content-Length is far above any part bound, so this single feed must report failure.
  const std::string bad =
      ok + ok + "HTTP/1.0 200 OK\r\n\r\n--myboundary\r\nContent-Length: 99999999999\r\n\r\n";
  EXPECT_FALSE(connection->feed(std::span(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())));
}

TEST_F(OrluPlaybackTest, EveryPictureOfEveryGroupArrivesWithItsTime) {
  struct Case {
    const char* name;
    // The value is passed straight to the fake recorder; the case names tell how each size splits
    // its writes.
    size_t writeSize;
  };
  const Case cases[] = {
      {"each group in one write", 0}, {"dribbled byte by byte", 1}, {"in 7-byte pieces", 7}};
  for (const auto& c : cases) {
    // A fresh peer per case makes seek times and connection counts start from zero.
    FakeOrluRecorder peer;
    peer.setPlaybackWriteSize(c.writeSize);
    // Replaced before source() so that this case's deliveries land in a new recorder.
    segments = std::make_shared<SegmentRecorder>();
    auto s = source("http://" + peer.hostPort() + "/airvideo/playback?channel=channel1&track=video");
    // Seeking before connecting makes the first seek command carry kStartMs.
    s->seekTo(platform::fromSecondsSince1970(kStartMs / 1000.0));
    s->connect();
    // Three groups make the stream cross group boundaries twice.
    const size_t wanted = 3 * FakeOrluRecorder::kGroupLength;
    ASSERT_TRUE(waitUntil([&] { return segments->segments().size() >= wanted; }, 20s))
        << c.name << ": " << segments->segments().size();
    s->disconnect();
    auto got = segments->segments();
    for (size_t i = 0; i < wanted; ++i) {
      // Picture i is expected at kStartMs + i * kFrameStepMs, continuing across groups. Its size
      // matches picture i mod kGroupLength, because every group repeats the same pictures.
      EXPECT_EQ(got[i].localTime,
                std::to_string(kStartMs + static_cast<int64_t>(i) * FakeOrluRecorder::kFrameStepMs))
          << c.name << " #" << i;
      EXPECT_EQ(got[i].size, peer.pictures()[i % FakeOrluRecorder::kGroupLength].size())
          << c.name << " #" << i;
      EXPECT_EQ(got[i].contentType, "video/h264");
    }
    // A single seek and a single accepted connection show that no write size caused a reconnect.
    EXPECT_EQ(peer.seekTimes(), std::vector<int64_t>{kStartMs}) << c.name;
    EXPECT_EQ(peer.server().connectionsAccepted(), 1) << c.name;
    EXPECT_EQ(segments->lostSignals(), 0u);
  }
}

TEST_F(OrluPlaybackTest, TheExchangeOnTheWire) {
  auto s = source(playbackUrl());
  s->connect();
  // Waiting for two nextgop commands guarantees the log holds the seek plus at least two group
  // requests.
  ASSERT_TRUE(waitUntil([&] { return recorder.nextGopCount() >= 2; }, 10s));
  s->disconnect();
  auto opening = recorder.requestsTo("/airvideo/playback");
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0].method, "POST");
  EXPECT_EQ(opening[0].target,
            "/airvideo/playback?channel=channel3&track=video&audiooff=1&session=172.31.20.233-58-90-26305");
  EXPECT_EQ(opening[0].version, "HTTP/1.0");
  // With no user name or password set, the Authorization header carries the encoding of the text
  // "(null):(null)".
  EXPECT_EQ(opening[0].headers,
            (testpeers::Fields{{"Host", "127.0.0.1"},
                               {"Authorization", "Basic " + core::Base64::encodeText("(null):(null)")},
                               {"Cache-Control", "no-cache"},
                               {"Connection", "keep-alive"},
                               {"Pragma", "no-cache"},
                               {"User-Agent", "Parvane+/1.0"},
                               {"Content-Type", ""},
                               {"Content-Length", "0"}}));
  // After the opening request, every command goes to /playback: the seek comes first, then one
  // nextgop per group.
  auto commands = recorder.requestsTo("/playback");
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0].body.rfind("cmd=seek&t=", 0), 0u);
  EXPECT_EQ(commands[1].body, "cmd=nextgop");
  EXPECT_EQ(commands[2].body, "cmd=nextgop");
  // Content-Length 11 is the length of the body "cmd=nextgop".
  EXPECT_EQ(commands[1].headers, (testpeers::Fields{{"Host", "127.0.0.1"},
                                                    {"Cache-Control", "no-cache"},
                                                    {"Connection", "keep-alive"},
                                                    {"Content-Length", "11"},
                                                    {"Content-Type", "application/x-www-form-urlencoded"},
                                                    {"Pragma", "no-cache"},
                                                    {"User-Agent", "Parvane+/1.0"}}));
  // Every request sharing connection 1 shows that all commands travel over the one keep-alive
  // connection.
  for (const auto& request : recorder.server().requests()) EXPECT_EQ(request.connection, 1);
}

TEST_F(OrluPlaybackTest, AnEndedConnectionIsReplacedAndGoesOnFromTheLastPicture) {
  recorder.closeAtNextGop(2);  // one group, then the recorder closes
  auto s = source(playbackUrl());
  s->seekTo(platform::fromSecondsSince1970(kStartMs / 1000.0));
  s->connect();
  // The second seek comes from the replacement connection.
  ASSERT_TRUE(waitUntil([&] { return recorder.seekTimes().size() >= 2; }, 10s));
  // This is the time of the first group's last picture: kStartMs + (kGroupLength - 1) *
  // kFrameStepMs. The replacement seeks there, not back to kStartMs.
  const int64_t last = kStartMs + (FakeOrluRecorder::kGroupLength - 1) * FakeOrluRecorder::kFrameStepMs;
  EXPECT_EQ(recorder.seekTimes()[1], last);
  EXPECT_EQ(recorder.server().connectionsAccepted(), 2);
  // Replacing an ended connection must not report a lost signal.
  EXPECT_EQ(segments->lostSignals(), 0u);
  s->disconnect();
}

TEST_F(OrluPlaybackTest, TheFailureLimitStopsReconnectingAndStartsCountingAgain) {
  timing->setCount("HttpMJPGPlaybackVideoSource.maxFailures", 3);
  // Long enough between attempts for the count to be seen rising.
  timing->setDelay("HttpMJPGPlaybackVideoSource.reconnect", 50ms);
  // Nothing listens on this port, so every connect attempt fails and raises the error count.
  auto s = source("http://127.0.0.1:" + std::to_string(testpeers::TcpTestServer::unusedPort()) +
                  "/airvideo/playback");
  s->connect();
  // The count rises, then the limit sets it back to 0 and reconnecting stops.
  bool counted = false;
  // `counted` latches once the count has been seen above 0. The condition can then only hold after
  // the limit resets the count to 0 with no connection left and NeedReconnect still true.
  ASSERT_TRUE(waitUntil(
      [&] {
        counted = counted || s->errorCounter() > 0;
        return counted && !s->connection() && s->errorCounter() == 0 && s->NeedReconnect();
      },
      10s));
  // Waiting past the reconnect delay shows that no further attempt starts once the limit is hit.
  testsupport::spinFor(50ms);
  EXPECT_FALSE(s->connection());
  EXPECT_EQ(s->errorCounter(), 0);
  s->disconnect();
}

TEST_F(OrluPlaybackTest, ASeekFetchesTheSeekTimePictureOnce) {
  recorder.setSnapshot(testsupport::encodeJpeg(64, 48));
  auto s = source(playbackUrl());
  // The [time] placeholder is replaced by the seek time in milliseconds, as the query check
  // further down shows.
  s->setSnapshotConnectionString("http://" + recorder.hostPort() +
                                 "/cgi-bin/snapshot?channel=channel3&timestamp=[time]");
  s->seekTo(platform::fromSecondsSince1970(kStartMs / 1000.0));
  // A seek alone yields one segment, the snapshot, which carries the seek time and the JPEG type.
  ASSERT_TRUE(waitUntil([&] { return !segments->segments().empty(); }, 10s));
  auto got = segments->segments().front();
  EXPECT_EQ(got.localTime, std::to_string(kStartMs));
  EXPECT_EQ(got.contentType, "image/jpeg");
  EXPECT_EQ(recorder.requestsTo("/cgi-bin/snapshot").front().query,
            "channel=channel3&timestamp=1400000000000");
  EXPECT_FALSE(s->connection());  // a seek alone does not connect

  // While one picture is on its way, a further seek fetches none.
  recorder.server().route("/cgi-bin/snapshot", [](const testpeers::RecordedRequest&) {
    auto reply = testpeers::ScriptedReply::text(200, "late", {{"Content-Type", "image/jpeg"}});
    reply.delay = 300ms;
    return reply;
  });
  // Clearing the log makes waitForRequests and requestsTo count only the requests that follow.
  recorder.server().clearRequests();
  s->seekTo(platform::fromSecondsSince1970(1500000000));
  ASSERT_TRUE(recorder.server().waitForRequests(1, 5s));
  s->seekTo(platform::fromSecondsSince1970(1500000001));
  // 500 ms is longer than the 300 ms reply delay, so a second fetch would have been logged by now.
  testsupport::spinFor(500ms);
  EXPECT_EQ(recorder.requestsTo("/cgi-bin/snapshot").size(), 1u);
}

TEST_F(OrluPlaybackTest, SeekingTheChannelSwitchesItToPlayback) {
  // The snapshot is sized like the recorder's pictures so that isFixturePicture can check
  // whichever picture came last.
  recorder.setSnapshot(testsupport::encodeJpeg(FakeOrluRecorder::kWidth, FakeOrluRecorder::kHeight));
  auto channel = core::create<OrluNVRChannel>();
  channel->setChannelID("3");
  channel->setHostString(recorder.hostPort());
  auto viewer = std::make_shared<testsupport::PictureCounter>();
  channel->activate();
  channel->addViewer(viewer);
  channel->focus(this);
  channel->seekTo(platform::fromSecondsSince1970(kStartMs / 1000.0));
  // The mode switches as soon as seekTo returns, before any picture arrives.
  EXPECT_EQ(channel->OperatingMode(), core::Channel::kModePlayback);
  // The threshold is the seek-time snapshot plus two full groups.
  ASSERT_TRUE(waitUntil([&] { return viewer->pictures() >= 1 + 2 * FakeOrluRecorder::kGroupLength; }, 20s))
      << viewer->pictures();
  EXPECT_TRUE(
      cameratests::isFixturePicture(viewer->last(), FakeOrluRecorder::kWidth, FakeOrluRecorder::kHeight));
  ASSERT_TRUE(channel->currentFrameTime());
  // The frame time must have moved past the seek start, not just reached it.
  EXPECT_GT(platform::secondsSince1970(*channel->currentFrameTime()), kStartMs / 1000.0);
  EXPECT_EQ(recorder.seekTimes().front(), kStartMs);
  auto playback = std::dynamic_pointer_cast<HttpMJPGPlaybackVideoSource>(channel->PlaybackVideoStream());
  ASSERT_TRUE(playback);
  // The channel builds this URL from its host and from channel ID 3, which becomes channel3.
  EXPECT_EQ(playback->SnapshotConnectionString(),
            "http://" + recorder.hostPort() + "/cgi-bin/snapshot?channel=channel3&timestamp=[time]");
  channel->deactivate();
  channel->destroy();
}

TEST_F(OrluPlaybackTest, TheSessionTextIsAUserDefault) {
  // The session is stored before the channel exists, and the playback URL picks it up.
  platform::UserDefaults::standardUserDefaults().setObject("10.0.0.9-1-2-3",
                                                           OrluNVRChannel::kSessionDefaultName);
  auto channel = core::create<OrluNVRChannel>();
  channel->setChannelID("3");
  // The host string, port included, is put into the URL as it stands.
  channel->setHostString(std::string("host:81"));
  EXPECT_EQ(
      channel->PlaybackVideoStream()->ConnectionString(),
      "http://host:81/airvideo/playback?channel=channel3&track=video&audiooff=1&session=10.0.0.9-1-2-3");
  channel->destroy();
}

}  // namespace
