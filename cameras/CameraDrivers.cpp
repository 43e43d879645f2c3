/*
 * Fills the shared stream handler's factory: two drivers keyed by their own type texts, and one
 * camera driver, built from the model text, for every other type.
 */
#include "cameras/CameraDrivers.h"

#include "cameras/ipcam/ZorvelIPCameraDevice.h"
#include "cameras/mjpeg/MJPEGDevice.h"
#include "cameras/orlu/OrluNVRDevice.h"
#include "core/Create.h"
#include "core/StreamHandler.h"

namespace cameras {

void registerDrivers() {
  auto& handler = core::StreamHandler::sharedHandler();
  handler.registerDriver(MJPEGDevice::kFactoryTypeText, [] { return core::create<MJPEGDevice>(); });
  handler.registerDriver(OrluNVRDevice::kTypeText, [] { return core::create<OrluNVRDevice>(); });
  handler.registerCameraDriver(
      [](const std::string& model) { return core::create<ZorvelIPCameraDevice>(model); });
}

}  // namespace cameras
