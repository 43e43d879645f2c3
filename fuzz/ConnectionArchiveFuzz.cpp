// Arbitrary bytes as the connection archive "devices.archive", read by the
// connection store into saved connections and their devices through the shared
// device factory (no driver is registered here, so every device keeps its
// fields without connecting anywhere). Never a crash, an overrun or an
// allocation without bound; an archive the store cannot read is moved aside;
// one it reads is written again and reads back into the same devices.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "fuzz/support/Caps.h"
#include "fuzz/support/Check.h"
#include "fuzz/support/FuzzApplication.h"
#include "platform/KeyedArchive.h"

namespace {

using fuzzsupport::check;
using Fields = std::vector<core::OptString>;

std::vector<Fields> devicesOf(core::VECore& store) {
  std::vector<Fields> devices;
  for (const auto& profile : store.Items()) {
    check(profile && profile->Item());
    const auto& device = *profile->Item();
    devices.push_back({device.Type(), device.HostString(), device.UserString(), device.PasswordString(),
                       device.Name(), device.UniqueId()});
  }
  return devices;
}

}  // namespace

fuzzsupport::Cap archiveCap("archive", platform::kMaxArchiveBytes);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::fuzzApplication();
  archiveCap.measure(size);
  const std::filesystem::path folder = std::filesystem::path(fuzzsupport::fuzzFolder()) / "archive";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / core::VECore::kArchiveName;
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  auto store = core::VECore::loadFrom(folder.string());
  const auto devices = devicesOf(*store);
  if (!std::filesystem::exists(path)) {
    // Unreadable: kept aside for the user, and the store starts empty.
    check(devices.empty());
    return 0;
  }
  check(store->save());
  auto again = core::VECore::loadFrom(folder.string());
  check(std::filesystem::exists(path));
  check(devicesOf(*again) == devices);
  return 0;
}
