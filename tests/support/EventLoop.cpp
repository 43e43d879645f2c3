/*
 * Waits on the test's thread by turning the Qt event loop in slices of up to 10 ms, with a 1 ms
 * sleep between turns, until a condition holds or a deadline passes. drainMainQueue posts a marker
 * task to the main queue and waits for it to run.
 */
#include "tests/support/EventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/Dispatch.h"

namespace testsupport {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Delivers events posted during the last turn before the condition is checked again.
    QCoreApplication::sendPostedEvents();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spinFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
}

void drainMainQueue() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  platform::mainQueue().async([done] { done->store(true); });
  waitUntil([done] { return done->load(); }, 10000ms);
  QCoreApplication::processEvents();
}

}  // namespace testsupport
