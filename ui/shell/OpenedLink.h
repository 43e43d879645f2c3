#pragma once
// A "parvaneplus:" link as the viewer opens it:
//
//   parvaneplus:[//][user[:password]@]host[:port][/...]
//
// with any number of slashes after the scheme (none to four are seen in the
// wild). The authority ends at the first "/", "?" or "#", so whatever follows
// one (an "@" included) never names the host; inside the authority the user
// information runs to the last "@", so a password may hold ":" or "@", and
// "/", "?" or "#" percent-encoded. User and password are percent-decoded. The host is
// kept as written when it is a name (punycode included) or a bracketed IPv6
// address; a name in Unicode is turned into punycode. A host written as a
// number ("0177.0.0.03", "0x7f.0.0.3", "2130706435", "127.3") is kept, shown
// and probed as the dotted address the program connects to ("127.0.0.3"), as
// browsers rewrite it; one that names no address ("127.0.0.256") is a bad
// host. A port must be a number from 1 to 65535.
//
// Threads: plain values, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ui {

class OpenedLink {
 public:
  enum class Problem { None, NotALink, BadHost, BadPort };

  static OpenedLink parse(std::string_view text);

  // Why a link's text is not taken, whatever it names; empty when it may be.
  // Refused: bytes that are not UTF-8 (a decoder would silently change the
  // password that reaches the device), control characters (a line break cuts
  // a link in two on its way, and in the log), the line and paragraph
  // separators, and the marks that change the writing direction (they make a
  // link read otherwise than it is).
  static std::string refusal(std::string_view text);

  Problem problem() const { return _problem; }
  const std::string& user() const { return _user; }
  const std::string& password() const { return _password; }
  const std::string& host() const { return _host; }
  std::optional<int> port() const { return _port; }
  // The link as the log shows it: as written, but for its user information
  // (all of it, as this reading finds it) given as "***:***". Not a link: the
  // text, for the log's own redaction to hide what it finds.
  const std::string& loggedText() const { return _loggedText; }
  // "host" or "host:port", as the device is probed and stored.
  std::string hostPort() const;
  // Whether a stored connection's host text (an "http://" prefix, a path and
  // a user allowed) names the same host (letter case aside, a number read as
  // its address) and port (none being 80).
  bool sameEndpoint(std::string_view hostString) const;

 private:
  Problem _problem = Problem::NotALink;
  std::string _user;
  std::string _password;
  std::string _host;
  std::optional<int> _port;
  std::string _loggedText;
};

}  // namespace ui
