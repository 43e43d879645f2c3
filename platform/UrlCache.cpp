#include "platform/UrlCache.h"

namespace platform {

UrlCache& UrlCache::shared() {
  static UrlCache* cache = new UrlCache();
  return *cache;
}

std::optional<UrlCache::Entry> UrlCache::cachedResponse(const std::string& url) const {
  std::lock_guard lock(_mutex);
  for (const auto& [key, entry] : _entries)
    if (key == url) return entry;
  return std::nullopt;
}

void UrlCache::store(const std::string& url, const HttpResponse& response, const std::vector<uint8_t>& body) {
  if (response.statusCode != 200 || body.size() > kMaxEntryBytes) return;
  if (auto control = response.headerCaseInsensitive("Cache-Control"))
    if (toLower(*control).find("no-store") != std::string::npos) return;
  std::lock_guard lock(_mutex);
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->first == url) {
      _totalBytes -= it->second.body.size();
      _entries.erase(it);
      break;
    }
  }
  _entries.emplace_back(url, Entry{response, body});
  _totalBytes += body.size();
  while (_totalBytes > kMaxTotalBytes && !_entries.empty()) {
    _totalBytes -= _entries.front().second.body.size();
    _entries.pop_front();
  }
}

void UrlCache::removeAll() {
  std::lock_guard lock(_mutex);
  _entries.clear();
  _totalBytes = 0;
}

}  // namespace platform
