// The Orlu recorder's permission and device-group document readers, and its
// timeline reply reader, on arbitrary bytes: never a crash, an overrun or a
// result beyond the caps; a reader that answers a result keeps to its rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cameras/orlu/OrluDeviceDocumentParser.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "cameras/orlu/OrluPermissionDocumentParser.h"
#include "fuzz/support/Caps.h"
#include "platform/Timing.h"
#include "platform/XmlParser.h"

namespace {

// Aborting turns a broken rule into a crash that the fuzzer records along with the input that
// caused it.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

fuzzsupport::Cap documentCap("document", platform::XmlParser::kMaxDocument);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  documentCap.measure(size);
  std::vector<uint8_t> bytes(data, data + size);

  cameras::OrluPermissionDocumentParser permission;
  // Users are keyed by name, and each user's devices by identifier; every entry must be non-null
  // and carry its own key.
  if (auto users = permission.parseData(bytes)) {
    check(users->size() <= cameras::OrluPermissionDocumentParser::kMaxUsers);
    for (const auto& [name, user] : *users) {
      check(user && user->Name() == name);
      check(user->RelatedDevices().size() <= cameras::OrluPermissionDocumentParser::kMaxDevicesPerUser);
      for (const auto& [id, device] : user->RelatedDevices()) check(device && device->Identifier() == id);
    }
  }

  cameras::OrluDeviceDocumentParser group;
  if (auto devices = group.parseData(bytes)) {
    check(devices->size() <= cameras::OrluDeviceDocumentParser::kMaxChannels);
    // Positions must run 0, 1, 2 and so on with no gap.
    int64_t expected = 0;
    for (const auto& [position, device] : *devices) {
      check(position == expected++);
      // For example, identifier "4" must give the name "Channel 4".
      check(device && device->Name() == "Channel " + device->Identifier());
    }
  }

  const std::string text(bytes.begin(), bytes.end());
  // The window is two hours, 7200 seconds.
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  // The counts cover negative, zero, one, an ordinary count and the largest int64_t; a count below
  // one must give no records.
  for (int64_t parts : {int64_t(-1), int64_t(0), int64_t(1), int64_t(3600), INT64_MAX}) {
    auto records = cameras::OrluNVRChannel::parseTimeline(text, from, to, parts, 1);
    check(parts > 0 || records.empty());
    check(records.size() <= cameras::OrluNVRChannel::kMaxTimelineItems);
  }
  return 0;
}
