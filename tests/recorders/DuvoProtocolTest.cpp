// The Dynacolor-platform recorder's texts and stream format without a socket:
// the connection text, the login requests and answers, the digest, the speed
// texts, and the frame parser under every way of cutting the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/MD5.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "recorders/duvo/DuvoStreamParser.h"
#include "tests/peers/FakeDuvoRecorder.h"
#include "tests/support/TimeZone.h"

using recorders::duvo::DuvoStreamParser;
using testpeers::FakeDuvoRecorder;
namespace duvo = recorders::duvo;

namespace {

// Views the string's bytes without copying them. The view is valid only while the string lives.
std::span<const uint8_t> bytes(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Prints an absent value as none and an empty one as "", so the failure messages tell the two
// apart.
std::string show(const core::OptString& text) {
  return text ? "\"" + *text + "\"" : "none";
}

// Refused texts leave user, password and host all absent. The port is 80 when it is missing, 0,
// out of range, negative or followed by a second colon, and leading digits before other characters
// are kept, so 81abc gives 81. Splitting happens before percent-decoding, so encoded ":", "@" and
// "%" stay inside the names, and brackets are taken off an IPv6 host.
TEST(DuvoConnectionText, Parsing) {
  struct Case {
    std::string text;
    core::OptString user, password, host;
    uint16_t port;
  };
  const Case cases[] = {
      {"admin:1234@192.168.1.5:8080", "admin", "1234", "192.168.1.5", 8080},
      {"192.168.1.5:8080", std::nullopt, std::nullopt, std::nullopt, 80},
      {"admin:1234@nvr.local:0", "admin", "1234", "nvr.local", 80},
      {"admin:1234@a@nvr.local:81", std::nullopt, std::nullopt, std::nullopt, 80},
      {"admin@nvr.local", "admin", std::nullopt, "nvr.local", 80},
      {"admin:@nvr.local:81", "admin", "", "nvr.local", 81},
      {"a:b@nvr.local:81abc", "a", "b", "nvr.local", 81},
      {"a:b@nvr.local:1:2", "a", "b", "nvr.local", 80},
      {"a:b@nvr.local:99999", "a", "b", "nvr.local", 80},
      {"a:b@nvr.local:-5", "a", "b", "nvr.local", 80},
      // Percent-encoded account: ":" and "@" (and "%") survive.
      {"ad%3Am%40n:p%3Ass%40w%25rd@127.0.0.1:81", "ad:m@n", "p:ss@w%rd", "127.0.0.1", 81},
      {"%E7%AE%A1:%C3%A9t%C3%A9@127.0.0.1", "\xe7\xae\xa1", "\xc3\xa9t\xc3\xa9", "127.0.0.1", 80},
      {"a:b@[::1]:8080", "a", "b", "::1", 8080},
      {"a:b@[::1]", "a", "b", "::1", 80},
      // Hosts and accounts that must not reach a request.
      {"a:b@bad host:80", std::nullopt, std::nullopt, std::nullopt, 80},
      {"a:b@host/path:80", std::nullopt, std::nullopt, std::nullopt, 80},
      {"a:b@:80", std::nullopt, std::nullopt, std::nullopt, 80},
      {"a%0D%0AX:b@nvr.local", std::nullopt, std::nullopt, std::nullopt, 80},
      {"a:b%0A@nvr.local", std::nullopt, std::nullopt, std::nullopt, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every field is compared through show, so an absent password and an empty one count as
    // different.
    const auto parsed = duvo::parseConnectionText(c.text);
    EXPECT_EQ(show(parsed.user), show(c.user));
    EXPECT_EQ(show(parsed.password), show(c.password));
    EXPECT_EQ(show(parsed.host), show(c.host));
    EXPECT_EQ(parsed.port, c.port);
  }
}

// makeConnectionText keeps only the host and port of the device text, dropping the scheme, old
// credentials, path, query and fragment. It percent-encodes the user and password, so ":", "@" and
// a space come back intact. Absent inputs give an encoded placeholder and an empty host, which
// parsing refuses.
TEST(DuvoConnectionText, MadeFromTheDeviceTextsAndReadBack) {
  struct Case {
    core::OptString host, user, password;
    std::string text;
    core::OptString parsedHost;
    uint16_t port;
  };
  const Case cases[] = {
      {"192.168.1.5:8080", "admin", "1234", "admin:1234@192.168.1.5:8080", "192.168.1.5", 8080},
      {"HTTP://nvr.local/cgi?x=1", "ad:m@n", "p:a@ss", "ad%3Am%40n:p%3Aa%40ss@nvr.local", "nvr.local", 80},
      {"http://old:pw@nvr.local:81/", "u", "p w", "u:p%20w@nvr.local:81", "nvr.local", 81},
      // An "@" past the authority never names the host.
      {"http://nvr.local#@other:82", "u", "p", "u:p@nvr.local", "nvr.local", 80},
      {"http://[::1]:81?x@other", "u", "p", "u:p@[::1]:81", "::1", 81},
      {std::nullopt, std::nullopt, std::nullopt, "%28null%29:%28null%29@", std::nullopt, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = duvo::makeConnectionText(c.host, c.user, c.password);
    EXPECT_EQ(text, c.text);
    const auto parsed = duvo::parseConnectionText(text);
    EXPECT_EQ(show(parsed.host), show(c.parsedHost));
    EXPECT_EQ(parsed.port, c.port);
    // User and password are compared only when the text parsed, since a refused text leaves them
    // absent.
    if (parsed.host) {
      EXPECT_EQ(parsed.user, c.user);
      EXPECT_EQ(parsed.password, c.password);
    }
  }
}

TEST(DuvoRequests, ExactTexts) {
  const std::string login = duvo::unauthenticatedLoginRequest();
  // The request is 26 bytes for the request line, 24 for the Connection line, and 4 for the two
  // closing line ends, 54 in all.
  EXPECT_EQ(login, "GET /auth/login HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n\r\n");
  EXPECT_EQ(login.size(), 54u);
  EXPECT_EQ(duvo::digestLoginRequest("Digest x"),
            "GET /auth/login HTTP/1.0\r\nConnection: Keep-Alive\r\nAuthorization:Digest x\r\n\r\n\r\n");
  // The thread identifier and host are put into the text as given, and all eight channel flags are
  // set.
  EXPECT_EQ(duvo::streamRequest("Dv1_x.y-2", "10.0.0.7"),
            "GET /video.vdo?action=live&ch1=1&ch2=1&ch3=1&ch4=1&ch5=1&ch6=1&ch7=1&ch8=1&THREAD_ID=Dv1_x.y-2 "
            "HTTP/1.0\r\nHost: 10.0.0.7\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n\r\n");
}

TEST(DuvoDigest, ResponseAsRfc2617Computes) {
  // The worked example of RFC 2617, section 3.5.
  EXPECT_EQ(duvo::digestResponse("Mufasa", "testrealm@host.com", "Circle Of Life",
                                 "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "auth", "GET",
                                 "/dir/index.html"),
            "6629fae49393a05397450978507c4ef1");
}

// The expected response is computed independently from the challenge: HA1 from user, realm and
// password, HA2 from GET and the login path, and the final hash over HA1, nonce, count 00000001,
// client nonce, qop and HA2. The opaque value is written unquoted, and empty here.
TEST(DuvoDigest, AuthorizationFromTheChallenge) {
  const std::string head =
      "HTTP/1.0 401 Unauthorized\r\nwww-authenticate: Digest realm=\"Duvo NVR\", qop=\"auth\", "
      "nonce=\"abc123\", opaque=\"\"\r\n\r\n<html></html>\r\n\r\n";
  const auto challenge = duvo::digestChallengeOf(bytes(head));
  const std::string cnonce = "00112233445566778899aabbccddeeff";
  const std::string ha1 = core::MD5HexString("admin:Duvo NVR:1234");
  const std::string ha2 = core::MD5HexString("GET:/auth/login");
  const std::string response = core::MD5HexString(ha1 + ":abc123:00000001:" + cnonce + ":auth:" + ha2);
  EXPECT_EQ(
      duvo::digestAuthorization("admin", "1234", challenge, cnonce),
      "Digest username=\"admin\", realm=\"Duvo NVR\", qop=\"auth\", algorithm=\"MD5\", uri=\"/auth/login\", "
      "nonce=\"abc123\", nc=00000001, cnonce=\"" +
          cnonce + "\", opaque=, response=\"" + response + "\"");

  // Missing values are written "(null)", as the recorder's other clients write them.
  const auto none = duvo::digestChallengeOf(bytes(std::string("HTTP/1.0 401 X\r\n\r\n")));
  EXPECT_NE(duvo::digestAuthorization("a", "b", none, cnonce).find("realm=\"(null)\""), std::string::npos);
}

// Two calls must differ, and each result must be 32 lowercase hex digits.
TEST(DuvoDigest, ClientNonceIsFreshRandomHex) {
  const std::string a = duvo::randomClientNonce();
  const std::string b = duvo::randomClientNonce();
  EXPECT_NE(a, b);
  for (const auto& nonce : {a, b}) {
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
  }
}

TEST(DuvoReplies, FramingAndStatusLine) {
  // findPos gives the offset just past the first "\r\n\r\n", counting the skipped leading blank
  // line. For example, the 15-byte status line plus the 4-byte terminator gives 19. A result of 0
  // means not found.
  EXPECT_EQ(duvo::findPos("\r\n\r\n", bytes("HTTP/1.0 200 OK\r\n\r\nbody")), 19u);
  EXPECT_EQ(duvo::findPos("\r\n\r\n", bytes("\r\n\r\nHTTP/1.0 200 OK\r\n\r\n")),
            23u);  // leading blank line skipped
  EXPECT_EQ(duvo::findPos("\r\n\r\n", bytes("\r\n")), 0u);
  EXPECT_EQ(duvo::findPos("\r\n\r\n", bytes("no end\r\n")), 0u);
  // findDoublePos gives the offset past the second terminator: 5 bytes for "H\r\n\r\n" plus 8 for
  // "body\r\n\r\n" gives 13. With only one terminator it gives 0.
  EXPECT_EQ(duvo::findDoublePos("\r\n\r\n", bytes("H\r\n\r\nbody\r\n\r\nmore")), 13u);
  EXPECT_EQ(duvo::findDoublePos("\r\n\r\n", bytes("H\r\n\r\nbody")), 0u);

  struct Case {
    std::string reply;
    std::optional<int> status;
  };
  // A status is read only from a complete first line of exactly three space-separated parts whose
  // protocol is HTTP in either case. A code that is not a number reads as 0.
  const Case cases[] = {
      {"HTTP/1.0 401 Unauthorized\r\n", 401},
      {"http/1.1 200 OK\r\n\r\n", 200},
      {"HTTP/1.1 404 Not Found\r\n", std::nullopt},  // four parts
      {"RTSP/1.0 200 OK\r\n", std::nullopt},
      {"HTTP/1.0 200 OK", std::nullopt},  // no line end yet
      {"HTTP/1.0 abc OK\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(duvo::statusCodeOf(bytes(c.reply)), c.status);
  }
}

// The key must match exactly, including "Digest " and the space after the colon. Only the
// WWW-Authenticate field counts, and the value must be quoted, closed on its line and free of
// tabs.
TEST(DuvoReplies, AuthenticationFieldValues) {
  struct Case {
    std::string head, key;
    core::OptString value;
  };
  const std::string field =
      "WWW-Authenticate: Digest realm=\"R 1\", qop=\"auth\", nonce=\"n0\", stale=FALSE\r\n";
  const Case cases[] = {
      {"HTTP/1.0 401 X\r\n" + field, "Digest realm", "R 1"},
      {"HTTP/1.0 401 X\r\n" + field, "qop", "auth"},
      {"HTTP/1.0 401 X\r\n" + field, "nonce", "n0"},
      {"HTTP/1.0 401 X\r\n" + field, "stale", std::nullopt},  // not quoted
      {"HTTP/1.0 401 X\r\n" + field, "realm", std::nullopt},  // names compared exactly
      {"HTTP/1.0 401 X\r\nWWW-Authenticate:Digest realm=\"R\"\r\n", "Digest realm", std::nullopt},
      {"HTTP/1.0 401 X\r\nX-Other: Digest realm=\"R\"\r\n", "Digest realm", std::nullopt},
      {"HTTP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"open\r\n", "Digest realm", std::nullopt},
      {"HTTP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"a\tb\"\r\n", "Digest realm", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " in " + c.head);
    EXPECT_EQ(show(duvo::getWWWAuthDataInKey(bytes(c.head), c.key)), show(c.value));
  }
}

TEST(DuvoReplies, HeadHelpers) {
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-LENGTH:  1234 \r\nX-Time: 12:30\r\n"
      "Bare line\r\n\r\npicture";
  // "X-Time: 12:30" has three parts and "Bare line" has none, so both are left out. Values are
  // trimmed, so "  1234 " becomes "1234".
  const auto fields = duvo::getHeaders(bytes(head));
  // Lines of exactly two parts at ":", names in lower case.
  EXPECT_EQ(fields,
            (std::map<std::string, std::string>{{"content-type", "image/jpeg"}, {"content-length", "1234"}}));
  EXPECT_EQ(duvo::getContentLength(bytes(head)), 1234);
  EXPECT_EQ(duvo::getContentType(bytes(head)), std::optional<std::string>("image/jpeg"));
  struct LengthCase {
    std::string head;
    int64_t length;
  };
  // A missing, negative or non-numeric length gives 0, and a very large one is capped at 2^40.
  const LengthCase lengths[] = {{"HTTP/1.0 200 OK\r\n\r\n", 0},
                                {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", 0},
                                {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", 0},
                                {"HTTP/1.0 200 OK\r\ncontent-length: 99999999999999999\r\n\r\n", 1LL << 40}};
  for (const auto& c : lengths) EXPECT_EQ(duvo::getContentLength(bytes(c.head)), c.length) << c.head;
  EXPECT_FALSE(duvo::getContentType(bytes("HTTP/1.0 200 OK\r\n\r\n")));

  // findHeaderOfImageLength gives the offset of the body just after the blank line.
  EXPECT_EQ(duvo::findHeaderOfImageLength(bytes(head)), head.find("picture"));
  // findHeaderLength3 gives the length of the first line including its line end, 17 here. A
  // skipped leading line end is counted, so "\r\nline\r\n" gives 8, and 0 means there is no line
  // end.
  EXPECT_EQ(duvo::findHeaderLength3(bytes(head)), std::string("HTTP/1.0 200 OK\r\n").size());
  EXPECT_EQ(duvo::findHeaderLength3(bytes("\r\nline\r\n")), 8u);  // a leading line end skipped
  EXPECT_EQ(duvo::findHeaderLength3(bytes("no line end")), 0u);

  // getDataInDigestHeader works on a field value alone, with the same exact key match and the same
  // rule that an unclosed quote gives no value.
  EXPECT_EQ(duvo::getDataInDigestHeader("Digest realm=\"R 1\", nonce=\"n0\"", "nonce"),
            std::optional<std::string>("n0"));
  EXPECT_EQ(duvo::getDataInDigestHeader("Digest realm=\"R 1\", nonce=\"n0\"", "Digest realm"),
            std::optional<std::string>("R 1"));
  EXPECT_EQ(show(duvo::getDataInDigestHeader("Digest realm=\"open", "Digest realm")), show(std::nullopt));

  EXPECT_EQ(duvo::swap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(duvo::swap16(0xA1B2u), 0xB2A1u);
  EXPECT_EQ(duvo::swap32(duvo::swap32(0xDEADBEEFu)), 0xDEADBEEFu);

  // uint8_t(i * 7) wraps modulo 256, so the first bytes are 00, 07 and 0e. Three lines are
  // separated by two line ends, and an empty input gives an empty text.
  std::vector<uint8_t> data(43);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  const std::string dump = duvo::dumpData(data);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);  // 21, 21 and 1 bytes
  EXPECT_EQ(dump.substr(0, 8), "00 07 0e");
  EXPECT_EQ(duvo::dumpData({}), "");
}

TEST(DuvoReplies, ConvertToUtcShiftsByTheLocalOffset) {
  struct Case {
    const char* zone;
    double shift;  // seconds added
  };
  // Each zone is a POSIX TZ text: "EST5" is five hours behind UTC, so 18000 seconds are added,
  // while "IST-5:30" is ahead, so 19800 seconds are taken away.
  const Case cases[] = {{"UTC0", 0}, {"EST5", 5 * 3600}, {"IST-5:30", -5.5 * 3600}};
  const auto date = platform::fromSecondsSince1970(1400000000.0);
  for (const auto& c : cases) {
    // The zone object is created inside the loop, so each case converts under its own zone.
    testsupport::TimeZone zone(c.zone);
    EXPECT_DOUBLE_EQ(platform::secondsSince1970(duvo::convertToUTC(date)), 1400000000.0 + c.shift) << c.zone;
  }
}

TEST(DuvoReplies, LoginIdentifier) {
  using Kind = duvo::LoginIdentifier::Kind;
  struct Case {
    std::string answer;
    Kind kind;
    std::string identifier;
  };
  // The first usable "ID=[...]" wins, and an unusable one is passed over for a later one. "ID=" at
  // the very end of the answer is Refused, while no brackets, empty brackets, a second "=" or more
  // than 255 characters give Missing.
  const Case cases[] = {
      {"<html>\r\n<p>ID=[Abc-1.2_3]</p>\r\n</html>", Kind::Found, "Abc-1.2_3"},
      {"<p>ID=[x]</p>\r\n<p>ID=[y]</p>", Kind::Found, "x"},
      {"<p>ID=", Kind::Refused, ""},
      {"<p>ID=</p>", Kind::Missing, ""},
      {"<p>ID=[]</p>", Kind::Missing, ""},
      {"<p>ID=[a b]</p>\r\n<p>ID=[ok]</p>", Kind::Found, "ok"},  // not a usable identifier: passed over
      {"<p>ID=[a=b]</p>", Kind::Missing, ""},                    // three parts at "="
      {"<p>ID=[" + std::string(256, 'a') + "]</p>", Kind::Missing, ""},
      {"<p>ID=[" + std::string(255, 'a') + "]</p>", Kind::Found, std::string(255, 'a')},
      {"<p>STATUS=[busy]</p>", Kind::Missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto found = duvo::findLoginIdentifier(c.answer);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.identifier, c.identifier);
  }
}

TEST(DuvoReplies, SpeedTexts) {
  struct Case {
    std::string answer;
    core::OptString speed;
  };
  // ">" or ">>" means forward. "<<", or no direction before "*", gives a negative speed. The text
  // after "*" up to "]" is kept as is, fractions included, with an "X" added. An empty first
  // occurrence is passed over for a later one, while an overlong number, a missing "*" or "]", or
  // two unbracketed occurrences give no speed.
  const Case cases[] = {
      {"SPEED=>>*4]", "4X"},
      {"SPEED=<<*4]", "-4X"},
      {"<html>\r\n<p>SPEED=[>>*16]</p>\r\n</html>", "16X"},
      {"<p>SPEED=[*2]</p>", "-2X"},
      {"<p>SPEED=</p>\r\n<p>SPEED=[>*1/2]</p>", "1/2X"},
      {"<p>SPEED=", std::nullopt},
      {"<p>SPEED=[>>4]</p>", std::nullopt},  // no "*"
      {"<p>SPEED=[>>*4</p>", std::nullopt},  // no "]"
      {"SPEED=a SPEED=b", std::nullopt},     // three parts
      {"<p>SPEED=[>>*" + std::string(200, '9') + "]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(show(duvo::parseSpeedText(c.answer)), show(c.speed));
  }
}

// ---- the frame parser ---------------------------------------------------------

struct Picture {
  // One picture handed to the handler. The defaulted comparison checks channel, format and every
  // payload byte.
  int channel;
  int format;
  std::vector<uint8_t> payload;
  bool operator==(const Picture&) const = default;
};

// Bytes are seed + 7i modulo 256, so a shifted, cut or swapped payload compares unequal.
std::vector<uint8_t> payloadOf(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// A stream with every kind of frame, and the pictures it must give.
struct Stream {
  // bytes is the stream as sent. pictures lists, in order, only the frames the handler must
  // receive.
  std::vector<uint8_t> bytes;
  std::vector<Picture> pictures;

  void add(const std::vector<uint8_t>& frame) { bytes.insert(bytes.end(), frame.begin(), frame.end()); }
  // Appends a frame and records it as expected. extra puts that many bytes between the frame
  // header and the format, which the parser must step over.
  void picture(int channel, int format, std::vector<uint8_t> payload, uint16_t extra = 0) {
    add(FakeDuvoRecorder::makeFrame(channel, format, payload, false, extra));
    pictures.push_back({channel, format, std::move(payload)});
  }
};

// Eight pictures must come through. Left out are three bare-header fillers, one sound frame, three
// frames on channels 8 and above, a frame with format 12, and a frame with an empty payload.
Stream mixedStream() {
  Stream s;
  s.picture(0, 15, payloadOf(5000, 1));
  s.add(FakeDuvoRecorder::makeBareHeader(0));  // filler
  s.picture(2, 13, payloadOf(1, 2));           // tiny pictures
  s.picture(7, 14, payloadOf(10, 3), 300);     // with extra data
  s.picture(3, 15, payloadOf(63, 4));
  s.add(FakeDuvoRecorder::makeFrame(3, 0, payloadOf(160, 5), true,
                                    0x4000));                              // sound: its extra size is ignored
  s.add(FakeDuvoRecorder::makeFrame(9, 15, payloadOf(700, 6)));            // channel 9: dropped
  s.add(FakeDuvoRecorder::makeFrame(8, 13, payloadOf(40, 6), false, 12));  // channel 8: dropped
  s.add(FakeDuvoRecorder::makeFrame(31, 14, payloadOf(9, 6)));
  s.add(FakeDuvoRecorder::makeFrame(1, 12, payloadOf(90, 7)));  // format none: dropped
  s.add(FakeDuvoRecorder::makeFrame(1, 15, {}));                // empty payload: nothing to show
  s.picture(1, 3, payloadOf(64, 8));                            // any other format is still handed over
  s.add(FakeDuvoRecorder::makeBareHeader(0));
  s.add(FakeDuvoRecorder::makeBareHeader(0));
  // The largest payload, with the largest 16-bit extra size, spans many chunks under every plan.
  s.picture(4, 14, payloadOf(100000, 9), 65535);
  s.picture(5, 13, payloadOf(65, 10));
  s.picture(6, 15, payloadOf(32, 11));
  return s;
}

// Feeds the stream in pieces ending at each cut, then the rest. Cuts beyond the end are clamped,
// and they must not decrease. The handler copies each payload and returns true, so parsing goes
// on. Passing a parser lets the caller read its counters afterwards.
std::vector<Picture> parseInChunks(const std::vector<uint8_t>& stream, const std::vector<size_t>& cuts,
                                   DuvoStreamParser* out = nullptr) {
  DuvoStreamParser local;
  DuvoStreamParser& parser = out ? *out : local;
  std::vector<Picture> pictures;
  auto handler = [&](int channel, int format, std::span<const uint8_t> payload) {
    pictures.push_back({channel, format, std::vector<uint8_t>(payload.begin(), payload.end())});
    return true;
  };
  size_t at = 0;
  for (size_t cut : cuts) {
    cut = std::min(cut, stream.size());
    EXPECT_TRUE(parser.feed(std::span<const uint8_t>(stream.data() + at, cut - at), handler));
    at = cut;
  }
  // The rest may be empty when the last cut is at the end. Feeding it must still succeed.
  EXPECT_TRUE(parser.feed(std::span<const uint8_t>(stream.data() + at, stream.size() - at), handler));
  return pictures;
}

TEST(DuvoStreamParser, EveryPictureWhateverTheChunking) {
  const Stream stream = mixedStream();
  const size_t total = stream.bytes.size();
  std::vector<std::pair<std::string, std::vector<size_t>>> plans;
  plans.push_back({"whole", {}});
  // Steps one below, at and one above 32 and 64 bytes cut headers and payloads at shifting
  // offsets. Step 1 feeds one byte at a time.
  for (size_t step : {1u, 2u, 31u, 32u, 33u, 63u, 64u, 65u, 1024u, 4099u}) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < total; at += step) cuts.push_back(at);
    plans.push_back({"every " + std::to_string(step), cuts});
  }
  std::mt19937 random(7);
  for (int seed = 0; seed < 20; ++seed) {
    std::vector<size_t> cuts;
    // Each gap is at least 1, so the cuts always increase. Even seeds allow gaps up to 9000 bytes
    // and odd seeds up to 90.
    for (size_t at = random() % 200; at < total; at += 1 + random() % (seed % 2 ? 90 : 9000))
      cuts.push_back(at);
    plans.push_back({"random " + std::to_string(seed), cuts});
  }
  for (const auto& [name, cuts] : plans) {
    SCOPED_TRACE(name);
    DuvoStreamParser parser;
    const auto pictures = parseInChunks(stream.bytes, cuts, &parser);
    ASSERT_EQ(pictures.size(), stream.pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
      EXPECT_TRUE(pictures[i] == stream.pictures[i]) << "picture " << i;
    // Nothing may stay buffered once the last frame is complete.
    EXPECT_EQ(parser.buffered(), 0u);
    EXPECT_EQ(parser.counters().fillers, 3u);
    EXPECT_EQ(parser.counters().sound, 1u);
    EXPECT_EQ(parser.counters().otherChannels, 3u);
    EXPECT_EQ(parser.counters().noFormat, 2u);
    // Channel 1's last format was 3, after frames with formats 12 and 15.
    EXPECT_EQ(parser.codecOf(1), 3);
    EXPECT_EQ(parser.codecOf(3), 0);  // the sound frame's format was the channel's latest
    // Frames on channels beyond the range record no format.
    EXPECT_EQ(parser.codecOf(8), DuvoStreamParser::kFormatNone);
  }
}

TEST(DuvoStreamParser, FrameHeaderFields) {
  auto frame = FakeDuvoRecorder::makeFrame(21, 15, payloadOf(10, 0), false, 0x1234);
  const auto header = DuvoStreamParser::readFrameHeader(std::span<const uint8_t, 32>(frame.data(), 32));
  // The size is 42, that is 32 plus the 10 payload bytes. The extra size is read separately.
  EXPECT_EQ(header.size, 42u);
  EXPECT_EQ(header.channel, 21);
  EXPECT_FALSE(header.audio);
  EXPECT_EQ(header.superExtraSize, 0x1234);
  // The format lies in the 32 bytes after the header and the extra data.
  EXPECT_EQ(DuvoStreamParser::readFormat(std::span<const uint8_t, 32>(frame.data() + 32 + 0x1234, 32)), 15);
  // Setting bit 0x04 of byte 12 is enough to mark the frame as sound.
  frame[12] |= 0x04;
  EXPECT_TRUE(DuvoStreamParser::readFrameHeader(std::span<const uint8_t, 32>(frame.data(), 32)).audio);
}

TEST(DuvoStreamParser, BrokenSizesEndTheStream) {
  struct Case {
    uint32_t size;
    bool fails;
  };
  // Any size under 32, or over 32 plus 16 MiB, makes the parser fail. A size of exactly 32 is a
  // frame with no payload, which is left out while parsing goes on to the second picture.
  const Case cases[] = {{1, true},
                        {17, true},
                        {31, true},
                        {32, false},  // an empty payload is only dropped
                        {32 + (16u << 20) + 1, true},
                        {0xffffffffu, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> stream = FakeDuvoRecorder::makeFrame(0, 15, payloadOf(100, 1));
    const auto bad = FakeDuvoRecorder::makeBareHeader(c.size);
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.resize(stream.size() + 32, 0);  // room for the stream header of a 32-byte frame
    const auto after = FakeDuvoRecorder::makeFrame(2, 13, payloadOf(50, 2));
    stream.insert(stream.end(), after.begin(), after.end());

    DuvoStreamParser parser;
    int pictures = 0;
    const bool ok = parser.feed(stream, [&](int, int, std::span<const uint8_t>) {
      ++pictures;
      return true;
    });
    EXPECT_EQ(ok, !c.fails);
    EXPECT_EQ(parser.failed(), c.fails);
    // The first picture is handed over before the broken header is reached, so a failure still
    // leaves one picture.
    EXPECT_EQ(pictures, c.fails ? 1 : 2);
    if (c.fails) {
      EXPECT_FALSE(parser.error().empty());
      // Nothing more is taken once broken.
      EXPECT_FALSE(parser.feed(after, [&](int, int, std::span<const uint8_t>) {
        ++pictures;
        return true;
      }));
      EXPECT_EQ(pictures, 1);
    }
  }
}

TEST(DuvoStreamParser, HandlerStopsTheParsing) {
  const Stream stream = mixedStream();
  DuvoStreamParser parser;
  int pictures = 0;
  // The handler returns false on its second call, so exactly two pictures arrive. feed still
  // returns true, so a stop asked for by the handler is not a failure.
  EXPECT_TRUE(parser.feed(stream.bytes, [&](int, int, std::span<const uint8_t>) { return ++pictures < 2; }));
  EXPECT_EQ(pictures, 2);
}

TEST(DuvoStreamParser, RefusesToBeFedFromItsHandler) {
  const auto frame = FakeDuvoRecorder::makeFrame(0, 15, payloadOf(10, 1));
  DuvoStreamParser parser;
  bool inner = true;
  // A feed from inside the handler returns false, and it makes the outer feed fail and leaves the
  // parser failed.
  EXPECT_FALSE(parser.feed(frame, [&](int, int, std::span<const uint8_t>) {
    inner = parser.feed(frame, [](int, int, std::span<const uint8_t>) { return true; });
    return true;
  }));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(parser.failed());
}

TEST(DuvoStreamParser, ContentTypes) {
  // Only formats 13, 14 and 15 have a content type. Any other format gives an empty text, not a
  // null pointer.
  EXPECT_STREQ(duvo::contentTypeOfFormat(13), "image/jpeg");
  EXPECT_STREQ(duvo::contentTypeOfFormat(14), "video/mpeg4");
  EXPECT_STREQ(duvo::contentTypeOfFormat(15), "video/h264");
  EXPECT_STREQ(duvo::contentTypeOfFormat(3), "");
}

}  // namespace
