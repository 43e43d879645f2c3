#pragma once
// A relay (ui/kit/GuiRelay.h) for a screen that the model tells of changes
// faster than the GUI thread may take them: the store's changes, a device's
// status and channel list, a recorder's recording mode and playback reports.
// Handed over one GUI-thread task per report, a busy model thread would grow
// the GUI thread's queue without bound; through this relay at most one report
// of each kind waits, and the relay has at most one task queued on the GUI
// thread.
//
// - A state (`postState`): what the screen shows after the report depends only
//   on the newest report of its kind, so a report replaces the one of the same
//   kind still waiting (the newest state wins).
// - An event (`postEvent`): every one counts (a playback's end, a request to
//   open a viewer), so events wait in order; only an event of the same kind as
//   the one waiting last takes its place (the same thing told twice in a row),
//   and no more than `kMaxEvents` wait: past that the oldest is dropped, which
//   only a source telling events far faster than anyone acts on them reaches.
//
// Waiting reports run on the GUI thread in the order of their newest report,
// states and events alike, and only while the relay still points at its object.
//
// Threads: made, `target` and `clear` on the GUI thread; `postState`,
// `postEvent` and `waiting` on any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/kit/GuiRelay.h"
#include "ui/kit/GuiThread.h"

namespace ui {

template <class Target>
class MergingRelay : public GuiRelay<Target> {
 public:
  using Task = std::function<void(Target&)>;
  static constexpr size_t kMaxEvents = 32;

  using GuiRelay<Target>::GuiRelay;

  // A report of state `kind`: replaces the report of that kind still waiting.
  void postState(std::uintptr_t kind, Task task) { add(kind, false, std::move(task)); }
  // An event of `kind`: waits behind the others, unless the one waiting last is
  // of the same kind, which it then replaces. Kinds are the receiver's own (a
  // number, or the address of what the event is about).
  void postEvent(std::uintptr_t kind, Task task) { add(kind, true, std::move(task)); }

  // Reports waiting for the GUI thread.
  size_t waiting() const {
    std::lock_guard lock(_mutex);
    return _waiting.size();
  }

 private:
  struct Report {
    std::uintptr_t kind;
    bool event;
    Task task;
  };

  void add(std::uintptr_t kind, bool event, Task task) {
    bool queue = false;
    {
      std::lock_guard lock(_mutex);
      if (event) {
        if (!_waiting.empty() && _waiting.back().event && _waiting.back().kind == kind) {
          _waiting.back().task = std::move(task);
          return;
        }
        size_t events = 0;
        for (const auto& each : _waiting) events += each.event;
        if (events >= kMaxEvents) eraseFirst([](const Report& each) { return each.event; });
      } else {
        eraseFirst([kind](const Report& each) { return !each.event && each.kind == kind; });
      }
      _waiting.push_back({kind, event, std::move(task)});
      queue = !_queued;
      _queued = true;
    }
    if (queue) {
      std::weak_ptr<GuiRelay<Target>> weak = this->weak_from_this();
      onGuiThread([weak] {
        if (auto alive = weak.lock()) static_cast<MergingRelay&>(*alive).runWaiting();
      });
    }
  }

  template <class Match>
  void eraseFirst(Match match) {
    for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
      if (match(*it)) {
        _waiting.erase(it);
        return;
      }
    }
  }

  // GUI thread. Reports told while these run queue a task of their own.
  void runWaiting() {
    std::vector<Report> reports;
    {
      std::lock_guard lock(_mutex);
      reports.swap(_waiting);
      _queued = false;
    }
    for (auto& report : reports) {
      // A report may delete the object (a screen closing itself).
      Target* target = this->target();
      if (!target) return;
      report.task(*target);
    }
  }

  mutable std::mutex _mutex;
  std::vector<Report> _waiting;
  bool _queued = false;
};

}  // namespace ui
