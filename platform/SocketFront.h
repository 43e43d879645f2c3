#pragma once
// The public face both sockets share. It owns the socket's machinery
// (platform/SocketStepper), which the socket makes with itself as the owner;
// the machinery outlives the face while a step runs. The face hands the
// delegate through, and when the socket goes it detaches the machinery, so a
// destroyed socket closes without any callback.
//
// Threads: the socket's thread only, as the machinery.
#include <memory>
#include <utility>

#include "platform/SocketStepper.h"

namespace platform {

template <class Owner, class Delegate>
class SocketFront {
 public:
  SocketFront(const SocketFront&) = delete;
  SocketFront& operator=(const SocketFront&) = delete;

  Delegate* delegate() const { return _machinery->delegate(); }
  // None silences the socket (each socket says what it drops).
  void setDelegate(Delegate* delegate) { _machinery->setDelegate(delegate); }

 protected:
  explicit SocketFront(std::shared_ptr<SocketStepper<Owner, Delegate>> machinery)
      : _machinery(std::move(machinery)) {}
  // Closes without any callback.
  ~SocketFront() { _machinery->detachOwner(); }

  // The machinery, as the type the socket made.
  template <class Machinery>
  Machinery& machinery() const {
    return static_cast<Machinery&>(*_machinery);
  }

 private:
  std::shared_ptr<SocketStepper<Owner, Delegate>> _machinery;
};

}  // namespace platform
