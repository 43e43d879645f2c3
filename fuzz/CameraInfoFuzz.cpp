// The camera's information document on arbitrary bytes, read into its fields
// and into the capabilities of every model the model table knows (and of an
// unknown one): never a crash or an overrun; fields hold no CR and no key holds
// "=".
//
// Input: byte 0 chooses the model; the rest is the document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cameras/ipcam/CameraModels.h"
#include "cameras/ipcam/ZorvelIPCameraDevice.h"
#include "fuzz/support/Caps.h"
#include "platform/UrlLoader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The document is the body of a reply read whole.
fuzzsupport::Cap documentCap("information document", platform::UrlLoader::kMaxBody);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  documentCap.measure(text.size());
  for (const auto& [key, value] : cameras::ZorvelIPCameraDevice::parseInfo(text)) {
    check(key.find('\r') == std::string::npos && value.find('\r') == std::string::npos);
    check(key.find('=') == std::string::npos);
    check(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
  }
  // Every model of the catalogue, one unknown to it, and none.
  const auto models = cameras::cameraModels();
  const size_t choice = data[0] % (models.size() + 2);
  core::OptString model;
  if (choice < models.size())
    model = std::string(models[choice].name);
  else if (choice == models.size())
    model = std::string("NO-SUCH-MODEL");
  const auto capabilities = cameras::ZorvelIPCameraDevice::capabilitiesFromInfo(text, model);
  check(capabilities.size() <= 64);
  (void)cameras::ZorvelIPCameraDevice::CreateChannelWithModel(model);
  return 0;
}
