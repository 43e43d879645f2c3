/*
 * Keeps one month's recorded-day list behind its own mutex: `update` runs the recorder lookup on
 * the given queue, then swaps the result in under the lock, which `list` and `isMarked` take to
 * read it.
 */
#include "ui/playback/RecordedDays.h"

namespace ui {

RecordedDays::List RecordedDays::list() const {
  std::lock_guard lock(_mutex);
  // Returned by value, so the caller gets a copy taken under the lock.
  return _days;
}

bool RecordedDays::isMarked(const QDate& date) const {
  std::lock_guard lock(_mutex);
  return PlaybackTimePickers::dayIsMarked(_days, date.day());
}

void RecordedDays::update(LookupQueue& lookups, const std::shared_ptr<core::Channel>& device, int number,
                          const QDate& date, std::function<void(const List&)> stored) {
  const int year = date.year(), month = date.month();
  auto lookup = [device, number, year, month] {
    return PlaybackTimePickers::checkRecordedDays(device, number, year, month);
  };
  lookups.run(std::move(lookup), [this, stored = std::move(stored)](List days) {
    {
      // The lock is released before `stored` runs, so `stored` may call `list` or `isMarked`
      // without deadlocking on the non-recursive mutex.
      std::lock_guard lock(_mutex);
      _days = days;
    }
    if (stored) stored(days);
  });
}

}  // namespace ui
