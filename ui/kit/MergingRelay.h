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
// `Key` is the receiver's own type naming what a report is about: its kind,
// and for a kind told per object (a device, a connection) that object. Two
// reports are of the same kind when their keys are equal.
//
// Every report goes through the merge: the relay does not offer the unmerged
// `post` of its base, whose task would overtake the reports waiting here and
// escape the bound.
//
// Threads: made, `target` and `clear` on the GUI thread; `postState`,
// `postEvent` and `waiting` on any thread.
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/kit/GuiRelay.h"
#include "ui/kit/GuiThread.h"

namespace ui {

template <class Target, std::equality_comparable Key>
class MergingRelay : public GuiRelay<Target> {
 public:
  using Task = std::function<void(Target&)>;
  static constexpr size_t kMaxEvents = 32;

  using GuiRelay<Target>::GuiRelay;

  // A report of state `key`: replaces the report of that key still waiting.
  void postState(const Key& key, Task task) { add(key, false, std::move(task)); }
  // An event: waits behind the others, unless the one waiting last has the
  // same key, which it then replaces.
  void postEvent(const Key& key, Task task) { add(key, true, std::move(task)); }

  // Reports waiting for the GUI thread.
  size_t waiting() const {
    std::lock_guard lock(_mutex);
    return _waiting.size();
  }

 private:
  using GuiRelay<Target>::post;

  struct Report {
    Key key;
    bool event;
    Task task;
  };

  void add(const Key& key, bool event, Task task) {
    bool queue = false;
    {
      std::lock_guard lock(_mutex);
      if (event) {
        if (!_waiting.empty() && _waiting.back().event && _waiting.back().key == key) {
          _waiting.back().task = std::move(task);
          return;
        }
        size_t events = 0;
        for (const auto& each : _waiting) events += each.event;
        if (events >= kMaxEvents) eraseFirst([](const Report& each) { return each.event; });
      } else {
        eraseFirst([&key](const Report& each) { return !each.event && each.key == key; });
      }
      _waiting.push_back({key, event, std::move(task)});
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
