#pragma once
// Model objects are made in two steps: construction, then the virtual `init`,
// so that a driver's overrides (its source factories, for example) run and the
// object can hand out `shared_from_this()` to its sources.
#include <memory>
#include <utility>

namespace core {

template <class T, class... Args>
std::shared_ptr<T> create(Args&&... args) {
  auto object = std::make_shared<T>(std::forward<Args>(args)...);
  object->init();
  return object;
}

}  // namespace core
