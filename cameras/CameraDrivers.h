#pragma once
// Registers the camera drivers with the device factory (StreamHandler): the
// plain MJPEG device for the type text "UNKNOWN", the Orlu recorder for "NVR",
// and the maker's IP camera for
// every type text that names no driver of its own. Called once at start-up (and
// by tests); registering again replaces the same entries.
//
// Threads: safe from any thread.

namespace cameras {

void registerDrivers();

}  // namespace cameras
