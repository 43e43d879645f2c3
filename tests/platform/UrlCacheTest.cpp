// The URL cache's bounds: entries, their heads and their bodies all count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/UrlCache.h"

using platform::HttpResponse;
using platform::UrlCache;

namespace {

HttpResponse okWithHead(size_t headBytes) {
  HttpResponse response;
  response.statusCode = 200;
  response.url = "http://cam/x";
  if (headBytes > 0) response.headers.emplace_back("X-Filler", std::string(headBytes, 'h'));
  return response;
}

}  // namespace

TEST(UrlCacheTest, EntriesHeadsAndBodiesAreCapped) {
  struct Case {
    const char* name;
    size_t replies;
    size_t headBytes;
    size_t bodyBytes;
    bool firstKept;
  };
  const Case cases[] = {
      {"a few small replies", 10, 100, 100, true},
      {"many replies with empty bodies", 600, 0, 0, false},
      {"large heads with empty bodies", 200, 64u << 10, 0, false},
      {"large bodies", 20, 0, 900u << 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UrlCache cache;
    const std::vector<uint8_t> body(c.bodyBytes, 'b');
    size_t weights = 0;
    for (size_t i = 0; i < c.replies; ++i) {
      const std::string url = "http://cam/" + std::to_string(i);
      cache.store(url, okWithHead(c.headBytes), body);
      weights += UrlCache::weight(url, okWithHead(c.headBytes), body);
    }
    EXPECT_LE(cache.entryCount(), UrlCache::kMaxEntries);
    EXPECT_LE(cache.totalBytes(), UrlCache::kMaxTotalBytes);
    EXPECT_GE(UrlCache::weight("u", okWithHead(c.headBytes), body), c.headBytes + c.bodyBytes);
    EXPECT_EQ(cache.cachedResponse("http://cam/0").has_value(), c.firstKept);
    EXPECT_TRUE(cache.cachedResponse("http://cam/" + std::to_string(c.replies - 1)).has_value());
    if (c.firstKept) {
      EXPECT_EQ(cache.totalBytes(), weights);
    }
  }
}

TEST(UrlCacheTest, AnEntryOverItsCapIsNotKept) {
  UrlCache cache;
  struct Case {
    size_t headBytes;
    size_t bodyBytes;
    bool kept;
  };
  const Case cases[] = {
      {0, UrlCache::kMaxEntryBytes - 1000, true},
      {UrlCache::kMaxEntryBytes, 0, false},  // the head alone is too large
      {UrlCache::kMaxEntryBytes / 2, UrlCache::kMaxEntryBytes / 2, false},
  };
  for (const auto& c : cases) {
    cache.removeAll();
    cache.store("http://cam/big", okWithHead(c.headBytes), std::vector<uint8_t>(c.bodyBytes, 'b'));
    EXPECT_EQ(cache.cachedResponse("http://cam/big").has_value(), c.kept)
        << c.headBytes << "+" << c.bodyBytes;
  }
}
