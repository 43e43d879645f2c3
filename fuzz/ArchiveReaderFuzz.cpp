// Arbitrary bytes as a connection archive: the keyed-archive reader must answer
// an error or an object graph, never crash, hang or allocate without bound; a
// graph it answers must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "fuzz/support/Caps.h"
#include "platform/KeyedArchive.h"

namespace {

// Touches every object once, however often it is referenced (a reference graph
// may share objects, so a walk without memory could take exponential time).
void walk(const platform::ArchiveObject& object, std::set<const platform::ArchiveObject*>& seen) {
  if (!seen.insert(&object).second) return;
  for (const auto& [key, value] : object.values()) {
    if (auto objects = std::get_if<platform::ArchiveObject::Objects>(&value)) {
      // An element that could not be rebuilt is null; the others are whole.
      for (const auto& element : *objects)
        if (element) walk(*element, seen);
    } else if (auto child = std::get_if<std::shared_ptr<const platform::ArchiveObject>>(&value)) {
      if (!*child) std::abort();
      walk(**child, seen);
    }
  }
}

}  // namespace

fuzzsupport::Cap archiveCap("archive", platform::kMaxArchiveBytes);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  archiveCap.measure(size);
  static const std::set<std::string> known = {"VECore", "VEProfile"};
  auto result = platform::decodeKeyedArchive(std::span<const uint8_t>(data, size), known);
  if (result.status != platform::ArchiveReadResult::Status::Ok) {
    if (result.root || result.error.empty()) std::abort();
    return 0;
  }
  if (!result.root || !known.count(result.root->className())) std::abort();
  std::set<const platform::ArchiveObject*> seen;
  walk(*result.root, seen);
  auto again = platform::decodeKeyedArchive(platform::encodeKeyedArchive(*result.root), known);
  if (again.status != platform::ArchiveReadResult::Status::Ok) std::abort();
  return 0;
}
