#pragma once
// A delegate a screen calls without owning it: when the delegate is also a Qt
// object (the viewer), a call after it has been deleted is skipped.
//
// Threads: GUI thread only.
#include <QObject>
#include <QPointer>

namespace ui {

template <class Delegate>
class GuardedDelegate {
 public:
  void set(Delegate* delegate) {
    _delegate = delegate;
    QObject* object = dynamic_cast<QObject*>(delegate);
    _guarded = object != nullptr;
    _guard = object;
  }
  // The delegate, or none when there is none or it is gone.
  Delegate* get() const { return _delegate && (!_guarded || _guard) ? _delegate : nullptr; }

 private:
  Delegate* _delegate = nullptr;
  bool _guarded = false;
  QPointer<QObject> _guard;
};

}  // namespace ui
