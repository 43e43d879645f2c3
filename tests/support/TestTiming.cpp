#include "tests/support/TestTiming.h"

namespace testsupport {

platform::TimePoint TestTiming::now() const {
  std::lock_guard lock(_mutex);
  return _frozenNow ? *_frozenNow : platform::Clock::now();
}

platform::SteadyTime TestTiming::steadyNow() const {
  std::lock_guard lock(_mutex);
  return platform::SteadyClock::now() + _steadyOffset;
}

void TestTiming::advanceSteadyClock(platform::Duration by) {
  std::lock_guard lock(_mutex);
  _steadyOffset += std::chrono::duration_cast<platform::SteadyClock::duration>(by);
}

platform::Duration TestTiming::delay(std::string_view name, platform::Duration production) const {
  std::lock_guard lock(_mutex);
  if (auto it = _delays.find(name); it != _delays.end()) return it->second;
  // A bound on how long frames may wait is no wait of its own: scaled down, it
  // would drop the pictures a test expects to see.
  if (name == "decode.maxQueuedAge") return production;
  // Nor is the deadline for the model's queue to begin a task: scaled down to
  // 60 ms, a busy machine's queue misses it and the caller carries on as if the
  // task had found nothing (an empty list of connections). Tests of that
  // deadline set it themselves.
  if (name == "dispatch.mainSync") return production;
  return production * _scale;
}

int TestTiming::count(std::string_view name, int production) const {
  std::lock_guard lock(_mutex);
  if (auto it = _counts.find(name); it != _counts.end()) return it->second;
  return production;
}

void TestTiming::setDelay(const std::string& name, platform::Duration value) {
  std::lock_guard lock(_mutex);
  _delays[name] = value;
}

void TestTiming::setCount(const std::string& name, int value) {
  std::lock_guard lock(_mutex);
  _counts[name] = value;
}

void TestTiming::setNow(platform::TimePoint time) {
  std::lock_guard lock(_mutex);
  _frozenNow = time;
}

void TestTiming::advance(platform::Duration by) {
  std::lock_guard lock(_mutex);
  if (!_frozenNow) _frozenNow = platform::Clock::now();
  *_frozenNow += std::chrono::duration_cast<platform::Clock::duration>(by);
}

void TestTiming::useRealClock() {
  std::lock_guard lock(_mutex);
  _frozenNow.reset();
}

TestTiming::Installed::Installed(double delayScale) : _timing(std::make_shared<TestTiming>(delayScale)) {
  platform::Timing::install(_timing);
}

TestTiming::Installed::~Installed() {
  platform::Timing::install(nullptr);
}

}  // namespace testsupport
