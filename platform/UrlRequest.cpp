/*
 * Keeps a request's header fields in sending order, with lookup and replacement that ignore letter
 * case, and picks its idle time-out.
 */
#include "platform/UrlRequest.h"

#include "platform/HttpResponse.h"

namespace platform {

void UrlRequest::setHeader(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    // The first match keeps its place and its name spelling; only its value changes, and later
    // fields of that name stay.
    if (equalsIgnoringCase(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> UrlRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

Duration UrlRequest::effectiveTimeout() const {
  if (timeoutInterval) return *timeoutInterval;
  return Timing::current()->delay("url.defaultTimeout", Duration(60.0));
}

}  // namespace platform
