#pragma once
// Channels of our own for the playback selectors and the recording strips,
// without network: an Orlu channel whose timeline answers are given by the
// test (optionally held back until the test lets them go), and a maker
// recorder source whose recorded days and minutes are given by the test
// (likewise), behind a real maker channel.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Create.h"
#include "platform/HttpResponse.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/ZorvelRecorders.h"

namespace testui {

// The strips' tests count time in seconds since 1970 from this moment.
inline constexpr double kT0 = 1400000000;  // 2014-05-13 16:53:20 GMT
inline platform::TimePoint at(double seconds) {
  return platform::fromSecondsSince1970(seconds);
}
inline double secondsOf(platform::TimePoint time) {
  return platform::secondsSince1970(time);
}

// Holds answers back until `open`: a lookup waits on it (bounded) before it answers.
class Gate {
 public:
  void close() {
    std::lock_guard lock(_mutex);
    _open = false;
  }
  void open() {
    {
      std::lock_guard lock(_mutex);
      _open = true;
    }
    _changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, std::chrono::seconds(60), [this] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _open = true;
};

// Counts lookups: how many were asked, how many ran at once at most.
class LookupCounter {
 public:
  struct Scope {
    explicit Scope(LookupCounter& counter) : _counter(counter) {
      std::lock_guard lock(_counter._mutex);
      ++_counter._asked;
      _counter._maxRunning = std::max(_counter._maxRunning, ++_counter._running);
    }
    ~Scope() {
      std::lock_guard lock(_counter._mutex);
      --_counter._running;
    }
    LookupCounter& _counter;
  };
  int asked() const {
    std::lock_guard lock(_mutex);
    return _asked;
  }
  int maxRunning() const {
    std::lock_guard lock(_mutex);
    return _maxRunning;
  }
  int running() const {
    std::lock_guard lock(_mutex);
    return _running;
  }

 private:
  mutable std::mutex _mutex;
  int _asked = 0, _running = 0, _maxRunning = 0;
};

class FakeOrluChannel : public cameras::OrluNVRChannel {
 public:
  struct Request {
    double from, to;
    int64_t parts;
  };

  std::vector<std::shared_ptr<core::Record>> timelineFrom(platform::TimePoint from, platform::TimePoint to,
                                                          int64_t parts) override {
    LookupCounter::Scope scope(counter);
    {
      std::lock_guard lock(_mutex);
      _requests.push_back({platform::secondsSince1970(from), platform::secondsSince1970(to), parts});
    }
    gate.pass();
    std::lock_guard lock(_mutex);
    return _answer;
  }
  void seekTo(std::optional<platform::TimePoint> time) override {
    std::lock_guard lock(_mutex);
    _seeks.push_back(time ? platform::secondsSince1970(*time) : -1);
  }

  void setAnswer(std::vector<std::shared_ptr<core::Record>> answer) {
    std::lock_guard lock(_mutex);
    _answer = std::move(answer);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }
  std::vector<double> seeks() const {
    std::lock_guard lock(_mutex);
    return _seeks;
  }
  // The time of the channel's next picture, as a "Local-Time" header gives it.
  void setFrameTime(double secondsSince1970) {
    platform::HttpResponse response;
    response.setHeader("Local-Time", std::to_string(int64_t(secondsSince1970 * 1000)));
    streamSourceDidReceiveSegment(nullptr, {}, &response);
  }

  Gate gate;
  LookupCounter counter;

 private:
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<core::Record>> _answer;
  std::vector<Request> _requests;
  std::vector<double> _seeks;
};

// A maker source that answers recorded days and minutes from tables the test sets.
class RecordingsSource : public recorders::RyxLiveVideoHttpStreamSource {
 public:
  RecordingsSource() : RyxLiveVideoHttpStreamSource(recorders::RyxFamily::Axo) {}
  void connect() override {}
  void DisconnectRYXAxo() override {}

  std::optional<std::vector<std::string>> getRecordedDays(int32_t channel, int32_t year,
                                                          int32_t month) override {
    LookupCounter::Scope scope(counter);
    record("days " + std::to_string(channel) + " " + std::to_string(year) + " " + std::to_string(month));
    gate.pass();
    std::lock_guard lock(_mutex);
    auto found = _days.find({year, month});
    if (found == _days.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::vector<std::string>> getRecordedMins(int32_t channel, int32_t year, int32_t month,
                                                          int32_t day) override {
    LookupCounter::Scope scope(counter);
    record("mins " + std::to_string(channel) + " " + std::to_string(year) + " " + std::to_string(month) +
           " " + std::to_string(day));
    gate.pass();
    std::lock_guard lock(_mutex);
    auto found = _minutes.find({year, month * 100 + day});
    if (found == _minutes.end()) return std::nullopt;
    return found->second;
  }

  // Recorded days of a month: the day numbers given, "0" elsewhere (32 entries).
  void setDays(int year, int month, const std::vector<int>& days) {
    std::vector<std::string> list(32, "0");
    for (int day : days) list.at(day) = std::to_string(day);
    std::lock_guard lock(_mutex);
    _days[{year, month}] = list;
  }
  // Recorded minutes of a day: "1" at each hour*60+minute given (1440 entries).
  void setMinutes(int year, int month, int day, const std::vector<int>& minutes) {
    std::vector<std::string> list(1440, "0");
    for (int minute : minutes) list.at(minute) = "1";
    std::lock_guard lock(_mutex);
    _minutes[{year, month * 100 + day}] = list;
  }
  std::vector<std::string> lookups() const {
    std::lock_guard lock(_mutex);
    return _lookups;
  }

  Gate gate;
  LookupCounter counter;

 private:
  void record(const std::string& lookup) {
    std::lock_guard lock(_mutex);
    _lookups.push_back(lookup);
  }
  mutable std::mutex _mutex;
  std::map<std::pair<int, int>, std::vector<std::string>> _days, _minutes;
  std::vector<std::string> _lookups;
};

// A maker channel (Axo) whose recordings come from a RecordingsSource.
inline std::shared_ptr<recorders::ZorvelAxoNVRChannel> makerChannelWith(
    const std::shared_ptr<RecordingsSource>& source) {
  auto channel = core::create<recorders::ZorvelAxoNVRChannel>();
  channel->setSecondVideoSource(source);
  return channel;
}

}  // namespace testui
