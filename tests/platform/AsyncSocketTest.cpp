#include "platform/AsyncSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatch.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using platform::AsyncSocket;
using platform::AsyncSocketDelegate;
using platform::Duration;
using platform::SocketBuffer;
using testpeers::TcpTestServer;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// Negative duration passed as the time-out of reads and writes the tests let wait on the peer for
// as long as it takes.
const Duration kNoTimeout(-1);

// Copies the bytes into a string byte for byte, so a delivered read compares directly with a text
// literal.
std::string text(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> bytesOf(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Bytes that differ from position to position, so a lost or repeated chunk shows.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The multiplier is odd, so the scaling and the +1 map distinct seeds to distinct starting
  // states, and each test's buffer differs from the others'.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state rather than the low byte, whose bits repeat with short
    // periods in a recurrence of this form.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// One delegate callback as recorded; the fields are shared by every kind and left at their
// defaults where a kind has no use for them.
struct Event {
  enum Kind { Connect, Read, Write, TimeoutRead, TimeoutWrite, Will, Disconnect };
  Event(Kind k, long t = 0, std::string s = {}, double e = 0, size_t d = 0)
      : kind(k), tag(t), text(std::move(s)), elapsed(e), done(d) {}
  Kind kind;
  long tag;          // the port for Connect
  std::string text;  // the bytes read, the error, or the host
  // Filled only for time-out asks: the elapsed count and bytes done that the socket passed to the
  // delegate.
  double elapsed;
  size_t done;
};

// A delegate that records every callback and runs the test's hooks.
class Recorder : public AsyncSocketDelegate {
 public:
  // Every callback in the order it arrived; tests compare kinds() against an expected sequence.
  std::vector<Event> events;
  // Number of callbacks currently on the stack; maxDepth keeps the deepest nesting seen, so 1
  // means no callback ever started inside another.
  int depth = 0;
  int maxDepth = 0;

  // Each hook runs after its event has been pushed, so even a hook that destroys or detaches the
  // socket leaves its own event in the list.
  std::function<void(AsyncSocket&)> onConnect;
  std::function<void(AsyncSocket&, std::span<const uint8_t>, long)> onRead;
  std::function<void(AsyncSocket&, long)> onWrite;
  std::function<Duration(AsyncSocket&, long, Duration, size_t)> onTimeoutRead;
  std::function<Duration(AsyncSocket&, long, Duration, size_t)> onTimeoutWrite;
  std::function<void(AsyncSocket&)> onWill;
  std::function<void(AsyncSocket&)> onDisconnect;

  // The peer's host goes into text and its port into tag.
  void didConnect(AsyncSocket& s, const std::string& host, uint16_t port) override {
    Enter enter(*this);
    events.push_back({Event::Connect, port, host});
    if (onConnect) onConnect(s);
  }
  void didRead(AsyncSocket& s, std::span<const uint8_t> data, long tag) override {
    Enter enter(*this);
    events.push_back({Event::Read, tag, text(data)});
    if (onRead) onRead(s, data, tag);
  }
  void didWrite(AsyncSocket& s, long tag) override {
    Enter enter(*this);
    events.push_back({Event::Write, tag});
    if (onWrite) onWrite(s, tag);
  }
  // Records the ask, then returns the hook's answer or the base class's default; tests read a
  // positive answer as an extension, while the default, zero and negative answers all end the read
  // with an error.
  Duration shouldTimeoutRead(AsyncSocket& s, long tag, Duration elapsed, size_t done) override {
    Enter enter(*this);
    events.push_back({Event::TimeoutRead, tag, "", elapsed.count(), done});
    return onTimeoutRead ? onTimeoutRead(s, tag, elapsed, done)
                         : AsyncSocketDelegate::shouldTimeoutRead(s, tag, elapsed, done);
  }
  Duration shouldTimeoutWrite(AsyncSocket& s, long tag, Duration elapsed, size_t done) override {
    Enter enter(*this);
    events.push_back({Event::TimeoutWrite, tag, "", elapsed.count(), done});
    return onTimeoutWrite ? onTimeoutWrite(s, tag, elapsed, done)
                          : AsyncSocketDelegate::shouldTimeoutWrite(s, tag, elapsed, done);
  }
  // The error text is empty when the peer closed normally, as the peer-close tests expect.
  void willDisconnectWithError(AsyncSocket& s, const std::string& error) override {
    Enter enter(*this);
    events.push_back({Event::Will, 0, error});
    if (onWill) onWill(s);
  }
  void didDisconnect(AsyncSocket& s) override {
    Enter enter(*this);
    events.push_back({Event::Disconnect});
    if (onDisconnect) onDisconnect(s);
  }

  size_t count(Event::Kind kind) const {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  bool has(Event::Kind kind) const { return count(kind) > 0; }
  // from skips earlier events, so a test can look only at what followed a given moment.
  std::vector<Event::Kind> kinds(size_t from = 0) const {
    std::vector<Event::Kind> result;
    for (size_t i = from; i < events.size(); ++i) result.push_back(events[i].kind);
    return result;
  }
  // Returns a pointer into events; any later push_back may reallocate the vector and leave it
  // dangling, so use it at once.
  const Event* first(Event::Kind kind) const {
    for (const auto& e : events)
      if (e.kind == kind) return &e;
    return nullptr;
  }
  std::vector<Event> all(Event::Kind kind) const {
    std::vector<Event> result;
    for (const auto& e : events)
      if (e.kind == kind) result.push_back(e);
    return result;
  }

 private:
  // Counts nesting for as long as a callback runs; the destructor still decrements when the hook
  // destroyed the socket, since the Recorder outlives it.
  struct Enter {
    explicit Enter(Recorder& r) : recorder(r) {
      recorder.maxDepth = std::max(recorder.maxDepth, ++recorder.depth);
    }
    ~Enter() { --recorder.depth; }
    Recorder& recorder;
  };
};

using K = Event::Kind;

class AsyncSocketTest : public ::testing::Test {
 public:
  AsyncSocketTest() {
    // Loopback connects are quick, but not always within a scaled 10 ms under the sanitizers.
    timing->setDelay("socket.connect", 10s);
  }

  // Members are built in declaration order and destroyed in reverse: the timing is installed
  // before the server and socket exist and removed only after both are gone.
  testsupport::TestTiming::Installed timing;  // every other time-out runs 1000 times faster
  TcpTestServer server;
  Recorder recorder;
  // Declared last so it is destroyed first, while the recorder it holds as its delegate still
  // exists.
  std::unique_ptr<AsyncSocket> socket = std::make_unique<AsyncSocket>(&recorder);

  // Waits for either Connect or Disconnect so a failed connect stops the wait early and the
  // assertion shows the Will error text; an ASSERT here returns only from connect(), not from the
  // calling test.
  void connect() {
    std::string error;
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 30s, &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Connect) || recorder.has(K::Disconnect); }));
    ASSERT_TRUE(recorder.has(K::Connect)) << (recorder.has(K::Will) ? recorder.first(K::Will)->text : "");
  }
  // Polls the recorder while pumping the event loop; returns false if no Disconnect arrives within
  // the timeout.
  bool waitForDisconnect(std::chrono::milliseconds timeout = 10000ms) {
    return waitUntil([&] { return recorder.has(K::Disconnect); }, timeout);
  }
};

// ---- Connecting ----

TEST_F(AsyncSocketTest, ConnectReportsThePeerOnALaterTurnAndDisconnectClosesAtOnce) {
  std::string error;
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 30s, &error)) << error;
  // Events must still be empty here: no callback may come from inside connectToHost itself.
  EXPECT_TRUE(recorder.events.empty()) << "no callback from inside connectToHost";
  ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Connect); }));

  EXPECT_EQ(recorder.events[0].text, "127.0.0.1");
  EXPECT_EQ(recorder.events[0].tag, server.port());
  EXPECT_TRUE(socket->isConnected());
  EXPECT_EQ(socket->connectedHost(), "127.0.0.1");
  EXPECT_EQ(socket->connectedPort(), server.port());
  EXPECT_NE(socket->localPort(), 0);
  // The server counts accepted connections, so exactly one proves no extra connect was made.
  ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));

  socket->disconnect();
  EXPECT_FALSE(socket->isConnected());
  EXPECT_EQ(socket->connectedHost(), "");
  EXPECT_EQ(socket->connectedPort(), 0);
  EXPECT_EQ(recorder.count(K::Disconnect), 0u) << "no callback from inside disconnect";
  // The short-circuit covers a close the server has already seen; otherwise wait for it.
  EXPECT_TRUE(server.clientClosed(0) || waitUntil([&] { return server.clientClosed(0); }));
  ASSERT_TRUE(waitForDisconnect());
  // Pumping the loop a little after the Disconnect lets any stray later callback land before the
  // sequence is compared.
  spinFor(30ms);
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Disconnect}))
      << "a close asked for has no error";
}

// Each case puts the socket into a state in which connectToHost must return false, fill in the
// error, and make no callback.
TEST_F(AsyncSocketTest, ConnectRefusesAtOnceWhenItCannotStart) {
  enum class Before { Nothing, Connecting, Connected, Closing };
  struct Case {
    const char* name;
    bool withDelegate;
    Before before;
    const char* host;
  };
  const Case cases[] = {
      {"without a delegate", false, Before::Nothing, "127.0.0.1"},
      {"with an empty host", true, Before::Nothing, ""},
      {"while connecting", true, Before::Connecting, "127.0.0.1"},
      {"while connected", true, Before::Connected, "127.0.0.1"},
      {"while its close is still being reported", true, Before::Closing, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    AsyncSocket s(c.withDelegate ? &r : nullptr);
    if (c.before != Before::Nothing) {
      // Connecting stops here: the connect has started but its didConnect has not yet been
      // delivered.
      ASSERT_TRUE(s.connectToHost("127.0.0.1", server.port(), 30s));
    }
    if (c.before == Before::Connected || c.before == Before::Closing) {
      ASSERT_TRUE(waitUntil([&] { return r.has(K::Connect); }));
    }
    // Closing: disconnect has queued a didDisconnect that has not run yet, and the socket counts
    // as still busy until it does.
    if (c.before == Before::Closing) s.disconnect();
    // Counting the events first isolates any callback caused by the refused call from those of the
    // earlier connect.
    const size_t before = r.events.size();
    std::string error;
    EXPECT_FALSE(s.connectToHost(c.host, server.port(), 30s, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(r.events.size(), before) << "a refusal makes no callback";
    s.disconnect();
    // Runs the work posted for this case while r and s are still in scope, before the next case
    // builds its own.
    testsupport::drainMainQueue();
  }
}

TEST_F(AsyncSocketTest, ConnectToAClosedPortReportsTheErrorThenTheDisconnection) {
  // unusedPort gives a port nobody listens on, so the connect fails after starting: Will with a
  // non-empty error, then Disconnect, and no Connect.
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", TcpTestServer::unusedPort(), 30s));
  EXPECT_TRUE(recorder.events.empty());
  ASSERT_TRUE(waitForDisconnect());
  spinFor(30ms);
  ASSERT_EQ(recorder.kinds(), (std::vector<K>{K::Will, K::Disconnect}));
  EXPECT_FALSE(recorder.events[0].text.empty());
  EXPECT_FALSE(socket->isConnected());
}

TEST_F(AsyncSocketTest, ConnectTimesOut) {
  testpeers::StalledTcpListener listener;
  // A listener with a full backlog leaves connects unanswered; if the system still answers within
  // 300 ms, the time-out cannot be provoked here.
  if (!listener.stalls(300ms)) GTEST_SKIP() << "this system answers connects beyond a full backlog";
  // Overrides the fixture's 10 s so the stalled connect times out quickly.
  timing->setDelay("socket.connect", 50ms);
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", listener.port(), 30s));
  ASSERT_TRUE(waitForDisconnect());
  spinFor(30ms);
  ASSERT_EQ(recorder.kinds(), (std::vector<K>{K::Will, K::Disconnect}));
  EXPECT_EQ(recorder.events[0].text, "Connect operation timed out");
}

TEST_F(AsyncSocketTest, ConnectTimerIsStoppedBeforeTheDelegateMayBlockInDidConnect) {
  // The 100 ms connect time-out is shorter than the 300 ms the hook blocks; a timer left running
  // would fire once the hook returns and add Will and Disconnect during the 200 ms spin.
  timing->setDelay("socket.connect", 100ms);
  recorder.onConnect = [](AsyncSocket&) { std::this_thread::sleep_for(300ms); };  // a blocking login
  connect();
  spinFor(200ms);
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect}));
  EXPECT_TRUE(socket->isConnected());
}

TEST_F(AsyncSocketTest, SocketConnectsAgainFromDidDisconnect) {
  recorder.onDisconnect = [&](AsyncSocket& s) {
    // Only the first disconnect reconnects, so a later one cannot start a loop of reconnects.
    if (recorder.count(K::Disconnect) == 1) {
      EXPECT_TRUE(s.connectToHost("127.0.0.1", server.port(), 30s));
    }
  };
  connect();
  socket->disconnect();
  ASSERT_TRUE(waitUntil([&] { return recorder.count(K::Connect) == 2; }));
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Disconnect, K::Connect}));
  EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == 2; }));
  EXPECT_TRUE(socket->isConnected());
}

TEST_F(AsyncSocketTest, ReadsAndWritesQueuedBeforeConnectingStartAfterDidConnect) {
  // The server sends "pong" only after it has received 4 bytes, so the write must complete before
  // the read can.
  server.addScript(TcpTestServer::Script().waitForBytes(4).send("pong"));
  socket->readDataToLength(4, kNoTimeout, 1,
                           std::make_shared<std::vector<uint8_t>>());  // buffer held by no one else
  socket->writeData(std::string_view("ping"), kNoTimeout, 2);
  connect();
  ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Read); }));
  // Both operations were queued before any connection existed, yet they run only after didConnect,
  // the write first because the read depends on it.
  ASSERT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Write, K::Read}));
  EXPECT_EQ(recorder.events[1].tag, 2);
  EXPECT_EQ(recorder.events[2].tag, 1);
  EXPECT_EQ(recorder.events[2].text, "pong");
  EXPECT_EQ(server.received(0), bytesOf("ping"));
}

// ---- Reading ----

TEST_F(AsyncSocketTest, ExactReadWaitsForEveryChunkAndAppendsToTheCallersBuffer) {
  // Each gate releases one chunk, so the test can check that no Read appears after 3 and after 7
  // of the 10 bytes.
  server.addScript(TcpTestServer::Script()
                       .waitForGate("1")
                       .send("abc")
                       .waitForGate("2")
                       .send("defg")
                       .waitForGate("3")
                       .send("hij"));
  connect();
  // The buffer starts with "XY" to show that a completed read appends after existing content
  // rather than replacing it.
  auto buffer = std::make_shared<std::vector<uint8_t>>(bytesOf("XY"));
  socket->readDataToLength(10, kNoTimeout, 5, buffer);
  server.openGate("1");
  // Waiting for the server's count, then spinning, makes sure the chunk has reached the socket
  // before the absence of a Read is checked.
  ASSERT_TRUE(waitUntil([&] { return server.bytesSent(0) == 3; }));
  spinFor(30ms);
  EXPECT_FALSE(recorder.has(K::Read));
  server.openGate("2");
  ASSERT_TRUE(waitUntil([&] { return server.bytesSent(0) == 7; }));
  spinFor(30ms);
  EXPECT_FALSE(recorder.has(K::Read));
  EXPECT_EQ(*buffer, bytesOf("XY")) << "the caller's buffer is touched only when the read completes";
  server.openGate("3");
  ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Read); }));
  EXPECT_EQ(recorder.first(K::Read)->text, "abcdefghij");
  EXPECT_EQ(recorder.first(K::Read)->tag, 5);
  EXPECT_EQ(*buffer, bytesOf("XYabcdefghij"));
}

TEST_F(AsyncSocketTest, SurplusBytesStayBufferedForTheNextReads) {
  // Each case's read lengths add up to the 16 bytes sent, so the shared buffer ends up holding
  // exactly the sent text.
  const std::string sent = "0123456789ABCDEF";  // one send: it arrives in one piece
  struct ReadStep {
    bool exact;
    size_t length;  // exact length, or the maximum of a read of what has arrived
  };
  struct Case {
    const char* name;
    std::vector<ReadStep> reads;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"exact lengths", {{true, 4}, {true, 3}, {true, 9}}, {"0123", "456", "789ABCDEF"}},
      {"an empty exact read", {{true, 0}, {true, 16}}, {"", "0123456789ABCDEF"}},
      {"what has arrived, with and without a maximum",
       {{true, 10}, {false, 4}, {false, 0}},
       {"0123456789", "ABCD", "EF"}},
      {"what has arrived first", {{false, 5}, {true, 11}}, {"01234", "56789ABCDEF"}},
  };
  for (const auto& c : cases) {
    // The same steps are queued either all in didConnect or one per didRead; both orders must
    // split the bytes identically.
    for (bool queueAllAtOnce : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (queueAllAtOnce ? ", queued at once" : ", queued from didRead"));
      TcpTestServer peer;
      peer.addScript(TcpTestServer::Script().send(sent));
      Recorder r;
      AsyncSocket s(&r);
      auto buffer = std::make_shared<std::vector<uint8_t>>();
      // The step index doubles as the tag, so onRead knows which step finished and which one comes
      // next.
      auto queue = [&](AsyncSocket& socket, size_t i) {
        const ReadStep& step = c.reads[i];
        if (step.exact)
          socket.readDataToLength(step.length, kNoTimeout, static_cast<long>(i), buffer);
        else
          socket.readData(kNoTimeout, static_cast<long>(i), buffer, step.length);
      };
      r.onConnect = [&](AsyncSocket& socket) {
        if (queueAllAtOnce)
          for (size_t i = 0; i < c.reads.size(); ++i) queue(socket, i);
        else
          queue(socket, 0);
      };
      r.onRead = [&](AsyncSocket& socket, std::span<const uint8_t>, long tag) {
        if (!queueAllAtOnce && static_cast<size_t>(tag) + 1 < c.reads.size()) queue(socket, tag + 1);
      };
      ASSERT_TRUE(s.connectToHost("127.0.0.1", peer.port(), 30s));
      // Stopping at Disconnect as well keeps a failing case from waiting out the whole limit.
      ASSERT_TRUE(waitUntil([&] { return r.count(K::Read) == c.expected.size() || r.has(K::Disconnect); }));
      auto reads = r.all(K::Read);
      ASSERT_EQ(reads.size(), c.expected.size());
      for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].tag, static_cast<long>(i));
        EXPECT_EQ(reads[i].text, c.expected[i]);
      }
      EXPECT_EQ(*buffer, bytesOf(sent));
    }
  }
}

TEST_F(AsyncSocketTest, ReadOfWhatHasArrivedWaitsForAtLeastOneByte) {
  server.addScript(TcpTestServer::Script().waitForGate("go").send("xyz"));
  connect();
  // This read asks for what has arrived and passes no buffer; with nothing received yet it must
  // not complete empty.
  socket->readData(kNoTimeout, 1);
  spinFor(50ms);
  EXPECT_FALSE(recorder.has(K::Read));
  server.openGate("go");
  ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Read); }));
  EXPECT_EQ(recorder.first(K::Read)->text, "xyz");
}

TEST_F(AsyncSocketTest, BufferedFramesCompleteOnePerLoopTurnWithoutRecursion) {
  constexpr int kFrames = 2000;
  constexpr size_t kFrameSize = 8;
  std::string stream;
  for (int i = 0; i < kFrames; ++i) {
    char frame[kFrameSize + 1];
    // Each frame is F plus seven zero-padded digits, e.g. 42 gives "F0000042": 8 bytes plus the
    // terminating NUL that the 9-byte array holds.
    std::snprintf(frame, sizeof frame, "F%07d", i);
    stream += frame;
  }
  server.addScript(TcpTestServer::Script().send(stream));
  connect();
  ASSERT_TRUE(waitUntil([&] { return server.bytesSent(0) == stream.size(); }));
  spinFor(30ms);  // every frame is buffered before the first read is asked for

  int received = 0;
  bool insideReadCall = false;
  bool readCompletedInsideCall = false;
  bool everyCallbackOnItsOwnTurn = true;
  bool framesInOrder = true;
  // Shared so the closure posted to the main queue owns the flag whenever it runs; it starts true
  // so the first callback passes the check.
  auto otherWorkRan = std::make_shared<bool>(true);
  recorder.onRead = [&](AsyncSocket& s, std::span<const uint8_t> data, long tag) {
    // Set only while readDataToLength is on the stack: a read completing synchronously from that
    // call would arrive here with it still true.
    if (insideReadCall) readCompletedInsideCall = true;
    if (!*otherWorkRan) everyCallbackOnItsOwnTurn = false;
    // The tag must equal the frame's index and the data its 8 bytes at offset index times 8, or
    // frames were skipped, repeated or reordered.
    if (tag != received || text(data) != stream.substr(received * kFrameSize, kFrameSize))
      framesInOrder = false;
    ++received;
    // Work posted now must run before the next frame is delivered.
    *otherWorkRan = false;
    platform::mainQueue().async([otherWorkRan] { *otherWorkRan = true; });
    if (received < kFrames) {
      insideReadCall = true;
      s.readDataToLength(kFrameSize, kNoTimeout, received);
      insideReadCall = false;
    }
  };
  socket->readDataToLength(kFrameSize, kNoTimeout, 0);
  EXPECT_FALSE(recorder.has(K::Read)) << "a buffered read still completes through the event loop";
  ASSERT_TRUE(waitUntil([&] { return received == kFrames; }, 60000ms));
  EXPECT_FALSE(readCompletedInsideCall);
  // A depth of 1 shows no didRead began while another was still running, even with 2000 frames
  // buffered at once.
  EXPECT_EQ(recorder.maxDepth, 1);
  EXPECT_TRUE(everyCallbackOnItsOwnTurn);
  EXPECT_TRUE(framesInOrder);
}

TEST_F(AsyncSocketTest, ReadTimeoutExtensionKeepsThePartialBytes) {
  server.addScript(TcpTestServer::Script().send("abcd").waitForGate("rest").send("efghij"));
  // Every ask is extended by 10; the rest of the data is released only once the ask reports all 4
  // first bytes done, so those bytes must survive the extensions.
  recorder.onTimeoutRead = [&](AsyncSocket&, long, Duration, size_t done) {
    if (done == 4) server.openGate("rest");
    return Duration(10);
  };
  connect();
  // The read wants 10 bytes but only 4 arrive before the gate, so at least one time-out ask must
  // happen.
  socket->readDataToLength(10, Duration(10), 7);  // 10 ms under the test timing
  ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Read) || recorder.has(K::Disconnect); }));
  ASSERT_TRUE(recorder.has(K::Read));
  EXPECT_EQ(recorder.first(K::Read)->text, "abcdefghij");
  const auto asks = recorder.all(K::TimeoutRead);
  ASSERT_FALSE(asks.empty());
  for (size_t i = 0; i < asks.size(); ++i) {
    EXPECT_EQ(asks[i].tag, 7);
    EXPECT_DOUBLE_EQ(asks[i].elapsed, 10.0 * static_cast<double>(i + 1)) << "time-out plus extensions so far";
    EXPECT_LE(asks[i].done, 4u);
  }
  // The gate opens only on an ask that reports 4 bytes done, so the last ask is that one and came
  // before the rest arrived.
  EXPECT_EQ(asks.back().done, 4u);
  EXPECT_FALSE(recorder.has(K::Will));
}

TEST_F(AsyncSocketTest, ReadTimeoutWithoutExtensionDisconnectsWithAnError) {
  struct Case {
    const char* name;
    std::function<Duration(AsyncSocket&, long, Duration, size_t)> answer;  // none: the default
  };
  // The default, a zero and a negative answer must all end the read the same way: one ask, then
  // Will with the time-out error, then Disconnect.
  const Case cases[] = {
      {"the default answer", nullptr},
      {"zero", [](AsyncSocket&, long, Duration, size_t) { return Duration(0); }},
      {"negative", [](AsyncSocket&, long, Duration, size_t) { return Duration(-5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTestServer peer;
    peer.addScript(TcpTestServer::Script().send("ab"));
    Recorder r;
    r.onTimeoutRead = c.answer;
    AsyncSocket s(&r);
    ASSERT_TRUE(s.connectToHost("127.0.0.1", peer.port(), 30s));
    ASSERT_TRUE(waitUntil([&] { return r.has(K::Connect); }));
    // Only "ab" ever arrives, so this 4-byte read can complete only through its time-out.
    s.readDataToLength(4, Duration(10), 3);
    ASSERT_TRUE(waitUntil([&] { return r.has(K::Disconnect); }));
    ASSERT_EQ(r.kinds(), (std::vector<K>{K::Connect, K::TimeoutRead, K::Will, K::Disconnect}));
    EXPECT_EQ(r.events[1].tag, 3);
    EXPECT_EQ(r.events[2].text, "Read operation timed out");
    // The socket closes its own end after the time-out, which the peer observes.
    EXPECT_TRUE(waitUntil([&] { return peer.clientClosed(0); }));
  }
}

TEST_F(AsyncSocketTest, ReadTimerStartsWhenTheReadBecomesCurrent) {
  server.addScript(TcpTestServer::Script().waitForGate("go").send("abcdefgh"));
  connect();
  socket->readDataToLength(4, kNoTimeout, 1);
  // The first read has no time-out and blocks for 100 ms; if this read's timer started when it was
  // queued, a TimeoutRead would appear in the spin below.
  socket->readDataToLength(4, Duration(10), 2);  // 10 ms, counted only from its own turn
  spinFor(100ms);
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect}));
  server.openGate("go");
  ASSERT_TRUE(waitUntil([&] { return recorder.count(K::Read) == 2 || recorder.has(K::Disconnect); }));
  ASSERT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Read, K::Read}));
  EXPECT_EQ(recorder.events[1].text, "abcd");
  EXPECT_EQ(recorder.events[2].text, "efgh");
}

TEST_F(AsyncSocketTest, ReadLengthIsBoundedBy16MiB) {
  // The largest allowed read completes with every byte in place.
  const auto big = pattern(AsyncSocket::kMaxReadLength, 1);
  server.addScript(TcpTestServer::Script().send(big));
  connect();
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  // One read of exactly the largest allowed length must deliver the whole pattern unchanged.
  socket->readDataToLength(AsyncSocket::kMaxReadLength, kNoTimeout, 1, buffer);
  ASSERT_TRUE(waitUntil([&] { return recorder.has(K::Read) || recorder.has(K::Disconnect); }, 60000ms));
  ASSERT_TRUE(recorder.has(K::Read));
  EXPECT_TRUE(*buffer == big);

  // One byte more ends the connection with an error, through the event loop.
  socket->readDataToLength(AsyncSocket::kMaxReadLength + 1, kNoTimeout, 2);
  // The over-long request takes effect at once: isConnected turns false, but Will and Disconnect
  // come later through the event loop.
  EXPECT_FALSE(socket->isConnected());
  EXPECT_FALSE(recorder.has(K::Will));
  ASSERT_TRUE(waitForDisconnect());
  ASSERT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Read, K::Will, K::Disconnect}));
  // The error text must mention that the length exceeds the limit.
  EXPECT_NE(recorder.events[2].text.find("exceeds"), std::string::npos) << recorder.events[2].text;
}

TEST_F(AsyncSocketTest, UnreadBytesAreBufferedOnlyUpToABound) {
  constexpr size_t kSize = 64u * 1024u * 1024u;
  const auto flood = pattern(kSize, 2);
  server.addScript(TcpTestServer::Script().send(flood));
  connect();
  // No read is asked for: once the socket stops taking bytes the peer stalls,
  // far short of the whole flood.
  size_t sent = 0;
  for (int i = 0; i < 300; ++i) {
    sent = server.bytesSent(0);
    spinFor(200ms);
    if (sent > 0 && server.bytesSent(0) == sent) break;
  }
  // Stalling below half of the 64 MiB shows the socket stopped taking bytes instead of buffering
  // everything.
  EXPECT_LT(sent, kSize / 2);

  auto buffer = std::make_shared<std::vector<uint8_t>>();
  int reads = 0;
  // Four reads of the largest length must together take the whole flood; the final comparison
  // shows nothing was lost or duplicated while the peer was held back.
  recorder.onRead = [&](AsyncSocket& s, std::span<const uint8_t>, long) {
    if (++reads < 4) s.readDataToLength(AsyncSocket::kMaxReadLength, kNoTimeout, reads, buffer);
  };
  socket->readDataToLength(AsyncSocket::kMaxReadLength, kNoTimeout, 0, buffer);
  ASSERT_TRUE(waitUntil([&] { return reads == 4 || recorder.has(K::Disconnect); }, 120000ms));
  EXPECT_EQ(reads, 4);
  EXPECT_TRUE(*buffer == flood) << "nothing lost or repeated while the peer was held back";
}

TEST_F(AsyncSocketTest, ReadOfWhatHasArrivedTakesAtMostTheBytesOfOneTurn) {
  // A fast stream must leave the loop free between its reads: everything
  // buffered comes in pieces of at most "socket.bytesPerTurn", in order.
  timing->setCount("socket.bytesPerTurn", 1000);
  const auto bytes = pattern(200000, 5);
  server.addScript(TcpTestServer::Script().send(bytes));
  connect();
  ASSERT_TRUE(waitUntil([&] { return server.bytesSent(0) == bytes.size(); }));
  spinFor(50ms);
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  size_t largest = 0;
  int reads = 0;
  recorder.onRead = [&](AsyncSocket& s, std::span<const uint8_t> data, long) {
    largest = std::max(largest, data.size());
    ++reads;
    // Every second read asks for more than the turn allows.
    if (buffer->size() < bytes.size()) s.readData(kNoTimeout, reads, buffer, reads % 2 ? 0 : 5000);
  };
  socket->readData(kNoTimeout, 0, buffer);
  ASSERT_TRUE(waitUntil([&] { return buffer->size() >= bytes.size(); }, 30000ms));
  EXPECT_EQ(largest, 1000u);
  EXPECT_EQ(reads, 200);
  EXPECT_TRUE(*buffer == bytes);
  EXPECT_EQ(AsyncSocket::bytesPerTurn(), 1000u);
  // A count of 0 is raised to 1, so a turn can always make progress.
  timing->setCount("socket.bytesPerTurn", 0);
  EXPECT_EQ(AsyncSocket::bytesPerTurn(), 1u) << "a turn always takes a byte";
}

// ---- Writing ----

TEST_F(AsyncSocketTest, WritesCompleteInOrder) {
  timing->setDelay("socket.write", 60s);
  const auto big = pattern(4u * 1024u * 1024u, 3);
  connect();
  socket->writeData(std::string_view("head"), 30s, 1);
  socket->writeData(big, 30s, 2);
  // An empty write still completes with its own didWrite in its queued place; it adds no bytes to
  // what the server receives.
  socket->writeData(std::vector<uint8_t>(), 30s, 3);
  socket->writeData(std::string_view("tail"), 30s, 4);
  EXPECT_EQ(recorder.count(K::Write), 0u) << "no callback from inside writeData";
  ASSERT_TRUE(
      waitUntil([&] { return recorder.count(K::Write) == 4 || recorder.has(K::Disconnect); }, 60000ms));
  std::vector<long> tags;
  for (const auto& e : recorder.all(K::Write)) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<long>{1, 2, 3, 4}));

  std::vector<uint8_t> expected;
  expected.reserve(big.size() + 8);
  for (char c : std::string_view("head")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), big.begin(), big.end());
  for (char c : std::string_view("tail")) expected.push_back(static_cast<uint8_t>(c));
  // Expected stream: "head", the 4 MiB pattern, then "tail", the empty write contributing nothing.
  ASSERT_TRUE(waitUntil([&] { return server.receivedSize(0) == expected.size(); }, 60000ms));
  EXPECT_TRUE(server.received(0) == expected);
}

TEST_F(AsyncSocketTest, WriteTimeout) {
  // Far more than the system buffers while the peer reads nothing.
  constexpr size_t kSize = 64u * 1024u * 1024u;
  struct Case {
    const char* name;
    bool extend;  // answer 10 s and let the peer read on
  };
  for (const Case c : {Case{"without extension", false}, Case{"with extension", true}}) {
    SCOPED_TRACE(c.name);
    TcpTestServer peer;
    // The peer stops reading until the gate opens, so 64 MiB cannot all be taken by the system's
    // buffers and the 10 ms write time-out asks.
    peer.addScript(TcpTestServer::Script().stopReading().waitForGate("read").resumeReading());
    Recorder r;
    if (c.extend) {
      // With extension, the first ask lets the peer read on and extends by 10, so the write
      // completes without an error.
      r.onTimeoutWrite = [&](AsyncSocket&, long, Duration, size_t) {
        peer.openGate("read");
        return Duration(10);
      };
    }
    AsyncSocket s(&r);
    ASSERT_TRUE(s.connectToHost("127.0.0.1", peer.port(), 30s));
    ASSERT_TRUE(waitUntil([&] { return r.has(K::Connect); }));
    s.writeData(std::vector<uint8_t>(kSize, 0x5a), Duration(10), 9);
    ASSERT_TRUE(waitUntil([&] { return r.has(K::Write) || r.has(K::Disconnect); }, 120000ms));
    const auto asks = r.all(K::TimeoutWrite);
    ASSERT_FALSE(asks.empty());
    EXPECT_EQ(asks[0].tag, 9);
    // The first ask reports exactly the initial 10 and fewer bytes than the whole write.
    EXPECT_DOUBLE_EQ(asks[0].elapsed, 10.0);
    EXPECT_LT(asks[0].done, kSize);
    if (c.extend) {
      EXPECT_TRUE(r.has(K::Write));
      EXPECT_FALSE(r.has(K::Will));
      EXPECT_TRUE(waitUntil([&] { return peer.receivedSize(0) == kSize; }, 60000ms));
    } else {
      ASSERT_EQ(r.kinds(), (std::vector<K>{K::Connect, K::TimeoutWrite, K::Will, K::Disconnect}));
      EXPECT_EQ(r.events[2].text, "Write operation timed out");
    }
  }
}

TEST_F(AsyncSocketTest, DisconnectAfterWritingDeliversEveryByteFirst) {
  timing->setDelay("socket.write", 60s);
  const auto big = pattern(4u * 1024u * 1024u, 4);
  connect();
  // Only 4 bytes are sent by nobody here: this read never completes and must end without a Read or
  // an error.
  socket->readDataToLength(4, kNoTimeout, 50);  // dropped: nothing more is read
  socket->writeData(big, 30s, 1);
  socket->writeData(std::string_view("end"), 30s, 2);
  socket->disconnectAfterWriting();
  socket->writeData(std::string_view("late"), 30s, 3);  // refused: the socket is closing
  // No callback comes from inside writeData, disconnectAfterWriting or the refused write.
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect}));
  ASSERT_TRUE(waitForDisconnect(60000ms));
  spinFor(30ms);
  // Both accepted writes complete before the close, the pending read ends silently, and no Will is
  // reported.
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Write, K::Write, K::Disconnect}));
  ASSERT_TRUE(waitUntil([&] { return server.clientClosed(0); }, 60000ms));
  std::vector<uint8_t> expected = big;
  expected.insert(expected.end(), {'e', 'n', 'd'});
  // The peer receives the pattern plus "end" and nothing of the refused "late".
  EXPECT_TRUE(server.received(0) == expected);
}

TEST_F(AsyncSocketTest, DisconnectAfterWritingWithNothingPendingClosesAtOnce) {
  connect();
  socket->disconnectAfterWriting();
  // With nothing left to write, the socket is closed by the time the call returns; only the
  // Disconnect is delivered later.
  EXPECT_FALSE(socket->isConnected());
  ASSERT_TRUE(waitForDisconnect());
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect, K::Disconnect}));
}

// ---- The peer's close ----

TEST_F(AsyncSocketTest, PeerCloseIsNoticedWithNoReadPending) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case c : {Case{"close", false}, Case{"reset", true}}) {
    SCOPED_TRACE(c.name);
    TcpTestServer peer;
    // The peer ends the connection once the client has seen it open (a close
    // racing the connect would be a refused connect instead).
    auto script = TcpTestServer::Script().waitForGate("connected");
    // reset() ends the connection abruptly, close() normally; both must be noticed with no read
    // queued.
    peer.addScript(c.reset ? script.reset() : script.close());
    Recorder r;
    r.onConnect = [&](AsyncSocket&) { peer.openGate("connected"); };
    AsyncSocket s(&r);
    ASSERT_TRUE(s.connectToHost("127.0.0.1", peer.port(), 30s));
    ASSERT_TRUE(waitUntil([&] { return r.has(K::Disconnect); }, 20s));
    ASSERT_EQ(r.kinds(), (std::vector<K>{K::Connect, K::Will, K::Disconnect}));
    if (!c.reset) {
      EXPECT_EQ(r.events[1].text, "") << "a plain close is no error";
    }
    EXPECT_FALSE(s.isConnected());
  }
}

TEST_F(AsyncSocketTest, BufferedBytesAreServedBeforeThePeersCloseIsReported) {
  struct Case {
    const char* name;
    bool lastReadExact;  // the third read wants 4 bytes (2 remain), or what has arrived
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {"an exact read that cannot complete", true, {"0123", "4567"}},
      {"a read of what has arrived", false, {"0123", "4567", "89"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTestServer peer;
    peer.addScript(TcpTestServer::Script().send("0123456789").close());
    Recorder r;
    r.onConnect = [&](AsyncSocket& s) {
      // Block until the bytes and the close have surely arrived, then ask.
      for (int i = 0; i < 500 && !peer.scriptDone(0); ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(30ms);
      s.readDataToLength(4, kNoTimeout, 1);
    };
    r.onRead = [&](AsyncSocket& s, std::span<const uint8_t>, long tag) {
      // Reads chain from didRead: two exact reads of 4, then either an exact read of 4 with only
      // "89" left, or reads of what has arrived.
      if (tag == 1) s.readDataToLength(4, kNoTimeout, 2);
      if (tag == 2 && c.lastReadExact) s.readDataToLength(4, kNoTimeout, 3);
      // In the second case "89" arrives as a third read; the next read queued finds only the
      // close, which is reported after every buffered byte.
      if (tag >= 2 && !c.lastReadExact) s.readData(kNoTimeout, tag + 1);
    };
    AsyncSocket s(&r);
    ASSERT_TRUE(s.connectToHost("127.0.0.1", peer.port(), 30s));
    ASSERT_TRUE(waitUntil([&] { return r.has(K::Disconnect); }));
    std::vector<K> expectedKinds{K::Connect};
    for (size_t i = 0; i < c.reads.size(); ++i) expectedKinds.push_back(K::Read);
    expectedKinds.insert(expectedKinds.end(), {K::Will, K::Disconnect});
    ASSERT_EQ(r.kinds(), expectedKinds);
    for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(r.events[1 + i].text, c.reads[i]);
    // A normal close after served bytes carries no error text, even when an exact read is left
    // incomplete.
    EXPECT_EQ(r.first(K::Will)->text, "");
  }
}

// ---- What the delegate may do inside a callback ----

TEST_F(AsyncSocketTest, DelegateMayDestroyDetachOrCloseTheSocketInsideAnyCallback) {
  enum class Trigger { Connect, Read, Write, TimeoutRead, Will, Disconnect };
  enum class Action { Destroy, Detach, Close };
  struct Case {
    Trigger trigger;
    const char* triggerName;
  };
  // Six callbacks times three actions give 18 cases, each with a fresh peer, recorder and socket.
  const Case triggers[] = {
      {Trigger::Connect, "didConnect"},
      {Trigger::Read, "didRead"},
      {Trigger::Write, "didWrite"},
      {Trigger::TimeoutRead, "shouldTimeoutRead"},
      {Trigger::Will, "willDisconnectWithError"},
      {Trigger::Disconnect, "didDisconnect"},
  };
  const std::pair<Action, const char*> actions[] = {
      {Action::Destroy, "destroys"}, {Action::Detach, "detaches"}, {Action::Close, "closes"}};

  for (const auto& t : triggers) {
    for (const auto& [action, actionName] : actions) {
      SCOPED_TRACE(std::string("the delegate ") + actionName + " the socket in " + t.triggerName);
      TcpTestServer peer;
      TcpTestServer::Script script;
      // Each trigger gets a script that makes its callback happen: data for Connect and Read, a
      // reply after 2 bytes for Write, silence so the 10 ms read times out, and a close for Will
      // and Disconnect.
      switch (t.trigger) {
        case Trigger::Connect:
        case Trigger::Read:
          script.send("abcdefgh");
          break;
        case Trigger::Write:
          script.waitForBytes(2).send("abcd");
          break;
        case Trigger::TimeoutRead:
          break;
        case Trigger::Will:
        case Trigger::Disconnect:
          script.close();
          break;
      }
      peer.addScript(script);

      Recorder r;
      auto s = std::make_unique<AsyncSocket>(&r);
      bool acted = false;
      size_t eventsAtAction = 0;
      // Acts only once, and remembers how many events existed then, so only callbacks after the
      // action are compared.
      auto act = [&](AsyncSocket& socket) {
        if (acted) return;
        acted = true;
        eventsAtAction = r.events.size();
        switch (action) {
          case Action::Destroy:
            // Destroys the socket from inside its own callback; socket is a dangling reference
            // after this and is no longer used.
            s.reset();
            break;
          case Action::Detach:
            socket.setDelegate(nullptr);
            break;
          case Action::Close:
            socket.disconnect();
            break;
        }
      };
      r.onConnect = [&](AsyncSocket& socket) {
        // Every case queues a read, so there is always pending work when the action is taken; only
        // the time-out case gives it a 10 ms limit.
        socket.readDataToLength(4, t.trigger == Trigger::TimeoutRead ? Duration(10) : kNoTimeout, 1);
        if (t.trigger == Trigger::Write) socket.writeData(std::string_view("hi"), kNoTimeout, 2);
        if (t.trigger == Trigger::Connect) act(socket);
      };
      r.onRead = [&](AsyncSocket& socket, std::span<const uint8_t>, long) {
        socket.readDataToLength(4, kNoTimeout, 3);
        if (t.trigger == Trigger::Read) act(socket);
      };
      r.onWrite = [&](AsyncSocket& socket, long) {
        if (t.trigger == Trigger::Write) act(socket);
      };
      r.onTimeoutRead = [&](AsyncSocket& socket, long, Duration, size_t) {
        if (t.trigger == Trigger::TimeoutRead) act(socket);
        // Answers with an extension so the time-out alone never ends the read in the other cases.
        return Duration(10);
      };
      r.onWill = [&](AsyncSocket& socket) {
        if (t.trigger == Trigger::Will) act(socket);
      };
      r.onDisconnect = [&](AsyncSocket& socket) {
        if (t.trigger == Trigger::Disconnect) act(socket);
      };

      ASSERT_TRUE(s->connectToHost("127.0.0.1", peer.port(), 30s));
      ASSERT_TRUE(waitUntil([&] { return acted; }));
      spinFor(60ms);
      const auto after = r.kinds(eventsAtAction);
      // Closing inside a callback before any close is underway yields exactly one Disconnect;
      // closing inside Will yields only the Disconnect already due; every other combination yields
      // nothing.
      const bool closeReportsOnce =
          action == Action::Close && t.trigger != Trigger::Will && t.trigger != Trigger::Disconnect;
      if (closeReportsOnce || (action == Action::Close && t.trigger == Trigger::Will)) {
        EXPECT_EQ(after, (std::vector<K>{K::Disconnect}));
      } else {
        EXPECT_EQ(after, (std::vector<K>{})) << "nothing after the socket was destroyed, detached or closed";
      }
      // Depth 0 shows every callback returned, even those during which the socket was destroyed.
      EXPECT_EQ(r.depth, 0);
      // Detaching does not close the connection, so the peer's close check applies only to Destroy
      // and Close.
      if (action != Action::Detach) {
        EXPECT_TRUE(waitUntil([&] { return peer.clientClosed(0); }));
      }
    }
  }
}

TEST_F(AsyncSocketTest, DetachedSocketReportsNothingMore) {
  // Pending work of every kind when the delegate is set to none.
  server.addScript(TcpTestServer::Script().send("abcd").waitForGate("close").close());
  connect();
  socket->readDataToLength(4, kNoTimeout, 1);
  socket->writeData(std::string_view("x"), kNoTimeout, 2);
  // Detaches while a read, a write and the peer's close are all pending; none of them may be
  // reported afterwards.
  socket->setDelegate(nullptr);
  server.openGate("close");
  spinFor(100ms);
  EXPECT_EQ(recorder.kinds(), (std::vector<K>{K::Connect}));
  EXPECT_EQ(socket->delegate(), nullptr);

  // A close already being reported is silenced too.
  Recorder second;
  AsyncSocket other(&second);
  ASSERT_TRUE(other.connectToHost("127.0.0.1", server.port(), 30s));
  ASSERT_TRUE(waitUntil([&] { return second.has(K::Connect); }));
  other.disconnect();
  // disconnect has already queued its didDisconnect; detaching right after must silence that too.
  other.setDelegate(nullptr);
  spinFor(60ms);
  EXPECT_EQ(second.kinds(), (std::vector<K>{K::Connect}));
}

}  // namespace
