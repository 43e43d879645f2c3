#include "ui/shell/OpenedLink.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>

#include "core/StreamHandler.h"
#include "platform/PercentEncoding.h"

namespace ui {
namespace {

constexpr std::string_view kScheme = "parvaneplus:";
constexpr int kDefaultPort = 80;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

struct Authority {
  std::optional<std::string> userInformation;
  std::string host;
  std::string portText;
  bool hasPort = false;
};

// "[user[:password]@]host[:port][/...]": the authority ends at the first "/",
// "?" or "#"; inside it the user information runs to the last "@". An "@"
// further on belongs to the path, query or fragment and never names the host.
Authority splitAuthority(std::string_view text) {
  Authority authority;
  text = text.substr(0, text.find_first_of("/?#"));
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    authority.userInformation = std::string(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  size_t colon = std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    colon = close == std::string_view::npos ? std::string_view::npos : text.find(':', close);
  } else {
    colon = text.find(':');
  }
  authority.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    authority.hasPort = true;
    authority.portText = std::string(text.substr(colon + 1));
  }
  return authority;
}

// 1 to 65535 written in digits; none for an empty text; -1 when bad.
int portNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? value : -1;
}

// A host name in Unicode as punycode; any other host as it is.
std::string asciiHost(const std::string& host) {
  const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return uint8_t(c) < 0x80; });
  if (ascii) return host;
  return QUrl::toAce(QString::fromStdString(host)).toStdString();
}

}  // namespace

OpenedLink OpenedLink::parse(std::string_view text) {
  OpenedLink link;
  if (!startsWithIgnoringCase(text, kScheme)) return link;
  text.remove_prefix(kScheme.size());
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  const Authority authority = splitAuthority(text);
  if (authority.userInformation) {
    const std::string& information = *authority.userInformation;
    const size_t colon = information.find(':');
    link._user = platform::percentDecode(information.substr(0, colon));
    if (colon != std::string::npos) link._password = platform::percentDecode(information.substr(colon + 1));
  }
  link._host = asciiHost(authority.host);
  if (authority.hasPort && !authority.portText.empty()) {
    const int port = portNumber(authority.portText);
    if (port < 0) {
      link._problem = Problem::BadPort;
      return link;
    }
    link._port = port;
  }
  link._problem = core::StreamHandler::isValidHostText(link.hostPort()) ? Problem::None : Problem::BadHost;
  return link;
}

std::string OpenedLink::hostPort() const {
  return _port ? _host + ":" + std::to_string(*_port) : _host;
}

bool OpenedLink::sameEndpoint(std::string_view hostString) const {
  std::string stored(hostString);
  for (size_t at = stored.find("http://"); at != std::string::npos; at = stored.find("http://"))
    stored.erase(at, 7);
  const Authority authority = splitAuthority(stored);
  const int storedPort = authority.portText.empty() ? kDefaultPort : portNumber(authority.portText);
  return lower(asciiHost(authority.host)) == lower(_host) && storedPort == _port.value_or(kDefaultPort);
}

}  // namespace ui
