// Arbitrary bytes as the credential store's file: reading it never crashes or
// overruns, and every credential it gives back is a permanent one whose space
// was asked for; storing one more writes a file that reads back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/Caps.h"
#include "platform/CredentialStore.h"
#include "platform/Folders.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A data folder of this run, removed at exit (the pointer outlives every
// static destructor).
const std::string& dataFolder() {
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "CredentialFileFuzz-XXXXXX").string();
    auto* made = new std::string(::mkdtemp(pattern.data()));
    platform::setApplicationDataFolderForTesting(*made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dataFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

}  // namespace

// The store reads a file of at most 4 MiB.
fuzzsupport::Cap fileCap("credential file", 4u << 20);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fileCap.measure(size);
  const std::string path = dataFolder() + "/credentials.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const platform::ProtectionSpace space{"h", 80, "http", "r", "Basic"};
  platform::CredentialStore store;
  for (const auto& credential : store.credentialsForProtectionSpace(space))
    check(credential.persistence == platform::Credential::Persistence::Permanent);
  store.setCredential({"fuzz", "pass", platform::Credential::Persistence::Permanent}, space);
  platform::CredentialStore reread;
  bool found = false;
  for (const auto& credential : reread.credentialsForProtectionSpace(space))
    found = found || (credential.user == "fuzz" && credential.password == "pass");
  check(found);
  return 0;
}
