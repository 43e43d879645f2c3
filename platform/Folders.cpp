#include "platform/Folders.h"

#include <QStandardPaths>
#include <filesystem>
#include <mutex>
#include <optional>

#include <sys/stat.h>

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

std::string ensureFolder(const std::string& path, bool privateToOwner) {
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    log("Folders: cannot make " + path + ": " + error.message());
    return {};
  }
  if (privateToOwner) ::chmod(path.c_str(), 0700);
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
  return ensureFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString(), false);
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
