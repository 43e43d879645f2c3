#pragma once
// The texts of the Dynacolor-platform recorder's login and playback exchanges,
// kept apart from the socket so that they can be checked (and fuzzed) on their
// own: the client's connection text, the three login requests, the digest
// authorisation, the reading of the recorder's login answers and of the speed
// texts of the fast playback commands.
//
// Threads: plain functions without shared state, callable from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "platform/PercentEncoding.h"
#include "platform/Timing.h"

namespace recorders::duvo {

// The most a login answer (or the head of the stream answer) may hold.
inline constexpr size_t kMaxLoginReply = 64u << 10;
// The longest login identifier the recorder may give.
inline constexpr size_t kMaxIdentifierLength = 255;
// The longest speed text (the characters between "*" and "]").
inline constexpr size_t kMaxSpeedLength = 127;
inline constexpr uint16_t kDefaultPort = 80;
inline constexpr const char* kLoginPath = "/auth/login";

// What the client takes from its connection text "user:password@host:port",
// where user and password are percent-encoded (so ":" and "@" in them survive).
// Without exactly one "@" nothing but the port (80) is set; a host that is not a
// host name or address (with ":port", or a bracketed IPv6 address) is not set
// either, nor are a user name or password holding control characters.
struct ConnectionText {
  core::OptString user;
  core::OptString password;
  core::OptString host;  // without brackets
  uint16_t port = kDefaultPort;
};
ConnectionText parseConnectionText(std::string_view text);
// The connection text for a host text as a device holds it ("http://" prefix,
// ":port", path and user part allowed: only host and port are kept) and the
// account; an absent user or password is written "(null)".
std::string makeConnectionText(const core::OptString& hostText, const core::OptString& user,
                               const core::OptString& password);

// Percent-encoding of every byte outside the unreserved characters of RFC 3986,
// and its decoding.
using platform::percentDecode;
using platform::percentEncode;

// The host as it goes into a URL or a "Host" field (IPv6 in brackets).
std::string hostForUrl(const std::string& host);

// Reply framing. `findPos`: the index just past the first occurrence of
// `pattern`, a leading "\r\n\r\n" or "\r\n" of the data skipped; 0 when absent
// or when the data is shorter than the pattern. `findDoublePos`: the same for the
// second occurrence (after the first).
size_t findPos(std::string_view pattern, std::span<const uint8_t> data);
size_t findDoublePos(std::string_view pattern, std::span<const uint8_t> data);

// The status code of a well-formed status line (the first line, split at blanks
// into exactly three parts, holding "HTTP/1." in any case); none otherwise.
std::optional<int> statusCodeOf(std::span<const uint8_t> reply);

// The quoted value of `key` in the "www-authenticate" field of a reply head
// (items split at ", ", names compared exactly: "Digest realm", "qop", "nonce").
// None when absent, when the value has no closing quote, or when it holds a
// control character.
core::OptString getWWWAuthDataInKey(std::span<const uint8_t> head, std::string_view key);
// The same for a digest header text itself ("Digest realm=\"R\", nonce=\"n\"").
core::OptString getDataInDigestHeader(std::string_view digestHeader, std::string_view key);

// Helpers of the reply head that the exchange itself does not need.
// The lines of a head that split at ":" into exactly two parts, by name in lower
// case, both parts without surrounding blanks (a later line wins).
std::map<std::string, std::string> getHeaders(std::span<const uint8_t> head);
// "content-length" as a number; 0 when absent, negative or not a number.
int64_t getContentLength(std::span<const uint8_t> head);
// "content-type"; none when absent.
core::OptString getContentType(std::span<const uint8_t> head);
// The end of a picture's head ("\r\n\r\n"), as `findPos`.
size_t findHeaderOfImageLength(std::span<const uint8_t> data);
// The end of the first line ("\r\n"), as `findPos`.
size_t findHeaderLength3(std::span<const uint8_t> data);
// A local date shifted by the difference between UTC and the local offset at
// that date (so its local fields read as the UTC fields of the original).
platform::TimePoint convertToUTC(platform::TimePoint date);
// The bytes as hexadecimal, 21 to a line; also written to the log.
std::string dumpData(std::span<const uint8_t> data);
// The byte order reversed.
uint32_t swap32(uint32_t value);
uint16_t swap16(uint16_t value);

// The login identifier in the answer to the digest login: the bracketed text of
// the first line "...<p>ID=[...]...". A line "<p>ID=" with nothing after the "="
// refuses the login; lines without a usable bracketed text are passed over. A
// bracketed text must match [A-Za-z0-9._-]{1,255} to be used.
struct LoginIdentifier {
  enum class Kind { Found, Refused, Missing };
  Kind kind = Kind::Missing;
  std::string identifier;
};
LoginIdentifier findLoginIdentifier(std::string_view answer);
bool isValidIdentifier(std::string_view identifier);

// The speed text of a fast playback command's answer: on the first line that
// splits at "SPEED=" into two parts with a non-empty second part, the characters
// after the "*" up to the next "]", followed by "X", with "-" in front unless a
// ">" came before the "*" ("SPEED=[>>*4]" gives "4X", "SPEED=[<<*4]" gives "-4X").
core::OptString parseSpeedText(std::string_view answer);

// The requests, byte for byte.
std::string unauthenticatedLoginRequest();
std::string digestLoginRequest(const std::string& authorization);
std::string streamRequest(const std::string& threadId, const std::string& host);

// The digest parameters of the recorder's 401 head and the "Digest ..." value of
// the authorisation field. `clientNonce` is the client nonce as sent.
struct DigestChallenge {
  core::OptString realm;
  core::OptString qop;
  core::OptString nonce;
};
DigestChallenge digestChallengeOf(std::span<const uint8_t> head);
std::string digestAuthorization(const core::OptString& user, const core::OptString& password,
                                const DigestChallenge& challenge, const std::string& clientNonce);
// The response value: MD5 of "HA1:nonce:00000001:cnonce:qop:HA2".
std::string digestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& nonce, const std::string& clientNonce, const std::string& qop,
                           const std::string& method, const std::string& uri);
// 16 random bytes as 32 lower-case hexadecimal characters.
std::string randomClientNonce();

}  // namespace recorders::duvo
