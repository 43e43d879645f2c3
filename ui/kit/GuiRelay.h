#pragma once
// The one hand-over from the model's threads to an object of the GUI thread (a
// screen, a view) that may be deleted meanwhile. The object makes its relay,
// keeps it by a shared pointer and clears it when it goes; the model side (a
// device, a channel, the store, a request under way) holds the relay weakly, or
// a task posted through it does. A task posted through a relay runs on the GUI
// thread, and only while the relay is alive and still points at its object. The
// object pointer is set, cleared and read on the GUI thread only, so a report
// already under way when the object is deleted finds the relay cleared (or
// gone), never a freed object.
//
// A relay may itself be the delegate the model holds: derive the receiver from
// the delegate class and from `GuiRelay<Target>`.
//
// Threads: made, `target` and `clear` on the GUI thread; `post` on any thread
// (on a relay the caller holds, or through a weak handle).
#include <functional>
#include <memory>
#include <utility>

#include "ui/kit/GuiThread.h"

namespace ui {

template <class Target>
class GuiRelay : public std::enable_shared_from_this<GuiRelay<Target>> {
 public:
  explicit GuiRelay(Target* target) : _target(target) {}
  virtual ~GuiRelay() = default;
  GuiRelay(const GuiRelay&) = delete;
  GuiRelay& operator=(const GuiRelay&) = delete;

  // The object; none once cleared. GUI thread.
  Target* target() const { return _target; }
  // The object is going: nothing posted runs for it any more. GUI thread.
  void clear() { _target = nullptr; }

  // Runs `task` with the object on a later turn of the GUI thread's loop, if
  // the relay is still there and not cleared by then. Any thread.
  void post(std::function<void(Target&)> task) { post(this->weak_from_this(), std::move(task)); }
  static void post(std::weak_ptr<GuiRelay> relay, std::function<void(Target&)> task) {
    onGuiThread([relay = std::move(relay), task = std::move(task)] {
      const auto alive = relay.lock();
      if (alive && alive->_target) task(*alive->_target);
    });
  }

 private:
  Target* _target;
};

// The relay an object keeps as a member: made with the object, cleared when the
// member goes with it (on the GUI thread).
template <class Relay>
class OwnedRelay {
 public:
  template <class Target, class... Args>
  explicit OwnedRelay(Target* target, Args&&... args)
      : _relay(std::make_shared<Relay>(target, std::forward<Args>(args)...)) {}
  ~OwnedRelay() { _relay->clear(); }
  OwnedRelay(const OwnedRelay&) = delete;
  OwnedRelay& operator=(const OwnedRelay&) = delete;

  const std::shared_ptr<Relay>& get() const { return _relay; }
  Relay* operator->() const { return _relay.get(); }

 private:
  std::shared_ptr<Relay> _relay;
};

}  // namespace ui
