#include "cameras/orlu/OrluUrl.h"

#include "platform/UrlAuthority.h"

namespace cameras {

std::optional<OrluUrl> OrluUrl::parse(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  const auto authority = platform::UrlAuthority::read(url);
  if (!authority.wellFormed || authority.host.empty()) return std::nullopt;
  OrluUrl result;
  if (authority.userInformation) {
    result.user = platform::percentDecode(authority.user);
    if (authority.password) result.password = platform::percentDecode(*authority.password);
  }
  if (authority.port) {
    const std::optional<uint16_t> port = authority.portNumber();
    // A port that is written but is not a valid 16-bit number rejects the URL; with no port, the
    // default 80 stays.
    if (!port) return std::nullopt;
    result.port = *port;
  }
  result.host = authority.hostText();
  // The fragment is the client's own: it never reaches the request.
  std::string_view rest = url.substr(authority.length);
  // E.g. "/a?b#c" leaves "/a?b", which gives path "/a" and query "b"; "?x" alone gives an empty
  // path and query "x".
  rest = rest.substr(0, rest.find('#'));
  const size_t question = rest.find('?');
  result.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) result.query = std::string(rest.substr(question + 1));
  return result;
}

}  // namespace cameras
