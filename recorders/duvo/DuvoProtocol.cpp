/*
 * Builds and reads the text of the recorder's HTTP-style exchange. It splits a connection text
 * into user, password, host and port, and finds head ends and fields in raw reply bytes. It also
 * extracts the digest challenge, the login identifier and the playback speed, and composes the
 * login, digest and stream requests. Offsets into byte buffers are the position just past a match,
 * with 0 for not found. Text taken from replies is refused when it holds control characters.
 */
#include "recorders/duvo/DuvoProtocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "core/MD5.h"
#include "core/StreamHandler.h"
#include "platform/HttpResponse.h"
#include "platform/Log.h"
#include "platform/UrlAuthority.h"

namespace recorders::duvo {
namespace {

// Splits at every occurrence and keeps empty pieces: split("a, , b", ", ") gives "a", "", "b", and
// an empty text gives one empty piece. Callers count the pieces, so this matters.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL count; bytes from 0x80 up do not, so UTF-8 text passes.
    return byte < 0x20 || byte == 0x7f;
  });
}

// The leading integer of a text as the platform reads it: leading blanks, an
// optional sign, digits; 0 when there are none. Clamped far beyond a port.
long long leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(value * 10 + (text[i] - '0'), 1LL << 40);
  return negative ? -value : value;
}

std::string_view asText(std::span<const uint8_t> data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// A user name inside a quoted digest parameter.
std::string quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only quote and backslash are escaped, which is what keeps the name from closing the quoted
    // parameter early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

ConnectionText parseConnectionText(std::string_view text) {
  ConnectionText result;
  // Exactly one '@' is required; a text with none or two gives the empty result.
  if (std::count(text.begin(), text.end(), '@') != 1) return result;
  const auto authority = platform::UrlAuthority::read(text);
  // A "/", "?" or "#" (raw, so not of the account) ends the authority early: no host.
  if (authority.length != text.size() || !authority.userInformation || !authority.wellFormed) return result;

  // The password is the account's second ":" piece.
  std::string user = percentDecode(authority.user);
  std::optional<std::string> password;
  if (authority.password)
    password = percentDecode(authority.password->substr(0, authority.password->find(':')));
  // User name and password go into request fields (the name as it is, the pair
  // in Base64): control characters would break the request.
  if (hasControlCharacter(user) || (password && hasControlCharacter(*password))) return result;

  // Every check comes before any assignment, so a failure leaves all fields of the result empty.
  if (!core::StreamHandler::isValidHost(authority)) return result;
  result.user = std::move(user);
  result.password = std::move(password);
  result.host = authority.host;
  // A port only where host and port are two ":" pieces.
  if (authority.port && authority.port->find(':') == std::string::npos) {
    const long long port = leadingInteger(*authority.port);
    // Port 0, negatives and values above 65535 leave the port unset; " 8080" reads as 8080.
    if (port > 0 && port <= 65535) result.port = static_cast<uint16_t>(port);
  }
  return result;
}

std::string makeConnectionText(const core::OptString& hostText, const core::OptString& user,
                               const core::OptString& password) {
  const std::string_view host =
      platform::withoutHttpPrefix(hostText ? std::string_view(*hostText) : std::string_view());
  // An http prefix is dropped and only the authority's host and port are kept. The result is
  // "user:password@host:port", with both credentials percent-encoded.
  return percentEncode(core::orNull(user)) + ":" + percentEncode(core::orNull(password)) + "@" +
         platform::UrlAuthority::read(host).hostPort;
}

std::string hostForUrl(const std::string& host) {
  // A host holding ':' is treated as an IPv6 literal and bracketed: "::1" becomes "[::1]".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

size_t findPos(std::string_view pattern, std::span<const uint8_t> data) {
  const std::string_view text = asText(data);
  // An empty pattern, or a buffer shorter than the pattern, reports not found. A leading blank
  // line is skipped so that it never counts as a match. For example, pattern CRLFCRLF in
  // "AB\r\n\r\nxy" gives 6.
  if (pattern.empty() || text.size() < pattern.size()) return 0;
  size_t from = 0;
  if (text.starts_with("\r\n\r\n"))
    from = 4;
  else if (text.starts_with("\r\n"))
    from = 2;
  const size_t at = text.find(pattern, from);
  return at == std::string_view::npos ? 0 : at + pattern.size();
}

size_t findDoublePos(std::string_view pattern, std::span<const uint8_t> data) {
  const size_t first = findPos(pattern, data);
  // The second search starts where the first match ended.
  if (first == 0) return 0;
  const size_t at = asText(data).find(pattern, first);
  return at == std::string_view::npos ? 0 : at + pattern.size();
}

std::optional<int> statusCodeOf(std::span<const uint8_t> reply) {
  std::string_view text = asText(reply);
  const size_t end = text.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  const auto parts = split(line, " ");
  // The status line must split on spaces into exactly three pieces: "HTTP/1.1 200 OK" gives 200,
  // while a reason phrase holding a space gives more pieces and no code.
  if (parts.size() != 3) return std::nullopt;
  if (platform::toLower(line).find("http/1.") == std::string::npos) return std::nullopt;
  const long long code = leadingInteger(parts[1]);
  if (code < 0 || code > 999) return std::nullopt;
  return static_cast<int>(code);
}

core::OptString getDataInDigestHeader(std::string_view digestHeader, std::string_view key) {
  // Items are separated by ", " and must split on "=" into exactly two pieces. The key is the
  // whole text before "=", so in `Digest realm="r", nonce="n"` the first item's key is "Digest
  // realm".
  for (std::string_view item : split(digestHeader, ", ")) {
    const auto pair = split(item, "=");
    if (pair.size() != 2 || pair[0] != key) continue;
    const size_t open = pair[1].find('"');
    if (open == std::string_view::npos) continue;
    const size_t close = pair[1].find('"', open + 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = pair[1].substr(open + 1, close - open - 1);
    // The value lies between the first two quotes. Control characters refuse it outright; later
    // items are not tried.
    if (hasControlCharacter(value)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

core::OptString getWWWAuthDataInKey(std::span<const uint8_t> head, std::string_view key) {
  for (std::string_view line : split(asText(head), "\r\n")) {
    const auto field = split(line, ": ");
    // Names match case-insensitively, but the line must split on ": " into exactly two pieces. The
    // first matching field that holds the key wins.
    if (field.size() != 2 || platform::toLower(field[0]) != "www-authenticate") continue;
    if (auto value = getDataInDigestHeader(field[1], key)) return value;
  }
  return std::nullopt;
}

std::map<std::string, std::string> getHeaders(std::span<const uint8_t> head) {
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
  };
  std::map<std::string, std::string> fields;
  for (std::string_view line : split(asText(head), "\r\n")) {
    const auto parts = split(line, ":");
    if (parts.size() != 2) continue;
    // A line whose value holds a ':' splits into more than two pieces and is skipped. Names are
    // trimmed and lowercased, and a repeated field keeps its last value.
    fields[platform::toLower(trim(parts[0]))] = trim(parts[1]);
  }
  return fields;
}

int64_t getContentLength(std::span<const uint8_t> head) {
  const auto fields = getHeaders(head);
  const auto found = fields.find("content-length");
  if (found == fields.end()) return 0;
  // A missing field reads as 0, and a negative one is raised to 0.
  return std::max<long long>(0, leadingInteger(found->second));
}

core::OptString getContentType(std::span<const uint8_t> head) {
  const auto fields = getHeaders(head);
  const auto found = fields.find("content-type");
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

size_t findHeaderOfImageLength(std::span<const uint8_t> data) {
  // The result is the offset just past the first blank line, that is, the head's length including
  // that line.
  return findPos("\r\n\r\n", data);
}

size_t findHeaderLength3(std::span<const uint8_t> data) {
  return findPos("\r\n", data);
}

platform::TimePoint convertToUTC(platform::TimePoint date) {
  const double seconds = platform::secondsSince1970(date);
  const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm local{};
  // The local calendar fields for that instant supply tm_gmtoff, the offset in effect then. With
  // +3600 s the result is one hour earlier.
  localtime_r(&t, &local);
  // UTC's offset is 0: the shift is minus the local offset at that date.
  return platform::fromSecondsSince1970(seconds - static_cast<double>(local.tm_gmtoff));
}

std::string dumpData(std::span<const uint8_t> data) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    // Each byte becomes two lowercase hex digits, separated by spaces, 21 bytes per line; the text
    // is both logged and returned.
    if (i > 0) out += i % 21 == 0 ? '\n' : ' ';
    out += hex[data[i] >> 4];
    out += hex[data[i] & 15];
  }
  platform::log(out);
  return out;
}

uint32_t swap32(uint32_t value) {
  // Reverses the byte order: 0x11223344 becomes 0x44332211.
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

uint16_t swap16(uint16_t value) {
  return static_cast<uint16_t>((value << 8) | (value >> 8));
}

bool isValidIdentifier(std::string_view identifier) {
  // Accepts 1 to kMaxIdentifierLength characters from ASCII letters, digits, '.', '_' and '-'.
  if (identifier.empty() || identifier.size() > kMaxIdentifierLength) return false;
  return std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

LoginIdentifier findLoginIdentifier(std::string_view answer) {
  LoginIdentifier result;
  for (std::string_view line : split(answer, "\r\n")) {
    // Only lines holding "<p>ID=" are looked at, and such a line must split on "=" into exactly
    // two pieces.
    if (line.find("<p>ID=") == std::string_view::npos) continue;
    const auto parts = split(line, "=");
    if (parts.size() != 2) continue;
    if (parts[1].empty()) {
      // An empty value after "=" is a refusal, and scanning stops there.
      result.kind = LoginIdentifier::Kind::Refused;
      return result;
    }
    const size_t open = parts[1].find('[');
    if (open == std::string_view::npos) continue;
    const size_t close = parts[1].find(']', open + 1);
    if (close == std::string_view::npos) continue;
    // The identifier lies between the first '[' and the next ']': "<p>ID=[a1]" gives "a1". A
    // missing bracket or invalid identifier lets later lines be tried.
    std::string_view identifier = parts[1].substr(open + 1, close - open - 1);
    if (!isValidIdentifier(identifier)) continue;
    result.kind = LoginIdentifier::Kind::Found;
    result.identifier = std::string(identifier);
    return result;
  }
  // With no matching line the result keeps its default kind.
  return result;
}

core::OptString parseSpeedText(std::string_view answer) {
  for (std::string_view line : split(answer, "\r\n")) {
    const auto parts = split(line, "SPEED=");
    if (parts.size() != 2 || parts[1].empty()) continue;
    bool forward = false;
    bool collecting = false;
    std::string speed;
    // Before '*', only '>' matters, and it marks forward play. The characters up to ']' form the
    // speed: ">*2]" gives "2X" and "<*4]" gives "-4X".
    for (char c : parts[1]) {
      if (!collecting) {
        if (c == '>') forward = true;
        if (c == '*') collecting = true;
        continue;
      }
      if (c == ']') {
        if (hasControlCharacter(speed)) break;
        return std::string(forward ? "" : "-") + speed + "X";
      }
      // A speed reaching kMaxSpeedLength abandons the line, as control characters do at ']'. A
      // line without ']' yields nothing.
      if (speed.size() >= kMaxSpeedLength) break;
      speed += c;
    }
  }
  return std::nullopt;
}

std::string unauthenticatedLoginRequest() {
  return std::string("GET ") + kLoginPath + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n\r\n";
}

std::string digestLoginRequest(const std::string& authorization) {
  return std::string("GET ") + kLoginPath +
         " HTTP/1.0\r\nConnection: Keep-Alive\r\nAuthorization:" + authorization + "\r\n\r\n\r\n";
}

std::string streamRequest(const std::string& threadId, const std::string& host) {
  // Requests channels 1 to 8 at once under the given thread id.
  return "GET /video.vdo?action=live&ch1=1&ch2=1&ch3=1&ch4=1&ch5=1&ch6=1&ch7=1&ch8=1&THREAD_ID=" + threadId +
         " HTTP/1.0\r\nHost: " + host + "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n\r\n";
}

DigestChallenge digestChallengeOf(std::span<const uint8_t> head) {
  // Each value comes from the first WWW-Authenticate field that has its key. The realm's key
  // includes the scheme word, because the item split leaves it attached.
  return DigestChallenge{getWWWAuthDataInKey(head, "Digest realm"), getWWWAuthDataInKey(head, "qop"),
                         getWWWAuthDataInKey(head, "nonce")};
}

std::string digestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& nonce, const std::string& clientNonce, const std::string& qop,
                           const std::string& method, const std::string& uri) {
  // HA1 and HA2 are the MD5 hex of user:realm:password and method:uri. The response hashes them
  // together with the nonce, the fixed count 00000001, the client nonce and qop.
  const std::string ha1 = core::MD5HexString(user + ":" + realm + ":" + password);
  const std::string ha2 = core::MD5HexString(method + ":" + uri);
  return core::MD5HexString(ha1 + ":" + nonce + ":00000001:" + clientNonce + ":" + qop + ":" + ha2);
}

std::string digestAuthorization(const core::OptString& user, const core::OptString& password,
                                const DigestChallenge& challenge, const std::string& clientNonce) {
  // The same realm, qop, nonce and count go into both the hash and the header, so the two agree.
  const std::string realm = core::orNull(challenge.realm);
  const std::string qop = core::orNull(challenge.qop);
  const std::string nonce = core::orNull(challenge.nonce);
  const std::string response = digestResponse(core::orNull(user), realm, core::orNull(password), nonce,
                                              clientNonce, qop, "GET", kLoginPath);
  return "Digest username=\"" + quoted(core::orNull(user)) + "\", realm=\"" + realm + "\", qop=\"" + qop +
         "\", algorithm=\"MD5\", uri=\"" + kLoginPath + "\", nonce=\"" + nonce +
         "\", nc=00000001, cnonce=\"" + clientNonce + "\", opaque=, response=\"" + response + "\"";
}

std::string randomClientNonce() {
  std::random_device device;  // the system's random source
  core::MD5Digest bytes{};
  // The system random source fills the buffer four bytes at a time, low byte first, and the hex of
  // those bytes is the client nonce.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t value = device();
    for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(value >> (8 * j));
  }
  return core::MD5DigestToHex(bytes);
}

}  // namespace recorders::duvo
