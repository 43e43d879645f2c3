#pragma once
// What the Dynacolor-platform recorder's time selector hands its opener (the
// viewer): the span to play and the notice that the selector is done. Both
// callbacks are optional.
//
// Threads: both arrive on the GUI thread; the span after the selector has
// computed it on the global queue, the finish notice right after the span.
#include <QObject>

#include "platform/Timing.h"

namespace ui {

class PVPlaybackControlViewController;

class PVPlaybackControlViewControllerDelegate {
 public:
  virtual ~PVPlaybackControlViewControllerDelegate() = default;
  virtual void playbackControlViewControllerDoPlaybackFromStartTime(PVPlaybackControlViewController* selector,
                                                                    platform::TimePoint start,
                                                                    platform::TimePoint end) {
    (void)selector, (void)start, (void)end;
  }
  // `object` is always none.
  virtual void playbackControlViewControllerDidFinish(PVPlaybackControlViewController* selector,
                                                      QObject* object) {
    (void)selector, (void)object;
  }
};

}  // namespace ui
