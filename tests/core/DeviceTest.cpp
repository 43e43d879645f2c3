/*
 * Exercises Device's monitor list and error message through small test doubles. CountingMonitor
 * counts the two DeviceDelegate callbacks and can run a hook on each status call. SilentMonitor
 * overrides neither callback. MultiChannelDevice routes setErrorMessage to the rule that combines
 * its channels' texts. The tests expect a status notification only when the error text changes by
 * value, one call per registration of a monitor, and a removal that drops every registration at
 * once, even from inside a callback. Further cases check IntroDevice's channel list, a
 * StreamSource without a delegate, and a Record whose end precedes its begin.
 */
#include <gtest/gtest.h>

#include "core/Channel.h"
#include "core/Create.h"
#include "core/Device.h"
#include "core/IntroDevice.h"
#include "core/Record.h"
#include "core/StreamSource.h"

using namespace core;

namespace {

// Counts are raised once per call, so a monitor registered twice gains two per notification.
struct CountingMonitor : DeviceDelegate {
  int channelLists = 0;
  int statuses = 0;
  // Runs after the status count is raised; a test uses it to remove the monitor from the device in
  // the middle of a notification.
  std::function<void()> onStatus;
  void channelListDidUpdatedFromDevice(const std::shared_ptr<Device>&) override { ++channelLists; }
  void statusDidUpdatedFromDevice(const std::shared_ptr<Device>&) override {
    ++statuses;
    if (onStatus) onStatus();
  }
};

// A monitor that implements no callback at all.
struct SilentMonitor : DeviceDelegate {};

// A device of several channels that uses the multi-channel error rule.
class MultiChannelDevice : public Device {
 public:
  std::vector<std::shared_ptr<Channel>> channels;
  std::vector<std::shared_ptr<Channel>> Channels() const override { return channels; }
  // The last test expects this rule to set a text only once every channel in channels has one, and
  // to clear it when any channel clears.
  void setErrorMessage(const OptString& message) override { setErrorMessageFromChannels(message); }
};

// Adds nothing, so each callback reaches only the base class.
struct RecordingSource : StreamSource {};

}  // namespace

TEST(DeviceTest, ErrorMessageNotifiesOnlyOnChange) {
  auto device = create<Device>();
  auto monitor = std::make_shared<CountingMonitor>();
  device->addStatusMonitor(monitor);

  struct Step {
    OptString value;
    int expectedStatuses;
  };
  // Counts are cumulative. The concatenated equal text must not notify, so the comparison is by
  // content, not by string identity.
  const Step steps[] = {
      {std::nullopt, 0},             // none over none
      {"Connection Timeout.", 1},    // text over none
      {"Connection Timeout.", 1},    // the same text again
      {std::string("Connection ") + "Timeout.", 1},  // an equal text in a new string
      {"Not Found", 2},              // another text
      {std::nullopt, 3},             // none over a text
  };
  for (const auto& step : steps) {
    device->setErrorMessage(step.value);
    EXPECT_EQ(monitor->statuses, step.expectedStatuses);
    EXPECT_EQ(device->errorMessage(), step.value);
  }
}

TEST(DeviceTest, MonitorsAddedTwiceAreCalledTwiceAndRemovedTogether) {
  auto device = create<Device>();
  auto monitor = std::make_shared<CountingMonitor>();
  auto silent = std::make_shared<SilentMonitor>();
  device->addStatusMonitor(monitor);
  device->addStatusMonitor(silent);
  device->addStatusMonitor(monitor);
  device->notifyChannelListUpdated();
  device->notifyStatusUpdated();
  EXPECT_EQ(monitor->channelLists, 2);
  EXPECT_EQ(monitor->statuses, 2);

  // Removal goes by raw pointer and must drop both registrations of monitor; silent stays but
  // counts nothing.
  device->removeStatusMonitor(monitor.get());
  device->notifyStatusUpdated();
  EXPECT_EQ(monitor->statuses, 2);
}

TEST(DeviceTest, MonitorMayRemoveItselfWhileBeingCalled) {
  auto device = create<Device>();
  auto first = std::make_shared<CountingMonitor>();
  auto second = std::make_shared<CountingMonitor>();
  // Captured by reference: first removes itself while the device is walking its monitors, yet
  // second must still be called on both notifications.
  first->onStatus = [&] { device->removeStatusMonitor(first.get()); };
  device->addStatusMonitor(first);
  device->addStatusMonitor(second);
  device->notifyStatusUpdated();
  device->notifyStatusUpdated();
  EXPECT_EQ(first->statuses, 1);
  EXPECT_EQ(second->statuses, 2);
}

TEST(DeviceTest, DestroyWithoutChannelsDoesNothing) {
  auto device = create<Device>();
  device->destroy();
  // releaseBuffer after destroy, with no channels, must not fail either.
  device->releaseBuffer();
  EXPECT_FALSE(device->Type().has_value());
}

TEST(DeviceTest, MultiChannelErrorNeedsEveryChannelAndClearsWithAny) {
  auto device = create<MultiChannelDevice>();
  auto a = create<Channel>();
  auto b = create<Channel>();
  a->setDevice(device);
  b->setDevice(device);
  device->channels = {a, b};
  auto source = std::make_shared<RecordingSource>();

  // Both channels share one source, so only the channels' own states differ.
  a->streamSourceDidLostSignal(source, "Connection Timeout.");
  EXPECT_FALSE(device->errorMessage().has_value()) << "one channel of two has lost its signal";
  b->streamSourceDidLostSignal(source, "Connection Timeout.");
  EXPECT_EQ(device->errorMessage(), "Connection Timeout.");
  // A picture on one channel clears its text; the device's goes with it.
  a->streamSourceDidReceiveSegment(source, {}, nullptr);
  // After a segment, nullopt clears a's text; with one channel clear, the device's message must
  // go.
  a->streamSourceDidLostSignal(source, std::nullopt);
  EXPECT_FALSE(device->errorMessage().has_value());
}

TEST(DeviceTest, IntroDeviceAnswersTheGivenList) {
  auto intro = create<IntroDevice>();
  EXPECT_TRUE(intro->Channels().empty());
  auto a = create<Channel>();
  // The same channel is passed twice; the list is expected back as given, duplicates kept.
  intro->updateChannelList({a, a});
  EXPECT_EQ(intro->Channels().size(), 2u);
  EXPECT_FALSE(intro->Type().has_value());
}

TEST(DeviceTest, StreamSourceWithoutDelegateDropsEverything) {
  auto source = std::make_shared<RecordingSource>();
  const uint8_t bytes[] = {1, 2, 3};
  source->onSegmentReceived(bytes, nullptr);
  source->onSignalLosted("gone");
  // An empty challenge with a null completion; with no delegate, the call is expected to do
  // nothing with it.
  source->onReceiveAuthenticationChallenge(platform::AuthenticationChallenge({}, std::nullopt, 0, nullptr));
  SUCCEED();
}

TEST(DeviceTest, RecordDurationMayBeNegative) {
  auto begin = platform::fromSecondsSince1970(1000);
  auto end = platform::fromSecondsSince1970(940);
  // 940 − 1000 gives −60 seconds: Duration is expected as end minus begin, unclamped, and the type
  // 2 is passed through.
  auto record = Record::recordFrom(begin, end, 2);
  EXPECT_DOUBLE_EQ(record->Duration(), -60.0);
  EXPECT_EQ(record->Type(), 2);
}
