#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Range = std::pair<size_t, size_t>;  // [first, second)

constexpr std::string_view kHidden = "***";
constexpr std::string_view kHiddenUser = "***:***";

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

// The user information of a URL whose authority runs from `start` until at most
// `end` (where the next URL, or the text, ends).
std::optional<Range> userInformation(std::string_view text, size_t start, size_t end) {
  const std::string_view region = text.substr(start, end - start);
  const size_t lastAt = region.rfind('@');
  if (lastAt == std::string_view::npos) return std::nullopt;
  size_t cut = 0;
  while (cut < region.size() && !isBlank(region[cut]) && region[cut] != '/' && region[cut] != '?' &&
         region[cut] != '#')
    ++cut;
  const size_t atBeforeCut = region.substr(0, cut).rfind('@');
  // A ":" before the first "/", "?", "#" or blank may start a password that
  // holds them: hide up to the last "@" of the URL.
  if (region.substr(0, cut).find(':') != std::string_view::npos) return Range{start, start + lastAt};
  if (atBeforeCut != std::string_view::npos) return Range{start, start + atBeforeCut};
  return std::nullopt;
}

// "user:password@host" outside any URL, in [start, end).
std::optional<Range> bareUserInformation(std::string_view text, size_t start, size_t end) {
  const std::string_view region = text.substr(start, end - start);
  const size_t lastAt = region.rfind('@');
  if (lastAt == std::string_view::npos) return std::nullopt;
  const size_t colon = region.substr(0, lastAt).rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The user name starts the word that holds the ":".
  size_t first = colon;
  while (first > 0 && !isBlank(region[first - 1])) --first;
  return Range{start + first, start + lastAt};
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
  // Each URL's authority runs from its "://" to where the next URL begins.
  std::vector<size_t> separators;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3))
    separators.push_back(at);
  std::vector<Range> users;
  const size_t firstUrl = separators.empty() ? text.size() : schemeStart(text, separators.front());
  if (auto bare = bareUserInformation(text, 0, firstUrl)) users.push_back(*bare);
  for (size_t k = 0; k < separators.size(); ++k) {
    size_t end = k + 1 < separators.size() ? schemeStart(text, separators[k + 1]) : text.size();
    // "scheme:///user:password@host": the authority starts after every slash.
    size_t start = separators[k] + 3;
    while (start < end && text[start] == '/') ++start;
    end = std::max(end, start);
    if (auto user = userInformation(text, start, end)) users.push_back(*user);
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
