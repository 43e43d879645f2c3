#include "platform/Folders.h"

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/Log.h"

namespace platform {
namespace {

std::mutex& foldersMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& dataOverride() {
  static std::optional<std::string> folder;
  return folder;
}
std::optional<std::string>& picturesOverride() {
  static std::optional<std::string> folder;
  return folder;
}

// Why what `info` describes (found without following a link) is not a
// private folder; empty when it is one.
std::string whyNotPrivate(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a link, not a folder";
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid != ::getuid()) return "another user's folder";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "a folder others may write";
  return {};
}

bool fail(std::string* problem, const std::string& path, const std::string& why) {
  if (problem) *problem = path + " is " + why;
  return false;
}

// Makes the folder and any missing parent (a shared one, as the pictures
// folder is: the umask decides its mode).
std::string ensureSharedFolder(const std::string& path) {
  if (path.empty()) return {};
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    if (::mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) {
      log("Folders: cannot make " + made.string() + ": " + std::strerror(errno));
      return {};
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    log("Folders: " + path + " is not a folder");
    return {};
  }
  return path;
}

// The user's own folder -------------------------------------------------------

using Reason = FolderRefusal::Reason;

bool refuse(FolderRefusal* refusal, Reason reason, const std::string& path, const std::string& detail = {}) {
  if (refusal) *refusal = {reason, path, detail};
  return false;
}

// Whether the group `gid` has this user as its only member, through the
// user's own entry or the group's list: a user private group, whose write
// permission opens a folder to nobody else (Debian's OpenSSH judges group
// permissions alike).
bool groupIsTheUsersAlone(gid_t gid) {
  // The walk through the user database has one cursor per process.
  static std::mutex walking;
  std::lock_guard lock(walking);
  std::vector<char> buffer(16384);
  passwd mine{};
  passwd* me = nullptr;
  group entry{};
  group* found = nullptr;
  if (::getpwuid_r(::getuid(), &mine, buffer.data(), buffer.size() / 2, &me) != 0 || !me) return false;
  if (::getgrgid_r(gid, &entry, buffer.data() + buffer.size() / 2, buffer.size() / 2, &found) != 0 || !found)
    return false;
  bool member = me->pw_gid == gid;
  for (char** name = found->gr_mem; name && *name; ++name) {
    if (std::strcmp(*name, me->pw_name) != 0) return false;
    member = true;
  }
  bool alone = true;
  ::setpwent();
  while (const passwd* other = ::getpwent())
    if (other->pw_gid == gid && other->pw_uid != ::getuid()) alone = false;
  ::endpwent();
  return member && alone;
}

bool ownedByTheUserOrTheSystem(uid_t owner) {
  return owner == ::getuid() || owner == 0;
}

// Whether someone besides this user and the system may add, remove or rename
// the name owned by `owner` inside `folder`.
bool othersMayChangeNameIn(const struct stat& folder, uid_t owner) {
  if (!ownedByTheUserOrTheSystem(folder.st_uid)) return true;
  // In a sticky folder (/tmp) only a name's owner, the folder's owner and the
  // system may remove or rename it.
  if ((folder.st_mode & S_ISVTX) != 0 && ownedByTheUserOrTheSystem(owner)) return false;
  if ((folder.st_mode & S_IWOTH) != 0) return true;
  return (folder.st_mode & S_IWGRP) != 0 && !groupIsTheUsersAlone(folder.st_gid);
}

// A name still to be followed, and the link whose text it comes from (empty
// for a name of the path asked for).
struct Name {
  std::string name;
  std::string fromLink;
};

// Where following a path name by name ends: the real folder reached, and the
// names below it still to be made.
struct Followed {
  std::filesystem::path real;
  std::vector<std::string> missing;
};

// Follows `path` from "/" as the system would, link by link, and refuses it
// when anybody but this user and the system could have made or swapped a name
// on the way, when it reaches something that is not a folder, or when a link
// leads to nothing; `path` itself is refused when it is a link another user
// owns. Nothing is made or changed.
bool followOwnPath(const std::string& path, Followed& followed, FolderRefusal* refusal) {
  std::error_code error;
  const std::filesystem::path asked = std::filesystem::absolute(path, error).lexically_normal();
  if (error) return refuse(refusal, Reason::CannotMake, path, error.message());
  std::deque<Name> names;
  for (const auto& part : asked.relative_path())
    if (!part.empty() && part != ".") names.push_back({part.string(), {}});
  std::filesystem::path current = "/";
  struct stat folder {};
  if (::lstat("/", &folder) != 0) return refuse(refusal, Reason::CannotMake, "/", std::strerror(errno));
  int links = 0;
  while (!names.empty()) {
    const Name next = names.front();
    names.pop_front();
    if (next.name.empty() || next.name == ".") continue;
    if (next.name == "..") {
      current = current.parent_path();
      if (::lstat(current.c_str(), &folder) != 0)
        return refuse(refusal, Reason::CannotMake, current.string(), std::strerror(errno));
      continue;
    }
    const std::filesystem::path entry = current / next.name;
    const bool asItIsNamed = names.empty() && next.fromLink.empty();
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      if (errno != ENOENT) return refuse(refusal, Reason::CannotMake, entry.string(), std::strerror(errno));
      if (othersMayChangeNameIn(folder, ::getuid()))
        return refuse(refusal, Reason::OpenToOthers, current.string());
      // What a link names must be there: the program makes no folder where a
      // link points (a disk not mounted), only below the path asked for.
      names.push_front(next);
      for (const auto& rest : names) {
        if (!rest.fromLink.empty()) return refuse(refusal, Reason::LinkToNothing, rest.fromLink);
        if (rest.name == "..")
          return refuse(refusal, Reason::CannotMake, entry.string(), std::strerror(ENOENT));
        if (!rest.name.empty() && rest.name != ".") followed.missing.push_back(rest.name);
      }
      followed.real = current;
      return true;
    }
    if (othersMayChangeNameIn(folder, info.st_uid))
      return refuse(refusal, Reason::OpenToOthers, current.string());
    if (S_ISLNK(info.st_mode)) {
      if (asItIsNamed ? info.st_uid != ::getuid() : !ownedByTheUserOrTheSystem(info.st_uid))
        return refuse(refusal, Reason::OtherUsersLink, entry.string());
      if (++links > 40) return refuse(refusal, Reason::CannotMake, entry.string(), std::strerror(ELOOP));
      std::error_code readError;
      const std::filesystem::path target = std::filesystem::read_symlink(entry, readError);
      if (readError) return refuse(refusal, Reason::CannotMake, entry.string(), readError.message());
      std::vector<Name> spliced;
      for (const auto& part : target.relative_path()) spliced.push_back({part.string(), entry.string()});
      names.insert(names.begin(), spliced.begin(), spliced.end());
      if (target.is_absolute()) {
        current = "/";
        if (::lstat("/", &folder) != 0) return refuse(refusal, Reason::CannotMake, "/", std::strerror(errno));
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return refuse(refusal, Reason::NotAFolder, entry.string());
    current = entry;
    folder = info;
  }
  followed.real = current;
  return true;
}

std::string ensureOwnFolder(const std::string& path, FolderRefusal* refusal) {
  FolderRefusal why;
  if (makeOwnFolder(path, &why)) return path;
  log("Folders: " + why.text() + "; " + path + " is not used");
  if (refusal) *refusal = why;
  return {};
}

}  // namespace

std::string FolderRefusal::text() const {
  switch (reason) {
    case Reason::None:
      return {};
    case Reason::NotNamed:
      return "no folder is named";
    case Reason::NotAFolder:
      return path + " is not a folder";
    case Reason::OtherUsersFolder:
      return path + " is another user's folder";
    case Reason::OtherUsersLink:
      return path + " is a link another user owns";
    case Reason::LinkToNothing:
      return path + " is a link to a folder that is not there";
    case Reason::OpenToOthers:
      return path + " may be written by other users, who could have made or swapped what is in it";
    case Reason::CannotMake:
      return path + " cannot be made or opened: " + detail;
  }
  return {};
}

bool makeOwnFolder(const std::string& path, FolderRefusal* refusal) {
  if (path.empty()) return refuse(refusal, Reason::NotNamed, path);
  Followed followed;
  if (!followOwnPath(path, followed, refusal)) return false;
  // Each missing folder is made with mode 0700 (the umask may only narrow it),
  // so none stands open for a moment.
  std::filesystem::path real = followed.real;
  for (const auto& name : followed.missing) {
    real /= name;
    if (::mkdir(real.c_str(), 0700) != 0 && errno != EEXIST)
      return refuse(refusal, Reason::CannotMake, real.string(), std::strerror(errno));
  }
  // The folder reached is judged and closed through one descriptor that did
  // not follow a link, so what is judged is what is changed.
  const int descriptor = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    struct stat info {};
    if (::lstat(real.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      return refuse(refusal, Reason::NotAFolder, real.string());
    return refuse(refusal, Reason::CannotMake, real.string(), std::strerror(error));
  }
  struct stat info {};
  bool taken = false;
  if (::fstat(descriptor, &info) != 0)
    refuse(refusal, Reason::CannotMake, real.string(), std::strerror(errno));
  else if (info.st_uid != ::getuid())
    refuse(refusal, Reason::OtherUsersFolder, real.string());
  else if ((info.st_mode & 07777) != 0700 && ::fchmod(descriptor, 0700) != 0)
    refuse(refusal, Reason::CannotMake, real.string(), std::strerror(errno));
  else
    taken = true;
  ::close(descriptor);
  return taken;
}

bool isPrivateFolder(const std::string& path, std::string* problem) {
  struct stat info {};
  if (path.empty()) return fail(problem, "the folder", "not named");
  if (::lstat(path.c_str(), &info) != 0) return fail(problem, path, "missing");
  const std::string why = whyNotPrivate(info);
  return why.empty() || fail(problem, path, why);
}

bool makePrivateFolder(const std::string& path, std::string* problem) {
  if (path.empty()) return fail(problem, "the folder", "not named");
  // Each missing folder is made with mode 0700 (the umask may only narrow it),
  // so none stands open for a moment.
  std::filesystem::path made;
  int makeError = 0;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    makeError = ::mkdir(made.c_str(), 0700) == 0 ? 0 : errno;
  }
  // The folder is judged and closed through one descriptor that did not follow
  // a link, so what is judged is what is changed.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    const int openError = errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !whyNotPrivate(info).empty())
      return fail(problem, path, whyNotPrivate(info));
    const int error = makeError != 0 && makeError != EEXIST ? makeError : openError;
    return fail(problem, path, std::string("not to be made: ") + std::strerror(error));
  }
  struct stat info {};
  std::string why = ::fstat(descriptor, &info) == 0 ? whyNotPrivate(info) : std::strerror(errno);
  if (why.empty() && (info.st_mode & 07777) != 0700 && ::fchmod(descriptor, 0700) != 0)
    why = std::string("not to be closed to others: ") + std::strerror(errno);
  ::close(descriptor);
  return why.empty() || fail(problem, path, why);
}

std::string applicationDataFolderName() {
  std::lock_guard lock(foldersMutex());
  if (dataOverride()) return *dataOverride();
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

std::string applicationDataFolder(FolderRefusal* refusal) {
  const std::string name = applicationDataFolderName();
  std::lock_guard lock(foldersMutex());
  return ensureOwnFolder(name, refusal);
}

std::string picturesFolder() {
  std::lock_guard lock(foldersMutex());
  if (picturesOverride()) return ensureSharedFolder(*picturesOverride());
  return ensureSharedFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString());
}

void setApplicationDataFolderForTesting(const std::string& folder) {
  std::lock_guard lock(foldersMutex());
  dataOverride() = folder;
}

void setPicturesFolderForTesting(const std::string& folder) {
  std::lock_guard lock(foldersMutex());
  picturesOverride() = folder;
}

}  // namespace platform
