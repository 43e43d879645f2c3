#pragma once
// The time model shared by the two recording strips (the timeline overlay of an
// Orlu tile and the stand-alone track view): the time at the notch
// (`CurrentTime`), the span the strip's width shows (`TrackPeriod`, two hours)
// with the notch `CurrentTimeOffset` (one hour) after its start, the recorded
// spans around it, and the loader that fetches them from an Orlu channel.
//
// Positions: a strip W points wide shows `TrackPeriod` seconds, so a point is
// `TrackPeriod` / W seconds and the notch stands in the middle.
//
// Loading: `reload` asks for the records only for an Orlu channel, and only
// when the current time has moved at least half a period (an hour) from the
// last load. The request covers the strip's two hours and a period on either
// side (six hours in 3600 parts of 6 s) and blocks on the strip's own serial
// queue, never on the GUI thread or the model's main queue. A reload asked
// while one waits or runs is merged into it, so a picture stream of any rate
// keeps at most one request in flight. An answer that comes back after the
// strip changed channel or closed is dropped. The channel's answer is a list
// (empty when its request failed); it replaces the records.
//
// Threads: every operation from any thread; the fields are guarded by one lock
// of the model. `reload`'s `loaded` runs on the queue's thread.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Channel.h"
#include "core/Record.h"
#include "platform/SerialQueue.h"
#include "platform/Timing.h"

namespace ui {

class TrackModel : public std::enable_shared_from_this<TrackModel> {
 public:
  static constexpr double kCurrentTimeOffset = 3600;
  static constexpr double kTrackPeriod = 7200;
  static constexpr int64_t kParts = 3600;

  static std::shared_ptr<TrackModel> make();

  platform::TimePoint CurrentTime() const;
  void setCurrentTime(platform::TimePoint time);
  double CurrentTimeOffset() const;
  void setCurrentTimeOffset(double seconds);
  double TrackPeriod() const;
  void setTrackPeriod(double seconds);
  platform::TimePoint PeriodBegin() const;
  platform::TimePoint PeriodEnd() const;
  // Moves `CurrentTime` by `seconds`; answers the new time.
  platform::TimePoint offset(double seconds);

  std::vector<std::shared_ptr<core::Record>> records() const;
  // Seconds since 1970 of the current time at the last load; 0 before it.
  double lastLoad() const;
  bool trackLoading() const;

  std::shared_ptr<core::Channel> channel() const;
  // A new channel: the old one's records and last load are forgotten, and an
  // answer still on its way is dropped.
  void setChannel(const std::shared_ptr<core::Channel>& channel);
  // Starts loading afresh for the same channel: the last load is forgotten and
  // an answer still on its way is dropped; the records stay until the next one.
  void restartLoading();
  // Empties the records and drops the channel (the strip is closing).
  void clear();

  // Everything a drawing needs, read at once.
  struct Snapshot {
    platform::TimePoint current, begin, end;
    double period = kTrackPeriod;
    std::vector<std::shared_ptr<core::Record>> records;
  };
  Snapshot snapshot() const;

  // Geometry for a strip `width` points wide.
  float pointOfTrack(platform::TimePoint time, double width) const;
  double lengthOfTrack(double seconds, double width) const;
  platform::TimePoint dateFromPoint(double x, double width) const;
  double durationFromLength(double x, double width) const;

  // Asks for the records as described above; `requesting` on the queue just
  // before the request goes to the channel, `loaded` after the records were
  // replaced.
  void reload(std::function<void()> loaded = {}, std::function<void(const core::Channel&)> requesting = {});

 private:
  TrackModel() = default;
  platform::TimePoint periodBeginLocked() const;
  platform::TimePoint periodEndLocked() const;

  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<core::Record>> _records;
  double _lastLoad = 0;
  bool _trackLoading = false;
  uint64_t _generation = 0;
  std::shared_ptr<core::Channel> _channel;
  platform::TimePoint _currentTime = platform::now();
  double _currentTimeOffset = kCurrentTimeOffset;
  double _trackPeriod = kTrackPeriod;
  std::shared_ptr<platform::SerialQueue> _queue = platform::SerialQueue::make();
};

}  // namespace ui
