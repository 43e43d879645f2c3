#pragma once
// What a fuzz target that drives sockets, URL connections or timers needs: a Qt
// application on the fuzzer's thread, which becomes the main queue; the data
// folder (credential store, archives) in a fresh temporary folder removed at
// exit; and a Timing whose named delays and counts the target sets.
//
// Threads: everything here runs on the fuzzer's thread, the main thread.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>

#include "platform/Timing.h"

namespace fuzzsupport {

using namespace std::chrono_literals;

// Delays and counts by name; every other name keeps its production value.
class FuzzTiming : public platform::Timing {
 public:
  platform::Duration delay(std::string_view name, platform::Duration production) const override;
  int count(std::string_view name, int production) const override;
  void setDelay(const std::string& name, double seconds);
  void setDelays(std::initializer_list<const char*> names, double seconds);
  void setCount(const std::string& name, int value);

 private:
  mutable std::mutex _mutex;
  std::map<std::string, double, std::less<>> _delays;
  std::map<std::string, int, std::less<>> _counts;
};

// Makes the application, the main queue, the data folder and the timing on
// the first call; the same timing afterwards.
FuzzTiming& fuzzApplication();
// The temporary folder of this run (the data folder is inside it).
const std::string& fuzzFolder();

// Turns the event loop until `condition` holds; false once `timeout` passed.
// The timeout only tells a hang from a slow input: FUZZ_WAIT_SCALE (a whole
// number, default 1; scripts/fuzz sets 10) multiplies it, so that a 16 MiB
// input gets the time it needs on a busy machine, where a replay of the corpus
// (a test) must pass too.
bool turnUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Turns the event loop until every main-queue task posted before this call has run.
void drainMainQueue();

}  // namespace fuzzsupport
