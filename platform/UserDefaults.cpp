#include "platform/UserDefaults.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace platform {

class UserDefaults::Impl {
 public:
  Impl() : settings(std::make_unique<QSettings>()) {}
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
