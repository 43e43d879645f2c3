#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/UrlAuthority.h"

namespace platform {
namespace {

using Range = std::pair<size_t, size_t>;  // [first, second)

constexpr std::string_view kHidden = "***";
constexpr std::string_view kHiddenUser = "***:***";
constexpr size_t kMaxBracketedHost = 64;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the URL whose "://" is at `separator` begins: its scheme's first letter.
size_t schemeStart(std::string_view text, size_t separator) {
  size_t start = separator;
  while (start > 0 && isSchemeCharacter(text[start - 1])) --start;
  return start;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHostCharacter(char c) {
  return isNameCharacter(c) || c == '.' || c == '~' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

bool endsAuthority(char c) {
  return isBlank(c) || c == '/' || c == '?' || c == '#';
}

// Whether a host (a name, an address or a bracketed IPv6 address) with an
// optional port starts at `at` and ends where a host may end: the end of the
// text, a blank, "/", "?", "#" or a closing mark.
bool hostFollows(std::string_view text, size_t at) {
  size_t end = at;
  if (end < text.size() && text[end] == '[') {
    // An IPv6 address, with a zone at most, is far shorter.
    end = text.substr(0, std::min(text.size(), at + kMaxBracketedHost)).find(']', end);
    if (end == std::string_view::npos) return false;
    ++end;
  } else {
    while (end < text.size() && isHostCharacter(text[end])) ++end;
    if (end == at) return false;
  }
  if (end < text.size() && text[end] == ':') {
    ++end;
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  return end == text.size() || endsAuthority(text[end]) ||
         std::string_view(",;)]>\"'").find(text[end]) != std::string_view::npos;
}

// Whether [start, cut) holds a ":" that may begin a password rather than a
// port: not in a bracketed address, and not followed by digits alone.
bool mayHoldPassword(std::string_view text, size_t start, size_t cut) {
  if (start < cut && text[start] == '[') return false;
  const size_t colon = text.substr(start, cut - start).find(':');
  if (colon == std::string_view::npos) return false;
  const size_t digits = start + colon + 1;
  size_t digitsEnd = digits;
  while (digitsEnd < cut && isDigit(text[digitsEnd])) ++digitsEnd;
  const bool port =
      digitsEnd > digits && digitsEnd - digits <= 5 &&
      (digitsEnd == cut || std::string_view(",;)").find(text[digitsEnd]) != std::string_view::npos);
  return !port;
}

// The user information of the URL whose authority starts at `start`, in a
// stretch that ends at `end` (where the next URL, or the text, begins). An "@"
// before the first "/", "?", "#" or blank ends it (the last such "@"), so an
// "@" in the path or query never hides the host. Else a ":" before that point
// (not a port's) may begin a password that holds them: it runs to the first
// later "@" that a host follows, or, in doubt, to the last "@".
std::optional<Range> userInformation(std::string_view text, size_t start, size_t end) {
  text = text.substr(0, end);
  size_t word = start;
  while (word < end && !isBlank(text[word])) ++word;
  // Up to the first blank, the authority is read as every URL's is.
  const UrlAuthority authority = UrlAuthority::read(text.substr(start, word - start));
  if (authority.userInformation) return Range{start, start + authority.userInformation->size()};
  const size_t cut = start + authority.length;
  if (!mayHoldPassword(text, start, cut)) return std::nullopt;
  size_t last = std::string_view::npos;
  for (size_t at = text.find('@', cut); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (hostFollows(text, at + 1)) return Range{start, at};
    last = at;
  }
  if (last != std::string_view::npos) return Range{start, last};
  return std::nullopt;
}

// A URL found on the line: where its scheme and its authority begin, and how
// far the authority is known to hold no blank and no "@".
struct Url {
  size_t scheme;
  size_t authority;
  size_t clean;
  std::optional<bool> password;
};

// Where each URL on the line begins and where its authority does: after a
// "://" and every slash that follows ("scheme:///user:password@host"), and
// after the viewer's own link scheme with or without slashes, read as the
// link handler reads it ("parvaneplus:user:password@host"). In line order.
std::vector<Range> urlStarts(std::string_view text) {
  std::vector<Range> starts;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    size_t authority = at + 3;
    while (authority < text.size() && text[authority] == '/') ++authority;
    starts.emplace_back(schemeStart(text, at), authority);
  }
  for (size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && isSchemeCharacter(text[at - 1])) continue;
    if (const auto authority = linkAuthorityStart(text.substr(at))) starts.emplace_back(at, at + *authority);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Whether the "://" whose scheme begins at `schemeAt` lies in a password of
// `url` ("admin:S3c://r3t@host"): between them no blank and no "@", and a ":"
// that is not a port's. Each character is looked at once, however many "://"
// a password holds.
bool insidePassword(std::string_view text, Url& url, size_t schemeAt) {
  if (schemeAt < url.authority) return true;
  for (; url.clean < schemeAt; ++url.clean)
    if (isBlank(text[url.clean]) || text[url.clean] == '@') return false;
  if (!url.password) {
    size_t cut = url.authority;
    while (cut < schemeAt && !endsAuthority(text[cut])) ++cut;
    url.password = mayHoldPassword(text, url.authority, cut);
  }
  return *url.password;
}

// "user:password@host" outside any URL's authority, in [start, end): a word
// that holds an "@" hides from its start to its last "@" when a ":" comes before
// that in the word; else (a password may hold a blank) from the start of the
// word of the last ":" since the previous such word. Every one on the line.
void bareUserInformation(std::string_view text, size_t start, size_t end, std::vector<Range>& ranges) {
  size_t floor = start;
  for (size_t word = start; word < end;) {
    while (word < end && isBlank(text[word])) ++word;
    size_t wordEnd = word;
    while (wordEnd < end && !isBlank(text[wordEnd])) ++wordEnd;
    const std::string_view current = text.substr(word, wordEnd - word);
    if (const size_t at = current.rfind('@'); at != std::string_view::npos) {
      if (current.substr(0, at).find(':') != std::string_view::npos) {
        ranges.emplace_back(word, word + at);
      } else if (const size_t colon = text.substr(floor, word - floor).rfind(':');
                 colon != std::string_view::npos) {
        size_t first = floor + colon;
        while (first > floor && !isBlank(text[first - 1])) --first;
        ranges.emplace_back(first, word + at);
      }
      floor = wordEnd;
    }
    word = wordEnd;
  }
}

// The values of secret query fields.
void secretFieldValues(std::string_view text, std::vector<Range>& ranges) {
  static constexpr std::array<std::string_view, 4> kNames = {"pass", "pwd", "password", "loginpassword"};
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && isNameCharacter(text[i - 1])) continue;
    for (std::string_view name : kNames) {
      if (text.size() - i < name.size() + 1 || text[i + name.size()] != '=') continue;
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k) same = lower(text[i + k]) == name[k];
      if (!same) continue;
      const size_t valueStart = i + name.size() + 1;
      size_t valueEnd = valueStart;
      while (valueEnd < text.size() && text[valueEnd] != '&' && text[valueEnd] != '#' &&
             !isBlank(text[valueEnd]))
        ++valueEnd;
      ranges.emplace_back(valueStart, valueEnd);
      i = valueEnd - 1;  // the loop steps past it
      break;
    }
  }
}

// Whether `text` at `at` holds `word` in any letter case, not inside a longer name.
bool wordAt(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size() || (at > 0 && isNameCharacter(text[at - 1]))) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lower(text[at + k]) != word[k]) return false;
  return at + word.size() == text.size() || !isNameCharacter(text[at + word.size()]);
}

bool isBase64Character(char c) {
  return isNameCharacter(c) || c == '+' || c == '/' || c == '=';
}

// The value of an "Authorization" header (to the end of its line) and the token
// after any "Basic ".
void authorizationValues(std::string_view text, std::vector<Range>& ranges) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (wordAt(text, i, "authorization")) {
      size_t value = i + 13;
      while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
      if (value >= text.size() || (text[value] != ':' && text[value] != '=')) continue;
      ++value;
      while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
      size_t end = value;
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
      if (end > value) ranges.emplace_back(value, end);
      i = end;
    } else if (text.compare(i, 6, "Basic ") == 0 && (i == 0 || !isNameCharacter(text[i - 1]))) {
      const size_t value = i + 6;
      size_t end = value;
      while (end < text.size() && isBase64Character(text[end])) ++end;
      if (end > value) ranges.emplace_back(value, end);
    }
  }
}

}  // namespace

void log(std::string_view line) {
  const std::string redacted = redactCredentials(line);
  // Never destroyed: detached global-queue threads may log while the process exits.
  static auto* mutex = new std::mutex;
  std::lock_guard lock(*mutex);
  std::fwrite(redacted.data(), 1, redacted.size(), stderr);
  std::fputc('\n', stderr);
}

std::string redactCredentials(std::string_view text) {
  // Each URL's authority runs from its scheme to where the next URL begins; a
  // "://" or a link inside a password begins none.
  std::vector<Url> urls;
  for (const auto& [scheme, authority] : urlStarts(text)) {
    if (!urls.empty() && insidePassword(text, urls.back(), scheme)) continue;
    urls.push_back({scheme, authority, authority, std::nullopt});
  }
  std::vector<Range> users;
  bareUserInformation(text, 0, urls.empty() ? text.size() : urls.front().scheme, users);
  for (size_t k = 0; k < urls.size(); ++k) {
    const size_t end = k + 1 < urls.size() ? urls[k + 1].scheme : text.size();
    const size_t start = std::min(urls[k].authority, end);
    const auto user = userInformation(text, start, end);
    if (user) users.push_back(*user);
    // The rest of the URL's own word is its host, path and query; what
    // follows a blank may name credentials of its own.
    size_t after = user ? user->second : start;
    while (after < end && !isBlank(text[after])) ++after;
    bareUserInformation(text, after, end, users);
  }
  std::vector<Range> values;
  secretFieldValues(text, values);
  authorizationValues(text, values);

  // Hidden user information swallows any field value inside it.
  std::vector<std::pair<Range, std::string_view>> replacements;
  for (const Range& user : users) replacements.push_back({user, kHiddenUser});
  for (const Range& value : values) {
    const bool inside = std::any_of(users.begin(), users.end(), [&](const Range& user) {
      return value.first < user.second && value.second > user.first;
    });
    if (!inside) replacements.push_back({value, kHidden});
  }
  std::sort(replacements.begin(), replacements.end());
  std::string out;
  size_t copied = 0;
  for (const auto& [range, with] : replacements) {
    if (range.first < copied) continue;
    out += text.substr(copied, range.first - copied);
    out += with;
    copied = range.second;
  }
  out += text.substr(copied);
  return out;
}

}  // namespace platform
