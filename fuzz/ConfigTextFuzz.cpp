// The device configuration text parser, and the probe's readers of device
// answers, on arbitrary bytes. Bad input must give an empty result (or no
// answer), never a crash, and a parsed result must obey the grammar.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/StreamHandler.h"
#include "fuzz/support/Caps.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

fuzzsupport::Cap textCap("configuration text", core::StreamHandler::kMaxConfigText);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  textCap.measure(size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const core::DeviceConfig config = core::StreamHandler::ParseConfig(text);
  const bool acceptable =
      size <= core::StreamHandler::kMaxConfigText && core::StreamHandler::isValidUtf8(text);
  if (!acceptable) check(config.empty());
  for (const auto& [key, value] : config) {
    // Items were cut at every separator, and keys at their first "=".
    check(key.find_first_of(",;\r\n=") == std::string::npos);
    check(value.find_first_of(",;\r\n") == std::string::npos);
    check(text.find(key + "=" + value) != std::string::npos);
  }
  // Parsing is stable: the fields written back as a text parse to themselves
  // (values hold no separators, so nothing is re-split).
  std::string written;
  for (const auto& [key, value] : config) written += key + "=" + value + ";";
  if (written.size() <= core::StreamHandler::kMaxConfigText)
    check(core::StreamHandler::ParseConfig(written) == config);

  // The probe's readers of what a device answers.
  const std::string type = core::StreamHandler::cameraTypeFromInfo(text);
  check(type.size() <= text.size() + 7);  // at most "(null)" and "B" beyond the body
  (void)core::StreamHandler::isDynacolorDeviceInfo(text);
  if (core::StreamHandler::isValidHostText(text))
    check(text.find_first_of("/@?#\r\n \t") == std::string::npos);
  return 0;
}
