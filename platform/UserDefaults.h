#pragma once
// User defaults: small texts kept by key between runs (the shell writes
// "VERSION" at each launch). The standard defaults live in the application's
// own settings file, "<config>/<app>/<app>.conf" (XDG_CONFIG_HOME, else
// ~/.config); a file left under "Unknown Organization" by earlier versions is
// moved there the first time. Tests use a file of their own.
//
// Threads: safe from any thread; writes reach the disk on `synchronize` or when
// the object goes.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
 public:
  // The application's defaults.
  static UserDefaults& standardUserDefaults();
  // Points the standard defaults at `filePath` (an INI file); for tests. Empty
  // restores the application's own file (moving an old one there, as at start).
  static void setStandardUserDefaultsFileForTesting(const std::string& filePath);

  // Defaults kept in `filePath` (an INI file).
  explicit UserDefaults(const std::string& filePath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The text stored under `key`; none when there is none.
  std::optional<std::string> stringForKey(const std::string& key) const;
  void setObject(const std::string& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  // Writes pending changes and reads changes made by others; false on failure.
  bool synchronize();

 private:
  struct Standard {};
  explicit UserDefaults(Standard);
  void reopen(const std::string& filePath);

  class Impl;
  mutable std::mutex _mutex;
  std::unique_ptr<Impl> _impl;
};

}  // namespace platform
