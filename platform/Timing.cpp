#include "platform/Timing.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {
namespace {
// Never destroyed: detached global-queue threads ask for their time-outs while
// the process exits, after ordinary statics are gone.
std::shared_ptr<const Timing> productionTiming() {
  static const auto* production = new std::shared_ptr<const Timing>(std::make_shared<const Timing>());
  return *production;
}
std::mutex& timingMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<const Timing>& installedTiming() {
  static auto* installed = new std::shared_ptr<const Timing>(productionTiming());
  return *installed;
}
}  // namespace

std::shared_ptr<const Timing> Timing::current() {
  std::lock_guard lock(timingMutex());
  return installedTiming();
}

void Timing::install(std::shared_ptr<const Timing> timing) {
  std::lock_guard lock(timingMutex());
  installedTiming() = timing ? std::move(timing) : productionTiming();
}

TimePoint now() {
  return Timing::current()->now();
}

SteadyTime steadyNow() {
  return Timing::current()->steadyNow();
}

double secondsSince1970(TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

TimePoint fromSecondsSince1970(double seconds) {
  // Devices send times of any size; the clock counts nanoseconds in 64 bits
  // (1677 to 2262), and converting a double beyond that is undefined.
  constexpr double kLimit = 9.0e9;  // about the year 2255
  if (std::isnan(seconds)) seconds = 0;
  seconds = std::clamp(seconds, -kLimit, kLimit);
  return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace platform
