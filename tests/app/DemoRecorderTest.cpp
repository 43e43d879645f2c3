// The demo's recorder (`scripts/run --demo`) as the viewer's model meets it: the
// device the factory makes for it, live pictures in which every channel looks
// like itself, recordings up to now and not beyond, and recorded pictures paced
// as a recorder plays them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxNVRDevice.h"
#include "tests/peers/DemoRecorder.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

constexpr auto kWait = 30000ms;

// The time codes of the playback and when each arrived.
class TimecodeLog : public core::DeviceDelegate {
 public:
  void deviceOnTimecode(const std::shared_ptr<core::Device>&, int32_t, uint64_t timecode) override {
    std::lock_guard lock(_mutex);
    _arrivals.emplace(int64_t(timecode), std::chrono::steady_clock::now());
    _latest = int64_t(timecode);
  }
  void deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>&, int32_t, platform::TimePoint,
                                 platform::TimePoint) override {
    started = true;
  }
  void deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>&, int32_t, int speed) override {
    reportedSpeed = speed;
  }
  // When the time code `timecode` first arrived; none yet.
  std::optional<std::chrono::steady_clock::time_point> arrival(int64_t timecode) const {
    std::lock_guard lock(_mutex);
    const auto it = _arrivals.find(timecode);
    if (it == _arrivals.end()) return std::nullopt;
    return it->second;
  }
  // The time code that arrived last.
  int64_t latest() const {
    std::lock_guard lock(_mutex);
    return _latest;
  }
  std::atomic<bool> started{false};
  std::atomic<int> reportedSpeed{0};

 private:
  mutable std::mutex _mutex;
  std::map<int64_t, std::chrono::steady_clock::time_point> _arrivals;
  int64_t _latest = 0;
};

using RecordingList = std::optional<std::vector<std::string>>;

// A recording list asked from the global queue, as the selectors ask, once it
// has come (none when it does not come in time). The task owns the question
// (which must hold what it asks with by value) and shares the answer's place
// with this call: a question that is still running when the wait gives up
// writes into that shared place, never into a frame that has gone.
RecordingList askAsTheSelectorsDo(std::function<RecordingList()> question) {
  struct Asked {
    std::mutex mutex;
    bool done = false;
    RecordingList answer;
  };
  const auto asked = std::make_shared<Asked>();
  platform::globalQueue().async([asked, question = std::move(question)] {
    RecordingList answer = question();
    std::lock_guard lock(asked->mutex);
    asked->answer = std::move(answer);
    asked->done = true;
  });
  EXPECT_TRUE(waitUntil(
      [&] {
        std::lock_guard lock(asked->mutex);
        return asked->done;
      },
      kWait));
  std::lock_guard lock(asked->mutex);
  return asked->answer;
}

class DemoRecorderTest : public ::testing::Test {
 protected:
  DemoRecorderTest() {
    timing->setDelay("recorder.request", 10s);
    timing->setDelay("socket.connect", 10s);
    timing->setDelay("socket.write", 10s);
    timing->setDelay("socket.read", 10s);
    timing->setDelay("recorder.streamSilence", 10s);
    timing->setDelay("recorder.reconnect", 50ms);
    timing->setDelay("recorder.recordingModeCheck", 100s);
    recorders::registerDrivers();
    testpeers::setUpDemoRecorder(fake, [this] {
      const std::time_t set = clockNow.load();
      return set ? set : std::time(nullptr);
    });
    device =
        std::dynamic_pointer_cast<recorders::RyxNVRDevice>(core::StreamHandler::sharedHandler().createDevice(
            "type=RYX-Axo;name=Demo recorder;host=" + fake.hostPort() + ";user=admin;pass=demo"));
  }
  void SetUp() override {
    ASSERT_TRUE(device);
    ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
  }
  void TearDown() override {
    for (const auto& [channel, viewer] : watched) channel->removeViewer(viewer.get());
    watched.clear();
    if (device) device->destroy();
    device.reset();
    drainMainQueue();
    spinFor(50ms);
    fake.stop();
    drainMainQueue();
  }

  testsupport::TestTiming::Installed timing;
  // The demo's clock: the system's until a test sets it.
  std::atomic<std::time_t> clockNow{0};
  testpeers::FakeMakerRecorder fake{testpeers::MakerFamily::Axo};
  std::shared_ptr<recorders::RyxNVRDevice> device;
  // The channels a test watches, with their viewers.
  std::vector<std::pair<std::shared_ptr<core::Channel>, std::shared_ptr<testsupport::PictureCounter>>>
      watched;

  // Watches `channel` (a watched channel connects the recorder); the viewer,
  // once it has been shown a picture (none when no picture comes).
  std::shared_ptr<testsupport::PictureCounter> watch(const std::shared_ptr<core::Channel>& channel) {
    auto viewer = std::make_shared<testsupport::PictureCounter>();
    channel->addViewer(viewer);
    watched.emplace_back(channel, viewer);
    if (!waitUntil([&] { return viewer->last() != nullptr; }, kWait)) return nullptr;
    return viewer;
  }
};

}  // namespace

TEST_F(DemoRecorderTest, EveryChannelShowsItsOwnColourAndNumber) {
  const auto channels = device->Channels();
  std::vector<std::shared_ptr<testsupport::PictureCounter>> viewers;
  for (const auto& channel : channels) {
    viewers.push_back(std::make_shared<testsupport::PictureCounter>());
    channel->addViewer(viewers.back());
    watched.emplace_back(channel, viewers.back());
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    const int number = int(i) + 1;
    SCOPED_TRACE(number);
    ASSERT_TRUE(waitUntil([&] { return viewers[i]->last() != nullptr; }, kWait));
    const auto picture = viewers[i]->last();
    ASSERT_EQ(picture->width(), testpeers::kDemoPictureWidth);
    ASSERT_EQ(picture->height(), testpeers::kDemoPictureHeight);
    EXPECT_EQ(testpeers::demoChannelNumberOf(picture->pixels(), picture->bytesPerRow(), picture->width(),
                                             picture->height()),
              number);
    const auto point = testpeers::demoColourPoint();
    const auto pixel = picture->pixel(point.x, point.y);
    const testsupport::Rgb seen{pixel.r, pixel.g, pixel.b};
    EXPECT_TRUE(testsupport::closeTo(seen, testpeers::demoChannelColour(number)))
        << testsupport::describe(seen) << " for "
        << testsupport::describe(testpeers::demoChannelColour(number));
    // No other channel has a colour like it.
    for (int other = 1; other <= 9; ++other) {
      if (other != number) {
        EXPECT_FALSE(testsupport::closeTo(seen, testpeers::demoChannelColour(other), 40));
      }
    }
  }
}

TEST_F(DemoRecorderTest, RecordedPicturesComeAtTheirOwnPaceAndAtTheChosenSpeed) {
  auto log = std::make_shared<TimecodeLog>();
  device->setDetegateToDetailView(log);
  ASSERT_TRUE(watch(device->Channels()[0]));

  // Yesterday at noon, which the demo recorded.
  const std::time_t dayBefore = std::time(nullptr) - 24 * 60 * 60;
  std::tm yesterday{};
  localtime_r(&dayBefore, &yesterday);
  const int64_t start = testpeers::FakeMakerRecorder::localSeconds(
      yesterday.tm_year + 1900, yesterday.tm_mon + 1, yesterday.tm_mday, 12, 0);
  const auto source = device->sourceSecondary();
  source->startPlayback(1, platform::Clock::from_time_t(std::time_t(start)),
                        platform::Clock::from_time_t(std::time_t(start + 3600)));
  ASSERT_TRUE(waitUntil([&] { return log->started.load(); }, kWait));

  // 1X: two seconds of recording take two seconds (a slower machine only takes longer).
  ASSERT_TRUE(waitUntil([&] { return log->arrival(start + 3).has_value(); }, kWait));
  EXPECT_GE(*log->arrival(start + 3) - *log->arrival(start + 1), 1500ms);

  // 8X: sixteen seconds of recording take two seconds, far less than at 1X.
  source->speed(8000, 1);
  ASSERT_TRUE(waitUntil([&] { return log->reportedSpeed.load() == 8000; }, kWait));
  const int64_t from = log->latest() + 2;
  ASSERT_TRUE(waitUntil([&] { return log->arrival(from + 16).has_value(); }, kWait));
  ASSERT_TRUE(log->arrival(from).has_value());
  const auto taken = *log->arrival(from + 16) - *log->arrival(from);
  EXPECT_GE(taken, 1500ms);
  EXPECT_LT(taken, 10s);
}

TEST_F(DemoRecorderTest, OnlyWhatHasBeenRecordedIsMarkedAsRecorded) {
  const auto channel = device->channelList()[3];
  ASSERT_TRUE(watch(channel));

  auto minuteOfDay = [](std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    return local.tm_hour * 60 + local.tm_min;
  };
  auto minutesOf = [&](std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return askAsTheSelectorsDo(
        [channel, year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday] {
          return channel->getRecordedMins(4, year, month, day);
        });
  };
  const std::time_t before = std::time(nullptr);
  const auto minutes = minutesOf(before);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(minutes.has_value());
  ASSERT_EQ(minutes->size(), 1440u);
  if (minuteOfDay(after) >= minuteOfDay(before)) {  // not across midnight
    // Every minute so far is recorded; none to come.
    for (int m = 0; m < minuteOfDay(before); ++m) EXPECT_EQ((*minutes)[size_t(m)], "1") << m;
    for (int m = minuteOfDay(after) + 1; m < 1440; ++m) EXPECT_EQ((*minutes)[size_t(m)], "0") << m;
  }

  // Yesterday is recorded all day.
  const auto earlier = minutesOf(before - 24 * 60 * 60);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(std::count(earlier->begin(), earlier->end(), "1"), 1440);
}

TEST_F(DemoRecorderTest, TheRecordedDaysFollowTheClockPastMidnight) {
  const auto channel = device->channelList()[3];
  ASSERT_TRUE(watch(channel));

  auto daysOfJune = [&] {
    std::vector<int> days;
    const auto texts = askAsTheSelectorsDo([channel] { return channel->getRecordedDays(4, 2026, 6); });
    if (texts)
      for (const auto& text : *texts)
        if (text != "0") days.push_back(std::stoi(text));
    return days;
  };
  // How many minutes of a day of June in [from, to) are recorded; -1 without an answer.
  auto recordedOfJune = [&](int day, int from, int to) -> long {
    const auto minutes =
        askAsTheSelectorsDo([channel, day] { return channel->getRecordedMins(4, 2026, 6, day); });
    if (!minutes || minutes->size() != 1440u) return -1;
    return std::count(minutes->begin() + from, minutes->begin() + to, "1");
  };

  // The demo's clock goes past midnight while the recorder runs.
  struct Recorded {
    int day, from, to;  // minutes [from, to) of a day of June
    long minutes;       // how many of them are recorded
  };
  struct Case {
    const char* when;
    int day, hour, minute;  // the clock, in June 2026
    std::vector<int> days;  // the days of June with recordings
    std::vector<Recorded> recorded;
  };
  const int quarterTo = 23 * 60 + 45;
  const Case cases[] = {
      {"a quarter to midnight on 10 June",
       10,
       23,
       45,
       {9, 10},
       {{10, 0, quarterTo, quarterTo}, {10, quarterTo + 1, 1440, 0}, {11, 0, 1440, 0}}},
      {"half an hour later: a quarter past midnight on 11 June",
       11,
       0,
       15,
       {10, 11},
       {{10, 0, 1440, 1440}, {11, 0, 15, 15}, {11, 16, 1440, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::tm clock{};
    clock.tm_year = 2026 - 1900;
    clock.tm_mon = 5;
    clock.tm_mday = c.day;
    clock.tm_hour = c.hour;
    clock.tm_min = c.minute;
    clock.tm_isdst = -1;
    clockNow = std::mktime(&clock);
    EXPECT_EQ(daysOfJune(), c.days);
    for (const Recorded& r : c.recorded)
      EXPECT_EQ(recordedOfJune(r.day, r.from, r.to), r.minutes)
          << "June " << r.day << ", minutes " << r.from << " to " << r.to;
  }
}

TEST_F(DemoRecorderTest, OneChannelHasAHeadThatTheArrowsAndHomeMoveAndTheLogShows) {
  std::mutex logMutex;
  std::vector<std::string> logged;
  fake.setEventLog([&](const std::string& line) {
    std::lock_guard lock(logMutex);
    logged.push_back(line);
  });
  timing->setDelay("recorder.ptzStepWait", 1ms);
  const auto channels = device->Channels();
  for (size_t i = 0; i < channels.size(); ++i) {
    const bool head = int(i) + 1 == testpeers::kDemoPtzChannel;
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(channels[i]->CapableOf(core::kCapOpticalPanTiltSupport), head);
    EXPECT_EQ(channels[i]->CapableOf(core::kCapOpticalZoomSupport), head);
  }

  // An arrow moves the head until the stop a moment later; the home button
  // sends it home. Each request shows in the log with what it asked.
  const auto& channel = channels[size_t(testpeers::kDemoPtzChannel - 1)];
  fake.clearRequests();
  channel->relativePan(0.1f, 0, 0);
  channel->relativePan(0, 0, 0.1f);
  channel->resetPanTiltZoom(false);
  const std::string input = "avdevid=" + std::to_string(testpeers::kDemoPtzChannel - 1);
  const std::vector<std::string> expected{
      "config/ptzdirection?" + input + "&direction=3&speed=5&type=1",
      "config/ptzdirection?" + input + "&direction=0&speed=5&type=1",
      "config/ptzdirection?" + input + "&direction=9&speed=5&type=1",
      "config/ptzdirection?" + input + "&direction=11&speed=5&type=1",
      "config/ptzhome?" + input + "&act=1",
  };
  std::vector<std::string> received;
  for (const auto& request : fake.requests())
    if (request.path.starts_with("config/ptz")) received.push_back(request.target.substr(1));
  EXPECT_EQ(received, expected);
  std::vector<std::string> loggedHead;
  {
    std::lock_guard lock(logMutex);
    for (const auto& line : logged)
      if (line.starts_with("request config/ptzdirection") || line.starts_with("request config/ptzhome"))
        loggedHead.push_back(line.substr(std::string("request ").size()));
  }
  EXPECT_EQ(loggedHead, expected);
}
