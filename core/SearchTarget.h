#pragma once
// Where the local-network search sends its two datagrams when the environment
// says so (PARVANEPLUS_SEARCH_TARGET; the demo's fake devices answer on
// 127.0.0.1): "host" alone, which takes the usual ports (62976 and 63232), or
// "host:port:port". The host is an address, as the search sends to an address:
// an IPv4 address (in any form a link takes, "127.1" included, sent to as the
// dotted address it names) or an IPv6 literal in brackets ("[::1]:9:9").
//
// Threads: plain functions, any thread; `useSearchTargetFromEnvironment` sets
// the default target of every search (DeviceSearch), so it is called once at
// start, before a search.
#include <optional>
#include <string>
#include <string_view>

#include "core/DeviceSearch.h"

namespace core {

struct SearchTargetReading {
  std::optional<DeviceSearch::Target> target;  // none: the text is refused
  std::string problem;                         // why it is refused
};

// Reads a target text (see above).
SearchTargetReading readSearchTarget(std::string_view text);

// Reads PARVANEPLUS_SEARCH_TARGET. A value it reads becomes the default target
// of every search; one it cannot read is refused with one line on standard
// error saying why, and the search keeps the broadcast address. Unset or
// empty: nothing changes.
void useSearchTargetFromEnvironment();

}  // namespace core
