/*
 * Keeps credentials in a list guarded by `_mutex`, backed by a JSON file that holds only the
 * permanent ones. Each public method takes the lock and then calls `loadIfNeeded`, which reads the
 * file once per store, removing leftover temporary files first. Changes work out whether a
 * permanent entry was added, changed or removed, and only then call `save`, which rewrites the
 * whole file through `writeFileAtomically`. Session credentials live only in the list.
 */
#include "platform/CredentialStore.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Folders.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"

namespace platform {
namespace {

constexpr const char* kFileName = "credentials.json";
constexpr int kFormatVersion = 1;
// 4 << 20 is 4,194,304 bytes; a larger file is not read.
constexpr qint64 kMaxFileBytes = 4 << 20;

// Earlier versions wrote their temporary file as the store's name, a dot and
// six letters or digits (mkstemp's pattern).
void removeLegacyTemporaries(const std::string& path) {
  // Deletes files beside the store named the store's name, a dot and exactly six letters or
  // digits, such as "credentials.json.a1B2c3"; listing or removal errors are ignored.
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(file.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    std::error_code removeError;
    std::filesystem::remove(it->path(), removeError);
  }
}

const char* persistenceName(Credential::Persistence persistence) {
  // `save` writes only permanent entries and loading ignores this field, so "session" never
  // reaches the file.
  return persistence == Credential::Persistence::Permanent ? "permanent" : "session";
}

}  // namespace

CredentialStore& CredentialStore::shared() {
  // Allocated once and never destroyed, so the store stays usable until the process ends.
  static CredentialStore* store = new CredentialStore();
  return *store;
}

std::string CredentialStore::storeFilePath() {
  std::string folder = applicationDataFolder();
  // With no data folder the path is empty, and both loading and saving skip the file.
  if (folder.empty()) return {};
  return folder + "/" + kFileName;
}

void CredentialStore::loadIfNeeded() const {
  if (_loaded) return;
  // Set before reading, so a missing, unreadable or damaged file is not tried again; the store
  // starts empty.
  _loaded = true;
  const std::string path = storeFilePath();
  if (path.empty()) return;
  // A write that a crash interrupted leaves its temporary file, passwords and all.
  removeStaleArchiveTemporaries(path);
  removeLegacyTemporaries(path);
  // A raw descriptor lets the same open file be measured with fstat and tightened with fchmod.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is the normal first run and is not logged.
    if (errno != ENOENT) log(std::string("CredentialStore: cannot open the store: ") + std::strerror(errno));
    return;
  }
  struct stat info {};
  // The size is checked before the buffer is allocated.
  if (::fstat(fd, &info) != 0 || info.st_size > kMaxFileBytes) {
    log("CredentialStore: the store file is unreadable or too large; starting empty");
    ::close(fd);
    return;
  }
  // Tighten a store that someone made readable by others.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
    log(std::string("CredentialStore: cannot make the store private: ") + std::strerror(errno));
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(info.st_size));
  qsizetype got = 0;
  // Retries reads cut short by signals and stops at end of file or an error; `truncate` keeps only
  // the bytes read.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  bytes.truncate(got);

  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    log("CredentialStore: the store file cannot be read; starting empty");
    return;
  }
  // A missing or non-array "credentials" reads as an empty list.
  const QJsonArray list = document.object().value("credentials").toArray();
  for (const QJsonValue& item : list) {
    const QJsonObject object = item.toObject();
    const QJsonValue port = object.value("port");
    // Host, user and password must be strings and port a number; protocol, realm and method may be
    // missing and become empty.
    if (!object.value("host").isString() || !port.isDouble() || !object.value("user").isString() ||
        !object.value("password").isString())
      continue;  // a damaged entry is skipped
    Entry entry;
    entry.space.host = object.value("host").toString().toStdString();
    entry.space.port = port.toInt();
    entry.space.protocol = object.value("protocol").toString().toStdString();
    entry.space.realm = object.value("realm").toString().toStdString();
    entry.space.authenticationMethod = object.value("authenticationMethod").toString().toStdString();
    entry.credential.user = object.value("user").toString().toStdString();
    entry.credential.password = object.value("password").toString().toStdString();
    // Anything read back is permanent, whatever "persistence" says.
    entry.credential.persistence = Credential::Persistence::Permanent;
    _entries.push_back(std::move(entry));
  }
}

void CredentialStore::save() const {
  const std::string path = storeFilePath();
  if (path.empty()) {
    log("CredentialStore: no data folder; permanent credentials are not saved");
    return;
  }
  QJsonArray list;
  for (const auto& entry : _entries) {
    if (entry.credential.persistence != Credential::Persistence::Permanent) continue;
    QJsonObject object;
    object.insert("host", QString::fromStdString(entry.space.host));
    object.insert("port", entry.space.port);
    object.insert("protocol", QString::fromStdString(entry.space.protocol));
    object.insert("realm", QString::fromStdString(entry.space.realm));
    object.insert("authenticationMethod", QString::fromStdString(entry.space.authenticationMethod));
    object.insert("user", QString::fromStdString(entry.credential.user));
    object.insert("password", QString::fromStdString(entry.credential.password));
    object.insert("persistence", persistenceName(entry.credential.persistence));
    list.append(object);
  }
  QJsonObject root;
  root.insert("version", kFormatVersion);
  root.insert("credentials", list);
  const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

  // A temporary file in the same folder (mode 0600, closed on exec), synced and
  // renamed over the old store, then the folder synced so the rename lasts.
  std::string error;
  // A failed write is only logged; the list keeps the change, so the file may lag until the next
  // successful save.
  if (!writeFileAtomically(
          path,
          std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())),
          &error))
    log("CredentialStore: cannot write the store: " + error);
}

std::vector<Credential> CredentialStore::credentialsForProtectionSpace(const ProtectionSpace& space) const {
  // Locked before loading because `loadIfNeeded` fills the mutable members.
  std::lock_guard lock(_mutex);
  loadIfNeeded();
  std::vector<Credential> found;
  for (const auto& entry : _entries)
    if (entry.space == space) found.push_back(entry.credential);
  return found;
}

void CredentialStore::setCredential(const Credential& credential, const ProtectionSpace& space) {
  // Returns before locking or loading, so a None credential never touches the store.
  if (credential.persistence == Credential::Persistence::None) return;
  std::lock_guard lock(_mutex);
  loadIfNeeded();
  // Also true when a permanent entry is replaced by a session one: replacing user "ann"'s
  // permanent password with a ForSession one rewrites the file without her entry.
  bool touchesFile = credential.persistence == Credential::Persistence::Permanent;
  bool replaced = false;
  for (auto& entry : _entries) {
    if (entry.space == space && entry.credential.user == credential.user) {
      touchesFile = touchesFile || entry.credential.persistence == Credential::Persistence::Permanent;
      // Credential equality compares only user and password, so persistence is compared too; an
      // identical entry returns without saving.
      if (entry.credential == credential && entry.credential.persistence == credential.persistence) return;
      entry.credential = credential;
      replaced = true;
      break;
    }
  }
  if (!replaced) _entries.push_back(Entry{space, credential});
  if (touchesFile) save();
}

void CredentialStore::removeCredentialsForHost(const std::string& host) {
  std::lock_guard lock(_mutex);
  loadIfNeeded();
  bool touchesFile = false;
  // Compares the host text exactly; any port, scheme or realm matches.
  std::erase_if(_entries, [&](const Entry& entry) {
    if (entry.space.host != host) return false;
    touchesFile = touchesFile || entry.credential.persistence == Credential::Persistence::Permanent;
    return true;
  });
  if (touchesFile) save();
}

void CredentialStore::removeAll() {
  std::lock_guard lock(_mutex);
  loadIfNeeded();
  // Measured before `clear`, which would leave nothing to check.
  const bool touchesFile = std::any_of(_entries.begin(), _entries.end(), [](const Entry& entry) {
    return entry.credential.persistence == Credential::Persistence::Permanent;
  });
  _entries.clear();
  if (touchesFile) save();
}

}  // namespace platform
