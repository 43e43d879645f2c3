#pragma once
// Devices that accept connections and never answer (a maker recorder, a signed
// camera, an Orlu recorder), made by the factory for a dead peer
// (testpeers::BlackholeServer): how each is set going beyond its own sync, and
// how to tell that two of its requests have timed out. Shared by the test that
// a streaming recorder beside them keeps delivering, and by the benchmark of
// how long its pictures pause meanwhile.
//
// Threads: the functions run on the test's (main) thread and turn its event loop.
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cameras/ipcam/HttpACSStreamSource.h"
#include "cameras/ipcam/ZorvelIPCameraDevice.h"
#include "core/StreamHandler.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRDevice.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

namespace testdead {

// The time-outs of the requests a dead device waits on. A recorder beside it
// shares some of them; its requests are answered long before.
inline void setTimeouts(testsupport::TestTiming& timing, std::chrono::milliseconds timeout) {
  for (const char* name : {"recorder.request", "recorder.streamSilence", "socket.connect", "socket.write",
                           "ZorvelIPCameraDevice.information", "HttpACSStreamSource.request",
                           "HttpACSStreamSource.connect", "orlu.documentTimeout"})
    timing.setDelay(name, timeout);
}

// A device of `type` made by the factory for `hostPort`, with the fake maker
// recorder's credentials.
inline std::shared_ptr<core::Device> make(const std::string& type, const std::string& hostPort) {
  core::DeviceConfig config{{"type", type},
                            {"name", type},
                            {"host", hostPort},
                            {"user", testpeers::FakeMakerRecorder::kDefaultUser},
                            {"pass", testpeers::FakeMakerRecorder::kDefaultPassword}};
  return core::StreamHandler::sharedHandler().createDevice(config);
}

// Counts the channel lists a device announces.
class ListCounter : public core::DeviceDelegate {
 public:
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>&) override { ++lists; }
  std::atomic<int> lists{0};
};

struct DeadDevice {
  const char* name;
  const char* type;
  int connections;  // the dead peer has seen at least these once two requests timed out
  // Runs once the device is made (with `lists` watching it): starts what waits
  // beyond the device's own sync, `viewer` watching its first channel. False
  // when it could not (no channel came within `limit`).
  std::function<bool(const std::shared_ptr<core::Device>&,
                     const std::shared_ptr<core::ChannelDelegate>& viewer, std::chrono::milliseconds limit)>
      engage;
  // Whether two of its requests have timed out (and so been retried or moved on).
  std::function<bool(const std::shared_ptr<core::Device>&, const ListCounter&)> timedOutTwice;
};

inline std::vector<DeadDevice> deadDevices() {
  return {
      {"maker recorder", "RYX-Bexo", 4,
       [](const auto& device, const auto& viewer, auto limit) {
         // Its channels come one by one, each after its pan-tilt-zoom query
         // timed out; a viewer on the first starts its stream.
         if (!testsupport::waitUntil([&] { return !device->Channels().empty(); }, limit)) return false;
         device->Channels().front()->addViewer(viewer);
         return true;
       },
       [](const auto& device, const auto&) {
         return std::static_pointer_cast<recorders::RyxNVRDevice>(device)
                    ->sourceSecondary()
                    ->errorCounter() >= 2;
       }},
      {"signed camera", "ZIC-5100", 3,
       [](const auto& device, const auto& viewer, auto) {
         // Its information request waits at once; a viewer starts the signed
         // stream, whose challenge waits and is asked again after each time-out.
         device->Channels().front()->addViewer(viewer);
         return true;
       },
       [](const auto& device, const auto&) {
         auto camera = std::static_pointer_cast<cameras::ZorvelIPCameraDevice>(device);
         auto source = std::dynamic_pointer_cast<cameras::HttpACSStreamSource>(
             device->Channels().front()->SecondaryVideoStream());
         return camera->informationReads() >= 1 && source && source->errorCounter() >= 2;
       }},
      {"Orlu recorder", "NVR", 2, [](const auto&, const auto&, auto) { return true; },
       // Its sync asks for the permission document, then for the group
       // document when no user matched: two waits before it announces no channels.
       [](const auto&, const ListCounter& lists) { return lists.lists.load() >= 1; }},
  };
}

}  // namespace testdead
