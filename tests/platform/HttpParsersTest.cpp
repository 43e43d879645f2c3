// The reply parser and the multipart reader on their own: each case is fed once
// whole and once a byte at a time, which must give the same outcome.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/ContentDecoder.h"
#include "platform/HttpReplyParser.h"
#include "platform/MultipartReader.h"
#include "tests/peers/FakeHttpServer.h"

using platform::HttpReplyParser;
using platform::MultipartReader;

namespace {

// The span points into the storage of `text` without copying, so it is valid only while that
// storage lives; every caller here hands it straight to `feed`.
std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// `status` stays 0 and `headers` stay empty when no head was ever taken, which is why cases that
// fail inside the head expect status 0.
struct ParsedReply {
  HttpReplyParser::State state;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;
};

// Fed one byte per call, the parser meets every possible split point of the wire. Collecting after
// each feed drains the body as it arrives, so the byte-by-byte run must give the same outcome as
// the whole run.
ParsedReply parse(std::string_view wire, bool wholeAtOnce, bool closeAtEnd, bool headRequest = false) {
  HttpReplyParser parser(headRequest);
  ParsedReply out;
  auto collect = [&] {
    // A head, when one is given, overwrites the status and headers kept so far.
    if (auto head = parser.takeHead()) {
      out.status = head->statusCode;
      out.headers = head->headers;
    }
    // Body bytes are appended, so pieces taken over several collects join in the order they came.
    auto body = parser.takeBody();
    out.body.append(body.begin(), body.end());
  };
  if (wholeAtOnce) {
    parser.feed(bytes(wire));
    collect();
  } else {
    for (size_t i = 0; i < wire.size(); ++i) {
      parser.feed(bytes(wire.substr(i, 1)));
      collect();
    }
  }
  // Only cases where the peer closes signal the close. That is what ends a body framed by close,
  // and what turns a close inside a head or a known length into a failure. The collect after it
  // picks up what the close released.
  if (closeAtEnd) parser.finishAtClose();
  collect();
  out.state = parser.state();
  out.error = parser.error();
  return out;
}

struct MultipartOutcome {
  MultipartReader::State state;
  std::vector<MultipartReader::Part> parts;
  std::string error;
  // The longest part head the reader reports, checked against its cap by the test of exact caps.
  size_t longestPartHead = 0;
};

// In whole mode parts are collected once at the end. In byte mode they are collected after every
// byte, so parts handed out early must still come out whole and in order.
MultipartOutcome split(const std::string& boundary, std::string_view body, bool wholeAtOnce) {
  MultipartReader reader(boundary);
  MultipartOutcome out;
  auto collect = [&] {
    while (auto part = reader.takePart()) out.parts.push_back(std::move(*part));
  };
  if (wholeAtOnce) {
    reader.feed(bytes(body));
  } else {
    for (size_t i = 0; i < body.size(); ++i) {
      reader.feed(bytes(body.substr(i, 1)));
      collect();
    }
  }
  collect();
  out.state = reader.state();
  out.error = reader.error();
  out.longestPartHead = reader.longestPartHead();
  return out;
}

// The part body bytes as a string, for comparing with the expected text.
std::string bodyOf(const MultipartReader::Part& part) {
  return std::string(part.body.begin(), part.body.end());
}

}  // namespace

TEST(HttpParsersTest, RepliesAreFramedByLengthChunksOrClose) {
  using S = HttpReplyParser::State;
  struct Case {
    const char* name;
    std::string wire;
    // When set, `parse` calls `finishAtClose` after the last byte.
    bool close;  // the peer closes after the bytes
    bool headRequest;
    S state;
    int status;
    std::string body;
  };
  // In "length" the body stops after Content-Length 5, so "IGNORED" is dropped. In the chunked
  // case the size "3;x=y" reads 3 and "A" reads hex 10, giving "abc" plus ten digits, 13 bytes,
  // before the trailer. Failures in the head keep status 0, while chunk failures keep the parsed
  // 200. "Chunk longer than announced" still hands out the 2 announced bytes, and 17 hex digits
  // are more than 64 bits can hold.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloIGNORED", false, false, S::Done, 200,
       "hello"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: "
       "v\r\n\r\n",
       false, false, S::Done, 200, "abc0123456789"},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it", true, false, S::Done,
       200, "all of it"},
      {"interim reply skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false, false,
       S::Done, 404, "no"},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", false, true, S::Done, 200, ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, false, S::Done, 204, ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, false, S::Done, 200, "abc"},
      {"empty lines before the status line", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
       false, S::Done, 200, "x"},
      {"no reason phrase", "HTTP/1.1 401\r\nContent-Length: 0\r\n\r\n", false, false, S::Done, 401, ""},
      // Failures.
      {"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, false, S::Failed, 0, ""},
      {"not HTTP", "ICY 200 OK\r\n\r\n", false, false, S::Failed, 0, ""},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", false, false, S::Failed, 0,
       ""},
      {"lengths disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
       false, S::Failed, 0, ""},
      {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       false, S::Failed, 200, ""},
      {"chunk size of 17 digits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false, false, S::Failed,
       200, ""},
      {"chunk longer than announced", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
       false, false, S::Failed, 200, "ab"},
      {"closed inside a body of known length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       false, S::Failed, 200, "abc"},
      {"closed before a reply", "", true, false, S::Failed, 0, ""},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-", true, false, S::Failed, 0, ""},
  };
  // Every case runs whole and byte by byte. Each failure must also leave error text, not just the
  // Failed state.
  for (const auto& c : cases) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? " (whole)" : " (byte by byte)"));
      auto out = parse(c.wire, whole, c.close, c.headRequest);
      EXPECT_EQ(out.state, c.state) << out.error;
      EXPECT_EQ(out.status, c.status);
      EXPECT_EQ(out.body, c.body);
      if (c.state == S::Failed) {
        EXPECT_FALSE(out.error.empty());
      }
    }
  }
}

TEST(HttpParsersTest, HeaderFieldsKeepOrderCaseAndContinuations) {
  // The folded line "  two" joins "X-Long" with one space. The line without a colon is left out of
  // the expected list. The padded "  1500 " is trimmed, and names keep their case and order.
  auto out = parse(
      "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nX-Long: one\r\n  two\r\nnot a field\r\nLocal-Time:  "
      "1500 "
      "\r\nContent-Length: 0\r\n\r\n",
      true, false);
  ASSERT_EQ(out.state, HttpReplyParser::State::Done);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "image/jpeg"}, {"X-Long", "one two"}, {"Local-Time", "1500"}, {"Content-Length", "0"}};
  EXPECT_EQ(out.headers, expected);
}

TEST(HttpParsersTest, ReplyHeadAndChunkLinesAreBounded) {
  // A head that never ends fails at 1 MiB instead of growing.
  HttpReplyParser parser;
  // The status line goes in first, so every later byte belongs to header lines.
  std::string filler = "HTTP/1.1 200 OK\r\n";
  parser.feed(bytes(filler));
  // Each line is 3 + 1000 + 2 = 1005 bytes, so the cap is crossed within one line.
  const std::string line = "X: " + std::string(1000, 'a') + "\r\n";
  HttpReplyParser::State state = parser.state();
  size_t fed = filler.size();
  // The bound of twice the cap stops the loop if the parser never fails.
  while (state == HttpReplyParser::State::Head && fed < 2 * HttpReplyParser::kMaxReplyHead) {
    state = parser.feed(bytes(line));
    fed += line.size();
  }
  EXPECT_EQ(state, HttpReplyParser::State::Failed);
  // `fed` counts the line that tripped the cap, hence the allowance of one line past it.
  EXPECT_LE(fed, HttpReplyParser::kMaxReplyHead + line.size());

  // A chunk-size line without end fails at its cap.
  HttpReplyParser chunked;
  chunked.feed(bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // The chunk-size line is all hex digits with no line end, so only the length cap can end it.
  EXPECT_EQ(chunked.feed(bytes(std::string(HttpReplyParser::kMaxChunkLine + 1, '1'))),
            HttpReplyParser::State::Failed);
}

TEST(HttpParsersTest, ChunkLinesAndPartHeadsAtTheirCapsAreReadOneByteMoreFails) {
  // A chunk-size line (its extension padding it) of exactly the cap, line end
  // included, and one byte longer.
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // The line length is 2 for "4;", plus the padding of cap − 4 + extra, plus 2 for CR LF, which
    // gives cap + extra. The extension only pads the line; the size still reads 4.
    const std::string sizeLine = "4;" + std::string(HttpReplyParser::kMaxChunkLine - 4 + extra, 'e') + "\r\n";
    const std::string wire =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + sizeLine + "abcd\r\n0\r\n\r\n";
    for (bool whole : {true, false}) {
      HttpReplyParser parser;
      if (whole) {
        parser.feed(bytes(wire));
      } else {
        // Byte by byte, the cap must hold however the line is split.
        for (size_t i = 0; i < wire.size(); ++i) parser.feed(bytes(std::string_view(wire).substr(i, 1)));
      }
      const auto body = parser.takeBody();
      if (extra == 0) {
        EXPECT_EQ(parser.state(), HttpReplyParser::State::Done) << parser.error();
        EXPECT_EQ(std::string(body.begin(), body.end()), "abcd");
        // At exactly the cap the parser records the full line length as its longest.
        EXPECT_EQ(parser.longestChunkLine(), HttpReplyParser::kMaxChunkLine);
      } else {
        EXPECT_EQ(parser.state(), HttpReplyParser::State::Failed);
        EXPECT_NE(parser.error().find("chunk line"), std::string::npos) << parser.error();
      }
    }
  }
  // A part head of exactly the cap (after the delimiter line, up to its empty
  // line), and one byte longer.
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const std::string start = "Content-Length: 4\r\nX-Pad: ";
    // The head length is the start, plus padding of cap + extra − start − 4, plus the 4 bytes of
    // the two line ends. That gives exactly cap + extra, counted from after the delimiter line up
    // to its empty line.
    const std::string head =
        start + std::string(MultipartReader::kMaxPartHead + extra - start.size() - 4, 'p') + "\r\n\r\n";
    const std::string body = "--frame\r\n" + head + "abcd\r\n--frame--\r\n";
    for (bool whole : {true, false}) {
      auto out = split("frame", body, whole);
      if (extra == 0) {
        EXPECT_EQ(out.state, MultipartReader::State::Closed) << out.error;
        ASSERT_EQ(out.parts.size(), 1u);
        EXPECT_EQ(bodyOf(out.parts[0]), "abcd");
        EXPECT_EQ(out.longestPartHead, MultipartReader::kMaxPartHead);
      } else {
        EXPECT_EQ(out.state, MultipartReader::State::Failed);
        EXPECT_NE(out.error.find("64 KiB"), std::string::npos) << out.error;
      }
    }
  }
}

TEST(HttpParsersTest, MultipartPartsFollowTheBoundaryEitherWay) {
  struct Case {
    const char* name;
    std::string boundary;
    std::string body;
    std::vector<std::string> bodies;
    std::vector<std::string> contentTypes;
    MultipartReader::State state;
  };
  // The first part is framed by its Content-Length of 4, and the second only by the delimiter
  // after it. Bytes after the closing "--myboundary--" are not a part.
  const std::string twoParts =
      "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nAAAA\r\n"
      "--myboundary\r\nContent-Type: video/h264\r\n\r\nBB\r\n--myboundary--\r\ntrailing bytes";
  // The two boundary cases give the same parts whether or not the parameter carries the leading
  // dashes. The bare-line-feed case has no closing delimiter, so the reader is left reading a
  // head. In the third case "x--b y" is not at a line start, and "--bb" runs past the boundary.
  // "--b " with a trailing space still delimits, so "After" becomes a head line and the second
  // body is empty.
  const Case cases[] = {
      {"boundary without dashes",
       "myboundary",
       twoParts,
       {"AAAA", "BB"},
       {"image/jpeg", "video/h264"},
       MultipartReader::State::Closed},
      {"boundary with the dashes in it",
       "--myboundary",
       twoParts,
       {"AAAA", "BB"},
       {"image/jpeg", "video/h264"},
       MultipartReader::State::Closed},
      {"preamble, bare line feeds, open end",
       "b",
       "preamble text\n--b\nContent-Type: a\n\nONE\n--b\nContent-Type: b\n\nTWO\n--b\n",
       {"ONE", "TWO"},
       {"a", "b"},
       MultipartReader::State::Head},
      {"boundary text inside a part is data",
       "b",
       "--b\r\n\r\nx--b y\r\n--bb\r\n--b \r\nAfter\r\n\r\n\r\n--b--",
       {"x--b y\r\n--bb", ""},
       {"", ""},
       MultipartReader::State::Closed},
      {"empty parts",
       "b",
       "--b\r\n\r\n\r\n--b\r\n\r\n--b--\r\n",
       {"", ""},
       {"", ""},
       MultipartReader::State::Closed},
      {"a part whose bytes hold CR LF",
       "frame",
       "--frame\r\n\r\n\r\n\r\nmid\r\n\r\n--frame--",
       {"\r\n\r\nmid\r\n"},
       {""},
       MultipartReader::State::Closed},
  };
  // Each case runs whole and byte by byte. The part count is asserted first so the index loop
  // below stays in range.
  for (const auto& c : cases) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (whole ? " (whole)" : " (byte by byte)"));
      auto out = split(c.boundary, c.body, whole);
      EXPECT_EQ(out.state, c.state) << out.error;
      ASSERT_EQ(out.parts.size(), c.bodies.size());
      for (size_t i = 0; i < out.parts.size(); ++i) {
        EXPECT_EQ(bodyOf(out.parts[i]), c.bodies[i]);
        std::string type;
        // The last Content-Type wins, and a part without one compares as empty.
        for (const auto& [name, value] : out.parts[i].headers)
          if (name == "Content-Type") type = value;
        EXPECT_EQ(type, c.contentTypes[i]);
      }
    }
  }
}

TEST(HttpParsersTest, MultipartCapsEndEndlessInput) {
  // No boundary at all: refused once 16 MiB have been skipped.
  {
    // No delimiter ever comes, so every byte is skipped.
    MultipartReader reader("frame");
    const std::string chunk(1 << 20, 'x');
    MultipartReader::State state = reader.state();
    // Twenty 1 MiB chunks, 20 MiB, run past the 16 MiB the reader may skip. The loop stops at the
    // first failure.
    for (int i = 0; i < 20 && state != MultipartReader::State::Failed; ++i) state = reader.feed(bytes(chunk));
    EXPECT_EQ(state, MultipartReader::State::Failed);
    EXPECT_NE(reader.error().find("no boundary"), std::string::npos);
  }
  // A part without end.
  {
    MultipartReader reader("frame");
    // The head is complete here, so what follows is body that no delimiter ever ends.
    reader.feed(bytes("--frame\r\nContent-Type: image/jpeg\r\n\r\n"));
    const std::string chunk(1 << 20, 'y');
    MultipartReader::State state = reader.state();
    for (int i = 0; i < 20 && state != MultipartReader::State::Failed; ++i) state = reader.feed(bytes(chunk));
    EXPECT_EQ(state, MultipartReader::State::Failed);
    EXPECT_NE(reader.error().find("larger than 16 MiB"), std::string::npos);
  }
  // A head without end.
  {
    MultipartReader reader("frame");
    reader.feed(bytes("--frame\r\n"));
    // Each line is 9 + 1000 + 2 = 1011 bytes, and 100 of them make 101,100 bytes. That is more
    // than the head may grow before the reader reports its 64 KiB limit.
    const std::string line = "X-Field: " + std::string(1000, 'z') + "\r\n";
    MultipartReader::State state = reader.state();
    for (int i = 0; i < 100 && state != MultipartReader::State::Failed; ++i) state = reader.feed(bytes(line));
    EXPECT_EQ(state, MultipartReader::State::Failed);
    EXPECT_NE(reader.error().find("64 KiB"), std::string::npos);
  }
}

TEST(HttpParsersTest, AStreamFedInTinyPiecesGivesItsPartsWhole) {
  // A picture at the 16 MiB cap between two small ones, arriving two bytes at a
  // time as a slow camera sends it: every part comes out whole, in
  // order, and the stream closes.
  std::string picture(MultipartReader::kMaxPart, '\0');
  // The repeating digits make a lost, doubled or moved byte change the body, which a uniform fill
  // would hide.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = char('0' + i % 10);
  // The middle part has no head lines at all. The last one carries a Content-Length that must
  // match its 4 bytes.
  const std::string stream = "--frame\r\nContent-Type: image/jpeg\r\n\r\nfirst\r\n--frame\r\n\r\n" + picture +
                             "\r\n--frame\r\nContent-Length: 4\r\n\r\nlast\r\n--frame--\r\n";
  {
    constexpr size_t piece = 2;
    MultipartReader reader("frame");
    std::vector<MultipartReader::Part> parts;
    // `substr` clamps at the end, so the final piece may be a single byte.
    for (size_t offset = 0; offset < stream.size(); offset += piece) {
      reader.feed(bytes(std::string_view(stream).substr(offset, piece)));
      while (auto part = reader.takePart()) parts.push_back(std::move(*part));
    }
    EXPECT_EQ(reader.state(), MultipartReader::State::Closed) << reader.error();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(bodyOf(parts[0]), "first");
    // Compared with EXPECT_TRUE, so a failure prints only the size and not two strings of the
    // cap's length.
    EXPECT_TRUE(bodyOf(parts[1]) == picture) << "a picture of " << parts[1].body.size() << " bytes";
    EXPECT_EQ(bodyOf(parts[2]), "last");
    ASSERT_EQ(parts[2].headers.size(), 1u);
    EXPECT_EQ(parts[2].headers[0], std::make_pair(std::string("Content-Length"), std::string("4")));
  }
}

TEST(HttpParsersTest, BoundaryParameterOfContentType) {
  struct Case {
    const char* contentType;
    bool mixedReplace;
    std::optional<std::string> boundary;
  };
  // The media type and the parameter name match in any case. A quoted value may hold spaces and
  // semicolons. An unterminated quote, an empty value, a missing parameter or a control byte give
  // no boundary. The boundary is read for any content type, as multipart/mixed shows, while only
  // x-mixed-replace counts as mixed-replace.
  const Case cases[] = {
      {"multipart/x-mixed-replace; boundary=myboundary", true, "myboundary"},
      {"Multipart/X-Mixed-Replace;Boundary=--frame", true, "--frame"},
      {"multipart/x-mixed-replace; charset=x; boundary=\"a b;c\"", true, "a b;c"},
      {"multipart/x-mixed-replace; boundary=\"unterminated", true, std::nullopt},
      {"multipart/x-mixed-replace; boundary=", true, std::nullopt},
      {"multipart/x-mixed-replace", true, std::nullopt},
      {"multipart/x-mixed-replace; boundary=a\x01z", true, std::nullopt},
      {"image/jpeg", false, std::nullopt},
      {"multipart/mixed; boundary=x", false, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(MultipartReader::isMixedReplace(c.contentType), c.mixedReplace);
    EXPECT_EQ(MultipartReader::boundaryParameter(c.contentType), c.boundary);
  }
}

TEST(HttpParsersTest, MultipartGivesTheSamePartsHoweverTheBytesArrive) {
  // Parts of line ends, dashes and letters that cannot form the boundary, cut
  // into random pieces: the reader must give back exactly the parts written.
  std::mt19937 random(2046);
  // No letter of "frame" is in the alphabet, so no body can contain the delimiter.
  const std::string alphabet = "a-\r\nx";
  for (int round = 0; round < 200; ++round) {
    // Odd rounds pass the boundary with its dashes and even rounds without, and every third round
    // adds a preamble.
    const bool dashedParameter = round % 2 == 1;
    const std::string boundary = dashedParameter ? "--frame" : "frame";
    std::vector<std::string> written;
    std::string stream = round % 3 == 0 ? "preamble\r\n" : "";
    const int partCount = 1 + int(random() % 5);
    for (int p = 0; p < partCount; ++p) {
      std::string body;
      const size_t length = random() % 40;
      for (size_t i = 0; i < length; ++i) body += alphabet[random() % alphabet.size()];
      written.push_back(body);
      stream += "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + body + "\r\n";
    }
    stream += "--frame--\r\n";

    MultipartReader reader(boundary);
    std::vector<std::string> read;
    for (size_t offset = 0; offset < stream.size();) {
      // Pieces are 1 to 17 bytes, cut down to what remains of the stream.
      const size_t n = std::min<size_t>(1 + random() % 17, stream.size() - offset);
      reader.feed(bytes(std::string_view(stream).substr(offset, n)));
      offset += n;
      while (auto part = reader.takePart()) read.push_back(bodyOf(*part));
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(reader.state(), MultipartReader::State::Closed) << reader.error();
    EXPECT_EQ(read, written);
  }
}

TEST(HttpParsersTest, AMultipartHeadIsReadBeforeItsBodyEnds) {
  using Kind = MultipartReader::Event::Kind;
  MultipartReader reader("frame");
  auto next = [&] { return reader.takeEvent(); };
  // The first body is not yet followed by its delimiter.
  reader.feed(bytes("--frame\r\nContent-Type: image/jpeg\r\n\r\nfirst pic"));
  // The head event comes out as soon as its empty line is read, before the body is known.
  auto head = next();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->kind, Kind::Head);
  EXPECT_EQ(head->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/jpeg"}}));
  EXPECT_FALSE(next()) << "the body waits for the delimiter that ends it";
  EXPECT_FALSE(reader.takePart()) << "a whole part needs its body";
  // This completes "first picture", closes it with a delimiter and brings the whole second head.
  // The second body has no end yet, so no event follows it.
  reader.feed(bytes("ture\r\n--frame\r\nContent-Type: image/png\r\n\r\n"));
  auto body = next();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->kind, Kind::Body);
  EXPECT_EQ(std::string(body->body.begin(), body->body.end()), "first picture");
  auto secondHead = next();
  ASSERT_TRUE(secondHead);
  EXPECT_EQ(secondHead->kind, Kind::Head);
  EXPECT_EQ(secondHead->headers.front().second, "image/png");
  EXPECT_FALSE(next());
}

TEST(HttpParsersTest, CompressedBodiesDecodeHoweverTheBytesArrive) {
  using platform::ContentDecoder;
  std::string document;
  // The 500 numbered lines give a body that compresses well and is longer than any single piece
  // fed.
  for (int i = 0; i < 500; ++i) document += "line " + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    ContentDecoder::Coding coding;
    std::string coded;
  };
  // Both deflate forms are decoded under the same Deflate coding.
  const Case cases[] = {
      {"gzip", ContentDecoder::Coding::Gzip, testpeers::compressBody(document, "gzip")},
      {"deflate", ContentDecoder::Coding::Deflate, testpeers::compressBody(document, "deflate")},
      {"bare deflate", ContentDecoder::Coding::Deflate, testpeers::compressBody(document, "deflate", true)},
  };
  for (const auto& c : cases) {
    // Each coded body is fed whole, then 1 byte at a time, then in pieces of 7, so the decoder
    // meets every kind of split.
    for (size_t step : {c.coded.size(), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
      ContentDecoder decoder(c.coding);
      std::vector<uint8_t> out;
      // Decoded bytes are appended to `out` across feeds, and each feed must succeed.
      for (size_t offset = 0; offset < c.coded.size(); offset += step)
        ASSERT_TRUE(decoder.feed(bytes(std::string_view(c.coded).substr(offset, step)), out))
            << decoder.error();
      EXPECT_TRUE(decoder.finished());
      EXPECT_EQ(std::string(out.begin(), out.end()), document);
    }
  }
  // Which codings a request asks for, and which a reply names.
  EXPECT_TRUE(ContentDecoder::accepts("gzip, deflate", ContentDecoder::Coding::Deflate));
  EXPECT_TRUE(ContentDecoder::accepts("br;q=1, GZIP;q=0.5", ContentDecoder::Coding::Gzip));
  EXPECT_FALSE(ContentDecoder::accepts("identity", ContentDecoder::Coding::Gzip));
  EXPECT_FALSE(ContentDecoder::codingOf("br"));
  EXPECT_EQ(ContentDecoder::codingOf(" x-gzip "), ContentDecoder::Coding::Gzip);
}

TEST(HttpParsersTest, ACompressedBodyThatInflatesWithoutBoundFails) {
  using platform::ContentDecoder;
  // Zeros just past the decoded limit compress to a small input, a body that inflates far beyond
  // its coded size.
  const std::string zeros(ContentDecoder::kMaxDecoded + (1u << 20), '\0');
  const std::string coded = testpeers::compressBody(zeros, "gzip");
  ContentDecoder decoder(ContentDecoder::Coding::Gzip);
  std::vector<uint8_t> out;
  bool ok = true;
  for (size_t offset = 0; ok && offset < coded.size(); offset += 4096) {
    // `out` is cleared before every feed, so the test itself never holds the whole output. The
    // decoder must count what it has produced across all feeds to fail.
    out.clear();
    ok = decoder.feed(bytes(std::string_view(coded).substr(offset, 4096)), out);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(decoder.error(), "resource exceeds maximum size");
  // Garbage is a failure, not a hang.
  ContentDecoder garbage(ContentDecoder::Coding::Gzip);
  // Input that is not a gzip stream must fail on its first feed.
  EXPECT_FALSE(garbage.feed(bytes("this is no gzip stream at all"), out));
}
