/*
 * Header lookups and updates over the ordered field list, with names compared by ASCII letter case
 * only.
 */
#include "platform/HttpResponse.h"

namespace platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> HttpResponse::headerCaseInsensitive(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

void HttpResponse::setHeader(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    // Replaces the first field with exactly this name, keeping its place; a name differing only in
    // case is appended as a new field.
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// Only A to Z change; every other byte, UTF-8 bytes included, passes unchanged.
static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace platform
