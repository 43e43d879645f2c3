#pragma once
// The one place every time-out, delay, retry count and the clock come from.
// Production code asks for its own value by name; tests install a Timing that
// shortens delays and counts so 10-second reconnects run in milliseconds.
#include <chrono>
#include <memory>
#include <string_view>

namespace platform {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::duration<double>;  // seconds
using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

class Timing {
 public:
  virtual ~Timing() = default;

  // The present moment.
  virtual TimePoint now() const { return Clock::now(); }
  // A clock that only goes forward, for measuring how long something lasted
  // (a silence, a wait).
  virtual SteadyTime steadyNow() const { return SteadyClock::now(); }
  // A time-out or delay: `name` identifies it ("recorder.reconnect"), `production`
  // is the system's own value.
  virtual Duration delay(std::string_view name, Duration production) const {
    (void)name;
    return production;
  }
  // A retry or failure limit.
  virtual int count(std::string_view name, int production) const {
    (void)name;
    return production;
  }

  // The installed timing; production timing unless a test installed another.
  static std::shared_ptr<const Timing> current();
  // Installs `timing` (none restores production timing). Safe from any thread.
  static void install(std::shared_ptr<const Timing> timing);
};

// Convenience: Timing::current()->now().
TimePoint now();
// Convenience: Timing::current()->steadyNow().
SteadyTime steadyNow();
// Seconds since 1970 of a point in time.
double secondsSince1970(TimePoint t);
// A point in time from seconds since 1970; times beyond about 9e9 seconds
// either way are held at that limit, and NaN is 1970.
TimePoint fromSecondsSince1970(double seconds);

}  // namespace platform
