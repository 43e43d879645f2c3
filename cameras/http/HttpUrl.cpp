#include "cameras/http/HttpUrl.h"
#include "platform/PercentEncoding.h"

#include <cctype>

namespace cameras {
namespace {

using platform::percentDecode;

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
  std::string_view rest = text.substr(kScheme.size());
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view after =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  HttpUrl url;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = userInfo.find(':');
    url.user = percentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = percentDecode(userInfo.substr(colon + 1));
  }

  std::string_view host;
  std::string_view port;
  bool portGiven = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
      portGiven = true;
    }
    for (char c : host)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return std::nullopt;
    url.ipv6 = true;
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      portGiven = true;
    }
    for (char c : host)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
        return std::nullopt;
  }
  if (host.empty() || host.size() > 255) return std::nullopt;
  url.host = std::string(host);
  if (portGiven) {
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    url.port = static_cast<uint16_t>(value);
  }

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
  return ipv6 ? "[" + host + "]" : host;
}

}  // namespace cameras
