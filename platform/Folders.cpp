#include "platform/Folders.h"

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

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

// Makes the folder and any missing parent. A private folder (and each parent
// made for it) is made with mode 0700 from the start, so it never stands open
// for a moment; an existing one is tightened, and a folder that cannot be made
// private is not used.
std::string ensureFolder(const std::string& path, bool privateToOwner) {
  if (path.empty()) return {};
  const mode_t mode = privateToOwner ? 0700 : 0777;
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    if (::mkdir(made.c_str(), mode) != 0 && errno != EEXIST) {
      log("Folders: cannot make " + made.string() + ": " + std::strerror(errno));
      return {};
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    log("Folders: " + path + " is not a folder");
    return {};
  }
  if (privateToOwner && (info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    log("Folders: cannot make " + path + " private: " + std::strerror(errno));
    return {};
  }
  return path;
}

}  // namespace

std::string applicationDataFolder() {
  std::lock_guard lock(foldersMutex());
  if (dataOverride()) return ensureFolder(*dataOverride(), true);
  return ensureFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString(), true);
}

std::string picturesFolder() {
  std::lock_guard lock(foldersMutex());
  if (picturesOverride()) return ensureFolder(*picturesOverride(), false);
  return ensureFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString(),
                      false);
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
