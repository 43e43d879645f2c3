// The reader of a URL's authority and the URL parsers of the camera and Orlu
// connections on arbitrary text: never a crash or an overrun; the authority
// read never runs past a "/", "?" or "#", and its host holds no "@"; a URL they
// accept has a usable host and port, holds no control character, and its
// request target goes on a request line as it is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cameras/http/HttpUrl.h"
#include "cameras/orlu/OrluUrl.h"
#include "fuzz/support/Caps.h"
#include "platform/HttpReplyParser.h"
#include "platform/UrlAuthority.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Addresses come from saved connections and from a redirect's reply head, at
// most a reply head long.
fuzzsupport::Cap urlCap("address", platform::HttpReplyParser::kMaxReplyHead);

bool plain(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  urlCap.measure(size);
  const auto authority = platform::UrlAuthority::read(text);
  check(authority.length <= size &&
        text.substr(0, authority.length).find_first_of("/?#") == std::string::npos);
  check(authority.hostPort.find('@') == std::string::npos);
  if (authority.form == platform::UrlAuthority::HostForm::Ipv4) {
    const auto again = platform::ipv4Address(authority.dotted);
    check(again && *again == authority.dotted);
  }
  if (auto url = cameras::HttpUrl::parse(text)) {
    check(!url->host.empty() && url->port > 0);
    check(plain(url->host) && plain(url->path) && plain(url->query.value_or("")));
    check(url->host.find_first_of("/?#@ ") == std::string::npos);
    for (char c : url->requestTarget()) check(c > 0x20 && c < 0x7f);
    check(plain(url->hostField()));
    check(cameras::sameHost(url->host, url->host));
  }
  if (auto url = cameras::OrluUrl::parse(text)) {
    check(!url->host.empty() && url->port > 0);
    check(plain(url->host) && plain(url->path) && plain(url->query.value_or("")));
    check(url->path.empty() || url->path.front() == '/');
  }
  for (char c : cameras::percentEncode(text))
    check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '~' || c == '-' || c == '%');
  return 0;
}
