#include "platform/Timing.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {
namespace {
std::shared_ptr<const Timing> productionTiming() {
  static const auto production = std::make_shared<const Timing>();
  return production;
}
std::mutex& timingMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const Timing>& installedTiming() {
  static std::shared_ptr<const Timing> installed = productionTiming();
  return installed;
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
