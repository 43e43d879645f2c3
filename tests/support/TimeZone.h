#pragma once
// Sets the process's time zone (TZ) for as long as it lives and puts the old one
// back, so a test of local-time texts runs the same on every machine.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) _old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (_old)
      setenv("TZ", _old->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> _old;
};

}  // namespace testsupport
