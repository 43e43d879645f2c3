#include "ui/shell/OpenedLink.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>

#include "core/StreamHandler.h"
#include "platform/PercentEncoding.h"
#include "platform/UrlAuthority.h"
#include "platform/Utf8.h"

namespace ui {
namespace {

constexpr int kDefaultPort = 80;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A host name in Unicode as punycode; any other host as it is.
std::string asciiHost(const std::string& host) {
  const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return uint8_t(c) < 0x80; });
  if (ascii) return host;
  return QUrl::toAce(QString::fromStdString(host)).toStdString();
}

// The marks that set or override the writing direction: LRM, RLM, ALM and
// the embeddings, overrides and isolates.
bool isDirectionMark(char16_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The host as the link keeps it: a name in Unicode as punycode, then a number
// (digits in Unicode too) as the dotted address it connects to; none for a
// number that names no address.

std::optional<std::string> linkHost(const platform::UrlAuthority& authority) {
  std::string host = asciiHost(authority.hostText());
  const std::optional<std::string> address = platform::ipv4Address(host);
  if (!address) return host;
  if (address->empty()) return std::nullopt;
  return address;
}

}  // namespace

std::string OpenedLink::refusal(std::string_view text) {
  if (!platform::isValidUtf8(text)) return "it is not valid UTF-8 text";
  const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
  const auto any = [&decoded](auto test) { return std::any_of(decoded.begin(), decoded.end(), test); };
  // C0 and C1 controls and DEL.
  if (any([](QChar c) { return c.category() == QChar::Other_Control; }))
    return "it holds a line break or another control character";
  if (any([](QChar c) { return c == QChar::LineSeparator || c == QChar::ParagraphSeparator; }))
    return "it holds a line or paragraph separator";
  if (any([](QChar c) { return isDirectionMark(c.unicode()); }))
    return "it holds a mark that changes the writing direction";
  return {};
}

OpenedLink OpenedLink::parse(std::string_view text) {
  OpenedLink link;
  link._loggedText = std::string(text);
  const std::optional<size_t> authorityStart = platform::linkAuthorityStart(text);
  if (!authorityStart) return link;
  const auto authority = platform::UrlAuthority::read(text.substr(*authorityStart));
  if (authority.userInformation) {
    link._user = platform::percentDecode(authority.user);
    if (authority.password) link._password = platform::percentDecode(*authority.password);
    link._loggedText = std::string(text.substr(0, *authorityStart)) + "***:***" +
                       std::string(text.substr(*authorityStart + authority.userInformation->size()));
  }
  const std::optional<std::string> host = linkHost(authority);
  link._host = host.value_or(std::string());
  if (authority.port && !authority.port->empty()) {
    const std::optional<uint16_t> port = authority.portNumber();
    if (!port) {
      link._problem = Problem::BadPort;
      return link;
    }
    link._port = *port;
  }
  link._problem = authority.wellFormed && host && core::StreamHandler::isValidHostText(link.hostPort())
                      ? Problem::None
                      : Problem::BadHost;
  return link;
}

std::string OpenedLink::hostPort() const {
  return _port ? _host + ":" + std::to_string(*_port) : _host;
}

bool OpenedLink::sameEndpoint(std::string_view hostString) const {
  const auto authority = platform::UrlAuthority::read(platform::withoutHttpPrefix(hostString));
  const std::optional<std::string> host = linkHost(authority);
  const std::optional<uint16_t> port = authority.portNumber();
  const bool noPort = !authority.port || authority.port->empty();
  if (!noPort && !port) return false;
  return host && lower(*host) == lower(_host) && port.value_or(kDefaultPort) == _port.value_or(kDefaultPort);
}

}  // namespace ui
