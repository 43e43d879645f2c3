#pragma once
// Where a test program runs the model's main queue. By default on the test's
// own thread (which is also the GUI thread), where the wait helpers turn it: a
// test that must step the queue by hand needs that. A program that includes
// this header and writes `TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();` once runs
// the queue on a model thread of its own, as the program does, so the
// hand-overs between the GUI thread and the model are the real ones; its tests
// reach the model through `ui::onModelSync` (or `testsupport::onModel`) and
// wait for the GUI thread with the wait helpers, which turn only the GUI
// thread's loop then.
#include <functional>

namespace testsupport {

// Called before `main` by the macro below; true.
bool runModelOnItsOwnThread();
// Whether this program runs the queue on a thread of its own.
bool modelOnItsOwnThread();
// Runs `task` on the model's main queue and waits for it (at once when this is
// the queue's thread).
void onModel(const std::function<void()>& task);

}  // namespace testsupport

#define TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD() \
  [[maybe_unused]] static const bool testsupportModelOnItsOwnThread = testsupport::runModelOnItsOwnThread()
