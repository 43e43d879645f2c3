/*
 * Times the gaps between runs of a 10 ms main-queue timer. Each run swaps in the current
 * steady-clock time and keeps the largest gap seen, and longestPause also counts the gap open
 * since the last run.
 */
#include "tests/support/MainQueueTicker.h"

#include <algorithm>

namespace testsupport {
namespace {

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MainQueueTicker::MainQueueTicker() {
  _state->lastTick.store(nowNanoseconds());
  // The timer captures the shared state rather than this, so its atomics stay alive for any run
  // that outlives the ticker.
  _timer = platform::mainTimer(platform::Duration(0.01), [state = _state] {
    const int64_t now = nowNanoseconds();
    const int64_t pause = now - state->lastTick.exchange(now);
    if (pause > state->longest.load()) state->longest.store(pause);
  });
}

MainQueueTicker::~MainQueueTicker() {
  _timer->cancel();
}

std::chrono::milliseconds MainQueueTicker::longestPause() const {
  // A pause still going on counts too.
  const int64_t current = nowNanoseconds() - _state->lastTick.load();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(std::max(_state->longest.load(), current)));
}

}  // namespace testsupport
