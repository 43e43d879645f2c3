#pragma once
// The recorder lookups of one screen (recorded days, recorded minutes): each
// runs on the screen's own serial queue, where it may block until the recorder
// answers, and its answer is applied on the GUI thread, unless the screen has
// been deleted or `invalidate` has been called since the lookup was asked (the
// screen left or changed channel).
//
// The screen keeps its lookup queue as a member: the answer travels through the
// queue's relay (ui/kit/GuiRelay.h), cleared when the screen and its queue go,
// so an answer that arrives later is dropped.
//
// Threads: made, `run` and `invalidate` on the GUI thread; lookups on the queue.
#include <functional>
#include <memory>

#include "platform/SerialQueue.h"
#include "ui/kit/GuiRelay.h"
#include "ui/playback/PlaybackTimePickers.h"

namespace ui {

class LookupQueue {
 public:
  using List = PlaybackTimePickers::List;
  using Relay = GuiRelay<LookupQueue>;

  void run(std::function<List()> lookup, std::function<void(List)> apply) {
    const uint64_t generation = _generation;
    std::weak_ptr<Relay> relay = _relay.get();
    _queue->async([relay, generation, lookup = std::move(lookup), apply = std::move(apply)] {
      List answer = lookup();
      Relay::post(relay, [generation, answer = std::move(answer), apply](LookupQueue& queue) {
        if (generation == queue._generation) apply(answer);
      });
    });
  }
  void invalidate() { ++_generation; }

 private:
  std::shared_ptr<platform::SerialQueue> _queue = platform::SerialQueue::make();
  uint64_t _generation = 0;
  OwnedRelay<Relay> _relay{this};
};

}  // namespace ui
