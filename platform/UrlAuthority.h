#pragma once
// The authority of a URL, "[user[:password]@]host[:port]", read once for every
// part of the program that takes a host out of a URL or a host text: the
// opened links, the camera and Orlu connections, the URL loader and the
// recorders' connection texts.
//
// The authority ends at the first "/", "?" or "#", so whatever follows one (an
// "@" included) never names the host. Inside it the user information runs to
// the last "@" (a password may hold ":" and "@"); the user name ends at its
// first ":". A host in brackets is an IPv6 literal, and a ":" after the "]"
// begins the port; any other host ends at its first ":". Nothing is decoded or
// refused here: each reader of a URL applies its own rules to the parts.
//
// A host written as a number ("0177.0.0.03", "0x7f.0.0.3", "2130706435",
// "127.3") is read the way browsers and the system's resolver read it: parts
// in decimal, octal (a leading "0") or hexadecimal ("0x"), fewer than four
// parts filling the last ones, so all four name 127.0.0.3. Such a host is
// given as the dotted address it connects to; one that ends in a number but
// names no address ("1.2.3.256", "1.2.3.4.5", "08.1") is a bad number.
//
// Threads: plain values and functions, any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct UrlAuthority {
  enum class HostForm {
    Name,       // a name, or anything else that is not a number
    Ipv4,       // a number naming an IPv4 address (`dotted` holds it)
    Ipv6,       // a bracketed literal
    BadNumber,  // ends in a number but names no address
  };

  // Reads the authority at the start of `text`, what follows a URL's "//" (or
  // a host text without a scheme).
  static UrlAuthority read(std::string_view text);

  size_t length = 0;                           // of the authority in the text read
  std::optional<std::string> userInformation;  // before the last "@", as written
  std::string user;                            // the user information before its first ":"
  std::optional<std::string> password;         // after that ":"; none without one
  std::string hostPort;                        // the authority after the user information
  std::string host;                            // as written; an IPv6 literal without brackets
  std::optional<std::string> port;             // after the host's ":" (may be empty)
  bool wellFormed = true;                      // no "[" without "]", nothing but ":" after "]"
  HostForm form = HostForm::Name;
  std::string dotted;  // the address of an Ipv4 host, "a.b.c.d"

  // The port written in one to five digits with a value from 1 to 65535.
  std::optional<uint16_t> portNumber() const;
  // Whether the host holds only letters, digits, "-", "." and "_", or, in
  // brackets, hexadecimal digits, ":" and "." (an empty host holds nothing else).
  bool hasPlainHost() const;
  // The host as a URL writes it: an IPv6 literal in brackets.
  std::string hostText() const { return form == HostForm::Ipv6 ? "[" + host + "]" : host; }
};

// The dotted address a host written as an IPv4 number names; none when the
// host is not a number; an empty text when it ends in a number but names no
// address.
std::optional<std::string> ipv4Address(std::string_view host);

// A device's host text without its "http://" prefix: the letters in any case,
// taken away once ("http://http://cam" leaves "http://cam"). Every reader of a
// stored host text (the drivers, the grid, the links) starts here; the stored
// text itself is kept as written.
std::string_view withoutHttpPrefix(std::string_view hostText);

// The viewer's own links: "parvaneplus:" in any letter case, then any number of
// slashes (none included). Where the authority of the link at the start of
// `text` begins; none when `text` does not start with such a link. The link
// handler and the log's redaction both find a link's authority here.
std::optional<size_t> linkAuthorityStart(std::string_view text);

}  // namespace platform
