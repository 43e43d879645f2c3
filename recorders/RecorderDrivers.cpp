/*
 * Registers one factory per recorder kind with the shared stream handler, keyed by that kind's
 * type text. Each lambda builds a fresh device through `core::create` whenever the handler is
 * asked for that type.
 */
#include "recorders/RecorderDrivers.h"

#include "core/Create.h"
#include "core/StreamHandler.h"
#include "recorders/duvo/DynaDuvoNVRDevice.h"
#include "recorders/ryx/ZorvelRecorders.h"

namespace recorders {

void registerDrivers() {
  auto& handler = core::StreamHandler::sharedHandler();
  handler.registerDriver(DynaDuvoNVRDevice::kTypeText, [] { return core::create<DynaDuvoNVRDevice>(); });
  handler.registerDriver(ZorvelAxoNVRDevice::kTypeText, [] { return core::create<ZorvelAxoNVRDevice>(); });
  handler.registerDriver(ZorvelBexoNVRDevice::kTypeText, [] { return core::create<ZorvelBexoNVRDevice>(); });
  handler.registerDriver(ZorvelCirroNVRDevice::kTypeText,
                         [] { return core::create<ZorvelCirroNVRDevice>(); });
}

}  // namespace recorders
