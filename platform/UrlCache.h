#pragma once
// The local cache of URL replies: kept 200 replies to GET requests, by URL, in
// memory for the life of the program. A request with the cache policy
// `ReturnCacheDataElseLoad` is answered from here when its URL has an entry.
// Only complete plain replies of at most 1 MiB whose Cache-Control does not say
// "no-store" are kept; at most 8 MiB in all, the oldest entries go first.
//
// Threads: safe from any thread.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpResponse.h"

namespace platform {

class UrlCache {
 public:
  static constexpr size_t kMaxEntryBytes = 1u << 20;
  static constexpr size_t kMaxTotalBytes = 8u << 20;

  struct Entry {
    HttpResponse response;
    std::vector<uint8_t> body;
  };

  static UrlCache& shared();

  std::optional<Entry> cachedResponse(const std::string& url) const;
  // Keeps the reply if it may be kept (see above); replaces an older one.
  void store(const std::string& url, const HttpResponse& response, const std::vector<uint8_t>& body);
  void removeAll();

 private:
  mutable std::mutex _mutex;
  std::deque<std::pair<std::string, Entry>> _entries;  // oldest first
  size_t _totalBytes = 0;
};

}  // namespace platform
