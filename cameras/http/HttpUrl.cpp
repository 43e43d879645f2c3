#include "cameras/http/HttpUrl.h"
#include "platform/PercentEncoding.h"
#include "platform/UrlAuthority.h"

namespace cameras {
namespace {

using platform::percentDecode;

// Any byte below 0x20, or DEL, rejects the whole text, so a tab, CR or LF anywhere, even in the
// fragment, makes `parse` answer none.
bool hasControl(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool sameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
  if (hasControl(text)) return std::nullopt;
  constexpr std::string_view kScheme = "http://";
  if (text.size() < kScheme.size() || !sameHost(text.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  const std::string_view rest = text.substr(kScheme.size());
  const auto authority = platform::UrlAuthority::read(rest);
  const std::string_view after = rest.substr(authority.length);

  HttpUrl url;
  if (authority.userInformation) {
    url.user = percentDecode(authority.user);
    if (authority.password) url.password = percentDecode(*authority.password);
  }
  const std::string& host = authority.host;
  if (!authority.wellFormed || !authority.hasPlainHost() || host.empty() || host.size() > 255)
    return std::nullopt;
  url.ipv6 = authority.form == platform::UrlAuthority::HostForm::Ipv6;
  url.host = host;
  if (authority.port) {
    const std::optional<uint16_t> port = authority.portNumber();
    if (!port) return std::nullopt;
    url.port = *port;
  }

  // The fragment is cut before the query is looked for, so a "?" after "#" starts no query:
  // "/a?b#c?d" gives path "/a" and query "b".
  std::string_view target = after.substr(0, after.find('#'));
  const size_t question = target.find('?');
  url.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) url.query = std::string(target.substr(question + 1));
  return url;
}

std::string HttpUrl::requestTarget() const {
  static const char hex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view text, std::string& out) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      // Bytes 0x21 to 0x7e pass unchanged except the listed delimiters. For example, a blank
      // becomes "%20" and byte 0xE9 becomes "%E9" (high nibble 14, low nibble 9).
      bool plain = byte > 0x20 && byte < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
                   c != '`' && c != '{' && c != '|' && c != '}';
      if (plain) {
        out += c;
      } else {
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 15];
      }
    }
  };
  std::string out;
  if (path.empty())
    out.push_back('/');
  else
    encode(path, out);
  if (query) {
    out += '?';
    encode(*query, out);
  }
  return out;
}

std::string HttpUrl::hostField() const {
  // IPv6 hosts are stored without brackets, so the brackets are added back here.
  return ipv6 ? "[" + host + "]" : host;
}

}  // namespace cameras
