#pragma once
// Releasing an object that lives on the main thread from an owner that may end
// on any thread.
//
// Threads: callable from any thread; `last` runs on the main thread.
#include <functional>
#include <memory>
#include <utility>

#include "platform/Dispatch.h"

namespace platform {

// Lets go of `object` on the main thread, after `last(*object)` (a cancel or a
// stop): at once when called there; otherwise a main-queue task takes over the
// reference, runs `last` and drops it there. For an owner whose own last
// reference may drop on any thread (its destructor on the GUI thread or a
// worker) and that holds an object living on the main thread, such as a
// connection owning a socket: the socket is closed, and the connection
// destroyed, on the socket's thread, never while that thread delivers a
// callback into it. `last` must not touch the owner.
template <class T, class Last>
void releaseOnMainThread(std::shared_ptr<T> object, Last last) {
  if (!object) return;
  if (isMainThread()) {
    std::invoke(last, *object);
    return;
  }
  mainQueue().async([object = std::move(object), last]() mutable {
    std::invoke(last, *object);
    object.reset();
  });
}

}  // namespace platform
