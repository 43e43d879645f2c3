/*
 * Exercises an asynchronous UDP socket over the loopback interface. Each test checks that delegate
 * callbacks arrive later on the event loop, never inside the call that started the work. A
 * Recorder delegate writes every callback as a line of text, so tests compare whole event
 * sequences. Its take and after hooks let a test decline a datagram, or act right after a
 * callback, for example by destroying the socket. Tests queue sends and receives, pump the loop
 * with waitUntil until the expected number of lines appear, then use spinFor to show nothing more
 * arrives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AsyncUdpSocket.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace platform;
using namespace std::chrono_literals;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// Zero duration given to receiveWithTimeout in every test here that expects a receive to wait for
// a datagram and never report "no datagram".
const Duration kNoTimeout{0};

// Copies each char as one byte; no terminator is added, so "hello" gives five bytes.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// Writes every callback down as a line of text.
struct Recorder : AsyncUdpSocketDelegate {
  // Kept in callback order and compared as a whole, so an extra, missing or reordered callback
  // fails the test.
  std::vector<std::string> events;
  // Sender of the most recent received datagram; the first test checks it names the sending
  // socket's loopback address and port.
  std::string lastHost;
  uint16_t lastPort = 0;
  // Whether a datagram is taken; taken when unset.
  std::function<bool(const std::string& data)> take;
  // Runs after each callback has been written down.
  std::function<void()> after;

  // The hook runs only after the line is stored, so a hook that destroys the socket still leaves
  // its own event recorded.
  void note(std::string line) {
    events.push_back(std::move(line));
    if (after) after();
  }
  void onUdpSocketDidSendData(AsyncUdpSocket&, long tag) override { note("sent " + std::to_string(tag)); }
  // Failure callbacks must always carry a non-empty error text.
  void onUdpSocketDidNotSendData(AsyncUdpSocket&, long tag, const std::string& error) override {
    EXPECT_FALSE(error.empty());
    note("not sent " + std::to_string(tag));
  }
  bool onUdpSocketDidReceiveData(AsyncUdpSocket&, std::span<const uint8_t> data, long tag,
                                 const std::string& host, uint16_t port) override {
    std::string text(data.begin(), data.end());
    // Declining is written as " (left)"; the ordering test shows the same receive tag stays
    // current and serves the next datagram.
    bool taken = take ? take(text) : true;
    // Stored before note so an after hook already sees this datagram's sender.
    lastHost = host;
    lastPort = port;
    note("received " + std::to_string(tag) + " " + text + (taken ? "" : " (left)"));
    return taken;
  }
  void onUdpSocketDidNotReceiveData(AsyncUdpSocket&, long tag, const std::string& error) override {
    EXPECT_FALSE(error.empty());
    note("no datagram " + std::to_string(tag));
  }
  void onUdpSocketDidClose(AsyncUdpSocket&) override { note("closed"); }
};

// A socket bound to 127.0.0.1 on a free port.
std::unique_ptr<AsyncUdpSocket> loopbackSocket(Recorder& recorder) {
  // Port 0 lets the system pick a free port, and localPort then reports that port. EXPECT rather
  // than ASSERT lets a failed bind still return the socket.
  auto socket = std::make_unique<AsyncUdpSocket>(&recorder);
  std::string error;
  EXPECT_TRUE(socket->bindToAddress("127.0.0.1", 0, &error)) << error;
  EXPECT_NE(socket->localPort(), 0);
  return socket;
}

}  // namespace

// Covers a 5-byte and a 60000-byte datagram. The receive is queued only after both sends are
// reported, so the datagrams wait in the system buffer and are read one per receive.
TEST(AsyncUdpSocketTest, SendsAndReceivesWholeDatagramsThroughTheEventLoop) {
  Recorder senderEvents, receiverEvents;
  auto sender = loopbackSocket(senderEvents);
  auto receiver = loopbackSocket(receiverEvents);

  sender->sendData(bytesOf("hello"), "127.0.0.1", receiver->localPort(), 7);
  std::vector<uint8_t> large(60000, 0xAB);
  sender->sendData(large, "127.0.0.1", receiver->localPort(), 8);
  // Both sends are reported only once the loop runs, in the order they were queued (7 then 8).
  EXPECT_TRUE(senderEvents.events.empty());  // never from inside the call
  ASSERT_TRUE(waitUntil([&] { return senderEvents.events.size() == 2; }));
  EXPECT_EQ(senderEvents.events, (std::vector<std::string>{"sent 7", "sent 8"}));

  receiver->receiveWithTimeout(kNoTimeout, 3);
  EXPECT_TRUE(receiverEvents.events.empty());
  ASSERT_TRUE(waitUntil([&] { return receiverEvents.events.size() == 1; }));
  EXPECT_EQ(receiverEvents.events[0], "received 3 hello");
  EXPECT_EQ(receiverEvents.lastHost, "127.0.0.1");
  EXPECT_EQ(receiverEvents.lastPort, sender->localPort());

  size_t largeLength = 0;
  // The length is captured through take to show the 60000-byte datagram arrives whole as one
  // datagram.
  receiverEvents.take = [&](const std::string& data) {
    largeLength = data.size();
    return true;
  };
  receiver->receiveWithTimeout(kNoTimeout, 4);
  ASSERT_TRUE(waitUntil([&] { return receiverEvents.events.size() == 2; }));
  EXPECT_EQ(largeLength, large.size());
}

// Two receives are queued before any data. "a" serves tag 1. "skip" is declined, so tag 2 stays
// waiting, and "b" then serves tag 2.
TEST(AsyncUdpSocketTest, ReceivesAreServedInOrderAndADatagramLeftKeepsTheReceiveWaiting) {
  Recorder senderEvents, receiverEvents;
  auto sender = loopbackSocket(senderEvents);
  auto receiver = loopbackSocket(receiverEvents);
  receiverEvents.take = [](const std::string& data) { return data != "skip"; };

  receiver->receiveWithTimeout(kNoTimeout, 1);
  receiver->receiveWithTimeout(kNoTimeout, 2);
  for (const char* text : {"a", "skip", "b"})
    sender->sendData(bytesOf(text), "127.0.0.1", receiver->localPort(), 0);
  ASSERT_TRUE(waitUntil([&] { return receiverEvents.events.size() == 3; }));
  EXPECT_EQ(receiverEvents.events,
            (std::vector<std::string>{"received 1 a", "received 2 skip (left)", "received 2 b"}));
  // Nothing is waiting any more: a further datagram stays in the system.
  sender->sendData(bytesOf("later"), "127.0.0.1", receiver->localPort(), 0);
  // Four sends so far: the three earlier ones plus "later".
  ASSERT_TRUE(waitUntil([&] { return senderEvents.events.size() == 4; }));
  // With no receive waiting, no callback reports "later" during the spin; the new receive with tag
  // 5 gets it.
  spinFor(50ms);
  EXPECT_EQ(receiverEvents.events.size(), 3u);
  receiver->receiveWithTimeout(kNoTimeout, 5);
  ASSERT_TRUE(waitUntil([&] { return receiverEvents.events.size() == 4; }));
  EXPECT_EQ(receiverEvents.events[3], "received 5 later");
}

// The installed timing sets "udp.receive" to 0.05 s while each receive asks for 2 s. Both must
// report "no datagram" within waitUntil, tag 1 before tag 2, and no further event may follow.
TEST(AsyncUdpSocketTest, AReceiveTimesOutOnlyOnceItIsCurrent) {
  testsupport::TestTiming::Installed timing;
  timing->setDelay("udp.receive", Duration(0.05));
  Recorder events;
  auto socket = loopbackSocket(events);
  socket->receiveWithTimeout(Duration(2), 1);
  socket->receiveWithTimeout(Duration(2), 2);
  ASSERT_TRUE(waitUntil([&] { return events.events.size() == 2; }));
  EXPECT_EQ(events.events, (std::vector<std::string>{"no datagram 1", "no datagram 2"}));
  spinFor(100ms);
  EXPECT_EQ(events.events.size(), 2u);
}

// An empty host, a name, an octet above 255 and a trailing CR LF are each reported asynchronously
// as not sent, keeping the send's tag, on an unbound socket.
TEST(AsyncUdpSocketTest, BadDestinationsAreReportedAsNotSent) {
  Recorder events;
  AsyncUdpSocket socket(&events);
  for (const char* host : {"", "not-an-address", "999.1.1.1", "127.0.0.1\r\n"})
    socket.sendData(bytesOf("x"), host, 9, 1);
  ASSERT_TRUE(waitUntil([&] { return events.events.size() == 4; }));
  for (const auto& event : events.events) EXPECT_EQ(event, "not sent 1");
}

// A second close reports nothing more. The pending receive 1 and send 2 are dropped without
// callbacks. Later sends and receives are ignored, localPort reads 0, a datagram to the old port
// reaches no one, and enableBroadcast fails.
TEST(AsyncUdpSocketTest, ClosesOnceAndDropsWhatWasPending) {
  Recorder senderEvents, events;
  auto sender = loopbackSocket(senderEvents);
  auto socket = loopbackSocket(events);
  uint16_t port = socket->localPort();
  socket->receiveWithTimeout(kNoTimeout, 1);
  socket->sendData(bytesOf("x"), "127.0.0.1", sender->localPort(), 2);
  socket->close();
  socket->close();
  EXPECT_TRUE(socket->isClosed());
  EXPECT_EQ(socket->localPort(), 0);
  socket->sendData(bytesOf("x"), "127.0.0.1", sender->localPort(), 3);
  socket->receiveWithTimeout(kNoTimeout, 4);
  sender->sendData(bytesOf("late"), "127.0.0.1", port, 0);
  ASSERT_TRUE(waitUntil([&] { return !events.events.empty(); }));
  spinFor(50ms);
  EXPECT_EQ(events.events, (std::vector<std::string>{"closed"}));
  EXPECT_FALSE(socket->enableBroadcast(true));
}

// The hook resets the socket on the first callback, so receive 2 and datagram "two" must never be
// reported.
TEST(AsyncUdpSocketTest, TheDelegateMayDestroyTheSocketInsideACallback) {
  Recorder senderEvents, events;
  auto sender = loopbackSocket(senderEvents);
  auto socket = loopbackSocket(events);
  events.after = [&] { socket.reset(); };
  socket->receiveWithTimeout(kNoTimeout, 1);
  socket->receiveWithTimeout(kNoTimeout, 2);
  uint16_t port = socket->localPort();
  sender->sendData(bytesOf("one"), "127.0.0.1", port, 0);
  sender->sendData(bytesOf("two"), "127.0.0.1", port, 0);
  ASSERT_TRUE(waitUntil([&] { return !socket; }));
  spinFor(50ms);
  EXPECT_EQ(events.events, (std::vector<std::string>{"received 1 one"}));
}

// In the first block the delegate is cleared while a not-sent event is still queued, so no
// callback reaches the Recorder.
TEST(AsyncUdpSocketTest, ADetachedOrDestroyedSocketCallsNobody) {
  Recorder events;
  {
    AsyncUdpSocket socket(&events);
    socket.sendData(bytesOf("x"), "not-an-address", 9, 1);
    socket.setDelegate(nullptr);
    socket.close();
  }
  {
    AsyncUdpSocket socket(&events);
    socket.sendData(bytesOf("x"), "not-an-address", 9, 1);
    socket.close();
  }  // destroyed with both events undelivered
  spinFor(50ms);
  EXPECT_TRUE(events.events.empty());
}

// enableBroadcast on an unbound socket binds it first. A second bind fails with the exact text
// "already bound", and "nowhere" is refused as a bind address.
TEST(AsyncUdpSocketTest, BindingAndBroadcastSettings) {
  Recorder events;
  AsyncUdpSocket socket(&events);
  EXPECT_EQ(socket.localPort(), 0);
  std::string error;
  EXPECT_TRUE(socket.enableBroadcast(true, &error)) << error;  // binds to a free port by itself
  EXPECT_NE(socket.localPort(), 0);
  EXPECT_FALSE(socket.bindToPort(0, &error));
  EXPECT_EQ(error, "already bound");
  EXPECT_TRUE(socket.enableBroadcast(false));

  AsyncUdpSocket other(&events);
  EXPECT_FALSE(other.bindToAddress("nowhere", 0, &error));
  EXPECT_FALSE(error.empty());
  // The port is taken (no address reuse).
  EXPECT_FALSE(other.bindToPort(socket.localPort(), &error));
}
