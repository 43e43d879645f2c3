/*
 * Tests the UDP device search from end to end: the exact bytes of the two search datagrams, how
 * 334- and 342-byte replies are read field by field, how datagrams of any other length are read,
 * how a search target is parsed from text and from the environment, and whole searches run on the
 * event loop. A Responder stands in for devices on two loopback sockets. It records every datagram
 * and answers only on the first socket, with replies that makeReply lays out byte for byte from
 * ReplyFields. SearchFixture installs the test clock before it builds the responder and the
 * search, points the search at the responder and records the delegate's calls in Events, so each
 * test only sets replies, calls find and waits for the finish.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/DeviceSearch.h"
#include "core/SearchTarget.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace core;
using namespace std::chrono_literals;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

using Bytes = std::vector<uint8_t>;

// Nothing in this program may broadcast, whatever a test forgets to set.
const bool kNoBroadcast = [] {
  // Runs during static initialisation, before any test, so a DeviceSearch made without its own
  // target goes to loopback; the tests that change the default put this same target back when they
  // end.
  DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  return true;
}();

// The values every reply carries unless a test changes them; datetime is exactly 16 characters, so
// it fills its field with no zero byte after it.
struct ReplyFields {
  std::string brand = "Maker";
  std::string unknownName = "other";
  std::string model = "NVR-16";
  std::string version = "2.1.0";
  std::string name = "Front door";
  std::array<uint8_t, 4> ip = {192, 168, 1, 20};
  std::array<uint8_t, 2> port = {0x50, 0x00};  // 80
  std::array<uint8_t, 6> mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::string datetime = "2012-03-04 05:06";
};

// A reply of `length` (334 or 342) bytes; the header is filled with 0xEE so that
// a reader that starts at the wrong offset is caught.
Bytes makeReply(size_t length, const ReplyFields& f) {
  // The field block is 312 bytes, so it starts 22 bytes in for a 334-byte reply and 30 bytes in
  // for a 342-byte one; any other length also gets offset 30, so callers pass only these two.
  size_t base = length == 334 ? 22 : 30;
  Bytes reply(length, 0);
  std::fill(reply.begin(), reply.begin() + base, 0xEE);
  auto text = [&](size_t offset, size_t size, const std::string& value) {
    // Copies at most the field's size, so a longer value is cut; the rest of a shorter value stays
    // zero from the vector's initialisation.
    std::memcpy(reply.data() + base + offset, value.data(), std::min(size, value.size()));
  };
  auto raw = [&](size_t offset, std::span<const uint8_t> value) {
    std::copy(value.begin(), value.end(), reply.begin() + base + offset);
  };
  text(0, 64, f.brand);
  text(64, 64, f.unknownName);
  text(128, 32, f.model);
  text(160, 32, f.version);
  const uint8_t productType[] = {0x01, 0x02};
  const uint8_t hardware[] = {0x03, 0x04, 0x05, 0x06};
  raw(192, productType);
  raw(194, hardware);
  raw(198, f.mac);
  text(204, 64, f.name);
  raw(268, f.ip);
  raw(272, f.port);
  // Nineteen bytes from offset 274: reserved, dns, subnet mask, gateway, primary and secondary
  // DNS, then dhcp, so the date starts at 293 and the zone bytes end at 312.
  const uint8_t rest[] = {0x07, 0x08, 255, 255, 255, 0, 192, 168, 1, 1, 8, 8, 8, 8, 8, 8, 4, 4, 0x01};
  raw(274, rest);
  text(293, 16, f.datetime);
  const uint8_t zone[] = {0x09, 0x0A, 0x0B};
  raw(309, zone);
  return reply;
}

// A fake device on 127.0.0.1: two sockets standing for the two search ports; it
// writes down what arrives and answers on the first port with its replies.
class Responder {
 public:
  // Binding to port 0 lets the system pick free ports, which target() then reports; each readyRead
  // handler has its socket as context, so it goes away with that socket.
  Responder() {
    for (auto& socket : _sockets) {
      socket = std::make_unique<QUdpSocket>();
      EXPECT_TRUE(socket->bind(QHostAddress::LocalHost, 0));
    }
    for (int i = 0; i < 2; ++i) {
      QObject::connect(_sockets[i].get(), &QUdpSocket::readyRead, _sockets[i].get(), [this, i] { read(i); });
    }
  }
  DeviceSearch::Target target() const { return {"127.0.0.1", port(0), port(1)}; }
  uint16_t port(int i) const { return _sockets[i]->localPort(); }

  std::vector<Bytes> replies;
  std::vector<std::pair<int, Bytes>> received;
  // Above 0: after the first datagram, the first reply again at this interval,
  // until the responder goes.
  std::chrono::milliseconds floodEvery{0};

 private:
  // Drains every pending datagram in one call and logs each with the index of the socket it
  // reached, so tests can check which port each search datagram went to and in what order.
  void read(int i) {
    while (_sockets[i]->hasPendingDatagrams()) {
      QNetworkDatagram datagram = _sockets[i]->receiveDatagram();
      QByteArray data = datagram.data();
      received.emplace_back(i, Bytes(data.begin(), data.end()));
      // Only the first port answers; datagrams on the second are recorded and nothing more.
      if (i != 0) continue;
      // Every prepared reply goes back to the sender's address and port, in order, once for each
      // datagram the first port receives.
      for (const auto& reply : replies)
        _sockets[i]->writeDatagram(reinterpret_cast<const char*>(reply.data()), reply.size(),
                                   datagram.senderAddress(), datagram.senderPort());
      // The flood starts at most once, for the first sender, and repeats only replies[0]; its
      // timer belongs to the responder, so it keeps sending until the responder is destroyed.
      if (floodEvery.count() > 0 && !replies.empty() && !_flood) {
        _flood = std::make_unique<QTimer>();
        const QHostAddress address = datagram.senderAddress();
        const quint16 port = datagram.senderPort();
        QObject::connect(_flood.get(), &QTimer::timeout, _flood.get(), [this, i, address, port] {
          _sockets[i]->writeDatagram(reinterpret_cast<const char*>(replies[0].data()), replies[0].size(),
                                     address, port);
        });
        _flood->start(floodEvery);
      }
    }
  }
  std::array<std::unique_ptr<QUdpSocket>, 2> _sockets;
  std::unique_ptr<QTimer> _flood;
};

// Keeps the delegate calls in order and every announced device, duplicates included, so tests can
// compare announcements with the search's own de-duplicated list.
struct Events : StreamHandlerDelegate {
  std::vector<std::string> log;
  std::vector<DeviceDictionary> found;
  bool finished = false;
  void didSearchingDevice() override { log.push_back("searching"); }
  void didFoundDevice(const DeviceDictionary& device) override {
    log.push_back("found " + deviceText(device, "name"));
    found.push_back(device);
  }
  void didFinishFindingDevice() override {
    log.push_back("finished");
    finished = true;
  }
};

// A search against a responder, with a clock stopped at a known second and a
// one-second wait for replies (the production wait is two seconds).
struct SearchFixture {
  // Declared first, so the test timing is installed before the responder and the search exist and
  // is removed only after both are gone.
  testsupport::TestTiming::Installed timing;
  Responder responder;
  DeviceSearch search;
  std::shared_ptr<Events> events = std::make_shared<Events>();

  SearchFixture() {
    timing->setDelay("udp.receive", platform::Duration(1.0));
    timing->setDelay("DeviceSearch.searchLimit", platform::Duration(20.0));
    // A stopped clock lets a test rebuild the expected second datagram from platform::now(); its
    // bytes come out as 00 00 00 01 02 03 04 05.
    timing->setNow(platform::fromSecondsSince1970(0x0102030405 + 0.75));
    search.setTargetForTesting(responder.target());
    search.setDelegate(events);
  }
  bool runToEnd() {
    return waitUntil([&] { return events->finished; }, 20000ms);
  }
};

}  // namespace

TEST(DeviceSearchTest, SearchDatagramsByteForByte) {
  // The first datagram is 22 fixed bytes that depend on nothing.
  const Bytes first = {0xFD, 0xFD, 0x00, 0x00, 0xA1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(firstSearchDatagram(), first);
  Bytes second = first;
  // The second datagram differs from the first only at byte 18 and then adds the clock's whole
  // seconds as eight big-endian bytes; .999 gives 05, not 06, so the fraction is dropped and not
  // rounded, for 30 bytes in all.
  second[18] = 0x03;
  for (uint8_t b : {0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}) second.push_back(b);
  EXPECT_EQ(secondSearchDatagram(platform::fromSecondsSince1970(0x0102030405 + 0.999)), second);
}

TEST(DeviceSearchTest, RepliesOfBothLengthsAreReadFieldByField) {
  struct Case {
    size_t length;
    std::array<uint8_t, 2> port;
    std::string address;
  };
  // Port bytes are read little-endian: 0x90 0x1F is 8080 and 0x00 0x50 is 20480; only port 80
  // leaves the address bare, and 0 and 65535 are still appended.
  const Case cases[] = {
      {334, {0x50, 0x00}, "192.168.1.20"},       {342, {0x50, 0x00}, "192.168.1.20"},
      {334, {0x90, 0x1F}, "192.168.1.20:8080"},  {342, {0x90, 0x1F}, "192.168.1.20:8080"},
      {334, {0x00, 0x00}, "192.168.1.20:0"},     {342, {0xFF, 0xFF}, "192.168.1.20:65535"},
      {334, {0x00, 0x50}, "192.168.1.20:20480"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, " + c.address);
    ReplyFields fields;
    fields.port = c.port;
    // The key comes from the reply's own address bytes, not from the sender passed in.
    auto reply = parseSearchReply(makeReply(c.length, fields), "10.9.9.9");
    const auto& d = reply.device;
    EXPECT_EQ(reply.key, "192.168.1.20");
    EXPECT_EQ(deviceText(d, "address"), c.address);
    EXPECT_EQ(deviceText(d, "description"), "Maker NVR-16 " + c.address);
    EXPECT_EQ(deviceText(d, "brandname"), "Maker");
    EXPECT_EQ(deviceText(d, "unknown-name"), "other");
    EXPECT_EQ(deviceText(d, "modelname"), "NVR-16");
    EXPECT_EQ(deviceText(d, "version"), "2.1.0");
    EXPECT_EQ(deviceText(d, "name"), "Front door");
    EXPECT_EQ(deviceText(d, "datetime"), "2012-03-04 05:06");
    EXPECT_EQ(deviceBytes(d, "webportnumber"), Bytes(c.port.begin(), c.port.end()));
    EXPECT_EQ(deviceBytes(d, "macaddress"), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(deviceBytes(d, "cameraipaddress"), (Bytes{192, 168, 1, 20}));
    EXPECT_EQ(deviceBytes(d, "producttype"), (Bytes{0x01, 0x02}));
    EXPECT_EQ(deviceBytes(d, "producthardwarespec"), (Bytes{0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(deviceBytes(d, "reserved"), Bytes{0x07});
    EXPECT_EQ(deviceBytes(d, "dns"), Bytes{0x08});
    EXPECT_EQ(deviceBytes(d, "subnetmask"), (Bytes{255, 255, 255, 0}));
    EXPECT_EQ(deviceBytes(d, "defaultgatway"), (Bytes{192, 168, 1, 1}));
    EXPECT_EQ(deviceBytes(d, "primarydns"), (Bytes{8, 8, 8, 8}));
    EXPECT_EQ(deviceBytes(d, "secondarydns"), (Bytes{8, 8, 4, 4}));
    EXPECT_EQ(deviceBytes(d, "dhcp"), Bytes{0x01});
    EXPECT_EQ(deviceBytes(d, "timezone"), (Bytes{0x09, 0x0A}));
    EXPECT_EQ(deviceBytes(d, "daylightsaving"), Bytes{0x0B});
    // The twenty-two keys checked above are all the entries there are.
    EXPECT_EQ(d.size(), 22u);
  }
}

TEST(DeviceSearchTest, TextFieldsEndAtTheirFirstZeroByteAndMustBeUtf8) {
  struct Case {
    const char* what;
    std::function<void(ReplyFields&)> change;
    const char* key;
    std::string expected;
  };
  // A 64-byte name fills its field with no zero after it; the added "tail" is cut by makeReply,
  // and the result shows the reader stops at the field's end instead of running on into the
  // address bytes.
  const std::string full64(64, 'N');
  // Invalid UTF-8 empties the whole field instead of dropping the bad bytes; an empty or invalid
  // name then falls back to the model, and the description still joins brand, model and address
  // with spaces when the brand came out empty.
  const Case cases[] = {
      {"a name of zero bytes falls back to the model", [](ReplyFields& f) { f.name.clear(); }, "name",
       "NVR-16"},
      {"a name without a zero byte is taken whole", [&](ReplyFields& f) { f.name = full64 + "tail"; }, "name",
       full64},
      {"a model without a zero byte is taken whole", [](ReplyFields& f) { f.model = std::string(40, 'M'); },
       "modelname", std::string(32, 'M')},
      {"bytes after the zero are ignored", [](ReplyFields& f) { f.brand = std::string("Mak\0junk", 8); },
       "brandname", "Mak"},
      {"UTF-8 is kept", [](ReplyFields& f) { f.name = "Caf\xC3\xA9 \xE2\x82\xAC"; }, "name",
       "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"invalid UTF-8 gives the empty text", [](ReplyFields& f) { f.brand = "Mak\xFF"; }, "brandname", ""},
      {"a cut sequence is invalid", [](ReplyFields& f) { f.version = "1.\xE2\x82"; }, "version", ""},
      {"an overlong form is invalid", [](ReplyFields& f) { f.version = "\xC0\xAF"; }, "version", ""},
      {"a surrogate is invalid", [](ReplyFields& f) { f.version = "\xED\xA0\x80"; }, "version", ""},
      {"an invalid name falls back to the model", [](ReplyFields& f) { f.name = "\x80\x80"; }, "name",
       "NVR-16"},
      {"the description uses the texts as read", [](ReplyFields& f) { f.brand = "\xFE"; }, "description",
       " NVR-16 192.168.1.20"},
      {"a date cut at its field", [](ReplyFields& f) { f.datetime = "2012-03-04 05:06:07"; }, "datetime",
       "2012-03-04 05:06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs on both layouts, so a reading that depended on the header size fails on one
    // of them.
    for (size_t length : {334u, 342u}) {
      ReplyFields fields;
      c.change(fields);
      auto reply = parseSearchReply(makeReply(length, fields), "10.0.0.1");
      EXPECT_EQ(deviceText(reply.device, c.key), c.expected);
    }
  }
}

TEST(DeviceSearchTest, DatagramsOfOtherLengthsAreUnknownDevicesOfTheSender) {
  // Lengths on either side of both reply sizes, zero and a large one all give an unknown device
  // keyed by the sender's address.
  for (size_t length : {0u, 1u, 6u, 11u, 12u, 22u, 100u, 333u, 335u, 341u, 343u, 2000u}) {
    SCOPED_TRACE(length);
    Bytes datagram(length);
    for (size_t i = 0; i < length; ++i) datagram[i] = static_cast<uint8_t>(i);
    auto reply = parseSearchReply(datagram, "127.0.0.1");
    EXPECT_EQ(reply.key, "127.0.0.1");
    EXPECT_EQ(deviceText(reply.device, "name"), "Unknown Device");
    EXPECT_EQ(deviceText(reply.device, "address"), "127.0.0.1");
    EXPECT_EQ(deviceText(reply.device, "description"), "127.0.0.1");
    // The MAC is the six bytes at offsets 6 to 11, which hold 6 to 11 here because each byte holds
    // its own index; under 12 bytes the MAC is empty but still present.
    EXPECT_EQ(deviceBytes(reply.device, "macaddress"), length >= 12 ? (Bytes{6, 7, 8, 9, 10, 11}) : Bytes{});
    // Four entries whatever the length: name, address, description and macaddress.
    EXPECT_EQ(reply.device.size(), 4u);
  }
}

TEST(DeviceSearchTest, ASearchSendsBothDatagramsAndCollectsTheReplies) {
  SearchFixture f;
  ReplyFields camera;
  ReplyFields recorder;
  recorder.ip = {10, 0, 0, 7};
  recorder.port = {0x90, 0x1F};
  recorder.name.clear();
  // The camera uses the 334-byte layout and the recorder the 342-byte one, with another address,
  // port 8080 and an empty name, so its announcement shows the model fallback.
  f.responder.replies = {makeReply(334, camera), makeReply(342, recorder)};

  f.search.find("key");
  // The delegate hears of the search at once, before anything is sent.
  EXPECT_EQ(f.events->log, std::vector<std::string>{"searching"});
  EXPECT_TRUE(f.search.isSearchingDevice());
  EXPECT_EQ(f.search.CurrentSearchKey(), "key");
  // find sends nothing itself; both datagrams leave once the event loop turns inside runToEnd.
  EXPECT_TRUE(f.responder.received.empty());
  ASSERT_TRUE(f.runToEnd());

  ASSERT_EQ(f.responder.received.size(), 2u);
  EXPECT_EQ(f.responder.received[0], std::make_pair(0, firstSearchDatagram()));
  // The first datagram reached the first port and the second reached the second; with the clock
  // stopped, platform::now() is still the second the datagram was built from.
  EXPECT_EQ(f.responder.received[1], std::make_pair(1, secondSearchDatagram(platform::now())));
  EXPECT_EQ(f.responder.received[1].second.size(), 30u);
  EXPECT_EQ(f.events->log,
            (std::vector<std::string>{"searching", "found Front door", "found NVR-16", "finished"}));
  EXPECT_FALSE(f.search.isSearchingDevice());
  auto found = f.search.foundDevices();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(deviceText(found.at("192.168.1.20"), "address"), "192.168.1.20");
  // The list is keyed by the device's own address, while its address text carries the port that is
  // not 80.
  EXPECT_EQ(deviceText(found.at("10.0.0.7"), "address"), "10.0.0.7:8080");
}

TEST(DeviceSearchTest, RepliesFromOneAddressLeaveOneEntryAndEntriesOutliveTheSearch) {
  SearchFixture f;
  ReplyFields first, second;
  second.name = "Renamed";
  // Both replies carry the same address, so each is announced but the later one replaces the
  // earlier in the list.
  f.responder.replies = {makeReply(334, first), makeReply(334, second)};
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.events->found.size(), 2u);
  auto found = f.search.foundDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(deviceText(found.begin()->second, "name"), "Renamed");

  // A second search that finds nothing keeps what the first found.
  f.responder.replies.clear();
  // Reset so that runToEnd waits for this search's own finish instead of returning at once on the
  // first search's flag.
  f.events->finished = false;
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.search.foundDevices().size(), 1u);
  f.search.clearFoundDevices();
  EXPECT_TRUE(f.search.foundDevices().empty());
}

TEST(DeviceSearchTest, ShortAndUnknownLengthRepliesAreListedUnderTheSender) {
  SearchFixture f;
  Bytes longer(100);
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(i);
  // A 100-byte datagram, a 3-byte one and an empty one all come from the responder's address:
  // three announcements, one list entry.
  f.responder.replies = {longer, Bytes{1, 2, 3}, Bytes{}};
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  ASSERT_EQ(f.events->found.size(), 3u);
  EXPECT_EQ(deviceBytes(f.events->found[0], "macaddress"), (Bytes{6, 7, 8, 9, 10, 11}));
  EXPECT_TRUE(deviceBytes(f.events->found[1], "macaddress").empty());
  auto found = f.search.foundDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(deviceText(found.at("127.0.0.1"), "name"), "Unknown Device");
}

TEST(DeviceSearchTest, SilenceEndsTheSearchAndASecondFindMeanwhileDoesNothing) {
  SearchFixture f;
  // A find while a search runs is ignored: no second "searching", and the key stays that of the
  // first.
  f.search.find("first");
  f.search.find("second");
  EXPECT_EQ(f.events->log, std::vector<std::string>{"searching"});
  EXPECT_EQ(f.search.CurrentSearchKey(), "first");
  ASSERT_TRUE(f.runToEnd());
  // Both datagrams still went out; with no reply, the receive wait alone ends the search.
  EXPECT_EQ(f.responder.received.size(), 2u);
  EXPECT_EQ(f.events->log, (std::vector<std::string>{"searching", "finished"}));
  EXPECT_TRUE(f.search.foundDevices().empty());
}

TEST(DeviceSearchTest, TheListOfDevicesIsCapped) {
  SearchFixture f;
  f.timing->setCount("DeviceSearch.maxDevices", 5);
  // Twenty distinct addresses against a limit of five.
  for (uint8_t i = 1; i <= 20; ++i) {
    ReplyFields device;
    device.ip = {10, 0, 1, i};
    f.responder.replies.push_back(makeReply(334, device));
  }
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.search.foundDevices().size(), 5u);
  EXPECT_EQ(f.events->found.size(), 5u) << "a device left out is not announced";
  // A device already listed is still brought up to date.
  f.events->finished = false;
  f.responder.replies.resize(1);
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.events->found.size(), 6u);
  EXPECT_EQ(f.search.foundDevices().size(), 5u);
}

TEST(DeviceSearchTest, AFloodOfRepliesEndsAtTheSearchLimit) {
  SearchFixture f;
  f.timing->setDelay("DeviceSearch.searchLimit", platform::Duration(0.5));
  f.responder.replies = {makeReply(334, ReplyFields{})};
  f.responder.floodEvery = 20ms;  // far more often than the one-second wait for the next reply
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_FALSE(f.search.isSearchingDevice());
  // Replies every 20 ms keep restarting the one-second wait, so only the half-second search limit
  // can end the search; at least two announcements show the flood reached the search first.
  EXPECT_GE(f.events->found.size(), 2u);
}

TEST(DeviceSearchTest, AFailedSendEndsTheSearch) {
  SearchFixture f;
  // A host that is not an address makes the send fail; the delegate still hears the finish, with
  // nothing found.
  f.search.setTargetForTesting({"no such address", 1, 2});
  f.search.find(std::nullopt);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.events->log, (std::vector<std::string>{"searching", "finished"}));
  EXPECT_FALSE(f.search.isSearchingDevice());
}

TEST(DeviceSearchTest, ADelegateMayStartTheNextSearchWhenOneEnds) {
  SearchFixture f;
  struct Again : Events {
    DeviceSearch* search = nullptr;
    int ends = 0;
    // The first finish starts a new search from inside the callback, which is accepted only if the
    // search no longer counts as running when it tells the delegate; finished is set only at the
    // second end.
    void didFinishFindingDevice() override {
      if (++ends == 1)
        search->find("again");
      else
        Events::didFinishFindingDevice();
    }
  };
  auto again = std::make_shared<Again>();
  again->search = &f.search;
  f.search.setDelegate(again);
  f.search.find(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return again->finished; }, 20000ms));
  EXPECT_EQ(again->ends, 2);
  // Two datagrams for each of the two searches.
  EXPECT_EQ(f.responder.received.size(), 4u);
}

TEST(DeviceSearchTest, DefaultTargetAndASilentDelegate) {
  testsupport::TestTiming::Installed timing;
  timing->setDelay("udp.receive", platform::Duration(0.2));
  Responder responder;
  // The search below gets no target of its own, so reaching the responder shows it uses the
  // default; a 0.2 s receive wait keeps the test short.
  DeviceSearch::setDefaultTargetForTesting(responder.target());
  {
    DeviceSearch search;
    search.setDelegate(std::make_shared<StreamHandlerDelegate>());  // implements nothing
    search.find(std::nullopt);
    // A delegate that overrides nothing leaves no finish flag, so the wait watches the responder
    // and isSearchingDevice instead.
    ASSERT_TRUE(
        waitUntil([&] { return responder.received.size() == 2 && !search.isSearchingDevice(); }, 20000ms));
  }
  {
    // Destroyed while searching: nothing more happens.
    DeviceSearch search;
    // Destroyed right after find, before the event loop turns; the spin afterwards gives any
    // queued work the chance to run against the destroyed search.
    search.find(std::nullopt);
  }
  spinFor(50ms);
  // Puts back the loopback target set at start-up, because the responder named here is destroyed
  // with this test.
  DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
}

TEST(DeviceSearchTest, TheTargetTextIsAnAddressAloneOrWithTwoPorts) {
  struct Case {
    const char* text;
    std::optional<DeviceSearch::Target> target;  // none: refused
    const char* problemHas = "";
  };
  using T = DeviceSearch::Target;
  // An address alone takes the default ports 62976 and 63232; IPv4 is accepted in shortened and
  // hex forms and rewritten in dotted form, and IPv6 only in brackets; each refusal's problem text
  // names its cause, which the cases match by a fragment.
  const Case cases[] = {
      {"127.0.0.1", T{"127.0.0.1", 62976, 63232}},
      {"127.0.0.1:9:10", T{"127.0.0.1", 9, 10}},
      {"192.168.1.255:62976:63232", T{"192.168.1.255", 62976, 63232}},
      {"127.1", T{"127.0.0.1", 62976, 63232}},
      {"0x7f.0.0.1:1:65535", T{"127.0.0.1", 1, 65535}},
      {"[::1]", T{"::1", 62976, 63232}},
      {"[::1]:9:9", T{"::1", 9, 9}},
      {"localhost", std::nullopt, "not an IPv4 address"},
      {"1.2.3.256", std::nullopt, "not an IPv4 address"},
      {"::1", std::nullopt, "host"},
      {"127.0.0.1:9", std::nullopt, "second"},
      {"127.0.0.1:", std::nullopt, "second"},
      {"127.0.0.1:9:", std::nullopt, "1 to 65535"},
      {"127.0.0.1:0:9", std::nullopt, "1 to 65535"},
      {"127.0.0.1:9:65536", std::nullopt, "1 to 65535"},
      {"127.0.0.1:9:9:9", std::nullopt, "1 to 65535"},
      {"127.0.0.1: 9:9", std::nullopt, "1 to 65535"},
      {"127.0.0.1/x", std::nullopt, "host:port:port"},
      {"user@127.0.0.1", std::nullopt, "host:port:port"},
      {"[::1", std::nullopt, "host:port:port"},
      {" 127.0.0.1", std::nullopt, "host:port:port"},
      {":9:9", std::nullopt, "host:port:port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = readSearchTarget(c.text);
    ASSERT_EQ(reading.target.has_value(), c.target.has_value()) << reading.problem;
    if (c.target) {
      EXPECT_EQ(reading.target->host, c.target->host);
      EXPECT_EQ(reading.target->firstPort, c.target->firstPort);
      EXPECT_EQ(reading.target->secondPort, c.target->secondPort);
      EXPECT_TRUE(reading.problem.empty());
    } else {
      EXPECT_NE(reading.problem.find(c.problemHas), std::string::npos) << reading.problem;
    }
  }
}

TEST(DeviceSearchTest, TheEnvironmentsTargetIsUsedOrRefusedOnStandardError) {
  struct Case {
    const char* value;  // none: unset
    DeviceSearch::Target target;
    bool refused;
  };
  // Set again before every case, so a refused or empty value visibly leaves the default where it
  // was.
  const DeviceSearch::Target before{"127.0.0.1", 9, 9};
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1", 62976, 63232}, false},
      {"127.0.0.1:5:6", {"127.0.0.1", 5, 6}, false},
      {"localhost:5:6", before, true},
      {"127.0.0.1:5", before, true},
      {"", before, false},
      {nullptr, before, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    DeviceSearch::setDefaultTargetForTesting(before);
    if (c.value)
      setenv("PARVANEPLUS_SEARCH_TARGET", c.value, 1);
    else
      unsetenv("PARVANEPLUS_SEARCH_TARGET");
    // Standard error is captured around the call because a refusal is reported only there.
    testing::internal::CaptureStderr();
    useSearchTargetFromEnvironment();
    const std::string said = testing::internal::GetCapturedStderr();
    const auto target = DeviceSearch::defaultTarget();
    EXPECT_EQ(target.host, c.target.host);
    EXPECT_EQ(target.firstPort, c.target.firstPort);
    EXPECT_EQ(target.secondPort, c.target.secondPort);
    if (c.refused) {
      // One line, naming the value, why, and where the search goes instead.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(std::string("PARVANEPLUS_SEARCH_TARGET=\"") + c.value + "\" is not used"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find("broadcast address"), std::string::npos) << said;
    } else {
      // A usable value, an empty one and an unset variable all print nothing.
      EXPECT_EQ(said, "");
    }
  }
  // Leaves the variable unset and the loopback default in place for the tests that follow.
  unsetenv("PARVANEPLUS_SEARCH_TARGET");
  DeviceSearch::setDefaultTargetForTesting(before);
}
