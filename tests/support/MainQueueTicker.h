#pragma once
// A repeating 10 ms timer on the main queue that keeps the longest time between
// two of its runs (from its start on): how long the main queue went without
// turning while something else waited.
//
// Threads: made and dropped on any thread; its timer runs on the main thread;
// `longestPause` may be read from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/Dispatch.h"

namespace testsupport {

class MainQueueTicker {
 public:
  MainQueueTicker();
  ~MainQueueTicker();
  MainQueueTicker(const MainQueueTicker&) = delete;
  MainQueueTicker& operator=(const MainQueueTicker&) = delete;

  std::chrono::milliseconds longestPause() const;

 private:
  struct State {
    std::atomic<int64_t> lastTick;  // steady-clock nanoseconds
    std::atomic<int64_t> longest{0};
  };
  std::shared_ptr<State> _state = std::make_shared<State>();
  std::shared_ptr<platform::DispatchTask> _timer;
};

}  // namespace testsupport
