#pragma once
// The parts of an "http://" URL that the Orlu connections write by hand, and
// the percent-encoding of identifiers placed in a query.
//
// Threads: plain functions; safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PercentEncoding.h"

namespace cameras {

struct OrluUrl {
  std::optional<std::string> user;      // percent-decoded; none when the URL has none
  std::optional<std::string> password;  // percent-decoded; none when the URL has none
  std::string host;                     // without port; an IPv6 literal in brackets
  uint16_t port = 80;
  std::string path;                  // "/..." (empty when the URL has none)
  std::optional<std::string> query;  // after "?", none without "?"

  // None for a text that is not "http://host[:port][/path][?query][#fragment]",
  // or whose host or port is unusable, or that holds control characters or
  // spaces. The authority is read as every URL's is (platform/UrlAuthority.h):
  // it ends at the first "/", "?" or "#". The fragment is dropped.
  static std::optional<OrluUrl> parse(std::string_view url);
};

// Every byte outside [A-Za-z0-9._~-] as %XX.
using platform::percentEncode;

}  // namespace cameras
