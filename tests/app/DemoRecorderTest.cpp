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
#include <vector>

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

// A recording list asked from the global queue, as the selectors ask, once it
// has come.
std::optional<std::vector<std::string>> askAsTheSelectorsDo(
    const std::function<std::optional<std::vector<std::string>>()>& question) {
  std::optional<std::vector<std::string>> answer;
  std::atomic<bool> done{false};
  platform::globalQueue().async([&] {
    answer = question();
    done = true;
  });
  EXPECT_TRUE(waitUntil([&] { return done.load(); }, kWait));
  return answer;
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
  void TearDown() override {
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
};

}  // namespace

TEST_F(DemoRecorderTest, EveryChannelShowsItsOwnColourAndNumber) {
  ASSERT_TRUE(device);
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
  const auto channels = device->Channels();
  std::vector<std::shared_ptr<testsupport::PictureCounter>> keepers;
  for (const auto& channel : channels) {
    keepers.push_back(std::make_shared<testsupport::PictureCounter>());
    channel->addViewer(keepers.back());
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    const int number = int(i) + 1;
    SCOPED_TRACE(number);
    ASSERT_TRUE(waitUntil([&] { return keepers[i]->last() != nullptr; }, kWait));
    const auto picture = keepers[i]->last();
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
  for (size_t i = 0; i < channels.size(); ++i) channels[i]->removeViewer(keepers[i].get());
}

TEST_F(DemoRecorderTest, RecordedPicturesComeAtTheirOwnPaceAndAtTheChosenSpeed) {
  ASSERT_TRUE(device);
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
  auto log = std::make_shared<TimecodeLog>();
  device->setDetegateToDetailView(log);
  // A watched channel connects the recorder.
  const auto channel = device->Channels()[0];
  auto keeper = std::make_shared<testsupport::PictureCounter>();
  channel->addViewer(keeper);
  ASSERT_TRUE(waitUntil([&] { return keeper->last() != nullptr; }, kWait));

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
  channel->removeViewer(keeper.get());
}

TEST_F(DemoRecorderTest, OnlyWhatHasBeenRecordedIsMarkedAsRecorded) {
  ASSERT_TRUE(device);
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
  const auto channel = device->channelList()[3];
  // A watched channel connects the recorder.
  auto keeper = std::make_shared<testsupport::PictureCounter>();
  channel->addViewer(keeper);
  ASSERT_TRUE(waitUntil([&] { return keeper->last() != nullptr; }, kWait));

  auto minuteOfDay = [](std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    return local.tm_hour * 60 + local.tm_min;
  };
  auto minutesOf = [&](std::time_t day) {
    std::tm local{};
    localtime_r(&day, &local);
    return askAsTheSelectorsDo(
        [&] { return channel->getRecordedMins(4, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday); });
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
  channel->removeViewer(keeper.get());
}

TEST_F(DemoRecorderTest, TheRecordedDaysFollowTheClockPastMidnight) {
  ASSERT_TRUE(device);
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
  const auto channel = device->channelList()[3];
  // A watched channel connects the recorder.
  auto keeper = std::make_shared<testsupport::PictureCounter>();
  channel->addViewer(keeper);
  ASSERT_TRUE(waitUntil([&] { return keeper->last() != nullptr; }, kWait));

  auto daysOfJune = [&] {
    std::vector<int> days;
    const auto texts = askAsTheSelectorsDo([&] { return channel->getRecordedDays(4, 2026, 6); });
    if (texts)
      for (const auto& text : *texts)
        if (text != "0") days.push_back(std::stoi(text));
    return days;
  };
  // How many minutes of a day of June in [from, to) are recorded; -1 without an answer.
  auto recordedOfJune = [&](int day, int from, int to) -> long {
    const auto minutes = askAsTheSelectorsDo([&] { return channel->getRecordedMins(4, 2026, 6, day); });
    if (!minutes || minutes->size() != 1440u) return -1;
    return std::count(minutes->begin() + from, minutes->begin() + to, "1");
  };

  // A quarter to midnight on 10 June.
  std::tm evening{};
  evening.tm_year = 2026 - 1900;
  evening.tm_mon = 5;
  evening.tm_mday = 10;
  evening.tm_hour = 23;
  evening.tm_min = 45;
  evening.tm_isdst = -1;
  clockNow = std::mktime(&evening);
  const int quarterTo = 23 * 60 + 45;
  EXPECT_EQ(daysOfJune(), (std::vector<int>{9, 10}));
  EXPECT_EQ(recordedOfJune(10, 0, quarterTo), quarterTo);
  EXPECT_EQ(recordedOfJune(10, quarterTo + 1, 1440), 0);
  EXPECT_EQ(recordedOfJune(11, 0, 1440), 0);

  // Half an hour later: a quarter past midnight on 11 June.
  clockNow = clockNow.load() + 30 * 60;
  EXPECT_EQ(daysOfJune(), (std::vector<int>{10, 11}));
  EXPECT_EQ(recordedOfJune(10, 0, 1440), 1440);
  EXPECT_EQ(recordedOfJune(11, 0, 15), 15);
  EXPECT_EQ(recordedOfJune(11, 16, 1440), 0);
  channel->removeViewer(keeper.get());
}
