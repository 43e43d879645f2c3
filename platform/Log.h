#pragma once
// Plain console log lines, as the system writes them. Never pass a secret here:
// use `redactCredentials` on URLs and connection strings first.
#include <string>
#include <string_view>

namespace platform {

void log(std::string_view line);

// "http://user:pass@host/..." or "user:pass@host:port" with user and password
// replaced by "***".
std::string redactCredentials(std::string_view text);

}  // namespace platform
