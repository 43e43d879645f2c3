#pragma once
// An HTTP request for the URL loading pieces (UrlLoader, UrlConnection): URL,
// method, header fields in the order they are sent, body, cache policy and
// time-out.
//
// What goes on the wire: the request line, "Host", the fields given here in this
// order, and "Content-Length" when there is a body (or the method is POST or PUT)
// and no such field is given. Nothing else is added: no User-Agent, no
// Accept-Encoding, no Connection field. A URL, method or field holding CR, LF or
// another control character is refused before anything is sent (the request
// fails with "bad URL").
//
// Time-out: an idle time-out, like the platform's: the request fails once
// nothing was sent or received for that long. None means the platform's default
// of 60 seconds, read through `Timing::current()->delay("url.defaultTimeout", 60 s)`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Timing.h"

namespace platform {

enum class UrlCachePolicy {
  // The platform's default. We load from the network and keep a 200 reply to a
  // GET for later `ReturnCacheDataElseLoad` requests.
  UseProtocolCachePolicy,
  // Never answered from the local cache.
  ReloadIgnoringLocalCache,
  // Never answered from the local cache; there is no proxy, so no remote cache
  // stands between us and the device and nothing more is needed on the wire.
  ReloadIgnoringLocalAndRemoteCache,
  // A kept reply for the URL answers when there is one (however old); otherwise
  // the request is loaded.
  ReturnCacheDataElseLoad,
};

struct UrlRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<uint8_t> body;
  UrlCachePolicy cachePolicy = UrlCachePolicy::UseProtocolCachePolicy;
  std::optional<Duration> timeoutInterval;  // none: the platform's default

  UrlRequest() = default;
  explicit UrlRequest(std::string requestUrl) : url(std::move(requestUrl)) {}

  // Replaces the first field of that name (letter case ignored) or appends one.
  void setHeader(std::string name, std::string value);
  // The first field of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
  // The idle time-out in effect: `timeoutInterval` or the platform's default.
  Duration effectiveTimeout() const;
};

}  // namespace platform
