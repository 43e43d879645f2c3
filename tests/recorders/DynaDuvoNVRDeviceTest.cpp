// The Dynacolor-platform device, its shared stream source and its channels end
// to end against the fake recorder: made by the device factory, eight channels
// built on the main queue, decoded pictures on every channel over one login,
// the routing by channel index, losses and reconnects, deactivation and logout,
// and playback through a channel.
#include "recorders/duvo/DynaDuvoNVRDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeDuvoRecorder.h"
#include "tests/support/Decoding.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using recorders::DynacolorDuvoLiveVideoHttpStreamSource;
using recorders::DynaDuvoNVRChannel;
using recorders::DynaDuvoNVRDevice;
using testpeers::FakeDuvoRecorder;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using Kind = FakeDuvoRecorder::Kind;

namespace {

class ListMonitor : public core::DeviceDelegate {
 public:
  int channelLists = 0;
  size_t channelsSeen = 0;
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device) override {
    ++channelLists;
    channelsSeen = device->Channels().size();
  }
  // Every error text the device showed, in order.
  void statusDidUpdatedFromDevice(const std::shared_ptr<core::Device>& device) override {
    if (auto text = device->errorMessage()) {
      std::lock_guard lock(_mutex);
      _errors.push_back(*text);
    }
  }
  std::vector<std::string> errorsShown() const {
    std::lock_guard lock(_mutex);
    return _errors;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _errors;
};

using ColourFn = testsupport::Rgb (*)(int, int, int, int);

// Whether the channel's picture is its own: its size and the test picture's colours.
bool showsOwnPicture(const std::shared_ptr<core::Channel>& channel, int index, ColourFn colourAt) {
  auto picture = channel->currentFrame();
  if (!picture) return false;
  const int width = FakeDuvoRecorder::widthOf(index), height = FakeDuvoRecorder::heightOf(index);
  if (picture->width() != width || picture->height() != height) return false;
  for (const auto& point : testsupport::fixtureCheckPoints(width, height)) {
    const auto pixel = picture->pixel(point.x, point.y);
    if (!testsupport::closeTo({pixel.r, pixel.g, pixel.b}, colourAt(point.x, point.y, width, height), 40))
      return false;
  }
  return true;
}

// How long a step may take under a sanitizer on a busy machine.
constexpr auto kWait = 60s;

class DuvoDeviceTest : public ::testing::Test {
 protected:
  DuvoDeviceTest() {
    timing->setDelay("socket.connect", 5s);
    timing->setDelay("socket.read", 10s);
    // Scaled down, a stream's silence limit (30 ms) is less than a pause of a
    // busy machine: the stream would be lost and logged in again. Tests of
    // silence set their own.
    timing->setDelay("duvo.streamSilence", 10s);
    timing->setDelay("socket.write", 5s);
    timing->setDelay("duvo.playbackStart", 5s);
    timing->setDelay("duvo.playbackCommand", 5s);
    timing->setDelay("duvo.logout", 5s);
    recorders::registerDrivers();
  }

  // Also between the cases of a table: the next case starts afresh.
  void TearDown() override {
    if (device) device->destroy();
    device.reset();
    drainMainQueue();
    fake.reset();
    monitor = std::make_shared<ListMonitor>();
    viewers.clear();
  }

  // The device's host text is the recorder's address between `prefix` and `suffix`.
  void makeDevice(FakeDuvoRecorder::Options options = {}, const std::string& prefix = "",
                  const std::string& suffix = "") {
    fake = std::make_unique<FakeDuvoRecorder>(options);
    core::DeviceConfig config{{"type", "ryx-duvo"},
                              {"name", "Duvo"},
                              {"host", prefix + fake->hostPort() + suffix},
                              {"user", options.user},
                              {"pass", devicePassword.value_or(options.password)}};
    auto made = core::StreamHandler::sharedHandler().createDevice(config);
    device = std::dynamic_pointer_cast<DynaDuvoNVRDevice>(made);
    ASSERT_TRUE(device) << "the factory made no Dynacolor-platform device";
    device->addStatusMonitor(monitor);
    ASSERT_TRUE(waitUntil([&] { return monitor->channelLists > 0; }));
  }

  std::shared_ptr<core::Channel> channel(int index) {
    return device->Channels().at(static_cast<size_t>(index));
  }
  std::shared_ptr<DynaDuvoNVRChannel> duvoChannel(int index) {
    return std::dynamic_pointer_cast<DynaDuvoNVRChannel>(channel(index));
  }

  // Every channel gets a viewer; the first also the focus.
  void watchAll() {
    for (int i = 0; i < DynaDuvoNVRDevice::kChannelCount; ++i) {
      viewers.push_back(std::make_shared<testsupport::PictureCounter>());
      channel(i)->addViewer(viewers.back());
    }
    channel(0)->focus(this);
  }

  bool everyChannelShowsItsPicture(ColourFn colourAt = testsupport::fixtureColourAt) {
    for (int i = 0; i < DynaDuvoNVRDevice::kChannelCount; ++i)
      if (!showsOwnPicture(channel(i), i, colourAt)) return false;
    return true;
  }

  // A one-minute span an hour ago, through the first channel.
  void startPlaybackAnHourAgo() {
    const auto start = platform::now() - 3600s;
    duvoChannel(0)->startPlayback(0, start, start + 60s);
  }

  // Pictures keep coming after this call, and every channel shows its own live one.
  bool liveGoesOn() {
    const int frames = viewers[7]->reports();
    return waitUntil([&] { return viewers[7]->reports() > frames + 3 && everyChannelShowsItsPicture(); },
                     kWait);
  }

  testsupport::TestTiming::Installed timing;
  std::optional<std::string> devicePassword;  // the device's own, when not the recorder's
  std::unique_ptr<FakeDuvoRecorder> fake;
  std::shared_ptr<DynaDuvoNVRDevice> device;
  std::shared_ptr<ListMonitor> monitor = std::make_shared<ListMonitor>();
  std::vector<std::shared_ptr<testsupport::PictureCounter>> viewers;
};

TEST_F(DuvoDeviceTest, FactoryMakesTheDeviceAndSyncBuildsEightChannels) {
  makeDevice();
  EXPECT_EQ(device->Type(), "RYX-Duvo");
  EXPECT_EQ(monitor->channelLists, 1);
  EXPECT_EQ(monitor->channelsSeen, 8u);
  const auto channels = device->Channels();
  ASSERT_EQ(channels.size(), 8u);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    auto c = duvoChannel(n - 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ChannelID(), std::to_string(n));
    EXPECT_EQ(c->Name(), "CH" + std::to_string(n));
    EXPECT_EQ(c->HostAddress(), fake->hostPort());
    EXPECT_TRUE(c->CapableOf(core::kCapScaleBasePlaybackSupport));
    for (const char* other : {core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport,
                              core::kCapDoSupport, core::kCapTimeBasePlaybackSupport})
      EXPECT_FALSE(c->CapableOf(other)) << other;
    const core::CommandSections commands{
        {"SECTION_DIO", {"SWH_DO"}},
        {"SECTION_SWITCHS", {"CMD_PATROL_ONCE", "CMD_PRESET_TOUR_ONCE", "CMD_PTZ_RESET"}}};
    EXPECT_EQ(c->AvailableCommands(), commands);
    // The device's three sources, shared by every channel, with the device's texts.
    EXPECT_EQ(c->VideoStream(), device->sourcePrimary());
    EXPECT_EQ(c->SecondaryVideoStream(), device->sourceSecondary());
    EXPECT_EQ(c->PlaybackVideoStream(), device->sourcePlayback());
    EXPECT_FALSE(c->AudioStream());
    EXPECT_EQ(c->Description(), "ON V:0 F:0 St:1");
  }
  for (const auto& source : {device->sourcePrimary(), device->sourceSecondary(), device->sourcePlayback()}) {
    EXPECT_EQ(source->ConnectionString(), fake->hostPort());
    EXPECT_EQ(source->UserString(), "admin");
    EXPECT_EQ(source->PasswordString(), "1234");
    EXPECT_EQ(source->device(), device);
    EXPECT_EQ(source->Delegate(), channel(7));  // the channel built last
  }
  // Activated without viewers: nothing connects yet.
  spinFor(30ms);
  EXPECT_TRUE(fake->requests().empty());

  device->setName("Garage");
  for (const auto& c : device->Channels()) EXPECT_EQ(c->Name(), "Garage");
}

TEST_F(DuvoDeviceTest, WatchedChannelsShowTheirOwnPicturesOverOneLogin) {
  FakeDuvoRecorder::Options options;
  options.otherChannelFrames = true;
  makeDevice(options);
  watchAll();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
  // A picture is stored before its viewers hear of it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return std::all_of(viewers.begin(), viewers.end(), [](const auto& v) { return v->reports() > 0; });
      },
      kWait));
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
  EXPECT_EQ(fake->countOf(Kind::Stream), 1u);
  EXPECT_FALSE(device->errorMessage());
  for (const auto& c : device->Channels()) EXPECT_FALSE(c->ErrorMessage());
  // Channels without viewers keep decoding the shared stream.
  // A picture being announced as the viewer leaves may still reach it; the
  // next stored picture comes after that announcement.
  channel(5)->removeViewer(viewers[5].get());
  auto frame = channel(5)->currentFrame();
  ASSERT_TRUE(waitUntil([&] { return channel(5)->currentFrame() != frame; }, kWait));
  const int before = viewers[5]->reports();
  frame = channel(5)->currentFrame();
  ASSERT_TRUE(waitUntil([&] { return channel(5)->currentFrame() != frame; }, kWait));
  EXPECT_EQ(viewers[5]->reports(), before);
  EXPECT_EQ(fake->countOf(Kind::Stream), 1u);
}

TEST_F(DuvoDeviceTest, PicturesAreRoutedByChannelIndex) {
  makeDevice();
  const auto jpeg = testsupport::encodeJpeg(40, 24);
  platform::HttpResponse info;
  info.url = "http://";
  info.statusCode = 200;
  info.setHeader("Content-Type", "image/jpeg");
  auto decoded = [&] {
    for (const auto& c : device->Channels()) ASSERT_TRUE(testsupport::waitForDecoding(*c));
  };
  for (int index : {9, 8, -1, 31}) device->dynaDuvoNVRDevice(device, jpeg, index, info);
  decoded();
  for (const auto& c : device->Channels()) EXPECT_FALSE(c->currentFrame());
  device->dynaDuvoNVRDevice(device, jpeg, 3, info);
  decoded();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      ASSERT_TRUE(channel(i)->currentFrame());
      EXPECT_EQ(channel(i)->currentFrame()->width(), 40);
    } else {
      EXPECT_FALSE(channel(i)->currentFrame());
    }
  }
}

TEST_F(DuvoDeviceTest, LossReportsConnectionTimeoutToEveryChannelAndReconnects) {
  timing->setDelay("duvo.reconnect", 60s);  // driven by hand below
  FakeDuvoRecorder::Options options;
  options.roundsBeforeClose = 3;
  makeDevice(options);
  watchAll();
  auto source = device->sourceSecondary();
  ASSERT_TRUE(waitUntil([&] { return source->errorCounter() == 1; }, kWait));
  // All eight channels share the login: each shows the text, and so does the device.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(channel(i)->ErrorMessage(), "Connection Timeout.") << i;
  EXPECT_EQ(device->errorMessage(), "Connection Timeout.");
  EXPECT_FALSE(source->httpClient());
  // The reconnect is armed once the lost login is logged out.
  ASSERT_TRUE(waitUntil([&] { return source->reconnectPending(); }, kWait));
  EXPECT_EQ(fake->countOf(Kind::Logout), 1u);

  // The reconnect logs in again; the next picture of the last channel clears its message.
  fake->setOptions(FakeDuvoRecorder::Options{});
  source->fnReconnectWhileActivated();
  EXPECT_FALSE(source->reconnectPending());
  ASSERT_TRUE(waitUntil([&] { return !channel(7)->ErrorMessage(); }, kWait));
  EXPECT_EQ(fake->countOf(Kind::Login), 2u);
  EXPECT_EQ(fake->countOf(Kind::Stream), 2u);
}

TEST_F(DuvoDeviceTest, RefusalsAndStallsReachEveryChannelAndAreRetried) {
  using Mode = FakeDuvoRecorder::LoginMode;
  struct Case {
    const char* name;
    Mode mode;
    bool wrongPassword;
    int maxRounds;  // the stream goes quiet after this many rounds
    const char* text;
  };
  const Case cases[] = {
      {"wrong password", Mode::Normal, true, -1, "401 Unauthorized"},
      {"too many users", Mode::TooManyUsers, false, -1, "Too many users"},
      {"no identifier", Mode::NoIdentifier, false, -1, "Too many users"},
      {"stream refused", Mode::StreamRefused, false, -1, "401 Unauthorized"},
      {"a recorder that stops sending", Mode::Normal, false, 3, "Connection Timeout."},
  };
  timing->setDelay("duvo.reconnect", 5ms);
  timing->setDelay("socket.read", 50ms);
  timing->setDelay("duvo.streamSilence", 300ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDuvoRecorder::Options options;
    options.loginMode = c.mode;
    if (c.maxRounds > 0) options.maxRounds = c.maxRounds;
    devicePassword = c.wrongPassword ? std::optional<std::string>("wrong") : std::nullopt;
    makeDevice(options);
    watchAll();
    auto source = device->sourceSecondary();
    ASSERT_TRUE(waitUntil([&] { return device->errorMessage() == std::string(c.text); }, kWait));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(channel(i)->ErrorMessage(), std::string(c.text)) << i;
    // Counted as failures of the source, and tried again.
    ASSERT_TRUE(
        waitUntil([&] { return fake->countOf(Kind::Login) >= 2 && source->errorCounter() >= 2; }, kWait));
    TearDown();
  }
}

TEST_F(DuvoDeviceTest, ReconnectsStopAtTheFailureLimit) {
  timing->setDelay("duvo.reconnect", 5ms);
  timing->setCount("duvo.maxFailures", 3);
  FakeDuvoRecorder::Options options;
  options.roundsBeforeClose = 1;
  makeDevice(options);
  watchAll();
  auto source = device->sourceSecondary();
  ASSERT_TRUE(waitUntil([&] { return source->errorCounter() == 3; }, kWait));
  spinFor(100ms);
  EXPECT_EQ(source->errorCounter(), 3);
  EXPECT_FALSE(source->reconnectPending());
  EXPECT_EQ(fake->countOf(Kind::Stream), 3u);  // the first login and two reconnects
  EXPECT_TRUE(waitUntil([&] { return fake->countOf(Kind::Logout) == 3; }, kWait));
}

TEST_F(DuvoDeviceTest, DeactivationLogsOutAndDisarmsUntilTheNextConnect) {
  timing->setDelay("duvo.reconnect", 5ms);
  makeDevice();
  watchAll();
  auto source = device->sourceSecondary();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
  const std::string id = fake->identifiersIssued().at(0);

  channel(2)->deactivate();
  EXPECT_FALSE(source->httpClient());
  EXPECT_FALSE(source->activated());
  ASSERT_TRUE(waitUntil([&] { return fake->activeSessions() == 0; }, kWait));
  const auto logout = fake->requestsOf(Kind::Logout);
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].target, "/Forcekick.set?ITSELF&THREAD_ID=" + id);

  // A loss while disarmed schedules nothing.
  source->connectionDidDisconnect(nullptr);
  spinFor(40ms);
  EXPECT_FALSE(source->reconnectPending());
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);

  // The next connect (a watched channel activated again) logs in and re-arms the reconnect.
  fake->setOptions([] {
    FakeDuvoRecorder::Options o;
    o.roundsBeforeClose = 3;
    return o;
  }());
  channel(2)->activate();
  EXPECT_TRUE(source->activated());
  ASSERT_TRUE(
      waitUntil([&] { return fake->countOf(Kind::Stream) >= 3; }, kWait));  // a loss, then a reconnect
  EXPECT_GE(fake->countOf(Kind::Login), 3u);
}

TEST_F(DuvoDeviceTest, DestroyLogsOutOnce) {
  makeDevice();
  watchAll();
  ASSERT_TRUE(
      waitUntil([&] { return fake->countOf(Kind::Stream) == 1 && fake->activeSessions() == 1; }, kWait));
  device->destroy();
  ASSERT_TRUE(waitUntil([&] { return fake->activeSessions() == 0; }, kWait));
  EXPECT_EQ(fake->countOf(Kind::Logout), 1u);
  spinFor(40ms);
  EXPECT_EQ(fake->countOf(Kind::Logout), 1u);
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
  device.reset();
}

// However a login ends (its stream lost, the channels deactivated and
// activated again, a reconnect called early), a recorder that holds the
// logout's answer keeps it waiting for its whole time-out: the main queue
// turns meanwhile, and the next login comes only after that wait.
TEST_F(DuvoDeviceTest, HeldLogoutKeepsTheMainQueueTurningAndPrecedesTheNextLogin) {
  struct Case {
    const char* name;
    int roundsBeforeClose;
    std::function<void(DynaDuvoNVRDevice&)> endLogin;
  };
  const Case cases[] = {
      {"stream lost", 10, [](DynaDuvoNVRDevice&) {}},
      {"deactivated and activated again", -1,
       [](DynaDuvoNVRDevice& device) {
         device.Channels().at(2)->deactivate();
         device.Channels().at(2)->activate();
       }},
      {"reconnect called early", -1,
       [](DynaDuvoNVRDevice& device) { device.sourceSecondary()->fnReconnectWhileActivated(); }},
  };
  // The logout waits for the recorder's answer, which the test sends; the
  // recorder's hold ends long after any wait of the test.
  timing->setDelay("duvo.logout", 1h);
  timing->setDelay("duvo.reconnect", 5ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDuvoRecorder::Options options;
    options.logoutHold = 60s;
    options.roundsBeforeClose = c.roundsBeforeClose;
    makeDevice(options);
    watchAll();
    ASSERT_TRUE(
        waitUntil([&] { return fake->countOf(Kind::Stream) == 1 && viewers[0]->reports() > 0; }, kWait));
    c.endLogin(*device);
    ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Logout) == 1; }, kWait));
    options.roundsBeforeClose = -1;  // the next stream stays
    fake->setOptions(options);

    // While the recorder holds the answer, the main queue turns (a logout
    // waited for on it would hold these tasks back until the recorder answered)
    // and no login comes.
    auto turns = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i) platform::mainQueue().async([turns] { ++*turns; });
    ASSERT_TRUE(waitUntil([&] { return turns->load() == 3; }, 30s));
    EXPECT_FALSE(fake->requestsOf(Kind::Logout).at(0).answered)
        << "the main queue turned while the logout waited";
    spinFor(50ms);
    EXPECT_EQ(fake->countOf(Kind::Login), 1u) << "the login waits for the logout";

    const auto answered = std::chrono::steady_clock::now();
    fake->answerHeld(Kind::Logout);
    ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Login) == 2; }, kWait));
    EXPECT_GE(fake->requestsOf(Kind::Login).at(1).accepted, answered)
        << "the login came after the logout's answer";
    const int frames = viewers[0]->reports();
    EXPECT_TRUE(waitUntil([&] { return viewers[0]->reports() > frames; }, kWait)) << "pictures come again";
    EXPECT_EQ(fake->countOf(Kind::Logout), 1u);
    TearDown();
  }

  // A logout the recorder never answers ends at its time-out, and the login follows.
  constexpr std::chrono::milliseconds kLogoutTimeout = 3s;
  timing->setDelay("duvo.logout", kLogoutTimeout);
  FakeDuvoRecorder::Options options;
  options.logoutHold = 60s;  // past the logout's time-out
  options.roundsBeforeClose = 10;
  makeDevice(options);
  watchAll();
  ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Logout) == 1; }, kWait));
  options.roundsBeforeClose = -1;
  fake->setOptions(options);
  ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Login) == 2; }, kWait));
  // (The logout's time-out starts before the recorder accepts its connection,
  // and coarse timers may fire early: half of it is proof enough of the wait.)
  EXPECT_GE(fake->requestsOf(Kind::Login).at(1).accepted - fake->requestsOf(Kind::Logout).at(0).accepted,
            kLogoutTimeout / 2)
      << "the login waited for the logout";
  EXPECT_FALSE(fake->requestsOf(Kind::Logout).at(0).answered);
  EXPECT_TRUE(liveGoesOn());
}

TEST_F(DuvoDeviceTest, PlaybackThroughAChannel) {
  makeDevice();
  watchAll();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
  auto ch = duvoChannel(0);
  EXPECT_FALSE(ch->ffPlayback(0));
  EXPECT_FALSE(ch->rfPlayback(0));
  device->stopPlaybackAndBackToLive();  // nothing runs: nothing sent
  EXPECT_EQ(fake->countOf(Kind::Playback), 0u);

  const auto start = platform::now() - 3600s;
  ch->startPlayback(0, start, start + 600s);
  ASSERT_EQ(fake->playbackStartTimes().size(), 1u);
  // Recorded pictures (the fake's have their colours reversed) on every channel.
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(testsupport::thumbnailColourAt); }, kWait));
  ch->pausePlayback(0);
  ch->resumePlayback(0);
  EXPECT_EQ(ch->ffPlayback(0), "2X");
  EXPECT_EQ(duvoChannel(4)->rfPlayback(0), "-2X");  // any channel drives the one shared login
  device->stopPlaybackAndBackToLive();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));

  std::vector<std::string> commands;
  for (const auto& request : fake->requestsOf(Kind::Playback))
    commands.push_back(request.query.substr(0, 11));
  const std::vector<std::string> expected = {"STARTREAL&S", "PAUSE&THREA", "RESUME&THRE",
                                             "FastForward", "FastBackwar", "STOP&THREAD"};
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
}

// How a playback on the login's stream ends or is not taken: the recorder
// plays a recording to its end and is then back in live mode, going on with
// live pictures or closing the stream; or it refuses the start or leaves it
// unanswered (the answer is not read; an unanswered start gives up after its
// own time-out). None is a loss: no error text, nothing counted, no new login;
// live pictures go on over the same login.
TEST_F(DuvoDeviceTest, APlaybackThatEndsOrIsNotTakenIsNoLoss) {
  using Start = FakeDuvoRecorder::PlaybackStart;
  enum class End { AfterPictures, AtOnce, Never };
  struct Case {
    const char* name;
    Start start;
    End end;
    bool close;
    size_t streams;  // stream requests of the one login
  };
  const Case cases[] = {
      {"the recording ends, the stream goes on with live pictures", Start::Plays, End::AfterPictures, false,
       1},
      {"the recording ends, the recorder closes the stream", Start::Plays, End::AfterPictures, true, 2},
      {"nothing recorded at the start time, the stream closed at once", Start::Plays, End::AtOnce, true, 2},
      {"the start refused", Start::Refused, End::Never, false, 1},
      {"the start unanswered", Start::Unanswered, End::Never, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start waits for its answer: only the unanswered one is to time out,
    // and only after a busy machine has delivered it to the recorder.
    timing->setDelay("duvo.playbackStart", c.start == Start::Unanswered ? 2s : 5s);
    FakeDuvoRecorder::Options options;
    options.playbackStart = c.start;
    options.recordingRounds = c.end == End::AtOnce ? 0 : -1;
    options.closeAtEndOfRecording = c.close;
    makeDevice(options);
    watchAll();
    auto source = device->sourceSecondary();
    ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
    startPlaybackAnHourAgo();
    EXPECT_EQ(fake->playbackStartTimes().size(), 1u);
    if (c.end == End::AfterPictures) {
      ASSERT_TRUE(
          waitUntil([&] { return everyChannelShowsItsPicture(testsupport::thumbnailColourAt); }, kWait));
      fake->endRecordings();
    }
    if (c.end != End::Never) {
      ASSERT_TRUE(waitUntil([&] { return fake->recordingsEnded() == 1; }, kWait));
    }
    ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Stream) == c.streams; }, kWait));
    ASSERT_TRUE(liveGoesOn());
    drainMainQueue();
    EXPECT_EQ(source->errorCounter(), 0);
    EXPECT_EQ(monitor->errorsShown(), std::vector<std::string>{});
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(channel(i)->ErrorMessage()) << i;
    EXPECT_FALSE(source->reconnectPending());
    EXPECT_EQ(fake->countOf(Kind::Login), 1u);
    EXPECT_EQ(fake->countOf(Kind::Logout), 0u);
    // A playback whose end the client saw is over: the fast commands send nothing.
    if (c.close) {
      EXPECT_FALSE(duvoChannel(0)->ffPlayback(0));
      EXPECT_EQ(fake->countOf(Kind::Playback), 1u);
    }
    TearDown();
  }
}

// The recorder closing the stream while a recording plays is taken as the end
// of the recording, once: the stream asked for again on the same login is a
// stream like any other, and its close is a loss.
TEST_F(DuvoDeviceTest, TheRecordersCloseDuringPlaybackEndsItOnceThenIsALoss) {
  makeDevice();
  watchAll();
  auto source = device->sourceSecondary();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
  startPlaybackAnHourAgo();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(testsupport::thumbnailColourAt); }, kWait));

  fake->closeStreams();
  ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Stream) == 2; }, kWait));
  const int frames = viewers[7]->reports();
  ASSERT_TRUE(waitUntil([&] { return viewers[7]->reports() > frames + 3; }, kWait));
  EXPECT_EQ(source->errorCounter(), 0);
  EXPECT_EQ(monitor->errorsShown(), std::vector<std::string>{});
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);

  fake->closeStreams();
  ASSERT_TRUE(waitUntil([&] { return source->errorCounter() == 1; }, kWait));
  EXPECT_EQ(monitor->errorsShown(), std::vector<std::string>{"Connection Timeout."});
  ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Login) == 2; }, kWait));
}

// A stream lost while a recording plays (the network gone: nothing arrives)
// is a loss: every channel says so and a new login follows, in live mode. A
// playback started after that reconnect then runs to the end of its recording,
// where the recorder closes the stream: no second loss and no second login.
TEST_F(DuvoDeviceTest, ALossDuringPlaybackReconnectsAndTheLaterEndOfARecordingDoesNot) {
  timing->setDelay("socket.read", 50ms);
  timing->setDelay("duvo.streamSilence", 300ms);
  makeDevice();
  watchAll();
  auto source = device->sourceSecondary();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
  startPlaybackAnHourAgo();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(testsupport::thumbnailColourAt); }, kWait));
  // The streams of the next login are closed by the recorder at the end of a recording.
  FakeDuvoRecorder::Options closing;
  closing.closeAtEndOfRecording = true;
  fake->setOptions(closing);

  fake->silenceStreams();
  ASSERT_TRUE(waitUntil([&] { return source->errorCounter() == 1; }, kWait));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(channel(i)->ErrorMessage(), "Connection Timeout.") << i;
  EXPECT_EQ(monitor->errorsShown(), std::vector<std::string>{"Connection Timeout."});
  // The reconnect logs in anew, in live mode: live pictures clear the text.
  ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Login) == 2; }, kWait));
  ASSERT_TRUE(waitUntil(
      [&] { return everyChannelShowsItsPicture() && !channel(7)->ErrorMessage() && !device->errorMessage(); },
      kWait));
  EXPECT_EQ(fake->playbackStartTimes().size(), 1u);

  startPlaybackAnHourAgo();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(testsupport::thumbnailColourAt); }, kWait));
  fake->endRecordings();
  ASSERT_TRUE(waitUntil([&] { return fake->recordingsEnded() == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake->countOf(Kind::Stream) == 3; }, kWait));
  ASSERT_TRUE(liveGoesOn());
  drainMainQueue();
  EXPECT_EQ(source->errorCounter(), 1);
  EXPECT_EQ(monitor->errorsShown(), std::vector<std::string>{"Connection Timeout."});
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(channel(i)->ErrorMessage()) << i;
  EXPECT_FALSE(source->reconnectPending());
  EXPECT_EQ(fake->countOf(Kind::Login), 2u);
  EXPECT_EQ(fake->countOf(Kind::Logout), 1u);
}

TEST_F(DuvoDeviceTest, AccountWithColonAndAtAndAHostTextWithScheme) {
  FakeDuvoRecorder::Options options;
  options.user = "ad:m@n";
  options.password = "p:a@ss w%rd";
  makeDevice(options, "http://", "/index.html");
  EXPECT_EQ(duvoChannel(0)->HostAddress(), "http://" + fake->hostPort() + "/index.html");
  watchAll();
  ASSERT_TRUE(waitUntil([&] { return everyChannelShowsItsPicture(); }, kWait));
  ASSERT_EQ(fake->digestChecks().size(), 1u);
  EXPECT_TRUE(fake->digestChecks()[0].accepted);
}

}  // namespace
