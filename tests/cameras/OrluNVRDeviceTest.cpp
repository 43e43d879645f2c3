// The Orlu recorder's documents and device, end to end against the fake
// recorder on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "cameras/orlu/OrluDeviceDocumentParser.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "cameras/orlu/OrluNVRDevice.h"
#include "cameras/orlu/OrluPermissionDocumentParser.h"
#include "core/Create.h"
#include "core/StreamHandler.h"
#include "platform/UserDefaults.h"
#include "tests/cameras/CameraTestHelpers.h"
#include "tests/peers/FakeOrluRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"

using cameras::OrluDeviceDocumentParser;
using cameras::OrluNVRChannel;
using cameras::OrluNVRDevice;
using cameras::OrluPermissionDocumentParser;
using testpeers::FakeOrluRecorder;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// How long a step may take on a busy machine (under a sanitizer).
constexpr auto kWait = 60s;

// Drives the Orlu recorder's permission and group parsers directly, then runs a full OrluNVRDevice
// against a FakeOrluRecorder on loopback. The device tests check which channels a sync yields, in
// what order, and how those channels carry names, errors, pictures and URLs. The temporary folder
// is registered once as a global test environment, and the cast recovers its typed pointer. Each
// test gets a fresh fixture whose SetUp points the standard user defaults at a file in that folder
// and clears the key setting, so a stored key cannot leak into the next test. Device tests build
// through syncedDevice, which waits for the first channel-list update, and each destroys every
// device it makes.
auto* const dataFolder = static_cast<testsupport::TemporaryDataFolder*>(
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("OrluNVRDeviceTest")));

// Copies the text byte for byte into the vector form parseData takes, keeping embedded zeros and
// high bytes.
std::vector<uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Counts channel-list updates. The counter is atomic because waitUntil polls it while the device
// reports.
class ListMonitor : public core::DeviceDelegate {
 public:
  std::atomic<int> updates{0};
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>&) override { ++updates; }
};

class OrluNVRDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test reads and writes defaults in the temporary folder's own file.
    platform::UserDefaults::setStandardUserDefaultsFileForTesting(dataFolder->folder() + "/defaults.ini");
    // Removing the key setting makes the permission parser use its built-in key again;
    // TheKeyIsAUserDefault stores a different one.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(
        OrluPermissionDocumentParser::kKeyDefaultName);
    timing->setDelay("orlu.documentTimeout", platform::Duration(10.0));
    // Scaled down, a live stream's request time-out (60 ms) passes before a
    // busy machine's first picture does: the stream would time out and start
    // again without end.
    timing->setDelay("url.defaultTimeout", platform::Duration(10.0));
  }
  void TearDown() override { platform::UserDefaults::setStandardUserDefaultsFileForTesting(""); }

  // A synced device for the host text; waits for its channel list.
  std::shared_ptr<OrluNVRDevice> syncedDevice(const std::string& host) {
    auto device = core::create<OrluNVRDevice>();
    device->setHostString(host);
    // Channels report this user. The login name matched against the permission document comes from
    // the host text instead, as in "adm:pw@host": a host of "root@" with this user still set finds
    // no match.
    device->setUserString("adm");
    device->setPasswordString("pw");
    device->setName("Orlu");
    auto monitor = std::make_shared<ListMonitor>();
    // Registered before sync so the first update cannot be missed.
    device->addStatusMonitor(monitor);
    device->sync();
    // EXPECT rather than ASSERT: a timeout is reported, but the device still comes back for the
    // caller to check and destroy.
    EXPECT_TRUE(waitUntil([&] { return monitor->updates.load() >= 1; }, kWait));
    return device;
  }

  static std::vector<std::string> ids(const std::shared_ptr<OrluNVRDevice>& device) {
    std::vector<std::string> result;
    for (const auto& channel : device->Channels())
      result.push_back(core::orNull(std::static_pointer_cast<OrluNVRChannel>(channel)->ChannelID()));
    return result;
  }

  testsupport::TestTiming::Installed timing;
  // A fresh fake recorder for each test; the device tests point at its hostPort.
  FakeOrluRecorder recorder;
};

// --- the documents -----------------------------------------------------------

TEST_F(OrluNVRDeviceTest, DecipheringKeepsTheZeroFill) {
  // Both Decypte calls below pass this key explicitly, so the stored key setting plays no part.
  const std::string key = FakeOrluRecorder::kUserNameKey;
  struct Case {
    std::string plain;
    size_t length;  // of the result
  };
  // 5 bytes pad to 8 cipher bytes -> a 16-byte buffer; 16 cipher bytes -> 24.
  const Case cases[] = {{"admin", 16}, {"0123456789abcdef", 24}};
  for (const auto& c : cases) {
    auto name = OrluPermissionDocumentParser::Decypte(FakeOrluRecorder::encipherName(c.plain, key), key);
    ASSERT_TRUE(name) << c.plain;
    // The result keeps the cipher's zero fill: for "admin", 5 name bytes plus 11 zeros make 16.
    EXPECT_EQ(*name, c.plain + std::string(c.length - c.plain.size(), '\0')) << c.plain;
  }
  // Carriage returns go only where they stand at an end: the zero fill keeps the
  // one after the name.
  EXPECT_EQ(OrluPermissionDocumentParser::Decypte(FakeOrluRecorder::encipherName("\radmin\r", key), key),
            "admin\r" + std::string(9, '\0'));
  const std::string sixteen =
      OrluPermissionDocumentParser::Decypte(FakeOrluRecorder::encipherName("0123456789abcdef", key), key)
          .value();
  // A 16-character name still carries at least 8 zero bytes after it, matching the 24-byte case
  // above.
  EXPECT_GE(sixteen.size() - 16, 8u);
  // Not Base64, or not UTF-8 after deciphering: no name.
  EXPECT_FALSE(OrluPermissionDocumentParser::Decypte("not base64!", key));
  // Bytes 0xFF 0xFE are not valid UTF-8, so Decypte returns no value.
  EXPECT_FALSE(OrluPermissionDocumentParser::Decypte(FakeOrluRecorder::encipherName("\xff\xfe", key), key));
  // Cipher text that is not whole blocks is left undeciphered: zeros.
  EXPECT_EQ(OrluPermissionDocumentParser::Decypte("QUJD", key), std::string(8, '\0'));
}

TEST_F(OrluNVRDeviceTest, PermissionDocumentUsersAndChannels) {
  const std::string u1 = FakeOrluRecorder::encipherName("admin");
  const std::string u2 = FakeOrluRecorder::encipherName("guest");
  // Names are enciphered with the fake's default key, which the parser also deciphers with while
  // no key setting is stored.
  const std::string document =
      "<Permissions>"
      "<Permission id=\"9\" name=\"orphan\"/>"  // before any user: not kept
      "<User id=\"1\" name=\"" +
      u1 +
      "\"><Permission id=\"2\" name=\"Two\">live,ptz</Permission>"
      "<Permission id=\"10\" name=\"Ten\"/><Permission name=\"no id\"/></User>"
      "<User name=\"" +
      u2 +
      "\"><Permission id=\"5\" name=\"x\"/></User>"  // no id: skipped
      "<User id=\"3\" name=\"" +
      u1 +
      "\"><Permission id=\"1\" name=\"One\"/></User>"  // replaces the first
      "</Permissions>";
  OrluPermissionDocumentParser parser;
  auto users = parser.parseData(bytes(document));
  ASSERT_TRUE(users);
  // Users are keyed by deciphered name, so both admin entries collapse into one, and guest,
  // lacking an id, is dropped: one user remains.
  ASSERT_EQ(users->size(), 1u);
  const auto& admin = users->begin()->second;
  // The later admin entry (id 3) replaces the first and brings only its own permission 1.
  EXPECT_EQ(admin->Identifier(), "3");
  ASSERT_EQ(admin->RelatedDevices().size(), 1u);
  EXPECT_EQ(admin->RelatedDevices().at("1")->Name(), "One");

  auto first =
      parser.parseData(bytes("<P><User id=\"1\" name=\"" + u1 +
                             "\"><Permission id=\"2\" name=\"Two\">live,ptz</Permission></User></P>"));
  ASSERT_TRUE(first);
  // The permission's text is split on commas into its list of rights.
  EXPECT_EQ(first->begin()->second->RelatedDevices().at("2")->Permissions(),
            (std::vector<std::string>{"live", "ptz"}));
  // A document that breaks off is no document, whatever was read before.
  EXPECT_FALSE(parser.parseData(bytes("<P><User id=\"1\" name=\"" + u1 + "\">")));
}

TEST_F(OrluNVRDeviceTest, TheKeyIsAUserDefault) {
  const std::string other = "12345678";
  const std::string document =
      "<P><User id=\"1\" name=\"" + FakeOrluRecorder::encipherName("admin", other) + "\"/></P>";
  OrluPermissionDocumentParser parser;
  auto withBuiltIn = parser.parseData(bytes(document));
  ASSERT_TRUE(withBuiltIn);
  // With the built-in key the name either fails to decipher, leaving no user, or deciphers to text
  // that does not start with "admin".
  EXPECT_TRUE(withBuiltIn->empty() || withBuiltIn->begin()->first.rfind("admin", 0) != 0);
  platform::UserDefaults::standardUserDefaults().setObject(other,
                                                           OrluPermissionDocumentParser::kKeyDefaultName);
  auto withSetting = parser.parseData(bytes(document));
  ASSERT_TRUE(withSetting);
  ASSERT_EQ(withSetting->size(), 1u);
  // rfind at position 0 is a prefix test, since the name still carries its zero fill after
  // "admin".
  EXPECT_EQ(withSetting->begin()->first.rfind("admin", 0), 0u);
}

TEST_F(OrluNVRDeviceTest, GroupDocumentItems) {
  struct Case {
    const char* document;
    std::vector<std::string> ids;
  };
  // Only group 0 supplies channels. Items sort numerically (9 before 10), and the non-number x
  // lands first. Whitespace before the closing tag is ignored, and other elements such as Name are
  // not read as items.
  const Case cases[] = {
      {"<D><Group id=\"0\"><Items>3,1,2</Items></Group></D>", {"1", "2", "3"}},
      {"<D><Group id=\"1\"><Items>3,1,2</Items></Group></D>", {}},
      {"<D><Group id=\"1\"><Items>7</Items></Group><Group id=\"0\"><Items>10,9</Items>\n  </Group></D>",
       {"9", "10"}},
      {"<D><Group id=\"0\"><Items>x,2,1</Items><Name>not items</Name></Group></D>", {"x", "1", "2"}},
  };
  for (const auto& c : cases) {
    OrluDeviceDocumentParser parser;
    auto devices = parser.parseData(bytes(c.document));
    ASSERT_TRUE(devices) << c.document;
    std::vector<std::string> ids;
    for (const auto& [position, info] : *devices) {
      // Keys run 0, 1, 2 in sorted order, so the map key is the channel's position.
      EXPECT_EQ(position, static_cast<int64_t>(ids.size()));
      // Channels from the group document are named "Channel " plus their id.
      EXPECT_EQ(info->Name(), "Channel " + info->Identifier());
      ids.push_back(info->Identifier());
    }
    EXPECT_EQ(ids, c.ids) << c.document;
  }
}

// --- the device ----------------------------------------------------------------

TEST_F(OrluNVRDeviceTest, WithoutALoginUserTheGroupDocumentGivesTheChannels) {
  // Users exist, but with no user in the host text none is matched, and the group document
  // decides.
  recorder.setUsers({{"1", "admin", {{"5", "Five"}}}});
  // Group 1's item 4 is ignored; group 0 yields 1, 2, 3 in numeric order.
  recorder.setGroups({{"0", "3,1,2"}, {"1", "4"}});
  auto device = syncedDevice(recorder.hostPort());
  EXPECT_EQ(ids(device), (std::vector<std::string>{"1", "2", "3"}));
  int n = 1;
  for (const auto& channel : device->Channels()) {
    EXPECT_EQ(channel->Name(), "Channel " + std::to_string(n++));
    EXPECT_TRUE(channel->IsActivated());
    EXPECT_EQ(channel->Device(), device);
    // Channels carry the user set on the device, although the host text has none.
    EXPECT_EQ(channel->UserString(), "adm");
  }
  EXPECT_EQ(device->Type(), "NVR");
  device->destroy();
}

TEST_F(OrluNVRDeviceTest, TheLoginUserPicksItsChannelsFromThePermissionDocument) {
  recorder.setUsers(
      {{"1", "admin", {{"2", "Two"}, {"1", "One"}, {"10", "Ten"}}}, {"2", "guest", {{"7", "Seven"}}}});
  recorder.setGroups({{"0", "1,2,3,4"}});
  auto device = syncedDevice("adm:pw@" + recorder.hostPort());
  // The login "adm" picks admin over guest. Its permission ids come back in text order (1, 10, 2),
  // unlike the numeric order of group items.
  EXPECT_EQ(ids(device), (std::vector<std::string>{"1", "10", "2"}));
  // The channel takes the permission's name, not "Channel 10".
  EXPECT_EQ(device->Channels()[1]->Name(), "Ten");
  // Once a matching user supplies channels, the group document's path gets no request.
  EXPECT_TRUE(recorder.requestsTo("/cgi-bin/deviceconfig").empty());
  device->destroy();
}

TEST_F(OrluNVRDeviceTest, FallbacksAndEmptyLists) {
  struct Case {
    const char* name;
    std::vector<FakeOrluRecorder::User> users;  // empty: no permission document
    std::string groups;                         // empty: no group document
    std::string hostUser;
    std::vector<std::string> ids;
  };
  // A login with no matching user (root) and a missing permission document both fall back to the
  // groups. A matching user with no permissions yields no channels even though groups exist. With
  // neither document the list is empty but still reported, so syncedDevice's wait ends.
  const Case cases[] = {
      {"no matching user", {{"1", "admin", {{"2", "Two"}}}}, "5,6", "root@", {"5", "6"}},
      {"no permission document", {}, "8", "adm@", {"8"}},
      {"a matching user without channels", {{"1", "admin", {}}}, "1,2", "adm@", {}},
      {"no documents at all", {}, "", "adm@", {}},
  };
  for (const auto& c : cases) {
    // Each case gets its own recorder, so one case's documents cannot answer the next.
    FakeOrluRecorder peer;
    if (!c.users.empty()) peer.setUsers(c.users);
    if (!c.groups.empty()) peer.setGroups({{"0", c.groups}});
    auto device = syncedDevice(c.hostUser + peer.hostPort());
    EXPECT_EQ(ids(device), c.ids) << c.name;
    device->destroy();
  }
}

TEST_F(OrluNVRDeviceTest, AResyncDestroysTheChannelsItReplaces) {
  recorder.setGroups({{"0", "1,2"}});
  auto device = syncedDevice(recorder.hostPort());
  auto old = device->Channels();
  ASSERT_EQ(old.size(), 2u);
  recorder.setGroups({{"0", "4"}});
  // A fresh monitor counts only the second sync's update; the first monitor had already reached
  // one.
  auto monitor = std::make_shared<ListMonitor>();
  device->addStatusMonitor(monitor);
  device->sync();
  ASSERT_TRUE(waitUntil([&] { return monitor->updates.load() >= 1; }, kWait));
  EXPECT_EQ(ids(device), std::vector<std::string>{"4"});
  // Replaced channels are deactivated and lose their host string, which marks them as destroyed.
  for (const auto& channel : old) {
    EXPECT_FALSE(channel->IsActivated());
    EXPECT_FALSE(channel->HostString());  // destroyed
  }
  device->destroy();
}

TEST_F(OrluNVRDeviceTest, ErrorMessagesFollowTheChannels) {
  auto empty = core::create<OrluNVRDevice>();
  // A device without channels keeps whatever message is set on it.
  empty->setErrorMessage(std::string("down"));
  EXPECT_EQ(empty->errorMessage(), "down");

  recorder.setGroups({{"0", "1,2"}});
  auto device = syncedDevice(recorder.hostPort());
  auto channels = device->Channels();
  channels[0]->streamSourceDidLostSignal(nullptr, std::string("Connection Timeout."));
  // One silent channel of the two is not enough: here the device reports an error only once both
  // channels have lost signal, and then it reports their message.
  EXPECT_FALSE(device->errorMessage());
  channels[1]->streamSourceDidLostSignal(nullptr, std::string("Connection Timeout."));
  EXPECT_EQ(device->errorMessage(), "Connection Timeout.");
  device->setName(std::string("Renamed"));
  // setName passes the new name down to each channel.
  for (const auto& channel : device->Channels()) EXPECT_EQ(channel->Name(), "Renamed");
  device->destroy();
}

TEST_F(OrluNVRDeviceTest, LivePicturesReachEveryChannel) {
  recorder.setGroups({{"0", "1,2"}});
  // The frame times checked below must come out at or after 1500000000 seconds since 1970.
  recorder.setLiveStartTime(1500000000000);
  auto device = syncedDevice(recorder.hostPort());
  std::vector<std::shared_ptr<testsupport::PictureCounter>> viewers;
  for (const auto& channel : device->Channels()) {
    viewers.push_back(std::make_shared<testsupport::PictureCounter>());
    // Each channel gets its own counter and its own focus, so each must see pictures on its own
    // stream.
    channel->addViewer(viewers.back());
    channel->focus(this);
  }
  for (size_t i = 0; i < viewers.size(); ++i) {
    ASSERT_TRUE(waitUntil([&] { return viewers[i]->pictures() >= 1; }, kWait)) << i;
    EXPECT_TRUE(cameratests::isFixturePicture(viewers[i]->last(), FakeOrluRecorder::kWidth,
                                              FakeOrluRecorder::kHeight));
    auto time = device->Channels()[i]->currentFrameTime();
    ASSERT_TRUE(time);
    EXPECT_GE(platform::secondsSince1970(*time), 1500000000.0);
  }
  auto live = recorder.requestsTo("/airvideo/media");
  ASSERT_GE(live.size(), 2u);
  std::vector<std::string> queries;
  for (const auto& request : live) queries.push_back(request.query);
  std::sort(queries.begin(), queries.end());
  // Streams may restart and repeat a request, so duplicate queries are collapsed. Each channel
  // must have asked for its own channelN with stream=2 and audiooff=1.
  queries.erase(std::unique(queries.begin(), queries.end()), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"channel=channel1&stream=2&audiooff=1",
                                               "channel=channel2&stream=2&audiooff=1"}));
  device->destroy();
}

TEST_F(OrluNVRDeviceTest, IdentifiersArePercentEncodedInUrls) {
  // The &amp; in the document becomes & in the id, and the non-number sorts ahead of 1 as in
  // GroupDocumentItems.
  recorder.setGroups({{"0", "1,a b&amp;c=d"}});
  auto device = syncedDevice(recorder.hostPort());
  auto channels = device->Channels();
  ASSERT_EQ(channels.size(), 2u);
  auto odd = std::static_pointer_cast<OrluNVRChannel>(channels[0]);
  EXPECT_EQ(odd->ChannelID(), "a b&c=d");
  // Space, & and = become %20, %26 and %3D inside the channel value, so the id cannot split the
  // query.
  EXPECT_EQ(
      odd->SecondaryVideoStream()->ConnectionString(),
      "http://" + recorder.hostPort() + "/airvideo/media?channel=channela%20b%26c%3Dd&stream=2&audiooff=1");
  device->destroy();
}

TEST_F(OrluNVRDeviceTest, TheFactoryMakesTheDeviceForNvr) {
  recorder.setGroups({{"0", "1"}});
  // Registers the drivers so the shared StreamHandler can make a device for type=nvr.
  cameras::registerDrivers();
  auto device = std::dynamic_pointer_cast<OrluNVRDevice>(
      core::StreamHandler::sharedHandler().createDevice("type=nvr;host=" + recorder.hostPort()));
  ASSERT_TRUE(device);
  // There is no sync call here: the factory-made device fetches its channels by itself.
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 1; }, kWait));
  EXPECT_EQ(device->HostString(), recorder.hostPort());
  device->destroy();
}

}  // namespace
