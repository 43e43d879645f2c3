#include "platform/Folders.h"

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fcntl.h>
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

std::string ensurePrivateFolder(const std::string& path) {
  std::string problem;
  if (makePrivateFolder(path, &problem)) return path;
  log("Folders: " + problem + "; not used");
  return {};
}

}  // namespace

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

std::string applicationDataFolder() {
  std::lock_guard lock(foldersMutex());
  if (dataOverride()) return ensurePrivateFolder(*dataOverride());
  return ensurePrivateFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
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
