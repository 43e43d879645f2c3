/*
 * Keeps replies in a deque ordered by store time, under one mutex. `store` filters each reply,
 * replaces any entry for the same URL, appends at the back, and drops entries from the front until
 * both caps hold. `cachedResponse` scans for the URL and returns a copy without moving the entry.
 */
#include "platform/UrlCache.h"

namespace platform {

UrlCache& UrlCache::shared() {
  // Allocated once and never destroyed, so the cache is still there during static destruction.
  static UrlCache* cache = new UrlCache();
  return *cache;
}

bool UrlCache::mayStore(UrlCachePolicy policy) {
  return policy == UrlCachePolicy::UseProtocolCachePolicy ||
         policy == UrlCachePolicy::ReturnCacheDataElseLoad;
}

size_t UrlCache::weight(const std::string& url, const HttpResponse& response,
                        const std::vector<uint8_t>& body) {
  size_t bytes = url.size() + response.url.size() + sizeof response.statusCode + body.size();
  for (const auto& [name, value] : response.headers)
    bytes += name.size() + value.size() + 4;  // ": " and CR LF
  return bytes;
}

std::optional<UrlCache::Entry> UrlCache::cachedResponse(const std::string& url) const {
  std::lock_guard lock(_mutex);
  for (const auto& kept : _entries)
    if (kept.url == url) return kept.entry;
  return std::nullopt;
}

void UrlCache::store(const std::string& url, const HttpResponse& response, const std::vector<uint8_t>& body) {
  if (response.statusCode != 200) return;
  const size_t bytes = weight(url, response, body);
  if (bytes > kMaxEntryBytes) return;
  if (auto control = response.headerCaseInsensitive("Cache-Control"))
    if (toLower(*control).find("no-store") != std::string::npos) return;
  std::lock_guard lock(_mutex);
  // Removing the old entry first keeps `_totalBytes` the sum of the kept weights and puts the new
  // reply at the back as the newest.
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->url == url) {
      _totalBytes -= it->weight;
      _entries.erase(it);
      break;
    }
  }
  _entries.push_back(Kept{url, Entry{response, body}, bytes});
  _totalBytes += bytes;
  // A new entry weighs at most kMaxEntryBytes, which is below kMaxTotalBytes, so eviction stops
  // before it reaches that entry.
  while ((_totalBytes > kMaxTotalBytes || _entries.size() > kMaxEntries) && !_entries.empty()) {
    _totalBytes -= _entries.front().weight;
    _entries.pop_front();
  }
}

void UrlCache::removeAll() {
  std::lock_guard lock(_mutex);
  _entries.clear();
  _totalBytes = 0;
}

size_t UrlCache::entryCount() const {
  std::lock_guard lock(_mutex);
  return _entries.size();
}

size_t UrlCache::totalBytes() const {
  std::lock_guard lock(_mutex);
  return _totalBytes;
}

}  // namespace platform
