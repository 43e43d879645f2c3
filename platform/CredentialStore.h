#pragma once
// The credential store: credentials kept per protection space (host, port,
// scheme, realm, method), one per user name, in the order they were stored.
//
// Persistence: credentials stored with `Permanent` persistence are kept in the
// file "credentials.json" in the application's data folder (platform/Folders.h),
// readable by its owner only (mode 0600). The file is read on first use and
// written whenever a permanent credential comes or goes, to a temporary file
// that is then renamed over the old one. `ForSession` credentials stay in memory
// until the program ends. The file holds the passwords as they are (that is the
// store's purpose); they are never logged.
//
// Threads: safe from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "platform/AuthenticationChallenge.h"

namespace platform {

class CredentialStore {
 public:
  static CredentialStore& shared();

  // Credentials stored for the space, in the store's order.
  std::vector<Credential> credentialsForProtectionSpace(const ProtectionSpace& space) const;
  // Stores (or replaces the one with the same user name); a credential whose
  // persistence is None is not stored.
  void setCredential(const Credential& credential, const ProtectionSpace& space);
  // Erases every credential stored for the host (any port or scheme).
  void removeCredentialsForHost(const std::string& host);
  void removeAll();

  // The file the store reads and writes, in the data folder of the moment.
  static std::string storeFilePath();

 private:
  struct Entry {
    ProtectionSpace space;
    Credential credential;
  };
  // Reads the file once, on first use. Call with `_mutex` held.
  void loadIfNeeded() const;
  // Writes the permanent credentials. Call with `_mutex` held.
  void save() const;

  mutable std::mutex _mutex;
  mutable bool _loaded = false;
  mutable std::vector<Entry> _entries;
};

}  // namespace platform
