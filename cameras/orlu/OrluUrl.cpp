#include "cameras/orlu/OrluUrl.h"

namespace cameras {

std::optional<OrluUrl> OrluUrl::parse(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  OrluUrl result;
  size_t authorityEnd = url.find_first_of("/?");
  std::string_view authority = url.substr(0, authorityEnd);
  std::string_view rest =
      authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = userInfo.find(':');
    result.user = platform::percentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos)
      result.password = platform::percentDecode(userInfo.substr(colon + 1));
  }
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    result.port = static_cast<uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  result.host = std::string(authority);
  size_t question = rest.find('?');
  result.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) result.query = std::string(rest.substr(question + 1));
  return result;
}

}  // namespace cameras
