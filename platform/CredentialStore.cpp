#include "platform/CredentialStore.h"

#include <algorithm>

namespace platform {

CredentialStore& CredentialStore::shared() {
  static CredentialStore* store = new CredentialStore();
  return *store;
}

std::vector<Credential> CredentialStore::credentialsForProtectionSpace(const ProtectionSpace& space) const {
  std::lock_guard lock(_mutex);
  std::vector<Credential> found;
  for (const auto& entry : _entries)
    if (entry.space == space) found.push_back(entry.credential);
  return found;
}

void CredentialStore::setCredential(const Credential& credential, const ProtectionSpace& space) {
  if (credential.persistence == Credential::Persistence::None) return;
  std::lock_guard lock(_mutex);
  for (auto& entry : _entries) {
    if (entry.space == space && entry.credential.user == credential.user) {
      entry.credential = credential;
      return;
    }
  }
  _entries.push_back(Entry{space, credential});
}

void CredentialStore::removeCredentialsForHost(const std::string& host) {
  std::lock_guard lock(_mutex);
  std::erase_if(_entries, [&](const Entry& entry) { return entry.space.host == host; });
}

void CredentialStore::removeAll() {
  std::lock_guard lock(_mutex);
  _entries.clear();
}

}  // namespace platform
