#pragma once
// The command interface of the maker's recorders: HTTP GET requests with Basic
// authorisation, answered by plain-text lines "key=value" separated by CR LF,
// plus the small text helpers the recorder clients share (reply values,
// identifiers, host texts, the hand-written stream request).
//
// Threads: `request` blocks the calling thread (any thread, the main thread
// included) while the reply is fetched on the URL loader's private thread; no
// event loop runs meanwhile. The object is immutable after construction, so one
// may be used from several threads at once. The static helpers keep no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/Text.h"

namespace recorders {

class RyxCommand {
 public:
  // `host`: a host name, IPv4 address or bracketed IPv6 address, without scheme
  // or port; a port of 0 means 80. User name and password are used unchanged
  // (an absent one is written "(null)").
  RyxCommand(std::string host, int port, core::OptString user, core::OptString password);

  const std::string& host() const { return _host; }
  int port() const { return _port; }
  const core::OptString& user() const { return _user; }
  const core::OptString& password() const { return _password; }

  // Sends a GET for "http://host:port/<command>" (the command carries no leading
  // "/") with "Authorization: Basic ..." and no other header of our own,
  // ignoring any cached reply, with the time-out "recorder.request" (30 s).
  // Answers the body whatever the HTTP status; none when no reply arrived or
  // when the host is not a valid host text (nothing is sent then).
  std::optional<std::string> request(std::string_view command) const;
  // `request`, then the value of `key` in the body; `replied` tells whether a
  // reply arrived at all.
  std::optional<std::string> requestValue(std::string_view command, std::string_view key,
                                          bool* replied = nullptr) const;

  // The value of `key` in a reply: the lines separated by CR LF that hold
  // exactly one "=" are pairs; their key is lower-cased before comparing with
  // `key` (which is lower case); nothing is trimmed; the first match wins. A
  // body that is not valid UTF-8 holds no value.
  static std::optional<std::string> getDataInKey(std::string_view body, std::string_view key);
  // Whether an identifier the recorder returned may go into later requests:
  // [A-Za-z0-9._-]{1,255}.
  static bool isValidIdentifier(std::string_view id);
  // A host name, an IPv4 address, or an IPv6 address in brackets.
  static bool isValidHost(std::string_view host);
  // "Basic " followed by the Base64 text of the UTF-8 bytes of "user:password".
  static std::string basicAuthorization(const core::OptString& user, const core::OptString& password);
  // The number a text begins with, as the platform's `intValue` reads it:
  // leading blanks skipped, an optional sign, the digits that follow (0 when
  // there are none), held to the 32-bit range.
  static int32_t intValue(std::string_view text);

  // The stream request, written in two pieces: "GET <path> HTTP/1.0\r\n", then
  // the header block "Host", "User-Agent: MyHttpClient 1.0", "Authorization"
  // (left out when the user name or password is absent), "Connection:
  // keep-alive", ended by "\r\n\r\n" after the last line's own "\r\n" (one
  // empty line more than HTTP needs, as the recorders' own clients send it).
  static std::string streamRequestLine(std::string_view path);
  static std::string streamHeaderBlock(std::string_view host, const core::OptString& user,
                                       const core::OptString& password);

  // Host and port of a stream URL: its "http://" removed (any letter case,
  // once: platform/UrlAuthority.h), the authority of
  // the rest read as every URL's is (platform/UrlAuthority.h: it ends at the
  // first "/", "?" or "#", a user part is passed over, an IPv6 literal keeps
  // its brackets); a port text without a further ":" that reads as a number
  // from 1 to 65535 is the port, otherwise 80.
  static std::pair<std::string, uint16_t> hostAndPortOfUrl(std::string_view url);

 private:
  std::string _host;
  int _port;
  core::OptString _user;
  core::OptString _password;
};

}  // namespace recorders
