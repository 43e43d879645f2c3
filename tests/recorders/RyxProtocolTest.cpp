// The maker recorders' protocol without a network: reply values, identifiers,
// URLs and request texts, frame headers and codec tables, the stream parser fed
// as a socket would feed it, and the recording lists.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "recorders/ryx/MavFrameHeader.h"
#include "recorders/ryx/MavStreamParser.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxRecordList.h"

using namespace recorders;
using State = MavStreamParser::State;

namespace {

std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

struct VideoFields {
  uint32_t time = 1400000000;
  uint32_t codec = 104;
  uint16_t mask = 1;
  uint16_t flag1 = 1, flag2 = 1;
  uint32_t flag3 = 1;
  uint32_t headerLength = 128;
  std::optional<uint32_t> payloadLength;  // none: the payload's size
};

VideoFields timed(uint32_t time, uint32_t flag3 = 1) {
  VideoFields s;
  s.time = time;
  s.flag3 = flag3;
  return s;
}

VideoFields masked(uint16_t mask) {
  VideoFields s;
  s.mask = mask;
  return s;
}

std::vector<uint8_t> video(const std::vector<uint8_t>& payload, VideoFields s = {}) {
  std::vector<uint8_t> f(128, 0);
  f[2] = 0x01, f[3] = 0xF3;
  put32(f, 4, s.headerLength);
  put32(f, 8, s.payloadLength.value_or(uint32_t(payload.size())));
  put32(f, 20, s.time);
  put32(f, 108, s.codec);
  put16(f, 112, s.mask);
  put16(f, 114, s.flag1);
  put16(f, 116, s.flag2);
  put32(f, 118, s.flag3);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

std::vector<uint8_t> audio(const std::vector<uint8_t>& payload, uint32_t codec = 204, uint16_t mask = 2,
                           uint32_t headerLength = 48) {
  std::vector<uint8_t> f(48, 0);
  f[2] = 0x01, f[3] = 0xF9;
  put32(f, 4, headerLength);
  put32(f, 8, uint32_t(payload.size()));
  put32(f, 28, codec);
  put16(f, 32, mask);
  put16(f, 34, 2);
  put32(f, 36, 16000);
  put32(f, 40, 16);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 31);
  return b;
}

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

struct Cut {
  std::vector<uint8_t> payload, header;
  int32_t infoType;
};

struct Collector : MavStreamParser::Sink {
  std::vector<Cut> frames;
  bool parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                         int32_t infoType) override {
    frames.push_back({{payload.begin(), payload.end()}, {header.begin(), header.end()}, infoType});
    return true;
  }
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once); the state at the end.
State feedInPieces(MavStreamParser& parser, Collector& sink, const std::vector<uint8_t>& bytes,
                   size_t piece) {
  if (piece == 0) return parser.feed(bytes, sink);
  State state = parser.state();
  for (size_t at = 0; at < bytes.size(); at += piece)
    state = parser.feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)), sink);
  return state;
}

}  // namespace

// ---- Command replies and texts ----

TEST(RyxCommand, ReplyValues) {
  struct Case {
    std::string body, key;
    std::optional<std::string> value;
  } cases[] = {
      {"login=1\r\nid=5", "id", "5"},
      {"LOGIN=0\r\n", "login", "0"},   // the key of the line is lower-cased
      {"a=b=c\r\na=d\r\n", "a", "d"},  // two "=" make no pair
      {"key=\r\n", "key", ""},         // nothing after "=": the empty text
      {"x=1\r\nx=2\r\n", "x", "1"},    // the first line wins
      {"nothing here\r\n", "nothing here", std::nullopt},
      {" login=1\r\n", "login", std::nullopt},  // nothing is trimmed
      {"login=1\n", "login", "1\n"},            // only CR LF separates lines
      {"login=1 \r\n", "login", "1 "},
      {"login=\xff\r\n", "login", std::nullopt},  // not UTF-8: no text at all
      {"", "login", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RyxCommand::getDataInKey(c.body, c.key), c.value) << c.body;
}

TEST(RyxCommand, NumbersAsThePlatformReadsThem) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {{"42", 42},
               {"  7x", 7},
               {"-3", -3},
               {"+5", 5},
               {"x5", 0},
               {"", 0},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(RyxCommand::intValue(c.text), c.value) << c.text;
}

TEST(RyxCommand, IdentifiersThatMayGoIntoRequests) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {{"31337", true},
               {"a.B_c-9", true},
               {std::string(255, 'x'), true},
               {"", false},
               {std::string(256, 'x'), false},
               {"a b", false},
               {"x&avdevid=1", false},
               {"a%20", false},
               {"../etc", false},
               {"id\r\nHost: evil", false},
               {"\xc3\xa9", false}};
  for (const auto& c : cases) EXPECT_EQ(RyxCommand::isValidIdentifier(c.id), c.valid) << c.id;
}

TEST(RyxCommand, HostTexts) {
  struct Case {
    std::string host;
    bool valid;
  } cases[] = {{"127.0.0.1", true}, {"nvr.example", true}, {"[::1]", true}, {"", false},
               {"a b", false},      {"h\r\nX: y", false},  {"h/x", false},  {"user@h", false},
               {"h:80", false},     {"[zz]", false},       {"-h", false}};
  for (const auto& c : cases) EXPECT_EQ(RyxCommand::isValidHost(c.host), c.valid) << c.host;
}

TEST(RyxCommand, HostAndPortOfAStreamUrl) {
  struct Case {
    std::string url, host;
    uint16_t port;
  } cases[] = {
      {"http://10.0.0.2:8080/live/mav/nvrprofilestream?id=1", "10.0.0.2", 8080},
      {"http://nvr/live", "nvr", 80},
      {"nvr:0", "nvr", 80},
      {"nvr:abc", "nvr", 80},
      // The "http://" prefix in any letter case, taken away once.
      {"HTTP://nvr:81/x", "nvr", 81},
      {"http://http://nvr:81/x", "http", 80},
      {"a:1:2", "a", 80},  // three pieces: no port
      {"nvr:70000", "nvr", 80},
      {"", "", 80},
      // The authority as every URL's: a user part is passed over, "?" and "#"
      // end it, a bracketed IPv6 literal keeps its ":".
      {"http://admin:pw@nvr:81/x", "nvr", 81},
      {"http://nvr?x@other:82", "nvr", 80},
      {"http://nvr:81#@other:82/live", "nvr", 81},
      {"http://[::1]:8080/live", "[::1]", 8080},
  };
  for (const auto& c : cases) {
    auto [host, port] = RyxCommand::hostAndPortOfUrl(c.url);
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

TEST(RyxCommand, StreamRequestTexts) {
  EXPECT_EQ(RyxCommand::streamRequestLine("/live/x?id=1"), "GET /live/x?id=1 HTTP/1.0\r\n");
  // One empty line more than HTTP needs, as the recorders' own clients send it.
  EXPECT_EQ(RyxCommand::streamHeaderBlock("10.0.0.2", std::string("admin"), std::string("")),
            "Host: 10.0.0.2\r\nUser-Agent: MyHttpClient 1.0\r\nAuthorization: Basic YWRtaW46\r\n"
            "Connection: keep-alive\r\n\r\n\r\n");
  EXPECT_EQ(RyxCommand::streamHeaderBlock("h", std::nullopt, std::string("p")),
            "Host: h\r\nUser-Agent: MyHttpClient 1.0\r\nConnection: keep-alive\r\n\r\n\r\n");
  // Credentials are UTF-8; an absent one is written "(null)".
  EXPECT_EQ(RyxCommand::basicAuthorization(std::string("\xc3\xa9"), std::string("p")), "Basic w6k6cA==");
  EXPECT_EQ(RyxCommand::basicAuthorization(std::nullopt, std::nullopt), "Basic KG51bGwpOihudWxsKQ==");
}

// ---- Frame headers ----

TEST(MavFrameHeader, FieldsAtTheirOffsets) {
  VideoFields fields;
  fields.time = 0x11223344;
  fields.codec = 105;
  fields.mask = 0x0400;
  fields.flag1 = 7;
  fields.flag2 = 9;
  fields.flag3 = 0xA1B2C3D4;  // unaligned, at offset 118
  const auto bytes = video(pattern(10, 1), fields);
  const auto v = MavVideoFrameHeader::parse(bytes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->headerLength, 128u);
  EXPECT_EQ(v->payloadLength, 10u);
  EXPECT_EQ(v->time, 0x11223344u);
  EXPECT_EQ(v->videoCodec, 105u);
  EXPECT_EQ(v->channelMask, 0x0400);
  EXPECT_EQ(v->pictureFlag1, 7);
  EXPECT_EQ(v->pictureFlag2, 9);
  EXPECT_EQ(v->pictureFlag3, 0xA1B2C3D4u);
  EXPECT_TRUE(v->isWellFormed());

  const auto a = MavAudioFrameHeader::parse(audio(pattern(5, 2), 202, 0x8000));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->payloadLength, 5u);
  EXPECT_EQ(a->audioCodec, 202u);
  EXPECT_EQ(a->channelMask, 0x8000);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->samplingRate, 16000u);
  EXPECT_EQ(a->samplingBits, 16u);

  // Never read beyond what is given, nor a header of the other kind.
  EXPECT_FALSE(MavVideoFrameHeader::parse(std::span(bytes).first(127)));
  EXPECT_FALSE(MavAudioFrameHeader::parse(bytes));
  EXPECT_FALSE(MavVideoFrameHeader::parse(audio({})));
  VideoFields shortHeader;
  shortHeader.headerLength = 64;
  EXPECT_FALSE(MavVideoFrameHeader::parse(video({}, shortHeader))->isWellFormed());
}

TEST(MavFrameHeader, CodecTablesAndChannelMasks) {
  const std::pair<uint32_t, std::optional<int32_t>> videoCodecs[] = {
      {101, 2}, {102, 2}, {103, 2}, {104, 3}, {105, 3}, {106, 1}, {100, std::nullopt}, {107, std::nullopt}};
  for (auto [codec, type] : videoCodecs) EXPECT_EQ(mavVideoDecoderType(codec), type) << codec;
  const std::pair<uint32_t, int32_t> audioCodecs[] = {{201, 5}, {202, 6}, {203, 7}, {204, 3},
                                                      {205, 4}, {206, 1}, {200, 0}, {207, 0}};
  for (auto [codec, type] : audioCodecs) EXPECT_EQ(mavAudioType(codec), type) << codec;

  struct Case {
    uint16_t mask;
    int channels, index;
  } masks[] = {{1, 16, 0},  {2, 16, 1},  {0x0400, 16, 10}, {0x0400, 9, 0}, {0x8000, 16, 15},
               {256, 9, 8}, {512, 9, 0}, {3, 16, 0},       {0, 16, 0}};
  for (const auto& c : masks) EXPECT_EQ(mavChannelIndex(c.mask, c.channels), c.index) << c.mask;
}

// ---- The stream parser ----

TEST(MavStreamParser, FramesComeOutWholeHoweverTheBytesArrive) {
  const auto v1 = pattern(3000, 1), v2 = pattern(17, 2), a1 = pattern(300, 3);
  const auto stream = join({bytesOf(kOk), video(v1), audio(a1), video({}), video(v2, masked(0x8000))});
  for (size_t piece : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(129), size_t(1000)}) {
    for (auto mode : {MavStreamParser::Mode::Live, MavStreamParser::Mode::Playback}) {
      MavStreamParser parser(mode);
      Collector sink;
      EXPECT_EQ(feedInPieces(parser, sink, stream, piece), State::Frames) << piece;
      ASSERT_EQ(sink.frames.size(), 4u) << piece;
      EXPECT_EQ(sink.frames[0].payload, v1);
      EXPECT_EQ(sink.frames[0].header, std::vector<uint8_t>(stream.begin() + long(kOk.size()),
                                                            stream.begin() + long(kOk.size()) + 128));
      EXPECT_EQ(sink.frames[0].infoType, 0);
      EXPECT_EQ(sink.frames[1].payload, a1);
      EXPECT_EQ(sink.frames[1].header.size(), 48u);
      EXPECT_EQ(sink.frames[1].infoType, 1);
      EXPECT_TRUE(sink.frames[2].payload.empty());  // a video frame without payload is still a frame
      EXPECT_EQ(sink.frames[2].header.size(), 128u);
      EXPECT_EQ(sink.frames[3].payload, v2);
      // Nothing is kept beyond what is not yet a whole frame.
      EXPECT_TRUE(parser.buffer()->empty());
    }
  }
}

TEST(MavStreamParser, ReplyStatus) {
  struct Case {
    std::string head;
    State state;
    int status;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", State::Frames, 200},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", State::Unauthorized, 401},
      {"HTTP/1.0 503 Busy\r\n\r\n", State::Unauthorized, 503},
      // A reason phrase with a blank makes four parts: not examined, the stream starts.
      {"HTTP/1.0 503 Service Unavailable\r\n\r\n", State::Frames, 0},
      {"http/1.1 200 ok\r\n\r\n", State::Frames, 200},
      {"ICY 200 OK\r\n\r\n", State::Frames, 0},  // no "HTTP/1.": not examined
      {"HTTP/1.0 abc OK\r\n\r\n", State::Unauthorized, 0},
      {"\r\nHTTP/1.0 401 No\r\n\r\n", State::Frames, 0},  // the first line is empty
  };
  for (const auto& c : cases) {
    MavStreamParser parser(MavStreamParser::Mode::Live);
    Collector sink;
    EXPECT_EQ(parser.feed(join({bytesOf(c.head), video(pattern(4, 1))}), sink), c.state) << c.head;
    EXPECT_EQ(parser.statusCode(), c.status) << c.head;
    EXPECT_EQ(sink.frames.size(), c.state == State::Frames ? 1u : 0u) << c.head;
  }
}

TEST(MavStreamParser, BrokenStreamsFail) {
  VideoFields shortHeader;
  shortHeader.headerLength = 64;
  VideoFields zeroHeader;
  zeroHeader.headerLength = 0;
  VideoFields huge;
  huge.payloadLength = kMavMaxPayload + 1;
  auto startCode = video(pattern(4, 1));
  startCode[3] = 0xF5;
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"start code 00 00 01 F5", startCode},
      {"video header length 64", video(pattern(4, 1), shortHeader)},
      {"video header length 0", video({}, zeroHeader)},
      {"audio header length 128", audio(pattern(200, 1), 204, 1, 128)},
      {"payload over 16 MiB", video({}, huge)},
  };
  for (const auto& c : cases) {
    for (auto mode : {MavStreamParser::Mode::Live, MavStreamParser::Mode::Playback}) {
      MavStreamParser parser(mode);
      Collector sink;
      // A good frame first: it is handed over before the bad one fails the stream.
      EXPECT_EQ(parser.feed(join({bytesOf(kOk), video(pattern(9, 9)), c.frame}), sink), State::Failed)
          << c.what;
      EXPECT_EQ(sink.frames.size(), 1u) << c.what;
      EXPECT_FALSE(parser.failure().empty());
    }
  }
  // A payload of exactly 16 MiB is allowed: the parser waits for it.
  VideoFields largest;
  largest.payloadLength = kMavMaxPayload;
  MavStreamParser parser(MavStreamParser::Mode::Live);
  Collector sink;
  EXPECT_EQ(parser.feed(join({bytesOf(kOk), video({}, largest)}), sink), State::Frames);
}

TEST(MavStreamParser, AReplyHeadMustEndWithinOneMebibyte) {
  MavStreamParser parser(MavStreamParser::Mode::Live);
  Collector sink;
  const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
  EXPECT_EQ(parser.feed(bytesOf("HTTP/1.0 200 OK\r\n"), sink), State::ReplyHead);
  State state = State::ReplyHead;
  size_t fed = 0;
  while (state == State::ReplyHead && fed < 2 * MavStreamParser::kMaxReplyHead) {
    state = parser.feed(bytesOf(line), sink);
    fed += line.size();
  }
  EXPECT_EQ(state, State::Failed);
  EXPECT_GT(fed, MavStreamParser::kMaxReplyHead - 2000);
  EXPECT_LT(fed, MavStreamParser::kMaxReplyHead + 2000);

  // A long head that does end is fine.
  MavStreamParser longHead(MavStreamParser::Mode::Live);
  std::string head = "HTTP/1.0 200 OK\r\n";
  while (head.size() < 500000) head += line;
  EXPECT_EQ(longHead.feed(join({bytesOf(head + "\r\n"), video(pattern(5, 5))}), sink), State::Frames);
}

TEST(MavStreamParser, PlaybackFollowsTimesAndStopsAtTheEndOfTheRecording) {
  MavStreamParser parser(MavStreamParser::Mode::Playback);
  Collector sink;
  parser.feed(bytesOf(kOk), sink);
  parser.feed(video(pattern(5, 1), timed(1000)), sink);
  EXPECT_EQ(parser.firstTime(), 1000);
  EXPECT_EQ(parser.position(), 0);
  parser.feed(video(pattern(5, 1), timed(0)), sink);  // a time of 0 is no time
  EXPECT_EQ(parser.position(), 0);
  parser.feed(video(pattern(5, 1), timed(1003)), sink);
  EXPECT_EQ(parser.position(), 3);
  parser.feed(video(pattern(5, 1), timed(998)), sink);  // the position is signed
  EXPECT_EQ(parser.position(), -2);
  parser.feed(audio(pattern(5, 1)), sink);
  EXPECT_EQ(sink.frames.size(), 5u);

  // The end of the recording shows in the header, before its payload arrives.
  const auto end = video(pattern(500, 1), timed(1010, 0));
  EXPECT_EQ(parser.feed(std::span(end).first(128), sink), State::Ended);
  EXPECT_EQ(parser.position(), 10);
  EXPECT_EQ(sink.frames.size(), 5u);
  EXPECT_EQ(parser.feed(video(pattern(5, 1)), sink), State::Ended);  // nothing more is cut
  EXPECT_EQ(sink.frames.size(), 5u);

  // A frame with a time whose picture flag 1 or 2 is 0 ends the recording too;
  // without a time it is handed over (it carries no picture, and ends nothing).
  struct Case {
    const char* what;
    uint16_t flag1, flag2;
    uint32_t time;
    State state;
  };
  const Case cases[] = {
      {"flag 1 at 0 with a time", 0, 1, 1020, State::Ended},
      {"flag 2 at 0 with a time", 1, 0, 1020, State::Ended},
      {"flags 1 and 2 at 0 without a time", 0, 0, 0, State::Frames},
  };
  for (const Case& c : cases) {
    MavStreamParser played(MavStreamParser::Mode::Playback);
    Collector cut;
    VideoFields fields = timed(c.time);
    fields.flag1 = c.flag1;
    fields.flag2 = c.flag2;
    EXPECT_EQ(played.feed(join({bytesOf(kOk), video(pattern(5, 1)), video(pattern(5, 1), fields)}), cut),
              c.state)
        << c.what;
    EXPECT_EQ(cut.frames.size(), c.state == State::Ended ? 1u : 2u) << c.what;
  }

  // The live stream hands such a frame over like any other.
  MavStreamParser live(MavStreamParser::Mode::Live);
  Collector liveSink;
  EXPECT_EQ(live.feed(join({bytesOf(kOk), end}), liveSink), State::Frames);
  EXPECT_EQ(liveSink.frames.size(), 1u);
  EXPECT_EQ(live.firstTime(), 0);
}

TEST(MavStreamParser, ASinkMayStopOrResetFromInside) {
  struct Stopper : Collector {
    MavStreamParser* parser = nullptr;
    bool reset = false;
    bool parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                           int32_t infoType) override {
      Collector::parserDidCutFrame(payload, header, infoType);
      if (reset) parser->reset();
      return false;
    }
  };
  const auto stream = join({bytesOf(kOk), video(pattern(5, 1)), video(pattern(6, 2)), video(pattern(7, 3))});
  MavStreamParser parser(MavStreamParser::Mode::Live);
  Stopper stopper;
  stopper.parser = &parser;
  parser.feed(stream, stopper);
  EXPECT_EQ(stopper.frames.size(), 1u);
  parser.parse(stopper);  // the rest stays buffered for the next pass
  EXPECT_EQ(stopper.frames.size(), 2u);
  EXPECT_EQ(stopper.frames[1].payload, pattern(6, 2));

  stopper.reset = true;
  parser.parse(stopper);
  EXPECT_EQ(stopper.frames.size(), 3u);
  EXPECT_EQ(parser.state(), State::ReplyHead);
  EXPECT_TRUE(parser.buffer()->empty());
}

TEST(MavStreamParser, HeadEndSearch) {
  struct Case {
    std::string data;
    size_t end;
  } cases[] = {
      {"abc\r\n\r\nxyz", 7},
      {"\r\n\r\nab\r\n\r\n", 10},  // a leading empty line is skipped
      {"\r\nab\r\n\r\n", 8},
      {"\r\n\r\n", 0},
      {"abc", 0},
      {"\r\n\r", 0},
      // A match that begins inside a partial match that failed.
      {"ab\r\n\r\r\n\r\n", 9},
      {"\r\n\r\r\n\r\nZ", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(MavStreamParser::findHeaderLength(bytesOf(c.data)), c.end) << c.data;

  // The parser finds the same end however the head arrives.
  for (size_t piece : {size_t(1), size_t(2), size_t(5)}) {
    MavStreamParser parser(MavStreamParser::Mode::Live);
    Collector sink;
    EXPECT_EQ(feedInPieces(parser, sink,
                           join({bytesOf("HTTP/1.0 200 OK\r\n\r\r\n\r\n"), video(pattern(3, 3))}), piece),
              State::Frames);
    EXPECT_EQ(sink.frames.size(), 1u);
  }
}

TEST(MavStreamParser, StatusLines) {
  struct Case {
    std::string head;
    std::optional<std::vector<std::string>> parts;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n", std::vector<std::string>{"HTTP/1.0", "200", "OK\r\n"}},
      {"Http/1.1 401 Unauthorized\r\n\r\n", std::vector<std::string>{"Http/1.1", "401", "Unauthorized\r\n"}},
      {"HTTP/1.0 503 Service Unavailable\r\n\r\n", std::nullopt},
      {"HTTP/1.0  200 OK\r\n\r\n", std::nullopt},
      {"HTTP/2 200 OK\r\n\r\n", std::nullopt},
      {"RTSP/1.0 200 OK\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MavStreamParser::getStatusLine(bytesOf(c.head)), c.parts) << c.head;
}

// ---- Recording lists ----

TEST(RyxRecordList, RecordShapes) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"2014,5,7,10,0,0;2014,5,7,12,30,0,0", true},    {"2014,5,7,10,0;2014,5,7,12,30,0,0", false},
               {"2014,5,7,10,0,0;2014,5,7,12,30,0", false},     {"2014,5,7,10,0,0", false},
               {"2014,5,7,10,0,0;2014,5,7,12,30,0,0;x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parseRyxRecord(c.text).has_value(), c.valid) << c.text;
  const auto r = parseRyxRecord("2014,5,7,10,15,3;2014,5,8,12,30,59,9");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::vector<int32_t>(r->start, r->start + 6), (std::vector<int32_t>{2014, 5, 7, 10, 15, 3}));
  EXPECT_EQ(std::vector<int32_t>(r->end, r->end + 6), (std::vector<int32_t>{2014, 5, 8, 12, 30, 59}));
}

TEST(RyxRecordList, WhichMinutesARecordHolds) {
  const auto tenToHalfPastTwelve = *parseRyxRecord("2014,5,7,10,0,0;2014,5,7,12,30,0,0");
  const auto quarterPastTen = *parseRyxRecord("2014,5,7,10,15,0;2014,5,7,10,20,0,0");
  struct Case {
    const RyxRecord* record;
    RyxDateFields time;
    bool inside;
  } cases[] = {
      {&tenToHalfPastTwelve, {2014, 5, 7, 10, 0}, true},   {&tenToHalfPastTwelve, {2014, 5, 7, 11, 59}, true},
      {&tenToHalfPastTwelve, {2014, 5, 7, 12, 30}, true},  {&tenToHalfPastTwelve, {2014, 5, 7, 9, 59}, false},
      {&tenToHalfPastTwelve, {2014, 5, 7, 12, 31}, false}, {&tenToHalfPastTwelve, {2014, 5, 8, 11, 0}, false},
      {&tenToHalfPastTwelve, {2015, 5, 7, 11, 0}, false},  {&quarterPastTen, {2014, 5, 7, 10, 15}, true},
      {&quarterPastTen, {2014, 5, 7, 10, 20}, true},       {&quarterPastTen, {2014, 5, 7, 10, 21}, false},
      {&quarterPastTen, {2014, 5, 7, 10, 14}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ryxRecordContains(*c.record, c.time), c.inside) << c.time.hour << ":" << c.time.minute;

  struct Marks {
    std::string record;
    std::vector<size_t> marked;
  } marks[] = {
      {"2014,5,7,23,50,0;2014,5,7,23,59,0,0", {1430, 1431, 1432, 1433, 1434, 1435, 1436, 1437, 1438, 1439}},
      {"2014,5,7,23,30,0;2014,5,8,0,10,0,0", {}},  // ends in an earlier hour: nothing
      {"2014,5,7,10,58,0;2014,5,7,11,1,0,0", {658, 659, 660, 661}},
      {"2014,5,7,0,0,0;2014,5,7,0,0,0,0", {0}},
      {"2014,5,7,10,20,0;2014,5,7,10,15,0,0", {}},
      {"2014,5,7,-5,0,0;2014,5,7,0,1,0,0", {0, 1}},  // outside the day is not marked
  };
  for (const auto& m : marks) {
    std::vector<std::string> minutes(1440, "0");
    markRecordedMinutes(*parseRyxRecord(m.record), minutes);
    std::vector<size_t> marked;
    for (size_t i = 0; i < minutes.size(); ++i)
      if (minutes[i] == "1") marked.push_back(i);
    EXPECT_EQ(marked, m.marked) << m.record;
  }
}

TEST(RyxRecordList, RecordedDays) {
  struct Case {
    std::string body;
    std::vector<std::pair<size_t, std::string>> set;
  } cases[] = {
      {"recday0=2014,5,7\r\n", {{7, "7"}}},
      {"a=2014,5,7\r\nb=2014,5,31\r\nc=2014,5,1\r\n", {{1, "1"}, {7, "7"}, {31, "31"}}},
      {"x=2014,5,07\r\n", {{7, "07"}}},
      {"x=2014,5,40\r\n", {}},  // 32 or more: logged, nothing set
      {"x=2014,5,-3\r\n", {}},  // a negative day is ignored
      {"x=2014,6,3\r\n", {}},   // another month
      {"x=2014,5,\r\n", {}},    // nothing after the prefix
      {"x=2014,5,0\r\n", {{0, "0"}}},
      {"x=y=2014,5,7\r\n", {}},  // two "="
      {"2014,5,7\r\n", {}},
  };
  for (const auto& c : cases) {
    const auto days = parseRecordedDays(c.body, 2014, 5);
    ASSERT_EQ(days.size(), 32u);
    std::vector<std::string> expected(32, "0");
    for (const auto& [day, text] : c.set) expected[day] = text;
    EXPECT_EQ(days, expected) << c.body;
  }
}

TEST(RyxRecordList, WalkingThePages) {
  const std::string r0 = "rectime0=2014,5,7,1,0,0;2014,5,7,1,30,0,0\r\n";
  const std::string r1 = "rectime1=2014,5,7,2,0,0;2014,5,7,2,30,0,0\r\n";
  const std::string r2 = "rectime2=2014,5,7,3,0,0;2014,5,7,3,30,0,0\r\n";
  struct Case {
    const char* what;
    std::string first;
    int32_t total;
    std::map<int32_t, std::optional<std::string>> pages;
    RyxWalkEnd end;
    std::vector<int32_t> fetched;
    int visited;
  } cases[] = {
      {"no record", "start=0\r\ntotal=0\r\n", 0, {}, RyxWalkEnd::Done, {}, 0},
      {"one page", "start=0\r\ntotal=2\r\n" + r0 + r1, 2, {}, RyxWalkEnd::Done, {}, 2},
      {"a second page",
       "start=0\r\ntotal=3\r\n" + r0 + r1,
       3,
       {{2, "start=2\r\ntotal=3\r\n" + r2}},
       RyxWalkEnd::Done,
       {2},
       3},
      {"a page without start",
       "start=0\r\ntotal=3\r\n" + r0,
       3,
       {{1, "total=3\r\n" + r1}},
       RyxWalkEnd::NoPage,
       {1},
       1},
      {"no reply", "start=0\r\ntotal=3\r\n" + r0, 3, {{1, std::nullopt}}, RyxWalkEnd::NoPage, {1}, 1},
      // The page does not hold the record it was asked for: stop instead of asking again.
      {"a page that does not advance",
       "start=0\r\ntotal=3\r\n" + r0,
       3,
       {{1, "start=0\r\ntotal=3\r\n" + r0}},
       RyxWalkEnd::Stalled,
       {1},
       1},
      {"a record of the wrong shape is skipped",
       "start=0\r\ntotal=2\r\nrectime0=bad\r\n" + r1,
       2,
       {},
       RyxWalkEnd::Done,
       {},
       1},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> fetched;
    int visited = 0;
    const RyxWalkEnd end = walkRyxRecords(
        c.first, c.total,
        [&](int32_t first) -> std::optional<std::string> {
          fetched.push_back(first);
          auto it = c.pages.find(first);
          return it == c.pages.end() ? std::nullopt : it->second;
        },
        [&](const RyxRecord&) {
          ++visited;
          return false;
        });
    EXPECT_EQ(end, c.end) << c.what;
    EXPECT_EQ(fetched, c.fetched) << c.what;
    EXPECT_EQ(visited, c.visited) << c.what;
  }
  // A huge total does not make the walk go on without bound.
  int fetches = 0;
  const RyxWalkEnd end = walkRyxRecords(
      "start=0\r\ntotal=2147483647\r\n", INT32_MAX,
      [&](int32_t first) -> std::optional<std::string> {
        ++fetches;
        return "start=" + std::to_string(first) + "\r\nrectime" + std::to_string(first) + "=x\r\n";
      },
      [](const RyxRecord&) { return false; });
  EXPECT_EQ(end, RyxWalkEnd::Done);
  EXPECT_EQ(fetches, kRyxMaxRecords);
}
