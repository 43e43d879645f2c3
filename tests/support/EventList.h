#pragma once
// What a delegate under test was told, as texts in the order it came ("start 3",
// "stop 0"), kept for the test to read.
//
// Threads: any thread; reports may come on one thread while the test reads on another.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class EventList {
 public:
  void add(std::string event) {
    std::lock_guard lock(_mutex);
    _events.push_back(std::move(event));
  }
  void clear() {
    std::lock_guard lock(_mutex);
    _events.clear();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(_mutex);
    return _events;
  }
  // How many times `event` came.
  size_t count(const std::string& event) const {
    size_t n = 0;
    for (const auto& e : events()) n += e == event;
    return n;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _events;
};

}  // namespace testsupport
