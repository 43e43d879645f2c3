#pragma once
// The credential store: credentials kept per protection space (host, port,
// scheme, realm, method), one per user name, in the order they were stored.
// Safe to use from any thread.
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

 private:
  struct Entry {
    ProtectionSpace space;
    Credential credential;
  };
  mutable std::mutex _mutex;
  std::vector<Entry> _entries;
};

}  // namespace platform
