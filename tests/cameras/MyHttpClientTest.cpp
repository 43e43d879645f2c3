// The server-push socket client: its header helpers, its cutter driven without
// a socket (as a socket that serves exact-length reads would drive it), and the
// client end to end against a scripted TCP peer on 127.0.0.1.
#include "cameras/http/MyHttpClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameras/http/MyHttpClientParser.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using cameras::MyHttpClient;
using cameras::MyHttpClientError;
using cameras::MyHttpClientParser;
using testpeers::TcpTestServer;
using testsupport::spinFor;
using testsupport::waitUntil;
using Result = MyHttpClientParser::Result;

namespace {

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string part(const std::string& body, const std::string& lengthField = "") {
  std::string head = "--myboundary\r\nContent-Type: image/jpeg\r\n";
  head += lengthField.empty() ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : lengthField;
  return head + "\r\n" + body + "\r\n";
}

// A part announcing far more bytes than follow: it keeps the cutter reading, so
// that every part before it is handed out.
std::string endlessTail() {
  return part(std::string(6000, 'z'), "Content-Length: 9000000\r\n");
}

std::string okHead() {
  return "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n";
}

std::string body(size_t size, char fill) {
  std::string text(size, fill);
  text.front() = '<';
  text.back() = '>';
  return text;
}

// --- header helpers ------------------------------------------------------------

TEST(MyHttpClientHelpers, FindPosSkipsLeadingLineEndsAndDoesNotBackUp) {
  const std::string pattern = "\r\n\r\n";
  struct Case {
    const char* name;
    std::string data;
    size_t expected;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"shorter than the pattern", "\r\n\r", 0},
      {"plain head", "ab\r\n\r\ncd", 6},
      {"begins with an empty line: search from byte 4", "\r\n\r\nX\r\n\r\n", 9},
      {"only an empty line", "\r\n\r\n", 0},
      {"begins with a line end: search from byte 2", "\r\nA: b\r\n\r\n", 10},
      {"a mismatched CR is not tried again", "x\r\r\n\r\n", 0},
      {"a mismatch inside the match", "x\r\n\r\r\n\r\n", 0},
      {"no match", "abcdef", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MyHttpClientParser::findPos(bytesOf(pattern), bytesOf(c.data)), c.expected) << c.name;
  EXPECT_EQ(MyHttpClientParser::findPos(bytesOf("\r\n"), bytesOf("HTTP/1.0 200 OK\r\nX")), 17u);
}

TEST(MyHttpClientHelpers, StatusLineNeedsThreePiecesAndAnHttpVersion) {
  struct Case {
    std::string head;
    bool found;
    std::string status;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true, "200"},
      {"http/1.1 401 Unauthorized\r\nA: b\r\n\r\n", true, "401"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", false, ""},
      {"ICY 200 OK\r\n\r\n", false, ""},
      {"HTTP/1.0 200 OK", false, ""},
      {"HTTP/1.0  200\r\n", true, ""},  // two blanks: an empty second piece
  };
  for (const auto& c : cases) {
    auto line = MyHttpClientParser::getStatusLine(bytesOf(c.head));
    ASSERT_EQ(line.has_value(), c.found) << c.head;
    if (line) {
      EXPECT_EQ((*line)[1], c.status);
    }
  }
}

TEST(MyHttpClientHelpers, HeadersSplitAtTheOnlyColon) {
  const std::string head =
      "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nCONTENT-LENGTH: 1234\r\nX-Time: "
      "12:30:00\r\nbare\r\n\r\n";
  auto headers = MyHttpClientParser::getHeaders(bytesOf(head));
  EXPECT_EQ(headers["content-type"], " image/jpeg");
  EXPECT_EQ(headers["content-length"], " 1234");
  EXPECT_EQ(headers.count("x-time"), 0u);
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(MyHttpClientParser::getContentLength(headers), 1234);
  EXPECT_EQ(MyHttpClientParser::getContentType(headers), " image/jpeg");
  EXPECT_TRUE(MyHttpClientParser::getHeaders(bytesOf("A: b\xff\r\n\r\n")).empty());

  struct Case {
    std::string value;
    int64_t expected;
  };
  const Case lengths[] = {{" 12", 12}, {"12abc", 12}, {"abc", 0}, {" -5", -5}, {"+7", 7}, {"", 0}};
  for (const auto& c : lengths)
    EXPECT_EQ(MyHttpClientParser::getContentLength({{"content-length", c.value}}), c.expected) << c.value;
  EXPECT_GT(MyHttpClientParser::getContentLength({{"content-length", "99999999999999999999999"}}),
            int64_t(MyHttpClientParser::kMaxPart));
  EXPECT_EQ(MyHttpClientParser::getContentLength({}), 0);
}

// --- the cutter without a socket --------------------------------------------------

struct CutOutcome {
  std::vector<std::string> pictures;
  std::vector<int> readOfPicture;  // which read handed each picture out
  Result end = Result::Read;       // Result::Read: the stream ran out of bytes
  size_t largestBuffer = 0;
  size_t largestRead = 0;
};

// Serves every read exactly from `stream`, as the socket does, until the stream
// has too few bytes left or the cutter stops.
CutOutcome cut(const std::string& stream, const std::function<bool(int)>& keepGoing = {}) {
  MyHttpClientParser parser;
  CutOutcome out;
  auto step = parser.start();
  size_t offset = 0;
  int read = 0;
  while (step.result == Result::Read) {
    out.largestRead = std::max(out.largestRead, step.length);
    if (stream.size() - offset < step.length) return out;
    auto chunk = bytesOf(stream).subspan(offset, step.length);
    offset += step.length;
    ++read;
    step = parser.didRead(chunk, step.tag, [&](std::span<const uint8_t> picture) {
      out.pictures.emplace_back(picture.begin(), picture.end());
      out.readOfPicture.push_back(read);
      return !keepGoing || keepGoing(int(out.pictures.size()));
    });
    out.largestBuffer = std::max(out.largestBuffer, parser.buffered());
  }
  out.end = step.result;
  return out;
}

TEST(MyHttpClientCutter, HandsOutEveryPartWhateverItsSize) {
  const std::vector<std::string> pictures = {body(500, 'a'), body(3000, 'b'), body(10, 'c'), body(70000, 'd'),
                                             body(1024, 'e')};
  std::string stream = okHead();
  for (const auto& p : pictures) stream += part(p);
  stream += endlessTail();
  auto out = cut(stream);
  EXPECT_EQ(out.end, Result::Read);
  EXPECT_EQ(out.pictures, pictures);
}

TEST(MyHttpClientCutter, SmallPartsInOneReadAreHandedOutDuringThatRead) {
  std::string stream = okHead() + std::string(4096 - okHead().size(), 'x');  // the head read holds no part
  std::vector<std::string> pictures;
  for (int i = 0; i < 6; ++i) pictures.push_back(body(60, char('0' + i)));
  for (const auto& p : pictures) stream += part(p);
  stream += endlessTail();
  // The filler after the reply head becomes a line of the first part's head.
  auto out = cut(stream);
  ASSERT_EQ(out.pictures, pictures);
  for (int read : out.readOfPicture) EXPECT_EQ(read, out.readOfPicture.front());
}

TEST(MyHttpClientCutter, StatusLineDecides) {
  struct Case {
    const char* name;
    std::string head;
    Result end;
    size_t pictures;
  };
  const Case cases[] = {
      {"three words, not 200: refused", "HTTP/1.0 401 Unauthorized\r\n\r\n", Result::Refused, 0},
      {"a reason with a blank escapes the test", "HTTP/1.0 404 Not Found\r\n\r\n", Result::Read, 1},
      {"no status line at all", "garbage\r\n\r\n", Result::Read, 1},
      {"200", "HTTP/1.1 200 OK\r\n\r\n", Result::Read, 1},
  };
  for (const auto& c : cases) {
    auto out = cut(c.head + part(body(2000, 'p')) + endlessTail());
    EXPECT_EQ(out.end, c.end) << c.name;
    EXPECT_EQ(out.pictures.size(), c.pictures) << c.name;
  }
}

TEST(MyHttpClientCutter, FindsAReplyHeadThatEndsInALaterRead) {
  const std::string picture = body(1800, 'r');
  // Heads whose empty line ends around the end of the first and second reads.
  for (size_t headSize : {4094u, 4095u, 4096u, 4097u, 4099u, 8190u, 8193u, 20000u}) {
    std::string head = "HTTP/1.0 200 OK\r\nX-Pad: ";
    head += std::string(headSize - head.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(head.size(), headSize);
    auto out = cut(head + part(picture) + endlessTail());
    ASSERT_EQ(out.pictures.size(), 1u) << headSize;
    EXPECT_EQ(out.pictures[0], picture) << headSize;
  }
  // A reply that begins with empty lines: the search starts after them, so the
  // head ends at the next empty line.
  auto out = cut("\r\n\r\nHTTP/1.0 200 OK\r\n\r\n" + part(picture) + endlessTail());
  ASSERT_EQ(out.pictures.size(), 1u);
  EXPECT_EQ(out.pictures[0], picture);
}

TEST(MyHttpClientCutter, BoundsEndTheStream) {
  struct Case {
    const char* name;
    std::string stream;
    Result end;
  };
  const std::string picture = body(3000, 'q');
  const Case cases[] = {
      {"missing length", okHead() + part(picture, "X-Nothing: here\r\n") + endlessTail(), Result::BadPart},
      {"zero length", okHead() + part(picture, "Content-Length: 0\r\n") + endlessTail(), Result::BadPart},
      {"negative length", okHead() + part(picture, "Content-Length: -3000\r\n") + endlessTail(),
       Result::BadPart},
      {"not a number", okHead() + part(picture, "Content-Length: many\r\n") + endlessTail(), Result::BadPart},
      {"above 16 MiB", okHead() + part(picture, "Content-Length: 16777217\r\n") + endlessTail(),
       Result::BadPart},
      {"a part head that never ends", okHead() + std::string(200000, 'h'), Result::BadPart},
      {"a part head above 64 KiB", okHead() + std::string(70000, 'h') + "\r\n\r\n" + std::string(8000, 'h'),
       Result::BadPart},
      {"a reply head that never ends", std::string(1100000, 'H'), Result::HeadTooLong},
  };
  for (const auto& c : cases) {
    auto out = cut(c.stream);
    EXPECT_EQ(out.end, c.end) << c.name;
    EXPECT_TRUE(out.pictures.empty()) << c.name;
    EXPECT_LE(out.largestBuffer, MyHttpClientParser::kMaxReplyHead + MyHttpClientParser::kHeadReadLength)
        << c.name;
  }
  // Part heads never hold more than their cap and a read.
  auto out = cut(okHead() + std::string(200000, 'h'));
  EXPECT_LE(out.largestBuffer, MyHttpClientParser::kMaxPartHead + MyHttpClientParser::kPartReadLength);
  // A part may take 16 MiB exactly.
  auto big = cut(okHead() + part(std::string(MyHttpClientParser::kMaxPart, 'B')) + endlessTail());
  ASSERT_EQ(big.pictures.size(), 1u);
  EXPECT_EQ(big.pictures[0].size(), MyHttpClientParser::kMaxPart);
  EXPECT_LE(big.largestRead, MyHttpClientParser::kMaxPart);
}

TEST(MyHttpClientCutter, StopsWhenTheSinkSaysSo) {
  std::string stream = okHead();
  for (int i = 0; i < 5; ++i) stream += part(body(40, char('a' + i)));
  stream += endlessTail();
  auto out = cut(stream, [](int handed) { return handed < 2; });
  EXPECT_EQ(out.end, Result::Stopped);
  EXPECT_EQ(out.pictures.size(), 2u);
}

// --- the client against a scripted peer ---------------------------------------------

class Recorder : public cameras::MyHttpClientDelegate {
 public:
  std::vector<std::string> pictures;
  std::vector<MyHttpClientError> errors;
  std::vector<MyHttpClientError> disconnects;
  bool infoGiven = false;
  std::function<void(const std::shared_ptr<MyHttpClient>&)> onPicture;
  std::function<void(const std::shared_ptr<MyHttpClient>&)> onDisconnect;

  void myHttpClientDidReceiveData(const std::shared_ptr<MyHttpClient>& client, std::span<const uint8_t> data,
                                  const platform::HttpResponse* info) override {
    pictures.emplace_back(data.begin(), data.end());
    infoGiven = infoGiven || info != nullptr;
    if (onPicture) onPicture(client);
  }
  void myHttpClientDidReceiveError(const std::shared_ptr<MyHttpClient>&,
                                   const MyHttpClientError& error) override {
    errors.push_back(error);
  }
  void myHttpClientDidDisconnect(const std::shared_ptr<MyHttpClient>& client,
                                 const MyHttpClientError& error) override {
    disconnects.push_back(error);
    if (onDisconnect) onDisconnect(client);
  }
};

class MyHttpClientTest : public ::testing::Test {
 protected:
  MyHttpClientTest() {
    timing->setDelay("socket.connect", 5s);
    timing->setDelay("socket.write", 5s);
    timing->setDelay("socket.read", 5s);
  }

  std::shared_ptr<MyHttpClient> makeClient(const std::string& path = "/video/mjpg.cgi") {
    auto client = std::make_shared<MyHttpClient>("http://127.0.0.1:" + std::to_string(server.port()) + path,
                                                 recorder, 30s);
    client->setUserName(std::string("admin"));
    client->setPassword(std::string("secret"));
    return client;
  }

  // What the client writes before it reads.
  static size_t requestSize(const MyHttpClient& client) {
    return client.requestLine().size() + client.requestFields().size();
  }

  testsupport::TestTiming::Installed timing;
  TcpTestServer server;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(MyHttpClientTest, WritesTheRequestByHand) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> user, password;
    std::string expected;
  };
  const std::string host = "Host: 127.0.0.1\r\nUser-Agent: MyHttpClient 1.0\r\n";
  const Case cases[] = {
      {"credentials", "/video/mjpg.cgi?profile=2", std::string("admin"), std::string("p\xC3\xA4ss"),
       "GET /video/mjpg.cgi?profile=2 HTTP/1.0\r\n" + host +
           "Authorization: Basic YWRtaW46cMOkc3M=\r\nConnection: keep-alive\r\n\r\n\r\n"},
      {"empty texts still count", "/a", std::string(), std::string(),
       "GET /a HTTP/1.0\r\n" + host + "Authorization: Basic Og==\r\nConnection: keep-alive\r\n\r\n\r\n"},
      {"no password: no authorisation", "/a", std::string("admin"), std::nullopt,
       "GET /a HTTP/1.0\r\n" + host + "Connection: keep-alive\r\n\r\n\r\n"},
      {"blanks and UTF-8 in the path are encoded", "/a%0D%0Ab c/\xC3\xBC", std::string("u"), std::string("p"),
       "GET /a%0D%0Ab%20c/%C3%BC HTTP/1.0\r\n" + host +
           "Authorization: Basic dTpw\r\nConnection: keep-alive\r\n\r\n\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto client = std::make_shared<MyHttpClient>("http://127.0.0.1:" + std::to_string(server.port()) + c.path,
                                                 recorder, 30s);
    client->setUserName(c.user);
    client->setPassword(c.password);
    TcpTestServer::Script script;
    script.waitForBytes(c.expected.size()).close();
    server.addScript(std::move(script));
    client->start();
    ASSERT_TRUE(waitUntil([&] { return server.receivedSize(i) >= c.expected.size(); })) << c.name;
    auto received = server.received(i);
    EXPECT_EQ(std::string(received.begin(), received.end()), c.expected) << c.name;
    client->stop();
  }
}

TEST_F(MyHttpClientTest, HandsOutPartsSplitAcrossWritesAndPartsSharingOneWrite) {
  auto client = makeClient();
  const std::vector<std::string> pictures = {body(5000, 'a'), body(90, 'b'), body(120, 'c'), body(30, 'd'),
                                             body(2500, 'e')};
  const std::string first = part(pictures[0]);
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client)).send(okHead());
  // The first part in four writes, the others all in one.
  for (size_t offset = 0; offset < first.size(); offset += 1300)
    script.pause(10ms).send(first.substr(offset, 1300));
  script.pause(10ms).send(part(pictures[1]) + part(pictures[2]) + part(pictures[3]) + part(pictures[4]));
  script.send(endlessTail());
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return recorder->pictures.size() >= pictures.size(); }));
  EXPECT_EQ(recorder->pictures, pictures);
  EXPECT_FALSE(recorder->infoGiven);
  EXPECT_TRUE(recorder->errors.empty());
  EXPECT_FALSE(client->isStopped());
  client->stop();
}

TEST_F(MyHttpClientTest, AStatusOtherThan200StopsSilently) {
  auto client = makeClient();
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client))
      .send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n" +
            std::string(5000, 'x'));
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->errors.empty(); }));
  EXPECT_EQ(recorder->errors[0].localizedDescription, "401 Unauthorized");
  EXPECT_EQ(recorder->errors[0].code, 0);
  EXPECT_EQ(recorder->errors[0].localizedRecoverySuggestion,
            std::optional<std::string>("Input correct combination of Username and password."));
  ASSERT_TRUE(waitUntil([&] { return server.clientClosed(0); }));
  spinFor(50ms);
  EXPECT_TRUE(recorder->disconnects.empty());
}

TEST_F(MyHttpClientTest, AFourWordStatusLineEscapesTheTest) {
  auto client = makeClient();
  const std::string picture = body(1500, 'n');
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client))
      .send("HTTP/1.0 404 Not Found\r\n\r\n" + part(picture) + endlessTail());
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->pictures.empty(); }));
  EXPECT_EQ(recorder->pictures[0], picture);
  EXPECT_TRUE(recorder->errors.empty());
  client->stop();
}

TEST_F(MyHttpClientTest, ABadPartEndsTheConnectionWithAReport) {
  auto client = makeClient();
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client))
      .send(okHead() + part(body(900, 'k')) + part(body(3000, 'z'), "Content-Length: 0\r\n") + endlessTail());
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->disconnects.empty(); }));
  EXPECT_EQ(recorder->pictures.size(), 1u);
  ASSERT_EQ(recorder->errors.size(), 1u);
  EXPECT_EQ(recorder->errors[0].localizedDescription, "Unknown Error!");
  EXPECT_EQ(recorder->disconnects[0].localizedDescription, "Disconnected");
  EXPECT_EQ(recorder->disconnects[0].localizedRecoverySuggestion,
            std::optional<std::string>("Network loss."));
  EXPECT_TRUE(client->isStopped());
}

TEST_F(MyHttpClientTest, AReplyHeadWithoutEndStopsWithUnknownError) {
  auto client = makeClient();
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client)).send(std::string(1100000, 'H'));
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->errors.empty(); }, 10s));
  EXPECT_EQ(recorder->errors[0].localizedDescription, "Unknown Error!");
  EXPECT_EQ(recorder->errors[0].code, 3);
  EXPECT_FALSE(recorder->errors[0].localizedRecoverySuggestion.has_value());
  spinFor(50ms);
  EXPECT_TRUE(recorder->disconnects.empty());
}

TEST_F(MyHttpClientTest, ASilentStreamEndsOnlyAfterTheSilenceLimit) {
  timing->setDelay("socket.read", 5ms);
  timing->setDelay("MyHttpClient.streamSilence", 400ms);
  auto client = makeClient();
  const std::string picture = body(3000, 's');
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client))
      .send(okHead())
      .waitForGate("go")
      .send(part(picture) + endlessTail());
  server.addScript(std::move(script));
  client->start();
  spinFor(100ms);  // many read time-outs, shorter than the limit together
  EXPECT_TRUE(recorder->disconnects.empty());
  server.openGate("go");
  ASSERT_TRUE(waitUntil([&] { return !recorder->pictures.empty(); }));
  EXPECT_EQ(recorder->pictures[0], picture);
  // Then the camera sends nothing more (mid part): the connection ends.
  ASSERT_TRUE(waitUntil([&] { return !recorder->disconnects.empty(); }, 10s));
  EXPECT_EQ(recorder->disconnects[0].localizedDescription, "Disconnected");
  EXPECT_TRUE(client->isStopped());
}

TEST_F(MyHttpClientTest, TheSilenceRunsFromTheLastByteEvenWhenAReadHasSomeOfItsBytes) {
  // A read times out every 5 ms; the limit is a minute of the steady clock,
  // which the test moves on by hand.
  timing->setDelay("socket.read", 5ms);
  timing->setDelay("MyHttpClient.streamSilence", 60s);
  auto client = makeClient();
  // Long enough that the reads of the head and of the first part header end
  // inside it; its CR LF then comes with the rest of the part and begins the
  // next 1024-byte read, and the camera stalls.
  const std::string picture = body(10000, 's');
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client)).send(okHead() + part(picture));
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->pictures.empty(); }));
  EXPECT_EQ(recorder->pictures[0], picture);
  spinFor(50ms);  // read time-outs, well within the limit
  EXPECT_TRUE(recorder->disconnects.empty());
  timing->advanceSteadyClock(60s);
  ASSERT_TRUE(waitUntil([&] { return !recorder->disconnects.empty(); }, 10s));
  EXPECT_EQ(recorder->disconnects[0].localizedDescription, "Disconnected");
  EXPECT_EQ(recorder->pictures.size(), 1u);
}

TEST_F(MyHttpClientTest, RefusedAndUnusableAddressesAreReported) {
  auto refused = std::make_shared<MyHttpClient>(
      "http://127.0.0.1:" + std::to_string(TcpTestServer::unusedPort()) + "/video/mjpg.cgi", recorder, 30s);
  refused->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->disconnects.empty(); }));
  EXPECT_EQ(recorder->disconnects[0].localizedDescription, "Disconnected");

  // No host, or a line break in the URL: the connection cannot even begin; an
  // error, no disconnection, and the log line keeps the password hidden.
  const std::string unusable[] = {"http://admin:secret@/video.cgi",
                                  "http://admin:secret@127.0.0.1/a\r\nX: y"};
  for (const auto& url : unusable) {
    recorder->errors.clear();
    auto client = std::make_shared<MyHttpClient>(url, recorder, 30s);
    ::testing::internal::CaptureStderr();
    client->start();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(recorder->errors.size(), 1u) << url;
    EXPECT_FALSE(recorder->errors[0].localizedDescription.empty());
    EXPECT_NE(logged.find("Error to connect. The reason is "), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  }
  spinFor(20ms);
  EXPECT_EQ(recorder->disconnects.size(), 1u);
}

TEST_F(MyHttpClientTest, TheDelegateMayDropTheClientInsideItsCallbacks) {
  // Dropped inside the disconnection report: the client lives until it returns.
  auto client = makeClient();
  std::weak_ptr<MyHttpClient> weak = client;
  recorder->onDisconnect = [&client](const std::shared_ptr<MyHttpClient>&) { client.reset(); };
  TcpTestServer::Script script;
  script.waitForBytes(requestSize(*client)).close();
  server.addScript(std::move(script));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->disconnects.empty(); }));
  EXPECT_FALSE(client);
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));

  // Stopped and dropped inside a picture: no picture follows.
  auto second = makeClient();
  recorder->onDisconnect = nullptr;
  recorder->onPicture = [&second](const std::shared_ptr<MyHttpClient>& c) {
    c->stop();
    second.reset();
  };
  std::string stream = okHead();
  for (int i = 0; i < 8; ++i) stream += part(body(50, char('a' + i)));
  TcpTestServer::Script script2;
  script2.waitForBytes(requestSize(*second)).send(stream + endlessTail());
  server.addScript(std::move(script2));
  second->start();
  ASSERT_TRUE(waitUntil([&] { return !recorder->pictures.empty(); }));
  spinFor(50ms);
  EXPECT_EQ(recorder->pictures.size(), 1u);
  EXPECT_EQ(recorder->disconnects.size(), 1u);
}

}  // namespace
