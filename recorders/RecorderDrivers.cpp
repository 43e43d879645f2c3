#include "recorders/RecorderDrivers.h"

#include "core/Create.h"
#include "core/StreamHandler.h"
#include "recorders/duvo/DynaDuvoNVRDevice.h"

namespace recorders {

void registerDrivers() {
  auto& handler = core::StreamHandler::sharedHandler();
  handler.registerDriver(DynaDuvoNVRDevice::kTypeText, [] { return core::create<DynaDuvoNVRDevice>(); });
}

}  // namespace recorders
