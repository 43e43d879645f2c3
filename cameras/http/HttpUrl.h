#pragma once
// The parts of an "http://" URL that the camera stream connections need: the
// user name and password written inside it, the host, the port (80 when none is
// named), the path and the query.
//
// Accepted: "http://" (any letter case), an optional "user[:password]@" (both
// percent-decoded, so a password may hold "@", ":" or UTF-8 bytes), a host name
// (letters, digits, "-", ".", "_") or a bracketed IPv6 address, an optional
// ":port" (1 to 65535), then an optional path, query and fragment. Anything else
// (another scheme, an empty or malformed host, a bad port, a control character
// anywhere) is not a URL: `parse` answers none.
//
// Threads: plain functions, callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cameras {

struct HttpUrl {
  std::optional<std::string> user;      // none when the URL has no user part
  std::optional<std::string> password;  // none when the user part has no ":"
  std::string host;                     // without brackets
  bool ipv6 = false;
  uint16_t port = 80;
  std::string path;                  // as written, may be empty
  std::optional<std::string> query;  // after "?", without it

  static std::optional<HttpUrl> parse(std::string_view text);

  // The request target: the path ("/" when empty) and, when the URL has one,
  // "?" and the query; every byte that may not stand in a request line as it is
  // (blanks, control characters, bytes above 127) percent-encoded.
  std::string requestTarget() const;
  // The host as a "Host" field writes it (IPv6 in brackets), without the port.
  std::string hostField() const;
};

// Whether two host texts name the same host (letter case ignored).
bool sameHost(std::string_view a, std::string_view b);

}  // namespace cameras
