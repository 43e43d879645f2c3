#pragma once
// Registers the recorder drivers with the device factory (StreamHandler), by
// their type texts. Called once at start-up (and by tests); registering again
// replaces the same entries.
//
// Threads: safe from any thread.

namespace recorders {

void registerDrivers();

}  // namespace recorders
