#pragma once
// What the tablet calendar selector hands its opener (the viewer): the start,
// end and length in seconds of the playback, then the notice that the selector
// is done. Both callbacks are optional.
//
// Threads: both arrive on the GUI thread, the start first.
#include <QObject>

#include "platform/Timing.h"

namespace ui {

class PVPlaybackControlViewController2;

class PVPlaybackController2Delegate {
 public:
  virtual ~PVPlaybackController2Delegate() = default;
  virtual void playbackControlViewController2StartPlay(PVPlaybackControlViewController2* selector,
                                                       platform::TimePoint start, platform::TimePoint end,
                                                       int inteval) {
    (void)selector, (void)start, (void)end, (void)inteval;
  }
  // `object` is always none.
  virtual void playbackControlViewController2PopOverDidFinish(PVPlaybackControlViewController2* selector,
                                                              QObject* object) {
    (void)selector, (void)object;
  }
};

}  // namespace ui
