#pragma once
// The machinery of a socket: its step loop (platform/SocketStepLoop) together
// with the socket object that owns it and the delegate that hears from it. The
// owner and the delegate are not owned; a callback goes out only while both are
// there, so a socket that is destroyed or detached hears nothing more.
//
// Threads: the socket's thread only, as the step loop.
#include <utility>

#include "platform/SocketStepLoop.h"

namespace platform {

template <class Owner, class Delegate>
class SocketStepper : public SocketStepLoop {
 public:
  Delegate* delegate() const { return _delegate; }
  // The owner is going: no callback ever again. A socket adds its own close.
  virtual void detachOwner() { forgetOwner(); }
  // None silences the socket. A socket adds dropping what it still holds for
  // the delegate.
  virtual void setDelegate(Delegate* delegate) { replaceDelegate(delegate); }

 protected:
  SocketStepper(const char* name, Owner* owner, Delegate* delegate)
      : SocketStepLoop(name), _owner(owner), _delegate(delegate) {}

  bool hasOwner() const { return _owner != nullptr; }
  // The owner is going: no callback ever again.
  void forgetOwner() {
    checkThread("destroy");
    _owner = nullptr;
    _delegate = nullptr;
  }
  // None silences the socket.
  void replaceDelegate(Delegate* delegate) {
    checkThread("setDelegate");
    _delegate = delegate;
  }

  // Calls `call(delegate, owner)` unless either is gone.
  template <class Call>
  void deliver(Call&& call) {
    Delegate* delegate = _delegate;
    Owner* owner = _owner;
    if (!delegate || !owner) return;
    callback([&] { std::forward<Call>(call)(*delegate, *owner); });
  }

 private:
  Owner* _owner;
  Delegate* _delegate;
};

}  // namespace platform
