#pragma once
// A Timing for tests: delays scaled down (or set by name; the decode queues'
// age bound keeps its production value unless set), counts set by name, and a
// clock that can be moved by hand. Install it for a test with `Installed`.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Timing.h"

namespace testsupport {

class TestTiming : public platform::Timing {
 public:
  explicit TestTiming(double delayScale = 0.001) : _scale(delayScale) {}

  platform::TimePoint now() const override;
  // The steady clock, moved on by `advanceSteadyClock`.
  platform::SteadyTime steadyNow() const override;
  platform::Duration delay(std::string_view name, platform::Duration production) const override;
  int count(std::string_view name, int production) const override;

  void setDelay(const std::string& name, platform::Duration value);
  void setCount(const std::string& name, int value);
  // Freezes the clock at `time` (until `advance` or `useRealClock`).
  void setNow(platform::TimePoint time);
  void advance(platform::Duration by);
  void useRealClock();
  // Moves the steady clock on by `by` (it goes on running from there).
  void advanceSteadyClock(platform::Duration by);

  // Installs a TestTiming for the lifetime of this object.
  class Installed {
   public:
    explicit Installed(double delayScale = 0.001);
    ~Installed();
    TestTiming& operator*() { return *_timing; }
    TestTiming* operator->() { return _timing.get(); }

   private:
    std::shared_ptr<TestTiming> _timing;
  };

 private:
  mutable std::mutex _mutex;
  double _scale;
  std::map<std::string, platform::Duration, std::less<>> _delays;
  std::map<std::string, int, std::less<>> _counts;
  std::optional<platform::TimePoint> _frozenNow;
  platform::SteadyClock::duration _steadyOffset{0};
};

}  // namespace testsupport
