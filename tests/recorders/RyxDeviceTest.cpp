// The maker recorders' device, channels and shared stream source end to end
// against the fake recorder on 127.0.0.1: the factory, live video of every
// channel over one connection, losses and reconnects, playback with its
// reports, pan-tilt-zoom, recordings, the recording mode and sound. Waits and
// time-outs of the protocol are shortened by TestTiming.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/MavFrameHeader.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/ZorvelRecorders.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/Decoding.h"
#include "tests/support/EventList.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using namespace recorders;
using testpeers::FakeMakerRecorder;
using testpeers::MakerAudioCodec;
using testpeers::MakerRecord;
using testpeers::MakerStream;
using testpeers::MakerStreamFault;
using testpeers::MakerVideoCodec;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

constexpr auto kWait = 20000ms;

class ListMonitor : public core::DeviceDelegate {
 public:
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>&) override { ++lists; }
  std::atomic<int> lists{0};
};

// Keeps the device's reports to the viewer in order, as texts.
class ReportLog : public core::DeviceDelegate, public testsupport::EventList {
 public:
  void deviceOnRecordOff(const std::shared_ptr<core::Device>&, int32_t c) override { note("recordOff", c); }
  void deviceOnRecAlways(const std::shared_ptr<core::Device>&, int32_t c) override { note("recAlways", c); }
  void deviceOnTimecode(const std::shared_ptr<core::Device>&, int32_t c, uint64_t t) override {
    std::lock_guard lock(_mutex);
    timecodes.push_back({c, t});
  }
  void deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>&, int32_t c, platform::TimePoint s,
                                 platform::TimePoint e) override {
    {
      std::lock_guard lock(_mutex);
      startTimes = {s, e};
    }
    note("start", c);
  }
  void deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>&, int32_t c, int reason) override {
    note("fail" + std::to_string(reason), c);
  }
  void deviceOnPlaybackPlay(const std::shared_ptr<core::Device>&, int32_t c) override { note("play", c); }
  void deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>&, int32_t c, int speed) override {
    note("speed" + std::to_string(speed), c);
  }
  void deviceOnPlaybackPause(const std::shared_ptr<core::Device>&, int32_t c) override { note("pause", c); }
  void deviceOnPlaybackStop(const std::shared_ptr<core::Device>&, int32_t c) override { note("stop", c); }

  std::vector<std::pair<int32_t, uint64_t>> timecodeList() const {
    std::lock_guard lock(_mutex);
    return timecodes;
  }
  void clearTimecodes() {
    std::lock_guard lock(_mutex);
    timecodes.clear();
  }
  void clear() {
    EventList::clear();
    clearTimecodes();
  }
  std::pair<platform::TimePoint, platform::TimePoint> startTimes;

 private:
  void note(const std::string& what, int32_t channel) { add(what + " " + std::to_string(channel)); }
  mutable std::mutex _mutex;  // the time codes and start times
  std::vector<std::pair<int32_t, uint64_t>> timecodes;
};

platform::TimePoint localTime(int year, int month, int day, int hour, int minute) {
  return platform::Clock::from_time_t(
      std::time_t(FakeMakerRecorder::localSeconds(year, month, day, hour, minute)));
}

struct FamilyCase {
  testpeers::MakerFamily maker;
  const char* type;
  int channels;
};

const FamilyCase kFamilies[] = {
    {testpeers::MakerFamily::Axo, "RYX-Axo", 9},
    {testpeers::MakerFamily::Bexo, "RYX-Bexo", 16},
    {testpeers::MakerFamily::Cirro, "RYX-Cirro", 16},
};

class RyxDeviceTest : public ::testing::Test {
 protected:
  RyxDeviceTest() {
    timing->setDelay("recorder.request", 10s);
    timing->setDelay("socket.connect", 10s);
    timing->setDelay("socket.write", 10s);
    timing->setDelay("recorder.streamSilence", 5s);
    timing->setDelay("recorder.reconnect", 50ms);
    timing->setDelay("recorder.recordingModeCheck", 100s);
    recorders::registerDrivers();
  }

  void TearDown() override {
    if (device) device->destroy();
    device.reset();
    drainMainQueue();
    spinFor(50ms);
    if (fake) fake->stop();
    drainMainQueue();
    fake.reset();
  }

  void makeDevice(const FamilyCase& family = kFamilies[1]) {
    fake = std::make_unique<FakeMakerRecorder>(family.maker);
    configure(*fake);
    core::DeviceConfig config{{"type", family.type},
                              {"name", "Recorder"},
                              {"host", fake->hostPort()},
                              {"user", FakeMakerRecorder::kDefaultUser},
                              {"pass", FakeMakerRecorder::kDefaultPassword}};
    device =
        std::dynamic_pointer_cast<RyxNVRDevice>(core::StreamHandler::sharedHandler().createDevice(config));
    ASSERT_TRUE(device) << "the factory made no recorder device for " << family.type;
    device->addStatusMonitor(monitor);
    device->setDetegateToDetailView(reports);
    ASSERT_TRUE(waitUntil([&] { return monitor->lists > 0; }, kWait));
  }
  // Set-up of the fake before the device is made.
  virtual void configure(FakeMakerRecorder&) {}

  std::shared_ptr<RyxNVRChannel> channel(int number) { return device->channelList().at(size_t(number - 1)); }
  std::shared_ptr<RyxLiveVideoHttpStreamSource> source() { return device->sourceSecondary(); }

  void watch(int first, int last) {
    for (int n = first; n <= last; ++n) {
      viewers[n] = std::make_shared<testsupport::PictureCounter>();
      channel(n)->addViewer(viewers[n]);
    }
  }
  // The pictures channel n's viewer was shown since the last `resetPictures`.
  int picturesOf(int n) { return viewers.at(n)->pictures() - picturesBefore[n]; }
  bool showsOwnPicture(int n) {
    if (!viewers.count(n) || picturesOf(n) <= 0) return false;
    const auto last = viewers[n]->last();
    return last->width() == FakeMakerRecorder::pictureWidthOf(n) &&
           last->height() == FakeMakerRecorder::kPictureHeight;
  }
  bool everyWatchedChannelShowsItsPicture() {
    for (const auto& [n, viewer] : viewers)
      if (!showsOwnPicture(n)) return false;
    return true;
  }
  void resetPictures() {
    for (auto& [n, viewer] : viewers) picturesBefore[n] = viewer->pictures();
  }

  testsupport::TestTiming::Installed timing;
  std::unique_ptr<FakeMakerRecorder> fake;
  std::shared_ptr<RyxNVRDevice> device;
  std::shared_ptr<ListMonitor> monitor = std::make_shared<ListMonitor>();
  std::shared_ptr<ReportLog> reports = std::make_shared<ReportLog>();
  std::map<int, std::shared_ptr<testsupport::PictureCounter>> viewers;
  std::map<int, int> picturesBefore;
};

// ---- set-up -------------------------------------------------------------------

TEST_F(RyxDeviceTest, FactoryMakesEachFamilyAndSyncBuildsItsChannels) {
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.type);
    makeDevice(family);
    EXPECT_EQ(device->Type(), family.type);
    const auto channels = device->channelList();
    ASSERT_EQ(channels.size(), size_t(family.channels));
    for (int n = 1; n <= family.channels; ++n) {
      auto c = channels[size_t(n - 1)];
      EXPECT_EQ(c->ChannelID(), std::to_string(n));
      EXPECT_EQ(c->Name(), "CH" + std::to_string(n));
      EXPECT_EQ(c->inputNumber(), n - 1);
      EXPECT_EQ(c->VideoStream(), device->sourcePrimary());
      EXPECT_EQ(c->SecondaryVideoStream(), device->sourceSecondary());
      EXPECT_EQ(c->PlaybackVideoStream(), device->sourcePlayback());
      EXPECT_TRUE(c->IsActivated());
      EXPECT_TRUE(c->CapableOf(core::kCapScaleBasePlaybackSupport));
      EXPECT_FALSE(c->CapableOf(core::kCapOpticalPanTiltSupport));
      EXPECT_TRUE(c->needDecode());
      EXPECT_FALSE(c->needPlayAudio());
    }
    // The secondary source names every channel of the family in its stream URL.
    std::string ones;
    for (int i = 0; i < family.channels; ++i) ones += i ? ",1" : "1";
    EXPECT_EQ(source()->ConnectionString(), "http://" + fake->hostPort() + "/live/mav/nvrprofilestream?id=" +
                                                std::to_string(family.channels) + "&avdevid=" + ones +
                                                "&profile=1");
    // The pan-tilt-zoom query of every channel carried the real credentials.
    const std::string auth = RyxCommand::basicAuthorization(std::string(FakeMakerRecorder::kDefaultUser),
                                                            std::string(FakeMakerRecorder::kDefaultPassword));
    size_t queries = 0;
    for (const auto& request : fake->requests()) {
      if (request.path != "config/ptzinfo") continue;
      ++queries;
      EXPECT_EQ(request.authorization, auth);
    }
    EXPECT_EQ(queries, size_t(family.channels));
    // setName reaches every channel.
    device->setName(std::string("Shop"));
    EXPECT_EQ(channel(family.channels)->Name(), "Shop");
    TearDown();
    monitor->lists = 0;
    viewers.clear();
    picturesBefore.clear();
  }
}

// ---- live ---------------------------------------------------------------------

TEST_F(RyxDeviceTest, EveryChannelShowsItsOwnPicturesOverOneConnection) {
  makeDevice();
  watch(1, 16);
  channel(1)->focus(this);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  EXPECT_EQ(fake->streamRequests().size(), 1u);
  EXPECT_EQ(fake->openStreams(MakerStream::Live), 1);
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(channel(n)->lastVideoMediaType(), 3) << n;
  EXPECT_EQ(device->errorMessage(), std::nullopt);

  // A channel without viewers keeps decoding what is routed to it.
  channel(5)->removeViewer(viewers[5].get());
  EXPECT_EQ(fake->openStreams(MakerStream::Live), 1);

  // Deactivating every channel stops the shared connection.
  for (const auto& c : device->channelList()) c->deactivate();
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 0; }, kWait));
  EXPECT_FALSE(source()->httpClient());
  EXPECT_FALSE(source()->activated());
}

TEST_F(RyxDeviceTest, ChannelsRebuiltOnTheGlobalQueueWhileFramesArrive) {
  makeDevice();
  watch(1, 16);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  const auto old = device->channelList();
  // A second sync rebuilds the list while the shared stream keeps routing frames.
  device->sync();
  ASSERT_TRUE(waitUntil([&] { return monitor->lists == 2; }, kWait));
  const auto rebuilt = device->channelList();
  ASSERT_EQ(rebuilt.size(), 16u);
  for (int n = 1; n <= 16; ++n) EXPECT_NE(rebuilt[size_t(n - 1)], old[size_t(n - 1)]);
  // The new channels decode their own pictures without viewers.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int n = 1; n <= 16; ++n) {
          auto picture = channel(n)->currentFrame();
          if (!picture || picture->width() != FakeMakerRecorder::pictureWidthOf(n)) return false;
        }
        return true;
      },
      kWait));
  EXPECT_EQ(fake->streamRequests().size(), 1u);
  for (const auto& c : old) c->destroy();
}

TEST_F(RyxDeviceTest, DecoderFollowsTheCodecOfEachChannel) {
  makeDevice();
  fake->setVideoCodec(2, MakerVideoCodec::Mpeg4);
  fake->setVideoCodec(3, MakerVideoCodec::Jpeg);
  watch(1, 3);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  EXPECT_EQ(channel(1)->lastVideoMediaType(), 3);
  EXPECT_EQ(channel(2)->lastVideoMediaType(), 2);
  EXPECT_EQ(channel(3)->lastVideoMediaType(), 1);

  // Decoding off: the current picture goes and no viewer hears of it.
  channel(1)->setNeedDecode(false);
  // Frames decode in order: once one has cleared the picture, the frames
  // decoded before the switch have all been shown.
  ASSERT_TRUE(waitUntil([&] { return !channel(1)->currentFrame(); }, kWait));
  const int before = picturesOf(1);
  spinFor(100ms);
  EXPECT_EQ(picturesOf(1), before);
  EXPECT_FALSE(channel(1)->currentFrame());
}

TEST_F(RyxDeviceTest, DroppedConnectionReportsTimeoutAndReconnects) {
  makeDevice();
  watch(1, 16);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  // The reconnect waits long enough to see the text before pictures clear it.
  timing->setDelay("recorder.reconnect", 400ms);
  fake->closeStreams(MakerStream::Live);
  // Every channel shares the connection: each shows the text, and so does the device.
  ASSERT_TRUE(waitUntil([&] { return device->errorMessage() == std::string("Connection Timeout."); }, kWait));
  for (int n = 1; n <= 16; ++n)
    EXPECT_EQ(channel(n)->ErrorMessage(), std::string("Connection Timeout.")) << n;
  EXPECT_EQ(source()->errorCounter(), 1);
  resetPictures();
  ASSERT_TRUE(waitUntil(
      [&] { return fake->streamRequests().size() == 2 && everyWatchedChannelShowsItsPicture(); }, kWait));
  // Pictures are back: the text has gone.
  ASSERT_TRUE(waitUntil([&] { return !channel(16)->ErrorMessage(); }, kWait));
}

TEST_F(RyxDeviceTest, NoReconnectFromTheLastAllowedLossOnOrWhenDisarmed) {
  timing->setCount("recorder.maxFailures", 2);
  makeDevice();
  watch(1, 2);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  fake->closeStreams(MakerStream::Live);  // loss 1: reconnects
  ASSERT_TRUE(waitUntil([&] { return fake->streamRequests().size() == 2; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 1; }, kWait));
  fake->closeStreams(MakerStream::Live);  // loss 2: the limit
  ASSERT_TRUE(waitUntil([&] { return source()->errorCounter() == 2; }, kWait));
  spinFor(300ms);
  EXPECT_EQ(fake->streamRequests().size(), 2u);
  EXPECT_FALSE(source()->httpClient());
  // A channel's next connect still makes the missing client.
  source()->connect();
  ASSERT_TRUE(waitUntil([&] { return fake->streamRequests().size() == 3; }, kWait));
}

TEST_F(RyxDeviceTest, AConnectPostedBeforeADeactivationOnTheMainThreadStaysUndone) {
  makeDevice();
  watch(1, 2);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  const size_t requests = fake->streamRequests().size();
  // A view asks from its own thread: the connection is posted to the main
  // queue. The window goes to the background on the main thread first.
  std::thread([&] { source()->connect(); }).join();
  for (const auto& c : device->channelList()) c->deactivate();
  drainMainQueue();
  EXPECT_FALSE(source()->activated());
  EXPECT_FALSE(source()->httpClient());
  spinFor(100ms);
  EXPECT_EQ(fake->streamRequests().size(), requests);

  // A playback started on the deactivated source arms nothing either: a loss
  // after it is not retried.
  source()->startPlayback(1, localTime(2014, 5, 10, 10, 0), localTime(2014, 5, 10, 11, 0));
  EXPECT_FALSE(source()->activated());
}

TEST_F(RyxDeviceTest, ConnectArmsTheReconnectAgainAfterDeactivation) {
  makeDevice();
  watch(1, 2);
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  // Background: every channel deactivated; foreground: activated again.
  for (const auto& c : device->channelList()) c->deactivate();
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 0; }, kWait));
  for (const auto& c : device->channelList()) c->activate();
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 1; }, kWait));
  EXPECT_TRUE(source()->activated());
  fake->closeStreams(MakerStream::Live);
  ASSERT_TRUE(waitUntil([&] { return fake->streamRequests().size() == 3; }, kWait));
  resetPictures();
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
}

TEST_F(RyxDeviceTest, ClientErrorsBecomeEveryChannelsTextAndAreRetried) {
  makeDevice();
  fake->setStreamStatus(401, "Unauthorized");
  watch(1, 16);
  ASSERT_TRUE(waitUntil([&] { return device->errorMessage() == std::string("401 Unauthorized"); }, kWait));
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(channel(n)->ErrorMessage(), std::string("401 Unauthorized")) << n;
  // Retried after the usual delay; once the recorder takes it, pictures and no text.
  ASSERT_TRUE(waitUntil([&] { return fake->streamRequests().size() >= 2; }, kWait));
  fake->setStreamStatus(200, "OK");
  ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
  ASSERT_TRUE(waitUntil([&] { return !device->errorMessage(); }, kWait));

  // A stream that breaks the frame format: "Unknown Error!", then a new connection.
  const size_t requests = fake->streamRequests().size();
  fake->setFault(MakerStream::Live, {MakerStreamFault::Kind::BadStartCode, 3});
  fake->closeStreams(MakerStream::Live);
  ASSERT_TRUE(waitUntil([&] { return channel(1)->ErrorMessage() == std::string("Unknown Error!"); }, kWait));
  fake->setFault(MakerStream::Live, {});
  ASSERT_TRUE(waitUntil([&] { return fake->streamRequests().size() >= requests + 2; }, kWait));
}

// ---- routing --------------------------------------------------------------------

TEST_F(RyxDeviceTest, FramesAreRoutedByTheirChannelMask) {
  struct Case {
    uint16_t mask;
    int bexoChannel, axoChannel;  // 1-based channel that decodes the frame
  };
  const Case cases[] = {{0x0001, 1, 1},  {0x0400, 11, 1}, {0x0100, 9, 9},
                        {0x8000, 16, 1}, {0x0003, 1, 1},  {0, 1, 1}};
  for (const auto& family : {kFamilies[0], kFamilies[1]}) {
    SCOPED_TRACE(family.type);
    makeDevice(family);
    auto jpeg = fake->pictures(1, MakerVideoCodec::Jpeg).front();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mask);
      reports->clear();
      auto frame = FakeMakerRecorder::videoFrame(1, MakerVideoCodec::Jpeg, jpeg, 1000u + c.mask);
      // Rewrite the mask of channel 1 to the case's.
      frame[112] = uint8_t(c.mask & 0xFF);
      frame[113] = uint8_t(c.mask >> 8);
      const int expected = family.channels == 9 ? c.axoChannel : c.bexoChannel;
      for (const auto& ch : device->channelList()) ch->setNeedDecode(false);
      channel(expected)->setNeedDecode(true);
      device->ryxNVRDevice(device, std::span(frame).subspan(128), std::span(frame).first(128), 0);
      ASSERT_TRUE(testsupport::waitForDecoding(*channel(expected)));
      ASSERT_TRUE(channel(expected)->currentFrame());
      EXPECT_EQ(channel(expected)->currentFrame()->width(), FakeMakerRecorder::pictureWidthOf(1));
      ASSERT_EQ(reports->timecodeList().size(), 1u);
      EXPECT_EQ(reports->timecodeList()[0].first, expected);
      channel(expected)->setNeedDecode(false);
      device->ryxNVRDevice(device, std::span(frame).subspan(128), std::span(frame).first(128), 0);
      ASSERT_TRUE(testsupport::waitForDecoding(*channel(expected)));
      EXPECT_FALSE(channel(expected)->currentFrame());
      // The same time again sends no second time code.
      EXPECT_EQ(reports->timecodeList().size(), 1u);
    }
    TearDown();
    monitor->lists = 0;
  }
}

TEST_F(RyxDeviceTest, FramesThatEndAStreamOrCarryNoPicture) {
  makeDevice();
  auto jpeg = fake->pictures(2, MakerVideoCodec::Jpeg).front();
  auto send = [&](std::vector<uint8_t> frame) {
    device->ryxNVRDevice(device, std::span(frame).subspan(128), std::span(frame).first(128), 0);
    ASSERT_TRUE(testsupport::waitForDecoding(*channel(2)));
  };
  // Flag 3 of 0 before any playback: nothing reported, nothing decoded.
  send(FakeMakerRecorder::videoFrame(2, MakerVideoCodec::Jpeg, jpeg, 50, 1, 0));
  EXPECT_FALSE(channel(2)->currentFrame());
  EXPECT_TRUE(reports->events().empty());
  // Flags 1 and 2 of 0 without a time: ignored.
  send(FakeMakerRecorder::videoFrame(2, MakerVideoCodec::Jpeg, jpeg, 0, 0, 1));
  EXPECT_FALSE(channel(2)->currentFrame());
  // A codec outside 101..106: dropped.
  auto odd = FakeMakerRecorder::videoFrame(2, MakerVideoCodec::Jpeg, jpeg, 60);
  odd[108] = 107;
  send(odd);
  EXPECT_FALSE(channel(2)->currentFrame());
  EXPECT_TRUE(reports->timecodeList().empty());
  // A frame without payload is no end: nothing reported, nothing decoded.
  send(FakeMakerRecorder::videoFrame(2, MakerVideoCodec::Jpeg, {}, 55));
  device->ryxNVRDevice(device, {}, {}, 0);
  EXPECT_FALSE(channel(2)->currentFrame());
  EXPECT_TRUE(reports->events().empty());
  // The playback client's end signal: a stop report with 0 even before any playback.
  device->ryxNVRDeviceDidReachEndOfRecording(device);
  EXPECT_EQ(reports->events(), std::vector<std::string>{"stop 0"});
  // After a start report, a timed frame without picture flags carries no picture
  // and ends nothing by itself: only the playback stream's own end of the
  // recording does, through the source's way back to live.
  reports->clear();
  device->deviceConnecterOnPlaybackStartPlay(device, 2, platform::now(), platform::now());
  send(FakeMakerRecorder::videoFrame(2, MakerVideoCodec::Jpeg, jpeg, 70, 0, 1));
  send(FakeMakerRecorder::videoFrame(2, MakerVideoCodec::Jpeg, jpeg, 71, 1, 0));
  EXPECT_EQ(reports->events(), (std::vector<std::string>{"start 2"}));
  EXPECT_FALSE(channel(2)->currentFrame());
  // Without a viewer delegate the start report is dropped but still counts.
  device->setDetegateToDetailView(nullptr);
  device->stopPlaybackAndBackToLive();
  EXPECT_EQ(device->myLastPlayMode(), 0);
  device->deviceConnecterOnPlaybackStartPlay(device, 2, platform::now(), platform::now());
  EXPECT_EQ(device->myLastPlayMode(), 1);
}

// ---- playback -------------------------------------------------------------------

TEST_F(RyxDeviceTest, PlaybackFromATimeWithSpeedsPauseStepsAndReports) {
  makeDevice();
  fake->addRecord(3, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
  fake->setFrameInterval(20ms);
  watch(3, 3);
  ASSERT_TRUE(waitUntil([&] { return showsOwnPicture(3); }, kWait));

  const auto start = localTime(2014, 5, 10, 10, 5);
  const auto end = localTime(2014, 5, 10, 11, 0);
  source()->startPlayback(3, start, end);
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 3") == 1; }, kWait));
  EXPECT_EQ(reports->startTimes.first, start);
  EXPECT_EQ(reports->startTimes.second, end);
  EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Playback);
  EXPECT_EQ(device->myLastPlayMode(), 1);
  // The live stream has stopped; recorded pictures of channel 3 arrive with their times.
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 0; }, kWait));
  drainMainQueue();
  resetPictures();
  reports->clearTimecodes();
  ASSERT_TRUE(waitUntil([&] { return picturesOf(3) > 2 && reports->timecodeList().size() > 2; }, kWait));
  EXPECT_EQ(viewers[3]->last()->width(), FakeMakerRecorder::pictureWidthOf(3));
  for (const auto& [c, t] : reports->timecodeList()) {
    EXPECT_EQ(c, 3);
    EXPECT_GE(int64_t(t), FakeMakerRecorder::localSeconds(2014, 5, 10, 10, 5));
  }

  source()->speed(8000, 3);
  ASSERT_TRUE(waitUntil([&] { return reports->count("speed8000 3") == 1; }, kWait));
  EXPECT_EQ(fake->playbackSpeedWord(), 108);
  source()->speed(3000, 3);  // not a speed of the table: reported as 0, nothing sent
  ASSERT_TRUE(waitUntil([&] { return reports->count("speed0 3") == 1; }, kWait));
  EXPECT_EQ(fake->playbackSpeedWord(), 108);
  source()->pausePlayback(3);
  EXPECT_TRUE(fake->playbackPaused());
  source()->resumePlayback(3);
  EXPECT_FALSE(fake->playbackPaused());
  source()->stepNext(3);
  ASSERT_TRUE(waitUntil([&] { return fake->requestCount("play/timeslider") == 1; }, kWait));
  source()->stepPrev(3);
  ASSERT_TRUE(waitUntil([&] { return fake->requestCount("play/timeslider") == 2; }, kWait));
  // Each step pauses first; its report comes back on the main queue.
  ASSERT_TRUE(waitUntil([&] { return reports->count("pause 3") == 3; }, kWait));
  // A failing pause sends no report.
  fake->setOperationStatus("oppause", std::string("0"));
  source()->pausePlayback(3);

  std::vector<std::string> order;
  for (const auto& e : reports->events()) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"start 3", "speed8000 3", "speed0 3", "pause 3", "play 3",
                                             "pause 3", "pause 3"}));
  EXPECT_EQ(RyxLiveVideoHttpStreamSource::getSupportedSpeeds(),
            (std::vector<std::string>{"1X", "2X", "4X", "8X", "16X", "32X"}));
  // Each entry read back as the speed it names; anything else is normal speed.
  const std::vector<int32_t> speeds{1000, 2000, 4000, 8000, 16000, 32000};
  for (size_t i = 0; i < speeds.size(); ++i) {
    const std::string entry = RyxLiveVideoHttpStreamSource::getSupportedSpeeds()[i];
    EXPECT_EQ(RyxLiveVideoHttpStreamSource::speedOfSupportedSpeed(entry), speeds[i]) << entry;
  }
  for (const char* other : {"", "X", "3X", "64X", "-2X"})
    EXPECT_EQ(RyxLiveVideoHttpStreamSource::speedOfSupportedSpeed(other), 1000) << other;
  EXPECT_EQ(RyxLiveVideoHttpStreamSource::speedOfSupportedSpeed(" 8x=fast"), 8000);
  EXPECT_EQ(channel(3)->ffPlayback(3), std::nullopt);

  // The end of the recording: one stop report.
  reports->clear();
  auto last =
      FakeMakerRecorder::videoFrame(3, MakerVideoCodec::H264, fake->pictures(3, MakerVideoCodec::H264)[0],
                                    uint32_t(FakeMakerRecorder::localSeconds(2014, 5, 10, 10, 59)), 1, 0);
  fake->setOperationStatus("oppause", std::string("1"));
  source()->resumePlayback(3);
  ASSERT_GT(fake->push(MakerStream::Playback, last), 0u);
  ASSERT_TRUE(waitUntil([&] { return reports->count("stop 0") == 1; }, kWait));

  // Back to live: the source is in live mode; a channel deactivated and watched again brings live pictures.
  source()->stopPlayback(3);
  EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Live);
  for (const auto& c : device->channelList()) c->deactivate();
  for (const auto& c : device->channelList()) c->activate();
  resetPictures();
  ASSERT_TRUE(
      waitUntil([&] { return fake->openStreams(MakerStream::Live) == 1 && showsOwnPicture(3); }, kWait));
}

TEST_F(RyxDeviceTest, ZeroLengthFramesNeverEndAPlaybackOrTheLiveStream) {
  makeDevice();
  fake->addRecord(3, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
  fake->setFrameInterval(20ms);
  watch(3, 3);
  ASSERT_TRUE(waitUntil([&] { return showsOwnPicture(3); }, kWait));
  const auto empty = [](uint32_t time) {
    return FakeMakerRecorder::videoFrame(3, MakerVideoCodec::H264, {}, time);
  };
  // Live: an empty frame among the pictures.
  ASSERT_GT(fake->push(MakerStream::Live, empty(0)), 0u);
  source()->startPlayback(3, localTime(2014, 5, 10, 10, 5), localTime(2014, 5, 10, 11, 0));
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 3") == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Playback) == 1; }, kWait));
  // Playback: empty frames, timed and untimed, then the stream goes on.
  ASSERT_GT(fake->push(MakerStream::Playback, empty(0)), 0u);
  ASSERT_GT(
      fake->push(MakerStream::Playback, empty(uint32_t(FakeMakerRecorder::localSeconds(2014, 5, 10, 10, 6)))),
      0u);
  drainMainQueue();
  resetPictures();
  ASSERT_TRUE(waitUntil([&] { return picturesOf(3) > 3; }, kWait));
  EXPECT_EQ(reports->count("stop 0"), 0u);
  EXPECT_EQ(reports->count("stop 2"), 0u);
  EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Playback);
}

TEST_F(RyxDeviceTest, PlaybackStartFailuresAndReplayAfterALoss) {
  makeDevice();
  fake->addRecord(4, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
  watch(4, 4);
  ASSERT_TRUE(waitUntil([&] { return showsOwnPicture(4); }, kWait));
  // A start minute in no recording: reason 2.
  source()->startPlayback(4, localTime(2014, 5, 10, 12, 0), localTime(2014, 5, 10, 13, 0));
  ASSERT_TRUE(waitUntil([&] { return reports->count("fail2 4") == 1; }, kWait));
  EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Live);
  EXPECT_TRUE(source()->activated());

  // A loss during playback starts the same playback again from the same start.
  const auto start = localTime(2014, 5, 10, 10, 30);
  source()->startPlayback(4, start, localTime(2014, 5, 10, 11, 0));
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 4") == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Playback) == 1; }, kWait));
  fake->closeStreams(MakerStream::Playback);
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 4") == 2; }, kWait));
  EXPECT_EQ(reports->startTimes.first, start);
  EXPECT_EQ(channel(16)->ErrorMessage(), std::string("Connection Timeout."));
}

// A playback connection lost while the recording plays is a loss: the same
// playback again after the reconnect. When that replay reaches the end of the
// recording and the recorder closes its stream, that is no second loss: the
// stop report, back to live mode, nothing counted and nothing replayed.
TEST_F(RyxDeviceTest, TheEndOfAPlaybackReplayedAfterALossIsNoSecondLoss) {
  makeDevice();
  fake->addRecord(4, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
  fake->setCloseAtEndOfRecording(true);
  fake->setFrameInterval(200ms);  // the first playback is far from its end when lost
  watch(4, 4);
  ASSERT_TRUE(waitUntil([&] { return showsOwnPicture(4); }, kWait));
  auto playbackStreams = [&] {
    size_t n = 0;
    for (const auto& request : fake->streamRequests()) n += request.kind == MakerStream::Playback;
    return n;
  };
  const auto start = localTime(2014, 5, 10, 10, 30);
  source()->startPlayback(4, start, localTime(2014, 5, 10, 10, 31));
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 4") == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Playback) == 1; }, kWait));

  fake->closeStreams(MakerStream::Playback);
  fake->setFrameInterval(5ms);  // the replay runs to the end quickly
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 4") == 2; }, kWait));
  EXPECT_EQ(source()->errorCounter(), 1);
  EXPECT_EQ(channel(16)->ErrorMessage(), std::string("Connection Timeout."));
  EXPECT_EQ(playbackStreams(), 2u);

  ASSERT_TRUE(waitUntil([&] { return reports->count("stop 0") == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Playback) == 0; }, kWait));
  // Time for a reconnect ("recorder.reconnect" is 50 ms here) to show.
  spinFor(500ms);
  drainMainQueue();
  EXPECT_EQ(source()->errorCounter(), 1);
  EXPECT_EQ(playbackStreams(), 2u);
  EXPECT_EQ(reports->count("start 4"), 2u);
  EXPECT_EQ(reports->count("stop 0"), 1u);
  EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Live);
  EXPECT_TRUE(source()->activated());
}

// ---- back to live after a playback -------------------------------------------------

// The live stream requests the recorder has received, oldest first.
std::vector<FakeMakerRecorder::StreamRequest> liveRequests(const FakeMakerRecorder& fake) {
  std::vector<FakeMakerRecorder::StreamRequest> live;
  for (const auto& request : fake.streamRequests())
    if (request.kind == MakerStream::Live) live.push_back(request);
  return live;
}

// The channels stay watched through a playback (the list's previews, the
// summary), so the source itself asks for the live stream again when a
// playback ends or cannot start: on the same login (the identifier issued
// before, no new login), with live pictures on every watched channel and no
// loss, lost-signal text or replay.
TEST_F(RyxDeviceTest, LivePicturesComeBackWhenAPlaybackEndsOrCannotStart) {
  enum class Ending { Stopped, EndOfRecording, EndAndClose, FlagsMissing, NoRecording, StreamRefused };
  struct Case {
    const char* what;
    Ending ending;
    int startMinute, endMinute;  // of the playback asked for, on 10 May 2014 from 10:00
    size_t stopReports;          // for the viewer
  };
  const Case cases[] = {
      {"the user leaves the playback", Ending::Stopped, 5, 60, 0},
      {"the recording ends", Ending::EndOfRecording, 58, 60, 1},
      {"the recording ends and the recorder closes the stream", Ending::EndAndClose, 58, 60, 1},
      {"a timed frame without picture flags ends the recording", Ending::FlagsMissing, 5, 60, 1},
      {"a minute with no recording", Ending::NoRecording, 70, 72, 0},
      {"the recorder refuses the playback stream", Ending::StreamRefused, 5, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeDevice();
    fake->addRecord(3, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
    fake->setFrameInterval(20ms);
    fake->setCloseAtEndOfRecording(c.ending == Ending::EndAndClose);
    // Channel 3 is played back; channel 5 only ever shows live pictures.
    watch(3, 3);
    watch(5, 5);
    ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
    const size_t logins = fake->requestCount("live/getid");
    ASSERT_EQ(logins, 1u);

    if (c.ending == Ending::StreamRefused) {
      // The recorder answers the search but keeps no search for the play
      // identifier, so it turns the playback stream away (and only that one).
      fake->setCommandHandler("play/searchdata", [](const FakeMakerRecorder::Request&) {
        return std::optional<std::string>("status=1\r\n");
      });
    }
    const auto minute = [](int m) { return localTime(2014, 5, 10, 10 + m / 60, m % 60); };
    source()->startPlayback(3, minute(c.startMinute), minute(c.endMinute));
    switch (c.ending) {
      case Ending::Stopped:
        ASSERT_TRUE(waitUntil([&] { return reports->count("start 3") == 1; }, kWait));
        ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 0; }, kWait));
        source()->stopPlayback(0);
        break;
      case Ending::FlagsMissing:
        ASSERT_TRUE(waitUntil([&] { return reports->count("start 3") == 1; }, kWait));
        ASSERT_GT(fake->push(MakerStream::Playback,
                             FakeMakerRecorder::videoFrame(
                                 3, MakerVideoCodec::H264, fake->pictures(3, MakerVideoCodec::H264)[0],
                                 uint32_t(FakeMakerRecorder::localSeconds(2014, 5, 10, 10, 30)), 0, 1)),
                  0u);
        [[fallthrough]];
      case Ending::EndOfRecording:
      case Ending::EndAndClose:
        ASSERT_TRUE(waitUntil([&] { return reports->count("stop 0") == 1; }, kWait));
        break;
      case Ending::NoRecording:
        ASSERT_TRUE(waitUntil([&] { return reports->count("fail2 3") == 1; }, kWait));
        break;
      case Ending::StreamRefused:
        ASSERT_TRUE(waitUntil([&] { return reports->count("fail2 3") == 1; }, kWait));
        break;
    }
    // Live again: the stream asked for anew, and pictures on every watched channel.
    ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Playback) == 0; }, kWait));
    drainMainQueue();
    resetPictures();
    EXPECT_TRUE(waitUntil(
        [&] { return fake->openStreams(MakerStream::Live) == 1 && everyWatchedChannelShowsItsPicture(); },
        kWait));
    EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Live);
    // On the same login: the identifier the recorder issued first, no new one.
    const auto live = liveRequests(*fake);
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back().query.at("id"), "31337");
    EXPECT_EQ(fake->requestCount("live/getid"), logins);
    // No loss: nothing counted, no text, nothing replayed.
    spinFor(300ms);
    drainMainQueue();
    EXPECT_EQ(source()->errorCounter(), 0);
    for (int n : {3, 5, 9}) EXPECT_EQ(channel(n)->ErrorMessage(), std::nullopt) << "channel " << n;
    EXPECT_EQ(fake->openStreams(MakerStream::Playback), 0);
    size_t stops = 0;
    for (const auto& e : reports->events()) stops += e.rfind("stop ", 0) == 0;
    EXPECT_EQ(stops, c.stopReports);
    TearDown();
    viewers.clear();
    picturesBefore.clear();
    reports->clear();
    monitor->lists = 0;
  }
}

// A start the recorder turns down (no play identifier, no recording at the
// minute asked for) comes after the playback connection was opened: the source
// closes that connection at once. Left open and silent, the recorder would close
// it after a while (here 2 s), which would count as a lost connection: the
// lost-signal text on every channel, a reconnect and a new login.
TEST_F(RyxDeviceTest, ARefusedStartClosesItsPlaybackConnectionAtOnce) {
  enum class Refusal { NoPlayId, NoRecording };
  struct Case {
    const char* what;
    Refusal refusal;
    const char* report;
  };
  const Case cases[] = {
      {"no play identifier", Refusal::NoPlayId, "fail1 3"},
      {"no recording at that minute", Refusal::NoRecording, "fail2 3"},
  };
  constexpr auto kSilenceLimit = 2s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeDevice();
    fake->setSilenceLimit(kSilenceLimit);
    fake->addRecord(3, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
    fake->setFrameInterval(20ms);
    if (c.refusal == Refusal::NoPlayId) fake->setPlayId(std::nullopt);
    watch(3, 3);
    watch(5, 5);
    ASSERT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
    // The live login ends with the live identifier; a playback logs in for its own.
    const size_t logins = fake->requestCount("live/getid");
    ASSERT_EQ(logins, 1u);
    ASSERT_TRUE(fake->silentConnections().empty());

    source()->startPlayback(3, localTime(2014, 5, 10, 12, 0), localTime(2014, 5, 10, 12, 5));
    ASSERT_TRUE(waitUntil([&] { return reports->count(c.report) == 1; }, kWait));
    // The playback connection, which never sent a request, is closed by the
    // source's side, well before the recorder would have.
    ASSERT_TRUE(waitUntil([&] { return fake->silentConnections().size() == 1; }, kWait));
    const auto closed = fake->silentConnections().front();
    EXPECT_FALSE(closed.closedByRecorder);
    EXPECT_LT(closed.ended - closed.accepted, kSilenceLimit);

    // Past the recorder's silence limit: no loss, no new login, live pictures on.
    spinFor(kSilenceLimit + 500ms);
    drainMainQueue();
    resetPictures();
    EXPECT_TRUE(waitUntil([&] { return everyWatchedChannelShowsItsPicture(); }, kWait));
    EXPECT_EQ(source()->errorCounter(), 0);
    for (int n : {3, 5, 9}) EXPECT_EQ(channel(n)->ErrorMessage(), std::nullopt) << "channel " << n;
    EXPECT_EQ(fake->requestCount("live/getid"), logins);
    EXPECT_EQ(fake->silentConnections().size(), 1u);
    EXPECT_EQ(source()->playMode(), recorders::RyxPlayMode::Live);
    TearDown();
    viewers.clear();
    picturesBefore.clear();
    reports->clear();
    monitor->lists = 0;
  }
}

// A recorder that no longer takes the live identifier of the earlier login
// (it issued a new one meanwhile) refuses the stream asked for with it: the
// source logs in again once and live pictures come, with no lost-signal text.
TEST_F(RyxDeviceTest, ARecorderThatNoLongerTakesTheEarlierLiveIdentifierGetsANewLogin) {
  makeDevice();
  fake->addRecord(3, MakerRecord{2014, 5, 10, 10, 0, 0, 11, 0, 0});
  fake->setFrameInterval(20ms);
  watch(5, 5);
  ASSERT_TRUE(waitUntil([&] { return showsOwnPicture(5); }, kWait));
  source()->startPlayback(3, localTime(2014, 5, 10, 10, 5), localTime(2014, 5, 10, 11, 0));
  ASSERT_TRUE(waitUntil([&] { return reports->count("start 3") == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Live) == 0; }, kWait));
  fake->setLiveId(std::string("4711"));
  source()->stopPlayback(0);

  ASSERT_TRUE(waitUntil([&] { return fake->openStreams(MakerStream::Playback) == 0; }, kWait));
  drainMainQueue();
  resetPictures();
  ASSERT_TRUE(
      waitUntil([&] { return fake->openStreams(MakerStream::Live) == 1 && showsOwnPicture(5); }, kWait));
  const auto live = liveRequests(*fake);
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[1].query.at("id"), "31337");
  EXPECT_FALSE(live[1].accepted);
  EXPECT_EQ(live[2].query.at("id"), "4711");
  EXPECT_TRUE(live[2].accepted);
  EXPECT_EQ(fake->requestCount("live/getid"), 2u);
  EXPECT_EQ(source()->errorCounter(), 0);
  EXPECT_EQ(channel(5)->ErrorMessage(), std::nullopt);
}

// ---- recordings and recording mode ------------------------------------------------

TEST_F(RyxDeviceTest, RecordedDaysAndMinutesThroughTheChannel) {
  makeDevice();
  // Before any connect the source has no playback client: none.
  EXPECT_EQ(channel(2)->getRecordedDays(2, 2014, 5), std::nullopt);
  fake->addRecord(2, MakerRecord{2014, 5, 7, 23, 50, 0, 23, 59, 0});
  fake->addRecord(2, MakerRecord{2014, 5, 21, 8, 0, 0, 8, 1, 0});
  watch(2, 2);
  ASSERT_TRUE(waitUntil([&] { return showsOwnPicture(2); }, kWait));
  std::optional<std::vector<std::string>> days, mins;
  std::atomic<bool> done{false};
  // The selectors ask from the global queue.
  platform::globalQueue().async([&] {
    days = channel(2)->getRecordedDays(2, 2014, 5);
    mins = channel(2)->getRecordedMins(2, 2014, 5, 7);
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done.load(); }, kWait));
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 32u);
  EXPECT_EQ((*days)[7], "7");
  EXPECT_EQ((*days)[21], "21");
  EXPECT_EQ((*days)[8], "0");
  ASSERT_TRUE(mins);
  ASSERT_EQ(mins->size(), 1440u);
  EXPECT_EQ((*mins)[1430], "1");
  EXPECT_EQ((*mins)[1439], "1");
  EXPECT_EQ((*mins)[1429], "0");
}

TEST_F(RyxDeviceTest, RecordingModeIsPolledAndSwitched) {
  timing->setDelay("recorder.recordingModeCheck", 30ms);
  makeDevice();
  watch(1, 1);
  ASSERT_TRUE(waitUntil([&] { return reports->count("recordOff 0") > 0; }, kWait));
  EXPECT_TRUE(source()->timerRunning());
  channel(1)->setRecordingAlways(1);
  EXPECT_EQ(fake->recordingMode(), 1);
  ASSERT_TRUE(waitUntil([&] { return reports->count("recAlways 0") > 0; }, kWait));
  channel(1)->setRecordingOff(1);
  EXPECT_EQ(fake->recordingMode(), 0);
  // A mode of 2 sends no report.
  fake->setRecordingMode(2);
  reports->clear();
  spinFor(200ms);
  EXPECT_TRUE(reports->events().empty());
}

// ---- pan-tilt-zoom --------------------------------------------------------------

class RyxPtzTest : public RyxDeviceTest {
 protected:
  void configure(FakeMakerRecorder& recorder) override {
    recorder.setCommandHandler("config/ptzinfo", [this](const FakeMakerRecorder::Request& request) {
      const std::string input = request.query.count("avdevid") ? request.query.at("avdevid") : "0";
      // Input 0 has a head moving in eight directions, input 1 zoom only, the rest nothing.
      if (input == "0")
        return std::optional<std::string>(
            "avdevid=0\r\ndirectionways=8\r\nzoom=1\r\nmovespeed=1,9\r\n"
            "oneshotdiretion=" +
            oneshot + "\r\n");
      if (input == "1")
        return std::optional<std::string>("avdevid=1\r\nzoom=1\r\nmovespeed=2,5\r\noneshotdiretion=1\r\n");
      if (input == "2") return std::optional<std::string>("avdevid=7\r\ndirectionways=8\r\n");
      return std::optional<std::string>("avdevid=" + input + "\r\n");
    });
  }
  std::vector<std::string> ptzRequests() {
    std::vector<std::string> list;
    for (const auto& r : fake->requests())
      if (r.path == "config/ptzdirection" || r.path == "config/ptzhome") list.push_back(r.target);
    return list;
  }
  std::string oneshot = "1";
};

TEST_F(RyxPtzTest, CapabilitiesAndMovementsFollowTheTables) {
  timing->setDelay("recorder.ptzStepWait", 1ms);
  makeDevice();
  EXPECT_TRUE(channel(1)->CapableOf(core::kCapOpticalPanTiltSupport));
  EXPECT_TRUE(channel(1)->CapableOf(core::kCapOpticalZoomSupport));
  EXPECT_FALSE(channel(2)->CapableOf(core::kCapOpticalPanTiltSupport));
  EXPECT_TRUE(channel(2)->CapableOf(core::kCapOpticalZoomSupport));
  // A reply that names another input gives nothing.
  EXPECT_FALSE(channel(3)->CapableOf(core::kCapOpticalPanTiltSupport));
  EXPECT_FALSE(channel(3)->checkPTZAvailable());
  EXPECT_EQ(channel(1)->ptzCapabilities().movespeedMax, 9);

  struct Move {
    float pan, tilt, zoom;
    int direction;
  };
  const Move moves[] = {{0.5f, 0.5f, 0, 2}, {-0.5f, 0.5f, 0, 8}, {0.5f, -0.5f, 0, 4}, {-1, -1, 0, 6},
                        {0, 1, 0, 1},       {0, -1, 0, 5},       {1, 0, 0, 3},        {-1, 0, 0, 7},
                        {3, 3, 0.1f, 9},    {0, 0, -0.1f, 10}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.direction);
    fake->clearRequests();
    channel(1)->relativePan(m.pan, m.tilt, m.zoom);
    // One-shot movement: speed (1 + 9) / 2, type 0, no stop request.
    EXPECT_EQ(ptzRequests(), std::vector<std::string>{"/config/ptzdirection?avdevid=0&direction=" +
                                                      std::to_string(m.direction) + "&speed=5&type=0"});
  }
  fake->clearRequests();
  channel(1)->relativePan(0, 0, 0);
  channel(2)->relativePan(0, 1, 0);  // no pan or tilt on input 1
  channel(3)->relativePan(0, 0, 1);  // no head at all
  EXPECT_TRUE(ptzRequests().empty());
  channel(2)->ptz_ZoomOut();
  EXPECT_EQ(ptzRequests(),
            std::vector<std::string>{"/config/ptzdirection?avdevid=1&direction=10&speed=3&type=0"});
  fake->clearRequests();
  channel(1)->resetPanTiltZoom(true);
  EXPECT_EQ(ptzRequests(), std::vector<std::string>{"/config/ptzhome?avdevid=0&act=1"});
}

TEST_F(RyxPtzTest, ContinuousMovementIsStoppedAfterAMoment) {
  oneshot = "0";
  timing->setDelay("recorder.ptzStepWait", 1ms);
  makeDevice();
  fake->clearRequests();
  channel(1)->ptz_Up();
  channel(1)->ptz_ZoomIn();
  EXPECT_EQ(ptzRequests(),
            (std::vector<std::string>{"/config/ptzdirection?avdevid=0&direction=1&speed=5&type=1",
                                      "/config/ptzdirection?avdevid=0&direction=0&speed=5&type=1",
                                      "/config/ptzdirection?avdevid=0&direction=9&speed=5&type=1",
                                      "/config/ptzdirection?avdevid=0&direction=11&speed=5&type=1"}));
}

TEST(RyxNVRChannel, MovementSpeedFromTheRecordersRange) {
  struct Case {
    int32_t min, max, speed;
  };
  for (const auto& c : {Case{1, 9, 5}, Case{0, 1, 0}, Case{-3, 2, -3}, Case{2, 5, 3}, Case{0, 0, 0}})
    EXPECT_EQ(RyxNVRChannel::ptzSpeed(c.min, c.max), c.speed) << c.min << "," << c.max;
}

// ---- sound ----------------------------------------------------------------------

TEST_F(RyxDeviceTest, SoundIsDecodedAndPlayedOnlyWhileFocused) {
  struct Case {
    MakerAudioCodec codec;
    int32_t type, bits;
  };
  const Case cases[] = {{MakerAudioCodec::Pcm, 1, 16},
                        {MakerAudioCodec::Aac, 3, 0},
                        {MakerAudioCodec::MuLaw, 5, 16},
                        {MakerAudioCodec::ALaw, 6, 16}};
  makeDevice();
  watch(1, 2);
  channel(1)->setFocused(true);
  channel(1)->setNeedPlayAudio(true);
  channel(2)->setNeedPlayAudio(true);  // not focused: no sound
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    fake->setAudio(1, c.codec);
    fake->setAudio(2, c.codec);
    const uint64_t before = channel(1)->playedSound().count;
    ASSERT_TRUE(waitUntil(
        [&] {
          return channel(1)->playedSound().count > before + 2 &&
                 channel(1)->playedSound().audioType == c.type;
        },
        kWait));
    const auto played = channel(1)->playedSound();
    EXPECT_EQ(played.samplingBits, c.bits);
    EXPECT_GT(played.bytes, 0);
    if (c.type == 3) {
      EXPECT_GT(played.samplingRate, 0);
      EXPECT_GE(played.channels, 1);
    }
    EXPECT_TRUE(channel(2)->hasAudioPlayer());
    EXPECT_EQ(channel(2)->playedSound().count, 0u);
  }
  // Sound switched off: nothing more is played.
  fake->setAudio(1, MakerAudioCodec::MuLaw);
  channel(1)->setNeedPlayAudio(false);
  spinFor(100ms);
  const uint64_t stopped = channel(1)->playedSound().count;
  spinFor(200ms);
  EXPECT_EQ(channel(1)->playedSound().count, stopped);
}

TEST(RyxNVRChannel, SampleBufferGrowsBySizeClasses) {
  auto c = core::create<ZorvelBexoNVRChannel>();
  c->allocAudioBuffer(10000);
  EXPECT_EQ(c->allocAudioBufferSize(), 65536);
  c->allocAudioBuffer(400);
  EXPECT_EQ(c->allocAudioBufferSize(), 65536);
  c->allocAudioBuffer(70000);
  EXPECT_EQ(c->allocAudioBufferSize(), 262144);
  auto small = core::create<ZorvelAxoNVRChannel>();
  small->allocAudioBuffer(100);
  EXPECT_EQ(small->allocAudioBufferSize(), 8192);
  // A frame that is not played still makes the player.
  const std::vector<uint8_t> g711(5000, 0xFF);
  small->inputAudioData(g711, 5, 8000, 16, 1);
  EXPECT_TRUE(small->hasAudioPlayer());
  EXPECT_EQ(small->playedSound().count, 0u);
  small->setFocused(true);
  small->setNeedPlayAudio(true);
  small->inputAudioData(g711, 5, 8000, 16, 1);
  EXPECT_EQ(small->allocAudioBufferSize(), 65536);
  EXPECT_EQ(small->playedSound().bytes, 10000);
  // Types 2, 4, 7 and unknown ones are dropped.
  for (int32_t type : {2, 4, 7, 0, 9}) small->inputAudioData(g711, type, 8000, 16, 1);
  EXPECT_EQ(small->playedSound().count, 1u);
  small->destroy();
  c->destroy();
}

}  // namespace
