/*
 * Keeps every field behind the single _mutex: each accessor and geometry call locks it, and the
 * *Locked helpers expect the caller to hold it already. A generation counter, raised by
 * setChannel, restartLoading and clear, tags each reload, and the queued task compares it before
 * and after the request. reload claims _trackLoading under the lock, then reads the window and
 * calls the channel on the serial queue with the lock released, so accessors never wait on the
 * channel's request.
 */
#include "ui/timeline/TrackModel.h"

#include <cmath>

#include "cameras/orlu/OrluNVRChannel.h"

namespace ui {
namespace {

// Adds fractional seconds to a time point; duration_cast drops any part finer than one clock tick.
platform::TimePoint plus(platform::TimePoint time, double seconds) {
  return time + std::chrono::duration_cast<platform::Clock::duration>(platform::Duration(seconds));
}

double secondsBetween(platform::TimePoint from, platform::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The constructor is private so every model is owned by a shared_ptr, which reload's
// shared_from_this needs.
std::shared_ptr<TrackModel> TrackModel::make() {
  return std::shared_ptr<TrackModel>(new TrackModel);
}

platform::TimePoint TrackModel::CurrentTime() const {
  std::lock_guard lock(_mutex);
  return _currentTime;
}

void TrackModel::setCurrentTime(platform::TimePoint time) {
  std::lock_guard lock(_mutex);
  _currentTime = time;
}

double TrackModel::CurrentTimeOffset() const {
  std::lock_guard lock(_mutex);
  return _currentTimeOffset;
}

void TrackModel::setCurrentTimeOffset(double seconds) {
  std::lock_guard lock(_mutex);
  _currentTimeOffset = seconds;
}

double TrackModel::TrackPeriod() const {
  std::lock_guard lock(_mutex);
  return _trackPeriod;
}

void TrackModel::setTrackPeriod(double seconds) {
  std::lock_guard lock(_mutex);
  _trackPeriod = seconds;
}

// The start is the notch minus the offset and the end adds period minus offset: at 12:00 with the
// defaults, 11:00 to 13:00.
platform::TimePoint TrackModel::periodBeginLocked() const {
  return plus(_currentTime, -_currentTimeOffset);
}

platform::TimePoint TrackModel::periodEndLocked() const {
  return plus(_currentTime, _trackPeriod - _currentTimeOffset);
}

platform::TimePoint TrackModel::PeriodBegin() const {
  std::lock_guard lock(_mutex);
  return periodBeginLocked();
}

platform::TimePoint TrackModel::PeriodEnd() const {
  std::lock_guard lock(_mutex);
  return periodEndLocked();
}

platform::TimePoint TrackModel::offset(double seconds) {
  std::lock_guard lock(_mutex);
  _currentTime = plus(_currentTime, seconds);
  return _currentTime;
}

std::vector<std::shared_ptr<core::Record>> TrackModel::records() const {
  std::lock_guard lock(_mutex);
  return _records;
}

double TrackModel::lastLoad() const {
  std::lock_guard lock(_mutex);
  return _lastLoad;
}

bool TrackModel::trackLoading() const {
  std::lock_guard lock(_mutex);
  return _trackLoading;
}

std::shared_ptr<core::Channel> TrackModel::channel() const {
  std::lock_guard lock(_mutex);
  return _channel;
}

void TrackModel::setChannel(const std::shared_ptr<core::Channel>& channel) {
  std::lock_guard lock(_mutex);
  if (channel == _channel) return;
  _channel = channel;
  ++_generation;
  _records.clear();
  _lastLoad = 0;
  _trackLoading = false;
}

void TrackModel::restartLoading() {
  std::lock_guard lock(_mutex);
  ++_generation;
  _lastLoad = 0;
  _trackLoading = false;
}

void TrackModel::clear() {
  std::lock_guard lock(_mutex);
  _channel.reset();
  ++_generation;
  _records.clear();
  _trackLoading = false;
}

TrackModel::Snapshot TrackModel::snapshot() const {
  std::lock_guard lock(_mutex);
  return {_currentTime, periodBeginLocked(), periodEndLocked(), _trackPeriod, _records};
}

// Seconds from the window start times points per second: width 720 over 7200 s makes 11:30 against
// an 11:00 start 180; earlier times come out negative.
float TrackModel::pointOfTrack(platform::TimePoint time, double width) const {
  std::lock_guard lock(_mutex);
  return float(secondsBetween(periodBeginLocked(), time) * (width / _trackPeriod));
}

double TrackModel::lengthOfTrack(double seconds, double width) const {
  std::lock_guard lock(_mutex);
  return width / _trackPeriod * seconds;
}

platform::TimePoint TrackModel::dateFromPoint(double x, double width) const {
  std::lock_guard lock(_mutex);
  return plus(periodBeginLocked(), x * (_trackPeriod / width));
}

double TrackModel::durationFromLength(double x, double width) const {
  std::lock_guard lock(_mutex);
  return x * (_trackPeriod / width);
}

void TrackModel::reload(std::function<void()> loaded, std::function<void(const core::Channel&)> requesting) {
  uint64_t generation;
  {
    std::lock_guard lock(_mutex);
    // A load already claimed absorbs this call; a null or non-Orlu channel fails the cast and
    // nothing loads.
    if (_trackLoading || !std::dynamic_pointer_cast<cameras::OrluNVRChannel>(_channel)) return;
    _trackLoading = true;
    generation = _generation;
  }
  _queue->async([self = shared_from_this(), generation, loaded = std::move(loaded),
                 requesting = std::move(requesting)] {
    std::shared_ptr<cameras::OrluNVRChannel> orlu;
    platform::TimePoint from, to;
    double t;
    {
      std::lock_guard lock(self->_mutex);
      // A changed generation means a setter already cleared _trackLoading and a newer reload may
      // have claimed it, so the stale task leaves the flag alone.
      if (generation != self->_generation) return;
      t = platform::secondsSince1970(self->_currentTime);
      // Skips when the notch is within half a period of the last load: with 7200 s, a move of 2000
      // s since then loads nothing and releases the flag.
      if (std::fabs(t - self->_lastLoad) < self->_trackPeriod / 2) {
        self->_trackLoading = false;
        return;
      }
      // The unchanged generation means _channel is still the Orlu channel cast in reload, so orlu
      // is not null.
      orlu = std::dynamic_pointer_cast<cameras::OrluNVRChannel>(self->_channel);
      // A period is added on each side: a window of 11:00 to 13:00 asks for 09:00 to 15:00.
      from = plus(self->periodBeginLocked(), -self->_trackPeriod);
      to = plus(self->periodEndLocked(), self->_trackPeriod);
    }
    if (requesting) requesting(*orlu);
    auto answer = orlu->timelineFrom(from, to, kParts);
    {
      std::lock_guard lock(self->_mutex);
      if (generation != self->_generation) return;
      self->_records = std::move(answer);
      self->_lastLoad = t;
      self->_trackLoading = false;
    }
    if (loaded) loaded();
  });
}

}  // namespace ui
