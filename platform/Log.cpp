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
  // The user information ends at the last "@" before the query, the fragment or
  // a blank. A password may hold a "/", so the path's start cannot be trusted to
  // end it; a path holding "@" hides a little too much, which is the safe side.
  size_t start = 0;
  size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) start = scheme + 3;
  size_t end = text.find_first_of("?# \t\r\n", start);
  std::string_view candidate =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = candidate.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += "***:***";
  out += text.substr(start + at);
  return out;
}

}  // namespace platform
