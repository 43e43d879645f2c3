#pragma once
// What the phone playback selector hands its opener (the viewer): the start,
// end and length in seconds of the playback, then the notice that the selector
// is done. Unlike the tablet's, neither callback names the selector. Both are
// optional.
//
// Threads: both arrive on the GUI thread, the start first.
#include <QObject>

#include "platform/Timing.h"

namespace ui {

class PVPlaybackControllerDelegate {
 public:
  virtual ~PVPlaybackControllerDelegate() = default;
  virtual void PVPlaybackController_StartPlay(platform::TimePoint start, platform::TimePoint end,
                                              int inteval) {
    (void)start, (void)end, (void)inteval;
  }
  // `object` is always none.
  virtual void PVPlaybackController_PopOverDidFinish(QObject* object) { (void)object; }
};

}  // namespace ui
