#pragma once
// The local cache of URL replies: kept 200 replies to GET requests, by URL, in
// memory for the life of the program. A request with the cache policy
// `ReturnCacheDataElseLoad` is answered from here when its URL has an entry.
//
// What is kept: complete plain replies to requests whose policy lets the
// platform keep them (`UseProtocolCachePolicy` and `ReturnCacheDataElseLoad`;
// a request that ignores the local cache, such as a keep-alive whose URL is
// new every time, leaves nothing behind), whose Cache-Control does not say
// "no-store", and that weigh at most `kMaxEntryBytes`. An entry weighs its URL,
// its head (status and header fields) and its body. At most `kMaxEntries`
// entries and `kMaxTotalBytes` in all are kept; the oldest go first.
//
// Threads: safe from any thread.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpResponse.h"
#include "platform/UrlRequest.h"

namespace platform {

class UrlCache {
 public:
  static constexpr size_t kMaxEntryBytes = 1u << 20;
  static constexpr size_t kMaxTotalBytes = 8u << 20;
  static constexpr size_t kMaxEntries = 512;

  struct Entry {
    HttpResponse response;
    std::vector<uint8_t> body;
  };

  static UrlCache& shared();

  // Whether a reply to a request with this policy may be kept.
  static bool mayStore(UrlCachePolicy policy);
  // What an entry weighs against the caps.
  static size_t weight(const std::string& url, const HttpResponse& response,
                       const std::vector<uint8_t>& body);

  std::optional<Entry> cachedResponse(const std::string& url) const;
  // Keeps the reply if it may be kept (see above); replaces an older one.
  void store(const std::string& url, const HttpResponse& response, const std::vector<uint8_t>& body);
  void removeAll();

  size_t entryCount() const;
  size_t totalBytes() const;

 private:
  struct Kept {
    std::string url;
    Entry entry;
    size_t weight = 0;
  };
  mutable std::mutex _mutex;
  std::deque<Kept> _entries;  // oldest first
  size_t _totalBytes = 0;
};

}  // namespace platform
