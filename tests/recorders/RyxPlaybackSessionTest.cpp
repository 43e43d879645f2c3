// The playback session of a maker recorder's source against the fake recorder:
// each start has an identity that every report of its stream carries, and a
// report of an earlier start (a picture, the end of its recording, its
// connection ending or breaking, its start outcome) never decides a later one.
//
// The replacing start is asked off the main thread, as the viewer asks it, so
// its stream only opens once the main thread gets to it; a report of the old
// stream that the main thread handles first is the case under test. A stand-in
// between the client and the session holds or forwards each report, so the
// order is fixed by the test and not by timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "recorders/ryx/MavFrameHeader.h"
#include "recorders/ryx/RyxPlaybackSession.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventList.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using namespace recorders;
using testpeers::FakeMakerRecorder;
using testpeers::MakerRecord;
using testpeers::MakerStream;
using testpeers::MakerVideoCodec;
using testsupport::drainMainQueue;
using testsupport::waitUntil;

namespace {

constexpr auto kWait = 20000ms;

platform::TimePoint localTime(int hour, int minute) {
  return platform::Clock::from_time_t(
      std::time_t(FakeMakerRecorder::localSeconds(2014, 5, 10, hour, minute)));
}

// What the session tells the device, in order, as texts: "start 3", "fail2 4",
// "end", and "frame 3" for each picture of channel 3.
class DeviceLog : public RyxNVRDeviceDelegate, public testsupport::EventList {
 public:
  void ryxNVRDevice(const std::shared_ptr<RyxNVRDevice>&, std::span<const uint8_t>,
                    std::span<const uint8_t> header, int32_t infoType) override {
    if (infoType != 0) return;
    if (auto parsed = MavVideoFrameHeader::parse(header))
      add("frame " + std::to_string(mavChannelIndex(parsed->channelMask, 16) + 1));
  }
  void ryxNVRDeviceDidReachEndOfRecording(const std::shared_ptr<RyxNVRDevice>&) override { add("end"); }
  void deviceConnecterOnPlaybackStartPlay(const std::shared_ptr<RyxNVRDevice>&, int32_t channel,
                                          platform::TimePoint, platform::TimePoint) override {
    add("start " + std::to_string(channel));
  }
  void deviceConnecterOnPlaybackStartPlayFail(const std::shared_ptr<RyxNVRDevice>&, int32_t channel,
                                              int32_t reason) override {
    add("fail" + std::to_string(reason) + " " + std::to_string(channel));
  }
  void deviceConnecterOnPlaybackPlay(const std::shared_ptr<RyxNVRDevice>&, int32_t) override {}
  void deviceConnecterOnPlaybackPause(const std::shared_ptr<RyxNVRDevice>&, int32_t) override {}
  void deviceConnecterOnPlaybackStop(const std::shared_ptr<RyxNVRDevice>&, int32_t) override {}
  void deviceConnecterOnPlaybackSpeed(const std::shared_ptr<RyxNVRDevice>&, int32_t, int32_t) override {}
  void deviceConnecterOnRecordOff(const std::shared_ptr<RyxNVRDevice>&, int32_t) override {}
  void deviceConnecterOnRecAlways(const std::shared_ptr<RyxNVRDevice>&, int32_t) override {}
  void deviceConnecterOnSignalLost(const std::shared_ptr<RyxNVRDevice>&, const std::string&) override {}

  // The events that are no pictures.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.rfind("frame ", 0) != 0) out.push_back(e);
    return out;
  }
  // The events after the first `marker`.
  std::vector<std::string> after(const std::string& marker) const {
    const auto all = events();
    auto it = std::find(all.begin(), all.end(), marker);
    return it == all.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, all.end());
  }
};

// The source's side of the session: counts what the session asks of it and
// hands the device reports to the log.
class Owner : public RyxPlaybackSessionOwner {
 public:
  void stopLiveForPlayback() override {}
  void returnToLive() override { ++livesReopened; }
  void playbackConnectionLost(const RyxError*) override { ++losses; }
  void reportToDevice(const DeviceCall& call) override { call(log, nullptr); }
  std::weak_ptr<RyxPlaybackSession> weakPlaybackSession() override { return session; }

  DeviceLog log;
  std::weak_ptr<RyxPlaybackSession> session;
  std::atomic<int> livesReopened{0};
  std::atomic<int> losses{0};
};

// Stands between the client and the session: a report goes on to the session
// at once, unless the hook takes it; the hook may then forward it (`go`) at
// once or later. Main thread only.
class Interposer : public RyxPlaybackClientDelegate {
 public:
  enum class Kind { Frame, End, Error, Disconnect, Status };
  using Hook = std::function<bool(Kind kind, RyxPlaybackStartId start, int32_t status,
                                  const std::function<void()>& go)>;

  void playbackClientDidReceiveData(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                    std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                    int32_t infoType) override {
    pass(Kind::Frame, start, 0,
         [&] { session->playbackClientDidReceiveData(client, start, payload, header, infoType); });
  }
  void playbackClientDidReachEnd(RyxPlaybackClient& client, RyxPlaybackStartId start) override {
    pass(Kind::End, start, 0, [this, &client, start] { session->playbackClientDidReachEnd(client, start); });
  }
  void playbackClientDidReceiveError(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                     const RyxError& error) override {
    pass(Kind::Error, start, 0,
         [this, &client, start, error] { session->playbackClientDidReceiveError(client, start, error); });
  }
  void playbackClientDidDisconnect(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                   const RyxError& error) override {
    pass(Kind::Disconnect, start, 0,
         [this, &client, start, error] { session->playbackClientDidDisconnect(client, start, error); });
  }
  void playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                            int32_t channel, platform::TimePoint startTime,
                                            platform::TimePoint endTime, int32_t status) override {
    pass(Kind::Status, start, status, [=, this, &client] {
      session->playbackClientMediaPlayRequestStatus(client, start, channel, startTime, endTime, status);
    });
  }

  std::shared_ptr<RyxPlaybackSession> session;
  Hook hook;  // taken (and cleared) by the first report it accepts

 private:
  void pass(Kind kind, RyxPlaybackStartId start, int32_t status, const std::function<void()>& go) {
    if (hook && hook(kind, start, status, go)) {
      hook = nullptr;
      return;
    }
    go();
  }
};

class RyxPlaybackSessionTest : public ::testing::Test {
 protected:
  RyxPlaybackSessionTest() {
    timing->setDelay("recorder.request", 10s);
    timing->setDelay("socket.connect", 10s);
    timing->setDelay("socket.write", 10s);
    timing->setDelay("recorder.streamSilence", 5s);
    fake.addRecord(3, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
    fake.addRecord(4, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
    fake.setFrameInterval(20ms);
    session = std::make_shared<RyxPlaybackSession>(owner);
    owner.session = session;
    interposer->session = session;
    session->connect([&] {
      client = std::make_shared<RyxPlaybackClient>(
          RyxFamily::Bexo, fake.host(), fake.port(), std::string(FakeMakerRecorder::kDefaultUser),
          std::string(FakeMakerRecorder::kDefaultPassword), interposer, 10.0, false);
      return client;
    });
  }
  ~RyxPlaybackSessionTest() override {
    interposer->hook = nullptr;
    if (auto dropped = session->dropClient()) dropped->destroy();
    drainMainQueue();
    fake.stop();
    drainMainQueue();
  }

  // A start asked as the viewer asks it: off the main thread, so the stream
  // opens once the main thread runs what the client posted to it.
  void startOffMain(int32_t channel, int startMinute) {
    std::thread([&] { session->start(channel, localTime(10, startMinute), localTime(11, 0)); }).join();
  }
  // The channel of the latest playback stream request (its "avdevid" entry set to "1").
  int latestStreamChannel() const {
    int channel = 0;
    for (const auto& request : fake.streamRequests()) {
      if (request.kind != MakerStream::Playback) continue;
      const std::string& list = request.query.at("avdevid");
      channel = int(list.find('1') / 2) + 1;
    }
    return channel;
  }

  testsupport::TestTiming::Installed timing;
  FakeMakerRecorder fake{testpeers::MakerFamily::Bexo};
  Owner owner;
  std::shared_ptr<Interposer> interposer = std::make_shared<Interposer>();
  std::shared_ptr<RyxPlaybackSession> session;
  std::shared_ptr<RyxPlaybackClient> client;
};

// Order one: a playback of channel 3 runs; a start of channel 4 replaces it;
// before the new stream opens, the old one delivers a picture, the end of its
// recording, or its connection ends or breaks. None of it answers the new start:
// no start, failure or end report, no return to live, no loss; the old picture is
// not shown; the new start is reported once, by its own stream.
TEST_F(RyxPlaybackSessionTest, AReportOfTheReplacedStreamNeverAnswersTheNewStart) {
  struct Case {
    const char* what;
    Interposer::Kind kind;
    std::function<void(FakeMakerRecorder&)> cause;
  };
  const auto endFrame = [](FakeMakerRecorder& f) {
    f.push(MakerStream::Playback, FakeMakerRecorder::videoFrame(
                                      3, MakerVideoCodec::H264, {},
                                      uint32_t(FakeMakerRecorder::localSeconds(2014, 5, 10, 10, 30)), 1, 0));
  };
  const Case cases[] = {
      {"a picture", Interposer::Kind::Frame, [](FakeMakerRecorder&) {}},
      {"the end of the recording", Interposer::Kind::End, endFrame},
      {"the recorder closes the connection", Interposer::Kind::Disconnect,
       [](FakeMakerRecorder& f) { f.closeStreams(MakerStream::Playback); }},
      {"a frame that breaks the format", Interposer::Kind::Error,
       [](FakeMakerRecorder& f) { f.push(MakerStream::Playback, std::vector<uint8_t>(200, 0xEE)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session->start(3, localTime(10, 5), localTime(11, 0));
    ASSERT_TRUE(
        waitUntil([&] { return owner.log.count("start 3") == 1 && owner.log.count("frame 3") > 2; }, kWait));
    ASSERT_EQ(latestStreamChannel(), 3);

    bool fired = false;
    std::vector<std::string> reportsInTheGap;
    RyxPlayMode modeInTheGap = RyxPlayMode::Live;
    interposer->hook = [&](Interposer::Kind kind, RyxPlaybackStartId, int32_t,
                           const std::function<void()>& go) {
      if (kind != c.kind) return false;
      fired = true;
      startOffMain(4, 10);
      owner.log.add("asked 4");
      go();
      reportsInTheGap = owner.log.reports();
      modeInTheGap = session->mode();
      return true;
    };
    c.cause(fake);
    ASSERT_TRUE(waitUntil([&] { return fired; }, kWait));
    EXPECT_EQ(reportsInTheGap, (std::vector<std::string>{"start 3", "asked 4"}));
    EXPECT_EQ(modeInTheGap, RyxPlayMode::Playback);

    // The new stream opens and answers the new start.
    ASSERT_TRUE(
        waitUntil([&] { return owner.log.count("start 4") == 1 && owner.log.count("frame 4") > 2; }, kWait));
    EXPECT_EQ(latestStreamChannel(), 4);
    EXPECT_TRUE(waitUntil([&] { return fake.openStreams(MakerStream::Playback) == 1; }, kWait));
    drainMainQueue();
    EXPECT_EQ(owner.log.reports(), (std::vector<std::string>{"start 3", "asked 4", "start 4"}));
    for (const auto& e : owner.log.after("asked 4")) EXPECT_NE(e, "frame 3");
    EXPECT_EQ(session->mode(), RyxPlayMode::Playback);
    EXPECT_EQ(owner.livesReopened, 0);
    EXPECT_EQ(owner.losses, 0);

    session->stop();
    ASSERT_TRUE(waitUntil([&] { return fake.openStreams(MakerStream::Playback) == 0; }, kWait));
    drainMainQueue();
    owner.livesReopened = 0;
    owner.log.clear();
  }
}

// Order two: a start the recorder refuses (no recording at 12:00) is replaced by
// a good one; the refusal reaches the session only after the good start was
// asked, either before its stream opens or once it plays. The refusal never
// decides the good start: no failure report, no return to live, and the good
// stream plays on.
TEST_F(RyxPlaybackSessionTest, ALateRefusalOfAnEarlierStartNeverDecidesTheLaterOne) {
  struct Case {
    const char* what;
    bool heldUntilTheNewStartPlays;
  };
  const Case cases[] = {
      {"the refusal comes before the new stream opens", false},
      {"the refusal comes once the new start plays", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::function<void()> heldRefusal;
    bool fired = false;
    interposer->hook = [&](Interposer::Kind kind, RyxPlaybackStartId, int32_t status,
                           const std::function<void()>& go) {
      if (kind != Interposer::Kind::Status) return false;
      EXPECT_EQ(status, RyxPlaybackClient::kStatusNoRecording);
      fired = true;
      startOffMain(4, 10);
      owner.log.add("asked 4");
      if (c.heldUntilTheNewStartPlays)
        heldRefusal = go;
      else
        go();
      return true;
    };
    session->start(3, localTime(12, 0), localTime(12, 5));
    ASSERT_TRUE(waitUntil([&] { return fired; }, kWait));

    ASSERT_TRUE(
        waitUntil([&] { return owner.log.count("start 4") == 1 && owner.log.count("frame 4") > 2; }, kWait));
    if (heldRefusal) heldRefusal();
    drainMainQueue();
    EXPECT_EQ(owner.log.reports(), (std::vector<std::string>{"asked 4", "start 4"}));
    EXPECT_EQ(session->mode(), RyxPlayMode::Playback);
    EXPECT_EQ(owner.livesReopened, 0);
    // The good stream plays on.
    const size_t before = owner.log.count("frame 4");
    EXPECT_TRUE(waitUntil([&] { return owner.log.count("frame 4") > before + 2; }, kWait));
    EXPECT_EQ(fake.openStreams(MakerStream::Playback), 1);
    EXPECT_EQ(latestStreamChannel(), 4);

    session->stop();
    ASSERT_TRUE(waitUntil([&] { return fake.openStreams(MakerStream::Playback) == 0; }, kWait));
    drainMainQueue();
    owner.livesReopened = 0;
    owner.log.clear();
  }
}

}  // namespace
