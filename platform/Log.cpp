#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace platform {

void log(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::string redactCredentials(std::string_view text) {
  // The user information ends at the last "@" before the first "/" after the scheme.
  size_t start = 0;
  size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) start = scheme + 3;
  size_t pathStart = text.find('/', start);
  std::string_view authority =
      text.substr(start, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += "***:***";
  out += text.substr(start + at);
  return out;
}

}  // namespace platform
