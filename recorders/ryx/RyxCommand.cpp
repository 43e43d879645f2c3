/*
 * Sends the recorder's plain HTTP commands and reads values from their key=value replies; it also
 * builds the request text of the stream connections. request checks the host, adds basic
 * authorization and blocks the calling thread until the synchronous reply arrives or times out;
 * requestValue then picks one key from the body. The static helpers check identifiers and hosts,
 * and split a URL into host and port.
 */
#include "recorders/ryx/RyxCommand.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "core/Base64.h"
#include "platform/NumberText.h"
#include "platform/Timing.h"
#include "platform/UrlAuthority.h"
#include "platform/UrlLoader.h"
#include "platform/Utf8.h"

namespace recorders {
namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

// A port of 0 means the default, 80.
RyxCommand::RyxCommand(std::string host, int port, core::OptString user, core::OptString password)
    : _host(std::move(host)),
      _port(port == 0 ? 80 : port),
      _user(std::move(user)),
      _password(std::move(password)) {}

std::optional<std::string> RyxCommand::request(std::string_view command) const {
  // Only a host that passes isValidHost is put into the URL, so a '/', '@' or blank in it never
  // reaches the request line.
  if (!isValidHost(_host)) return std::nullopt;
  platform::UrlRequest request("http://" + _host + ":" + std::to_string(_port) + "/" + std::string(command));
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  // The timeout is the "recorder.request" delay, with 30 s passed as its default.
  request.timeoutInterval = platform::Timing::current()->delay("recorder.request", platform::Duration(30.0));
  request.setHeader("Authorization", basicAuthorization(_user, _password));
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  if (!reply.ok) return std::nullopt;
  return std::string(reply.body.begin(), reply.body.end());
}

std::optional<std::string> RyxCommand::requestValue(std::string_view command, std::string_view key,
                                                    bool* replied) const {
  std::optional<std::string> body = request(command);
  // replied lets a caller tell an unanswered request from a reply that lacks the key.
  if (replied) *replied = body.has_value();
  if (!body) return std::nullopt;
  return getDataInKey(*body, key);
}

std::optional<std::string> RyxCommand::getDataInKey(std::string_view body, std::string_view key) {
  // A body that is not UTF-8 is no text at all, so it holds no value.
  if (!platform::isValidUtf8(body)) return std::nullopt;
  size_t begin = 0;
  while (begin <= body.size()) {
    size_t end = body.find("\r\n", begin);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(begin, end - begin);
    const size_t equals = line.find('=');
    // A line can match only when it has exactly one '=' and the name before it has the key's
    // length. The name is lowered and the key is not, so only a lowercase key matches: "status"
    // finds "ok" in "Status=ok\r\n", while "a=b=c" never matches.
    if (equals != std::string_view::npos && line.find('=', equals + 1) == std::string_view::npos &&
        equals == key.size()) {
      bool same = true;
      for (size_t i = 0; i < equals && same; ++i) same = lowerAscii(line[i]) == key[i];
      if (same) return std::string(line.substr(equals + 1));
    }
    // Past the last line, begin becomes size + 2, which ends the loop; an empty body is read as
    // one empty line.
    begin = end + 2;
  }
  return std::nullopt;
}

bool RyxCommand::isValidIdentifier(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  for (char c : id)
    if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool RyxCommand::isValidHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    // At least two characters must sit inside the brackets: "[::1]" passes, while "[]" and "[1]"
    // fail.
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host)
    if (!isAsciiAlnum(c) && c != '.' && c != '-' && c != '_') return false;
  // A name may not begin with '.' or '-': "-host" and ".local" fail.
  return host.front() != '.' && host.front() != '-';
}

std::string RyxCommand::basicAuthorization(const core::OptString& user, const core::OptString& password) {
  return "Basic " + core::Base64::encodeText(core::orNull(user) + ":" + core::orNull(password));
}

int32_t RyxCommand::intValue(std::string_view text) {
  return platform::intValue(text);
}

std::string RyxCommand::streamRequestLine(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.0\r\n";
}

std::string RyxCommand::streamHeaderBlock(std::string_view host, const core::OptString& user,
                                          const core::OptString& password) {
  std::string block = "Host: " + std::string(host) + "\r\n" + "User-Agent: MyHttpClient 1.0\r\n";
  // The Authorization line is added only when both user and password are present.
  if (user && password) block += "Authorization: " + basicAuthorization(user, password) + "\r\n";
  block += "Connection: keep-alive\r\n";
  block += "\r\n\r\n";
  return block;
}

std::pair<std::string, uint16_t> RyxCommand::hostAndPortOfUrl(std::string_view url) {
  const auto authority = platform::UrlAuthority::read(platform::withoutHttpPrefix(url));
  uint16_t port = 80;
  // A port only where host and port are two ":" pieces that read as a number.
  if (authority.port && authority.port->find(':') == std::string::npos) {
    const int32_t value = intValue(*authority.port);
    // Example: port text "8080" gives 8080, while "70000" or "0" keeps 80.
    if (value > 0 && value <= 65535) port = static_cast<uint16_t>(value);
  }
  return {authority.hostText(), port};
}

}  // namespace recorders
