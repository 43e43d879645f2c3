/*
 * Checks how ChannelCommandQueue hands out queues and keeps commands in order, using fake
 * recorders and cameras. `of` gives the channels of one recorder the same queue, gives other
 * devices other queues, and returns nothing for a null channel. A channel keeps its queue after
 * `destroy()` or after its device is released. `run` executes commands in the order given, even
 * when the channel is destroyed while one is still blocked. `Gate` holds a queued command until
 * the test opens it, and `Trace` records from any thread the order in which commands ran.
 */
#include "ui/viewer/ChannelCommandQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/EventLoop.h"
#include "tests/ui/ViewerFakes.h"

using testsupport::waitUntil;
using testui::FakeCamera;
using testui::FakeMakerRecorder;
using ui::ChannelCommandQueue;

namespace {

// A command that waits until the test lets it go.
class Gate {
 public:
  // Marks entry and notifies before blocking, so the test's `waitUntil(entered)` can see that the
  // command is running. The predicate also covers spurious wakeups and an `open()` that came
  // first, in which case the wait returns at once.
  void wait() {
    std::unique_lock lock(_mutex);
    _entered = true;
    _changed.notify_all();
    _changed.wait(lock, [&] { return _open; });
  }
  // Can be called before or after `wait()`. Either way the waiting command is released, because
  // `_open` stays true.
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  bool entered() {
    std::lock_guard lock(_mutex);
    return _entered;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _entered = false;
  bool _open = false;
};

// The order commands ran in.
class Trace {
 public:
  void add(const std::string& step) {
    std::lock_guard lock(_mutex);
    _steps.push_back(step);
  }
  // Returns a copy taken under the lock, so the test can compare steps while commands may still be
  // running on the queue.
  std::vector<std::string> steps() {
    std::lock_guard lock(_mutex);
    return _steps;
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _steps;
};

}  // namespace

// The first command blocks inside the gate. The channel is destroyed, and a second command is
// queued. Only after the gate opens may "after" run, and it must come after "before".
TEST(ChannelCommandQueueTest, CommandsGivenAfterTheChannelLostItsSourcesWaitForThoseBefore) {
  FakeMakerRecorder recorder(2);
  auto channel = recorder.channels[0];
  const auto before = ChannelCommandQueue::of(channel);
  Gate gate;
  Trace trace;
  ChannelCommandQueue::run(channel, [&] {
    gate.wait();
    trace.add("before");
  });
  // Ensures the first command is already running, not just queued, before the channel is taken
  // apart.
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
  // The channel is taken apart (its sources go) while its command still waits.
  channel->destroy();
  EXPECT_FALSE(channel->SecondaryVideoStream());
  // The queue object is the same one after `destroy()`, so the later command is ordered behind the
  // blocked one.
  EXPECT_EQ(ChannelCommandQueue::of(channel), before);
  std::atomic<bool> afterRan{false};
  ChannelCommandQueue::run(channel, [&] {
    trace.add("after");
    afterRan = true;
  });
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return afterRan.load(); }));
  EXPECT_EQ(trace.steps(), (std::vector<std::string>{"before", "after"}));
}

TEST(ChannelCommandQueueTest, OneQueuePerDeviceKeptByEachChannelForItsLife) {
  FakeMakerRecorder recorder(2);
  FakeMakerRecorder other(1);
  FakeCamera camera({});
  // The channels of one recorder share its connection, and so its queue.
  EXPECT_EQ(ChannelCommandQueue::of(recorder.channels[0]), ChannelCommandQueue::of(recorder.channels[1]));
  EXPECT_NE(ChannelCommandQueue::of(recorder.channels[0]), ChannelCommandQueue::of(other.channels[0]));
  EXPECT_NE(ChannelCommandQueue::of(recorder.channels[0]), ChannelCommandQueue::of(camera.channel));
  // A null channel yields an empty queue handle rather than a shared default queue.
  EXPECT_FALSE(ChannelCommandQueue::of(nullptr));

  // A channel whose device is gone keeps its queue.
  auto channel = camera.channel;
  const auto queue = ChannelCommandQueue::of(channel);
  // Dropping the camera's device leaves the channel without a device. The next lookup must still
  // return the queue fetched before.
  camera.device.reset();
  ASSERT_FALSE(channel->Device());
  EXPECT_EQ(ChannelCommandQueue::of(channel), queue);
}
