// Arbitrary bytes as a reply to the local-network search: the parser reads only
// what it was given and always answers an entry with a key and a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/DeviceSearch.h"
#include "fuzz/support/Caps.h"

namespace {
// The largest datagram IPv4 carries.
fuzzsupport::Cap datagramCap("datagram", 65507);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  datagramCap.measure(size);
  auto reply = core::parseSearchReply(std::span<const uint8_t>(data, size), "192.0.2.1");
  if (reply.key.empty() || !reply.device.count("name") || !reply.device.count("address") ||
      !reply.device.count("description"))
    std::abort();
  if (size != 334 && size != 342 && reply.key != "192.0.2.1") std::abort();
  return 0;
}
