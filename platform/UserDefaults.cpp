#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include "platform/Log.h"

namespace platform {

namespace {

// Where Qt keeps the settings of an application that names no organization.
const char* const kNamelessOrganization = "Unknown Organization";

// The file of the standard defaults: "<config>/<app>/<app>.conf", the
// application's own folder. They used to go to "<config>/Unknown
// Organization/<app>.conf" (no organization is named); a file there is
// carried over, once: only while the new place has none. When it cannot be
// carried, it stays where it is and is used there, so nothing is lost.
QString standardFile() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString app = QCoreApplication::applicationName();
  const QString file = config + "/" + app + "/" + app + ".conf";
  const QString old = config + "/" + kNamelessOrganization + "/" + app + ".conf";
  const QFileInfo present(file);
  if (present.exists() || present.isSymLink() || !QFileInfo::exists(old)) return file;
  const QString folder = config + "/" + app;
  QFile carried(old);
  QString why;
  if (!QDir().mkpath(folder))
    why = "the folder " + folder + " cannot be made";
  else if (!carried.rename(file))
    why = carried.errorString();
  if (!why.isEmpty()) {
    log("Settings: " + old.toStdString() + " could not be moved to " + file.toStdString() + " (" +
        why.toStdString() + "); it stays there and is used");
    return old;
  }
  log("Settings: moved from " + old.toStdString() + " to " + file.toStdString());
  // Only when nothing else is left in it (another program's settings stay).
  QDir(config).rmdir(kNamelessOrganization);
  return file;
}

}  // namespace

class UserDefaults::Impl {
 public:
  Impl() : settings(std::make_unique<QSettings>(standardFile(), QSettings::IniFormat)) {}
  explicit Impl(const std::string& filePath)
      : settings(std::make_unique<QSettings>(QString::fromStdString(filePath), QSettings::IniFormat)) {}
  std::unique_ptr<QSettings> settings;
};

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults* defaults = new UserDefaults(Standard{});
  return *defaults;
}

void UserDefaults::setStandardUserDefaultsFileForTesting(const std::string& filePath) {
  standardUserDefaults().reopen(filePath);
}

UserDefaults::UserDefaults(Standard) : _impl(std::make_unique<Impl>()) {}

UserDefaults::UserDefaults(const std::string& filePath) : _impl(std::make_unique<Impl>(filePath)) {}

UserDefaults::~UserDefaults() {
  std::lock_guard lock(_mutex);
  _impl->settings->sync();
}

void UserDefaults::reopen(const std::string& filePath) {
  std::lock_guard lock(_mutex);
  _impl->settings->sync();
  _impl = filePath.empty() ? std::make_unique<Impl>() : std::make_unique<Impl>(filePath);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard lock(_mutex);
  QVariant value = _impl->settings->value(QString::fromStdString(key));
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void UserDefaults::setObject(const std::string& value, const std::string& key) {
  std::lock_guard lock(_mutex);
  _impl->settings->setValue(QString::fromStdString(key), QString::fromStdString(value));
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(_mutex);
  _impl->settings->remove(QString::fromStdString(key));
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(_mutex);
  _impl->settings->sync();
  return _impl->settings->status() == QSettings::NoError;
}

}  // namespace platform
