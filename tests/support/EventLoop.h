#pragma once
// Helpers for tests that wait for main-queue work: they turn the Qt event loop
// on the test's (main) thread until a condition holds or a time-out passes.
#include <chrono>
#include <functional>

namespace testsupport {

using namespace std::chrono_literals;

// Turns the event loop until `condition` is true; false on time-out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms);
// Turns the event loop for a while (for "nothing happens" checks).
void spinFor(std::chrono::milliseconds duration);
// Runs every main-queue task posted before this call (and what they post at once).
void drainMainQueue();

}  // namespace testsupport
