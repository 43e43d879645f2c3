#pragma once
// The recorded days of one month of a maker channel, as the calendar of a
// playback selector marks them: the recorder's list of 32 texts, where element
// d reads d when day d holds recordings. The calendar's drawing reads the list
// while a lookup replaces it, so it lives under a lock of its own.
//
// Threads: `update` on the GUI thread; the lookup runs on the screen's lookup
// queue and `stored` comes on the GUI thread. `list` and `isMarked` from any
// thread.
#include <QDate>
#include <functional>
#include <memory>
#include <mutex>

#include "core/Channel.h"
#include "ui/playback/LookupQueue.h"
#include "ui/playback/PlaybackTimePickers.h"

namespace ui {

class RecordedDays {
 public:
  using List = PlaybackTimePickers::List;

  List list() const;
  bool isMarked(const QDate& date) const;
  // Asks `device` (its channel `number`) for the month of `date` on `lookups`,
  // stores the answer (none for another kind of channel or a failed lookup) and
  // hands it to `stored`, unless the screen that owns `lookups` and this list
  // went or the lookups were invalidated meanwhile.
  void update(LookupQueue& lookups, const std::shared_ptr<core::Channel>& device, int number,
              const QDate& date, std::function<void(const List&)> stored);

 private:
  mutable std::mutex _mutex;
  List _days;
};

}  // namespace ui
