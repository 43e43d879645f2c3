/*
 * Turns a search-target text into the address and ports of the local-network search, or refuses it
 * with a reason. The environment reader installs an accepted target as the default of every
 * search; a refused one is reported on standard error.
 */
#include "core/SearchTarget.h"

#include <cstdio>
#include <cstdlib>

#include "platform/UrlAuthority.h"

namespace core {
namespace {

constexpr const char* kVariable = "PARVANEPLUS_SEARCH_TARGET";

SearchTargetReading refused(std::string problem) {
  return {std::nullopt, std::move(problem)};
}

// A port written as a link writes one: 1 to 65535 in decimal digits.
std::optional<uint16_t> portOf(std::string_view text) {
  // Reuses the authority reader's port rules by filling in only its port field, so each port is
  // checked exactly as a link's port.
  platform::UrlAuthority port;
  port.port = std::string(text);
  return port.portNumber();
}

}  // namespace

SearchTargetReading readSearchTarget(std::string_view text) {
  const auto authority = platform::UrlAuthority::read(text);
  // The length test refuses any text left after the host, such as a path.
  if (authority.length != text.size() || authority.userInformation || !authority.wellFormed ||
      authority.host.empty() || !authority.hasPlainHost())
    return refused("it is not \"host\" or \"host:port:port\"");
  DeviceSearch::Target target;
  switch (authority.form) {
    case platform::UrlAuthority::HostForm::Ipv4:
      target.host = authority.dotted;
      break;
    case platform::UrlAuthority::HostForm::Ipv6:
      target.host = authority.host;
      break;
    case platform::UrlAuthority::HostForm::Name:
    case platform::UrlAuthority::HostForm::BadNumber:
      return refused("the host is not an IPv4 address or an IPv6 address in brackets");
  }
  if (!authority.port) return {target, {}};
  const std::string_view ports = *authority.port;
  // The reader keeps everything after the host's colon as one port text, cut here at its first
  // colon, so "1:2:3" leaves "2:3" as the second port and is refused.
  const size_t colon = ports.find(':');
  if (colon == std::string_view::npos) return refused("a port is given without the second one");
  const auto first = portOf(ports.substr(0, colon));
  const auto second = portOf(ports.substr(colon + 1));
  if (!first || !second) return refused("the ports are not two numbers from 1 to 65535");
  target.firstPort = *first;
  target.secondPort = *second;
  return {target, {}};
}

void useSearchTargetFromEnvironment() {
  const char* value = std::getenv(kVariable);
  if (!value || !*value) return;
  const auto reading = readSearchTarget(value);
  if (reading.target) {
    DeviceSearch::setDefaultTargetForTesting(*reading.target);
    return;
  }
  // The value names no secret: it is shown as it is, up to a line's worth.
  std::string shown;
  // Control bytes become '?' and the copy stops at 200 characters, so the message stays on one
  // line.
  for (const char* c = value; *c && shown.size() < 200; ++c)
    shown += (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) ? '?' : *c;
  std::fprintf(stderr, "parvaneplus: %s=\"%s\" is not used: %s; the search goes to the broadcast address\n",
               kVariable, shown.c_str(), reading.problem.c_str());
}

}  // namespace core
