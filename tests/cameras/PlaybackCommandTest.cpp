// The reply parsers of the hand-written socket connections, fed as tables of
// byte sequences, whole and split at every position.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cameras/ipcam/NSACSStreamConnection.h"
#include "cameras/orlu/NSStreamConnection.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "cameras/parsers/GopCommand.h"
#include "cameras/parsers/PlaybackCommand.h"

namespace {

using cameras::ByteBuffer;
using cameras::GopCommand;
using cameras::HeaderMap;
using cameras::PlaybackCommand;

// Copies the characters of a string into a ByteBuffer, one byte each.
ByteBuffer bytesOf(const std::string& text) {
  return ByteBuffer(text.begin(), text.end());
}
std::string textOf(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Renders fields in the map's iteration order. Comparing two renderings compares contents, and a
// failing check prints both maps readably.
std::string describe(const HeaderMap& fields) {
  std::string out = "{";
  for (const auto& [name, value] : fields) out += "[" + name + "]=[" + value + "]";
  return out + "}";
}

// Writes down what a parser hands over, in order.
class Recorder : public cameras::PlaybackCommandDelegate {
 public:
  // Each part in the GopCommand cases yields a data event followed by a response event. The tables
  // list events in that order.
  void onReceiveData(std::span<const uint8_t> data) override {
    events.push_back("data:" + std::string(data.begin(), data.end()));
  }
  // `length` is reported as received. The table cases show it equal to the data size, 0 when
  // Content-Length is missing or no number.
  void onResponse(int64_t length, const HeaderMap& headers) override {
    events.push_back("response:" + std::to_string(length) + ":" + describe(headers));
  }
  std::vector<std::string> events;
};

// --- response head --------------------------------------------------------------------

struct HeadOutcome {
  // Set by the first chunk whose buffer gives a complete head; later chunks are only appended.
  bool found = false;
  std::string rest;  // what stays in the buffer
  HeaderMap fields;
};

// Feeds `input` in the given chunks, offering the buffer after each one, until
// the head is found.
HeadOutcome feedHead(const std::string& input, const std::vector<size_t>& cuts) {
  // A fresh command per call keeps any state from leaking between splits of the same case.
  PlaybackCommand command("127.0.0.1", "/playback");
  ByteBuffer buffer;
  HeadOutcome outcome;
  size_t from = 0;
  // The cuts are end offsets, and the input size is appended so the last chunk reaches the end.
  // For example, cuts {3} on 10 bytes gives chunks [0,3) and [3,10); a cut of 0 gives an empty
  // first chunk.
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    buffer.append(input.begin() + static_cast<std::ptrdiff_t>(from),
                  input.begin() + static_cast<std::ptrdiff_t>(end));
    from = end;
    // After the head is found, the buffer is no longer offered. `rest` therefore holds what
    // checkResponse left plus any bytes appended later.
    if (!outcome.found && command.checkResponse(buffer)) outcome.found = true;
  }
  outcome.rest = textOf(buffer);
  outcome.fields = command.responseHeaders();
  return outcome;
}

struct HeadCase {
  const char* name;
  std::string input;
  bool found;
  std::string rest;
  HeaderMap fields;
};

// The table pins these rules. Bytes before HTTP are consumed with the head. A blank line before
// HTTP never yields one. HTTP anywhere in the first line is enough. A field holding a clock time
// is dropped. A later duplicate wins, and names are case-sensitive. Lines without a colon are
// dropped. Any non-ASCII byte leaves the head with no fields at all, yet it is still found and
// consumed.
std::vector<HeadCase> headCases() {
  return {
      {"status line, one field, blank line, more bytes",
       "HTTP/1.0 200 OK\r\nContent-Type: video/h264\r\n\r\nMORE",
       true,
       "MORE",
       {{"Content-Type", "video/h264"}}},
      {"the smallest head", "HTTP\r\n\r\n", true, "", {}},
      {"bytes before HTTP go with the head",
       "junk\r\nHTTP/1.0 200 OK\r\nA: b\r\n\r\n\x01\x02",
       true,
       "\x01\x02",
       {{"A", "b"}}},
      {"blank line before HTTP never gives a head",
       "\r\n\r\nHTTP/1.0 200 OK\r\nA: b\r\n\r\n",
       false,
       "\r\n\r\nHTTP/1.0 200 OK\r\nA: b\r\n\r\n",
       {}},
      {"no blank line yet", "HTTP/1.0 200 OK\r\nA: b\r\n", false, "HTTP/1.0 200 OK\r\nA: b\r\n", {}},
      {"no HTTP at all", "RTSP/1.0 200 OK\r\n\r\n", false, "RTSP/1.0 200 OK\r\n\r\n", {}},
      {"a clock time is skipped, a number is kept and trimmed",
       "HTTP/1.0 200 OK\r\nDate: 12:30:00\r\n  Local-Time :\t1500000000000  \r\n\r\n",
       true,
       "",
       {{"Local-Time", "1500000000000"}}},
      {"a later field wins, names keep their case",
       "HTTP/1.0 200 OK\r\nX-A: 1\r\nx-a: 2\r\nX-A: 3\r\n\r\n",
       true,
       "",
       {{"X-A", "3"}, {"x-a", "2"}}},
      {"a line with no colon or an empty value",
       "HTTP/1.0 200 OK\r\nnocolon\r\nEmpty:\r\n\r\n",
       true,
       "",
       {{"Empty", ""}}},
      {"non-ASCII text gives no fields", "HTTP/1.0 200 OK\r\nName: caf\xC3\xA9\r\n\r\nX", true, "X", {}},
      {"HTTP inside the first line is enough", "xxHTTPxx\r\n\r\n", true, "", {}},
  };
}

TEST(PlaybackCommandTest, ResponseHeadTableWholeAndSplitAtEveryPosition) {
  for (const auto& c : headCases()) {
    SCOPED_TRACE(c.name);
    // Each case is checked three ways: whole, split in two at every position, and one byte at a
    // time.
    const HeadOutcome whole = feedHead(c.input, {});
    EXPECT_EQ(whole.found, c.found);
    EXPECT_EQ(whole.rest, c.rest);
    EXPECT_EQ(describe(whole.fields), describe(c.fields));
    // The cut runs up to input.size() inclusive, so an empty first chunk and an empty last chunk
    // are both tried.
    for (size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE("split at " + std::to_string(cut));
      const HeadOutcome split = feedHead(c.input, {cut});
      EXPECT_EQ(split.found, c.found);
      EXPECT_EQ(split.rest, c.rest);
      EXPECT_EQ(describe(split.fields), describe(c.fields));
    }
    // One byte at a time.
    std::vector<size_t> every;
    // Starting at 1 makes every chunk a single byte. Only `found` and `rest` are checked for this
    // way of feeding.
    for (size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    const HeadOutcome bytewise = feedHead(c.input, every);
    EXPECT_EQ(bytewise.found, c.found);
    EXPECT_EQ(bytewise.rest, c.rest);
  }
}

TEST(PlaybackCommandTest, AnIncompleteHeadLeavesTheBufferAsItIs) {
  // An incomplete head must leave the buffer untouched and raise no error. The host and command
  // keep the values given to the constructor.
  PlaybackCommand command("host", "/playback");
  ByteBuffer buffer = bytesOf("HTTP/1.0 200 OK\r\nA: b\r\n");
  const ByteBuffer before = buffer;
  EXPECT_FALSE(command.checkResponse(buffer));
  EXPECT_EQ(buffer, before);
  EXPECT_FALSE(command.error());
  EXPECT_EQ(command.host(), "host");
  EXPECT_EQ(command.command(), "/playback");
}

TEST(PlaybackCommandTest, AHeadBeyondTheBoundFailsTheCommand) {
  struct Case {
    const char* name;
    std::string input;
  };
  // A filler of exactly kMaxReplyHead bytes pushes any blank line past the bound, whatever
  // precedes it.
  const std::string filler(PlaybackCommand::kMaxReplyHead, 'a');
  const Case cases[] = {
      {"no blank line within the bound", "HTTP/1.0 200 OK\r\nX: " + filler},
      {"the blank line lies beyond the bound", "HTTP/1.0 200 OK\r\nX: " + filler + "\r\n\r\n"},
      {"a blank line before HTTP and nothing else", "\r\n\r\n" + filler},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackCommand command("host", "/playback");
    ByteBuffer buffer = bytesOf(c.input);
    EXPECT_FALSE(command.checkResponse(buffer));
    // Going past the bound sets error() instead of waiting for more bytes.
    EXPECT_TRUE(command.error());
    // A failed command stays failed, whatever follows.
    buffer = bytesOf("HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_FALSE(command.checkResponse(buffer));
  }
}

TEST(PlaybackCommandTest, HeaderTextAndHelpers) {
  // Only Content-Length survives. Neither the boundary line nor the line with two colons gives a
  // field.
  EXPECT_EQ(describe(PlaybackCommand::fnParseHeader("--myboundary\r\nContent-Length: 5\r\nA:b:c\r\n\r\n")),
            describe({{"Content-Length", "5"}}));
  // Spaces, tabs, CR and LF are removed from both ends. Text made only of these becomes empty.
  EXPECT_EQ(PlaybackCommand::fnTrimString(" \t\r\n value \r\n"), "value");
  EXPECT_EQ(PlaybackCommand::fnTrimString(" \r\n "), "");
  struct IntegerCase {
    const char* text;
    int64_t value;
  };
  // integerValue allows leading spaces and one sign, stops at the first non-digit, and gives 0
  // when no digit follows. So "0x10" stops after its 0, and " - 1" fails at the space after the
  // sign. Out-of-range numbers clamp to INT64_MAX or INT64_MIN.
  const IntegerCase integers[] = {
      {"5", 5},
      {" 42", 42},
      {"+7", 7},
      {"-3", -3},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" - 1", 0},
      {"0x10", 0},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : integers) EXPECT_EQ(PlaybackCommand::integerValue(c.text), c.value) << c.text;
}

TEST(PlaybackCommandTest, OnReceiveDataGivesTheDataBeforeTheHeaderFields) {
  Recorder recorder;
  PlaybackCommand command("host", "/playback");
  // Data delivered before a delegate is set is dropped without any event.
  command.onReceiveData(cameras::DataParam({'a', 'b', 'c'}, {{"Content-Type", "image/jpeg"}}));
  command.setDelegate(&recorder);
  command.onReceiveData(cameras::DataParam({'a', 'b', 'c'}, {{"Content-Type", "image/jpeg"}}));
  // The data event comes first, then the response, whose length is the size of the data: 3.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"data:abc", "response:3:{[Content-Type]=[image/jpeg]}"}));
}

// --- group of pictures ----------------------------------------------------------------

struct GopOutcome {
  std::vector<std::string> events;
  // The value of command.state() after the last chunk, compared with the kState constants.
  int32_t state = 0;
  bool isLast = false;
  bool failed = false;
  std::string rest;
};

// Feeds `input` in chunks; after each one, offers the buffer until a step makes
// no progress (as a connection does).
GopOutcome feedGop(const std::string& input, const std::vector<size_t>& cuts) {
  Recorder recorder;
  // A fresh command and recorder per call keep splits independent.
  GopCommand command("127.0.0.1", "/gop");
  command.setDelegate(&recorder);
  ByteBuffer buffer;
  GopOutcome outcome;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    buffer.append(input.begin() + static_cast<std::ptrdiff_t>(from),
                  input.begin() + static_cast<std::ptrdiff_t>(end));
    from = end;
    // Each checkResponse call makes at most one step, so the buffer is offered until a call
    // changes neither state nor buffer size. The guard ends the loop after 10000 rounds instead of
    // hanging the test.
    for (int guard = 0; guard < 10000; ++guard) {
      const int32_t state = command.state();
      const size_t size = buffer.size();
      command.checkResponse(buffer);
      if (command.state() == state && buffer.size() == size) break;
    }
  }
  outcome.events = recorder.events;
  outcome.state = command.state();
  outcome.isLast = command.isLast();
  outcome.failed = command.error().has_value();
  outcome.rest = textOf(buffer);
  return outcome;
}

// The boundary parameter follows the semicolon without a space.
const std::string kHead =
    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";

// Builds a part: the boundary line, the fields (each ending in CRLF), a blank line, the data, then
// `after`. For example, part("Content-Length: 1\r\n", "z", "XY") gives
// "--myboundary\r\nContent-Length: 1\r\n\r\nzXY".
std::string part(const std::string& fields, const std::string& data, const std::string& after = "\r\n") {
  return "--myboundary\r\n" + fields + "\r\n" + data + after;
}

struct GopCase {
  const char* name;
  std::string input;
  std::vector<std::string> events;
  int32_t state;
  bool isLast;
  std::string rest;
  // Only the two Content-Length bound cases set this.
  bool failed = false;
};

// The data plus two following bytes must all be present: 5 bytes with one extra wait, 5 with two
// extra are delivered and 7 removed, and the two extra bytes are never checked. Any PbHeader-End
// other than 0 ends the group when the header is read. After the last part nothing more is
// consumed. A blank line before a boundary stops progress. A negative length, or 16777217 (one
// above 16 MiB), fails and leaves the part in the buffer.
std::vector<GopCase> gopCases() {
  return {
      {"a group of two parts",
       kHead + part("Content-Type: video/h264\r\nContent-Length: 3\r\nLocal-Time: 1500000000000\r\n", "abc") +
           part("Content-Length: 2\r\nPbHeader-End: 1\r\n", "de") + "TAIL",
       {"data:abc",
        "response:3:{[Content-Length]=[3][Content-Type]=[video/h264][Local-Time]=[1500000000000]}", "data:de",
        "response:2:{[Content-Length]=[2][PbHeader-End]=[1]}"},
       GopCommand::kStateDone,
       true,
       "TAIL"},
      {"Content-Length 5 waits while 6 bytes follow",
       kHead + part("Content-Length: 5\r\n", "12345", "\r"),
       {},
       GopCommand::kStatePartData,
       false,
       "12345\r"},
      {"Content-Length 5 with 7 bytes delivers 5 and removes 7",
       kHead + part("Content-Length: 5\r\n", "12345"),
       {"data:12345", "response:5:{[Content-Length]=[5]}"},
       GopCommand::kStatePartHeader,
       false,
       ""},
      {"the two bytes after the data are not checked",
       kHead + part("Content-Length: 1\r\n", "z", "XY") + "--",
       {"data:z", "response:1:{[Content-Length]=[1]}"},
       GopCommand::kStatePartHeader,
       false,
       "--"},
      {"PbHeader-End 1 ends the group before its data",
       kHead + part("Content-Length: 4\r\nPbHeader-End: 1\r\n", "ab", ""),
       {},
       GopCommand::kStatePartData,
       true,
       "ab"},
      {"PbHeader-End 0 is not the end",
       kHead + part("Content-Length: 1\r\nPbHeader-End: 0\r\n", "q"),
       {"data:q", "response:1:{[Content-Length]=[1][PbHeader-End]=[0]}"},
       GopCommand::kStatePartHeader,
       false,
       ""},
      {"a part without Content-Length has no data",
       kHead + part("Content-Type: image/jpeg\r\n", ""),
       {"data:", "response:0:{[Content-Type]=[image/jpeg]}"},
       GopCommand::kStatePartHeader,
       false,
       ""},
      {"a Content-Length that is no number counts as 0",
       kHead + part("Content-Length: abc\r\n", ""),
       {"data:", "response:0:{[Content-Length]=[abc]}"},
       GopCommand::kStatePartHeader,
       false,
       ""},
      {"bytes before the boundary go with the part header",
       kHead + "garbage" + part("Content-Length: 2\r\n", "hi"),
       {"data:hi", "response:2:{[Content-Length]=[2]}"},
       GopCommand::kStatePartHeader,
       false,
       ""},
      {"a blank line before the boundary stops the parts",
       kHead + "\r\n\r\n" + part("Content-Length: 2\r\n", "hi"),
       {},
       GopCommand::kStatePartHeader,
       false,
       "\r\n\r\n" + part("Content-Length: 2\r\n", "hi")},
      {"a part header that is not ASCII has no fields",
       kHead + part("Content-Length: 2\r\nX: \xC3\xA9\r\n", "") + "hi",
       {"data:", "response:0:{}"},
       GopCommand::kStatePartHeader,
       false,
       "hi"},
      {"a clock time in a part header is skipped",
       kHead + part("Content-Length: 1\r\nTime: 10:20:30\r\n", "k"),
       {"data:k", "response:1:{[Content-Length]=[1]}"},
       GopCommand::kStatePartHeader,
       false,
       ""},
      {"the response head alone", kHead, {}, GopCommand::kStatePartHeader, false, ""},
      {"no response head yet",
       "HTTP/1.0 200 OK\r\n",
       {},
       GopCommand::kStateHead,
       false,
       "HTTP/1.0 200 OK\r\n"},
      {"after the last part nothing more is read",
       kHead + part("Content-Length: 1\r\nPbHeader-End: 2\r\n", "x") + part("Content-Length: 1\r\n", "y"),
       {"data:x", "response:1:{[Content-Length]=[1][PbHeader-End]=[2]}"},
       GopCommand::kStateDone,
       true,
       part("Content-Length: 1\r\n", "y")},
      {"a negative Content-Length fails",
       kHead + part("Content-Length: -1\r\n", ""),
       {},
       GopCommand::kStatePartHeader,
       false,
       part("Content-Length: -1\r\n", ""),
       true},
      {"a Content-Length above 16 MiB fails",
       kHead + part("Content-Length: 16777217\r\n", ""),
       {},
       GopCommand::kStatePartHeader,
       false,
       part("Content-Length: 16777217\r\n", ""),
       true},
  };
}

TEST(GopCommandTest, GroupTableWholeAndSplitAtEveryPosition) {
  for (const auto& c : gopCases()) {
    SCOPED_TRACE(c.name);
    const GopOutcome whole = feedGop(c.input, {});
    EXPECT_EQ(whole.events, c.events);
    EXPECT_EQ(whole.state, c.state);
    EXPECT_EQ(whole.isLast, c.isLast);
    EXPECT_EQ(whole.rest, c.rest);
    EXPECT_EQ(whole.failed, c.failed);
    for (size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE("split at " + std::to_string(cut));
      const GopOutcome split = feedGop(c.input, {cut});
      EXPECT_EQ(split.events, c.events);
      EXPECT_EQ(split.state, c.state);
      EXPECT_EQ(split.isLast, c.isLast);
      EXPECT_EQ(split.rest, c.rest);
      EXPECT_EQ(split.failed, c.failed);
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < c.input.size(); ++i) every.push_back(i);
    // This last way checks events, state and rest, but not isLast or failure.
    const GopOutcome bytewise = feedGop(c.input, every);
    EXPECT_EQ(bytewise.events, c.events);
    EXPECT_EQ(bytewise.state, c.state);
    EXPECT_EQ(bytewise.rest, c.rest);
  }
}

TEST(GopCommandTest, OneStepPerCallAndIsLastBeforeTheLastData) {
  Recorder recorder;
  GopCommand command("host", "/gop");
  command.setDelegate(&recorder);
  // The buffer holds the head and two one-byte parts; only the second is marked last.
  ByteBuffer buffer = bytesOf(kHead + part("Content-Length: 1\r\n", "a") +
                              part("Content-Length: 1\r\nPbHeader-End: 1\r\n", "b"));
  struct Step {
    bool answer;
    int32_t state;
    size_t events;
  };
  const Step steps[] = {
      {false, GopCommand::kStatePartHeader, 0},  // the head
      {false, GopCommand::kStatePartData, 0},    // first part header
      {false, GopCommand::kStatePartHeader, 2},  // its data
      {true, GopCommand::kStatePartData, 2},     // last part header: true before its data
      {true, GopCommand::kStateDone, 4},         // its data
      {true, GopCommand::kStateDone, 4},         // nothing more happens
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(command.checkResponse(buffer), steps[i].answer);
    EXPECT_EQ(command.state(), steps[i].state);
    EXPECT_EQ(recorder.events.size(), steps[i].events);
  }
  EXPECT_TRUE(buffer.empty());
}

TEST(GopCommandTest, OverlongPartHeaderOrHeadFails) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"a part header without end beyond 64 KiB",
       kHead + "--myboundary\r\nX: " + std::string(GopCommand::kMaxPartHeader, 'x')},
      {"a part header that ends beyond 64 KiB",
       kHead + "--myboundary\r\nX: " + std::string(GopCommand::kMaxPartHeader, 'x') + "\r\n\r\n"},
      {"a response head without end beyond 1 MiB", "HTTP/1.0 200 OK\r\n" + std::string(1u << 20, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GopOutcome outcome = feedGop(c.input, {});
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.events.empty());
  }
}

}  // namespace

// --- input at its caps ------------------------------------------------------------------
// The connections' parsers over megabytes of input in the shapes that cost
// most: many small pieces in one read, a head dribbled in a byte at a time up
// to its cap. A parser that went over what it holds again for every piece
// would not finish within the test program's time limit.

namespace {

// The span points into `text` without copying, so the string must outlive every use of the span.
std::span<const uint8_t> spanOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Counts frames and payload bytes from the NSACSStreamConnection reader.
class SignedFrames : public cameras::NSACSStreamConnectionDelegate {
 public:
  void connectionDidReceiveData(cameras::NSACSStreamConnection&, std::span<const uint8_t> data) override {
    bytes += data.size();
  }
  void connectionDidReceiveResponse(cameras::NSACSStreamConnection&, const platform::HttpResponse&) override {
    ++frames;
  }
  size_t frames = 0;
  size_t bytes = 0;
};

// Counts only the part responses; the data of each part is ignored.
class GroupParts : public cameras::NSStreamConnectionDelegate {
 public:
  void connectionDidReceiveResponse(cameras::NSStreamConnection&, const platform::HttpResponse&) override {
    ++parts;
  }
  size_t parts = 0;
};

// This is 4194304 bytes.
constexpr size_t kFourMiB = 4u << 20;

}  // namespace

TEST(ReplyParserScaleTest, ManySmallPacketsInOneReadOfTheSignedStream) {
  std::string stream = "HTTP/1.0 200 OK\r\n\r\n";
  // Each packet starts as 32 zero bytes. The 12-byte header is copied over its start, then 16
  // bytes of 'v' follow, making 48 bytes in all.
  std::string packet(32, '\0');
  const char header[] = {0x00, 0x00, 0x01, static_cast<char>(0xF5), 32, 0, 0, 0, 16, 0, 0, 0};
  packet.replace(0, sizeof header, header, sizeof header);
  packet += std::string(16, 'v');
  // 4194304 / 48 gives 87381 packets. The test expects one frame and 16 data bytes per packet.
  const size_t count = kFourMiB / packet.size();
  stream.reserve(stream.size() + count * packet.size());
  for (size_t i = 0; i < count; ++i) stream += packet;
  auto frames = std::make_shared<SignedFrames>();
  auto connection = cameras::NSACSStreamConnection::offline(frames);
  EXPECT_TRUE(connection->feed(spanOf(stream)));
  EXPECT_EQ(frames->frames, count);
  EXPECT_EQ(frames->bytes, count * 16);
  EXPECT_EQ(connection->bufferedBytes(), 0u);
}

TEST(ReplyParserScaleTest, ManySmallPartsInOneReadOfAGroup) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  std::string stream = head + head + head;  // the opening and seek replies, then the group's
  const std::string part = "--myboundary\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'g') + "\r\n";
  const std::string last =
      "--myboundary\r\nContent-Length: 16\r\nPbHeader-End: 1\r\n\r\n" + std::string(16, 'g') + "\r\n";
  // Each part is 54 bytes, so 4194304 / 54 gives 77672 parts. With the last one, 77673 responses
  // are expected.
  const size_t count = kFourMiB / part.size();
  // reserve is only a capacity hint; the last part is 17 bytes longer than `part`.
  stream.reserve(stream.size() + (count + 1) * part.size());
  for (size_t i = 0; i < count; ++i) stream += part;
  stream += last;
  auto parts = std::make_shared<GroupParts>();
  auto connection = cameras::NSStreamConnection::offline(parts);
  EXPECT_TRUE(connection->feed(spanOf(stream)));
  EXPECT_EQ(parts->parts, count + 1);
  EXPECT_EQ(connection->bufferedBytes(), 0u);
}

TEST(ReplyParserScaleTest, HeadsDribbledInAByteAtATime) {
  // A reply head just inside its cap, and a group's part header just inside its own.
  std::string head = "HTTP/1.0 200 OK\r\n";
  while (head.size() < PlaybackCommand::kMaxReplyHead - 64) head += "X-Filler: abcdefghijklm\r\n";
  head += "\r\n";
  std::string partHeader = "--myboundary\r\n";
  while (partHeader.size() < GopCommand::kMaxPartHeader - 64) partHeader += "X-Filler: abcdefghijklm\r\n";
  partHeader += "Content-Length: 1\r\n\r\n";
  const std::string stream = head + partHeader + "x\r\n";

  PlaybackCommand reply("host", "/playback");
  ByteBuffer buffer;
  size_t at = 0;
  bool found = false;
  // `at` is incremented after the byte that completes the head. So at == head.size() means the
  // head was found on its very last byte.
  for (; at < head.size() && !found; ++at) {
    buffer.append(spanOf(head).subspan(at, 1));
    found = reply.checkResponse(buffer);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(at, head.size());
  // The many X-Filler lines collapse into one entry holding their shared value.
  EXPECT_EQ(reply.responseHeaders().at("X-Filler"), "abcdefghijklm");

  Recorder recorder;
  GopCommand group("host", "/gop");
  group.setDelegate(&recorder);
  buffer.clear();
  // The GopCommand first takes `head` as its response head, then the part header, one byte at a
  // time. No guard is used here, so the parser must stop changing once a byte is consumed.
  for (char c : stream) {
    buffer.append(spanOf(std::string(1, c)));
    while (true) {
      const auto state = group.state();
      const size_t size = buffer.size();
      group.checkResponse(buffer);
      if (group.state() == state && buffer.size() == size) break;
    }
  }
  EXPECT_FALSE(group.error().has_value());
  // After "x" and its response, the parser waits in the part-header state for the next boundary.
  EXPECT_EQ(group.state(), GopCommand::kStatePartHeader);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0], "data:x");
}

TEST(ReplyParserScaleTest, ATimelineOfManyMarks) {
  // Marks between every run: the shape that cost most when each mark was
  // removed on its own pass.
  std::string reply = "<Parts>1";
  reply.reserve(kFourMiB);
  while (reply.size() + 9 + 8 <= kFourMiB) reply += "-1<Parts>";
  reply += "</Parts>";
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  // The 16 subtracted bytes are the opening "<Parts>1" and the closing "</Parts>". What remains
  // counts the 9-byte pieces.
  const size_t runs = (reply.size() - 16) / 9;
  auto records = cameras::OrluNVRChannel::parseTimeline(reply, from, to, static_cast<int64_t>(runs), 1);
  // Because of the min, kMaxTimelineItems caps the expected count, so reply text past the cap adds
  // no records.
  EXPECT_EQ(records.size(), (std::min(runs, cameras::OrluNVRChannel::kMaxTimelineItems - 1) + 1) / 2);
}
