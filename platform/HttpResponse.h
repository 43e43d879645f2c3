#pragma once
// An HTTP response head: status, ordered header fields, and the URL it answers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpResponse {
  int statusCode = 0;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  // The first field with exactly this name.
  std::optional<std::string> header(std::string_view name) const;
  // The first field whose name matches without regard to letter case.
  std::optional<std::string> headerCaseInsensitive(std::string_view name) const;
  void setHeader(std::string name, std::string value);
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);

}  // namespace platform
