/*
 * Splits an authority text into user information, host and port by position alone, and turns a
 * host written as an IPv4 number into its dotted address. `read` cuts the text at the first "/",
 * "?" or "#", then at the last "@", then at the host's end. For a host outside brackets it calls
 * `ipv4Address`, which splits on dots, checks that the last part is a number, and adds up each
 * part's value in its base. The helpers compare letters in ASCII only, whatever the locale.
 */
#include "platform/UrlAuthority.h"

#include <algorithm>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kLinkScheme = "parvaneplus:";
// Past any address: a part's value stops growing here, so no overflow.
constexpr uint64_t kBeyondAnyAddress = uint64_t(1) << 33;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
  // 99 exceeds every base, so any character that is not a hexadecimal digit fails the `digit >=
  // base` test.
  return 99;
}

// Empty parts are kept: "1..2." gives "1", "", "2" and "".
std::vector<std::string_view> dotParts(std::string_view host) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool hasHexPrefix(std::string_view part) {
  return part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x';
}

// One part of a numeric host: decimal, octal after a leading "0", hexadecimal
// after "0x" ("0x" alone is 0). None when a digit does not fit its base.
std::optional<uint64_t> partValue(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (hasHexPrefix(part)) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    const int digit = digitValue(c);
    if (digit >= base) return std::nullopt;
    // The cap keeps value*16+15 inside 64 bits however long the part is, and stays above every
    // part limit, so an overlong part is still refused.
    value = std::min(value * uint64_t(base) + uint64_t(digit), kBeyondAnyAddress);
  }
  return value;
}

// Whether the host's last part (a trailing empty one aside) is a number: all
// digits, or "0x" and hexadecimal digits. Such a host is an IPv4 number or no
// host at all.
bool endsInANumber(const std::vector<std::string_view>& parts) {
  std::string_view last = parts.back();
  // A trailing dot ("1.2.3.4.") leaves an empty last part, so the part before it decides.
  if (last.empty() && parts.size() > 1) last = parts[parts.size() - 2];
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && isDigit(c);
  if (digits) return true;
  if (!hasHexPrefix(last)) return false;
  for (char c : last.substr(2))
    if (digitValue(c) >= 16) return false;
  return true;
}

}  // namespace

std::optional<std::string> ipv4Address(std::string_view host) {
  std::vector<std::string_view> parts = dotParts(host);
  if (!endsInANumber(parts)) return std::nullopt;
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // From here on the host counts as a number, so any failure answers an empty text (a bad number)
  // rather than none.
  if (parts.size() > 4) return std::string();
  uint64_t address = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<uint64_t> value = partValue(parts[i]);
    if (!value) return std::string();
    const bool last = i + 1 == parts.size();
    // Every part but the last is one byte; the last fills the bytes left.
    const uint64_t limit = last ? uint64_t(1) << (8 * (5 - parts.size())) : 256;
    if (*value >= limit) return std::string();
    address = last ? address + *value : address + (*value << (8 * (3 - i)));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

UrlAuthority UrlAuthority::read(std::string_view text) {
  UrlAuthority authority;
  std::string_view rest = text.substr(0, text.find_first_of("/?#"));
  authority.length = rest.size();
  // rfind keeps any "@" inside the password: "u:p@ss@cam:80" gives user "u", password "p@ss", host
  // "cam" and port "80".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view information = rest.substr(0, at);
    authority.userInformation = std::string(information);
    const size_t colon = information.find(':');
    authority.user = std::string(information.substr(0, colon));
    if (colon != std::string_view::npos) authority.password = std::string(information.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  authority.hostPort = std::string(rest);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    // An unclosed bracket keeps the whole rest, bracket included, as the host and leaves the form
    // a name.
    if (close == std::string_view::npos) {
      authority.wellFormed = false;
      authority.host = std::string(rest);
      return authority;
    }
    authority.host = std::string(rest.substr(1, close - 1));
    authority.form = HostForm::Ipv6;
    const std::string_view after = rest.substr(close + 1);
    if (after.empty()) return authority;
    // "[::1]:8080" gives host "::1" and port "8080"; "[::1]x" keeps host "::1" but is not well
    // formed.
    if (after.front() == ':')
      authority.port = std::string(after.substr(1));
    else
      authority.wellFormed = false;
    return authority;
  }
  const size_t colon = rest.find(':');
  authority.host = std::string(rest.substr(0, colon));
  if (colon != std::string_view::npos) authority.port = std::string(rest.substr(colon + 1));
  if (const auto address = ipv4Address(authority.host)) {
    // An empty answer marks a bad number, and `dotted` then stays empty.
    authority.form = address->empty() ? HostForm::BadNumber : HostForm::Ipv4;
    authority.dotted = *address;
  }
  return authority;
}

std::optional<uint16_t> UrlAuthority::portNumber() const {
  // Allowing at most five digits keeps `value` below 100000, so the sum cannot overflow before the
  // range test.
  if (!port || port->empty() || port->size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : *port) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool UrlAuthority::hasPlainHost() const {
  const bool ipv6 = form == HostForm::Ipv6;
  return std::all_of(host.begin(), host.end(), [ipv6](char c) {
    const bool letterOrDigit = isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'z');
    // Inside brackets, a `digitValue` below 16 means a hexadecimal digit.
    return ipv6 ? digitValue(c) < 16 || c == ':' || c == '.'
                : letterOrDigit || c == '-' || c == '.' || c == '_';
  });
}

std::string_view withoutHttpPrefix(std::string_view hostText) {
  constexpr std::string_view kPrefix = "http://";
  if (hostText.size() < kPrefix.size()) return hostText;
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if (lower(hostText[i]) != kPrefix[i]) return hostText;
  return hostText.substr(kPrefix.size());
}

std::optional<size_t> linkAuthorityStart(std::string_view text) {
  if (text.size() < kLinkScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kLinkScheme.size(); ++i)
    if (lower(text[i]) != kLinkScheme[i]) return std::nullopt;
  size_t start = kLinkScheme.size();
  while (start < text.size() && text[start] == '/') ++start;
  return start;
}

}  // namespace platform
