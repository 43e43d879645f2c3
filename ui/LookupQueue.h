#pragma once
// The recorder lookups of one screen (recorded days, recorded minutes): each
// runs on the screen's own serial queue, where it may block until the recorder
// answers, and its answer is applied on the GUI thread, unless the screen has
// been deleted or `invalidate` has been called since the lookup was asked (the
// screen left or changed channel).
//
// Threads: `run` and `invalidate` on the GUI thread; lookups on the queue.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/SerialQueue.h"
#include "ui/PlaybackTimePickers.h"
#include "ui/kit/GuiThread.h"

namespace ui {

class LookupQueue {
 public:
  using List = PlaybackTimePickers::List;

  // `context` owns this queue (its deletion drops pending answers).
  void run(QObject* context, std::function<List()> lookup, std::function<void(List)> apply) {
    const uint64_t generation = _generation;
    QPointer<QObject> guarded(context);
    _queue->async([this, guarded, generation, lookup = std::move(lookup), apply = std::move(apply)] {
      List answer = lookup();
      onGuiThread(guarded, [this, guarded, generation, answer = std::move(answer), apply] {
        if (guarded && generation == _generation) apply(answer);
      });
    });
  }
  void invalidate() { ++_generation; }

 private:
  std::shared_ptr<platform::SerialQueue> _queue = platform::SerialQueue::make();
  uint64_t _generation = 0;
};

}  // namespace ui
