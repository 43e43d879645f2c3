// The maker's IP cameras end to end on 127.0.0.1: a camera made by the device
// factory from its model shows decoded live pictures for every channel class,
// its capabilities and command sections follow the information document, the
// output state is read back, and every command, home, patrol, preset-tour,
// output and pan-tilt-zoom request goes out exactly as the model asks.
#include "cameras/ipcam/ZorvelIPCameraDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "cameras/http/HttpMJPGVideoSource.h"
#include "cameras/http/HttpVideoStreamSource.h"
#include "cameras/ipcam/CameraModels.h"
#include "cameras/ipcam/HttpACSStreamSource.h"
#include "core/Base64.h"
#include "core/Create.h"
#include "core/StreamHandler.h"
#include "platform/UrlCache.h"
#include "tests/cameras/CameraTestHelpers.h"
#include "tests/peers/FakeCamera.h"
#include "tests/peers/FakeSignedCamera.h"
#include "tests/peers/TcpTestServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using cameras::ZorvelIPCameraChannel;
using cameras::ZorvelIPCameraDevice;
using testpeers::FakeCamera;
using testpeers::FakeCameraPages;
using testpeers::FakeSignedCamera;
using testpeers::RecordedRequest;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// The fixture check, shared with the other camera tests.
using cameratests::isFixturePicture;
using testsupport::PictureCounter;

// Encodes the whole "user:password" text as given, so basic("admin:pa:ss") keeps the password's
// colon and basic(":") is the header for an empty user and an empty password.
std::string basic(const std::string& text) {
  return "Basic " + core::Base64::encodeText(text);
}

// Test timing, a cleared URL cache and registered drivers for every case. Each device made through
// the fixture is kept in devices so the destructor can destroy it.
class CameraTest : public ::testing::Test {
 protected:
  // The delays go onto the installed test timing, which as a member is already constructed here.
  // They end a hung connect, read or write after 5 s, below the 10 s most waits in these tests
  // allow, so a stuck request fails the case instead of hanging it.
  CameraTest() {
    timing->setDelay("socket.connect", 5s);
    timing->setDelay("socket.read", 5s);
    timing->setDelay("socket.write", 5s);
    timing->setDelay("url.defaultTimeout", 10s);
    timing->setDelay("HttpACSStreamSource.request", 10s);
    timing->setDelay("HttpACSStreamSource.connect", 10s);
    // Keep-alives only when a test moves the clock on.
    timing->setDelay("HttpACSStreamSource.keepAliveInterval", 120s);
    timing->setDelay("ZorvelIPCameraDevice.information", 5s);
    timing->setDelay("ZorvelIPCameraChannel.outputState", 5s);
    timing->setDelay("ZorvelIPCameraChannel.authorisedCommand", 5s);
    // Emptied so no reply kept from an earlier case can answer this one; the after-a-switch test
    // counts exactly one new request to the camera.
    platform::UrlCache::shared().removeAll();
    // Done before any create() so the shared stream handler can turn a "type=" text into a camera
    // device.
    cameras::registerDrivers();
  }
  // Every tracked device is destroyed first, then the main queue is drained so tasks posted by
  // those destroys run. This happens inside the body, before the timing member is torn down.
  ~CameraTest() override {
    for (const auto& device : devices) device->destroy();
    devices.clear();
    testsupport::drainMainQueue();
  }

  // A camera from a configuration text, through the device factory.
  std::shared_ptr<ZorvelIPCameraDevice> create(const std::string& config) {
    // createDevice hands back a generic device; the cast is null for any configuration that did
    // not make this camera class, and such a null is returned untracked.
    auto device = std::dynamic_pointer_cast<ZorvelIPCameraDevice>(
        core::StreamHandler::sharedHandler().createDevice(config));
    if (!device) return device;
    devices.push_back(device);
    // The factory's sync reads the information document off the main queue.
    EXPECT_TRUE(waitUntil([&] { return device->informationReads() >= 1; }, 10000ms));
    return device;
  }
  // Reads the information document again and waits until it is applied.
  static void syncAndWait(ZorvelIPCameraDevice& device) {
    // Taken before sync() so the wait needs a read that ends after this call; reading the count
    // after sync() could already include this read and wait for one that never comes.
    const int reads = device.informationReads();
    device.sync();
    EXPECT_TRUE(waitUntil([&] { return device.informationReads() > reads; }, 10000ms));
  }

  // Shows the camera's channel in a focused tile until it has decoded pictures.
  bool showsPictures(const std::shared_ptr<ZorvelIPCameraDevice>& device, int width, int height) {
    // Needs at least three pictures with the last one matching the fixture's size, so one stale
    // picture left over from an earlier stream is not enough. The fixture's address is the focus
    // key, and blur takes the same key.
    auto viewer = std::make_shared<PictureCounter>();
    auto channel = device->channel();
    channel->addViewer(viewer);
    channel->focus(this);
    const bool shown = waitUntil(
        [&] { return viewer->pictures() >= 3 && isFixturePicture(viewer->last(), width, height); }, 10000ms);
    // Blur and removal run whether or not pictures came, so the channel is left unwatched before
    // the device is destroyed.
    channel->blur(this);
    channel->removeViewer(viewer.get());
    return shown;
  }

  // Declared before devices, so it is destroyed after them and the delays hold while the
  // destructor's destroys and drain run.
  testsupport::TestTiming::Installed timing;
  std::vector<std::shared_ptr<ZorvelIPCameraDevice>> devices;
};

// --- the model table -----------------------------------------------------------------------

template <class T>
bool is(const std::shared_ptr<ZorvelIPCameraChannel>& channel) {
  // Compares exact dynamic classes, so a Type2 channel does not count as a plain
  // ZorvelIPCameraChannel here, as a dynamic_cast would.
  return typeid(*channel) == typeid(T);
}

// The devices are made with core::create and never connect, so only construction and the setters
// are checked: the channel's class, both streams' URL path, the source class and codec.
TEST_F(CameraTest, TheModelChoosesTheChannelClassItsStreamAndItsSource) {
  struct Case {
    const char* model;
    bool (*isClass)(const std::shared_ptr<ZorvelIPCameraChannel>&);
    const char* path;  // of the stream URL
    bool signedLogin;
    const char* source;
  };
  // An unknown model gets the same plain channel and H.264 stream as ZIC-3100. Only the Type5 rows
  // get the signed login.
  const Case cases[] = {
      {"ZIC-3100", is<ZorvelIPCameraChannel>, "/video/ACVS-H264.cgi?profileid=2", false, "acs"},
      {"NO-SUCH-MODEL", is<ZorvelIPCameraChannel>, "/video/ACVS-H264.cgi?profileid=2", false, "acs"},
      {"ZIC-1100", is<cameras::ZorvelIPCameraChannelType2>, "/video/mjpg.cgi?profileid=1", false, "socket"},
      {"ZPT-1300W", is<cameras::ZorvelIPCameraChannelType2>, "/video/mjpg.cgi?profileid=1", false, "socket"},
      // Listed among both MJPEG profiles by the maker: it streams profile 2.
      {"ZIC-2100", is<cameras::ZorvelIPCameraChannelType3>, "/video/mjpg.cgi?profileid=2", false, "socket"},
      {"ZIC-2200B", is<cameras::ZorvelIPCameraChannelType3>, "/video/mjpg.cgi?profileid=2", false, "socket"},
      {"KAVRIN-IP210", is<cameras::ZorvelIPCameraChannelType3>, "/video/mjpg.cgi?profileid=2", false,
       "socket"},
      {"ZJC-400", is<cameras::ZorvelIPCameraChannelType4>, "/cgi-bin/viewer/video.jpg", false, "multipart"},
      {"ZIC-5100", is<cameras::ZorvelIPCameraChannelType5>, "/video/ACVS-H264.cgi?profileid=2", true, "acs"},
      {"ZSD-5200", is<cameras::ZorvelIPCameraChannelType5>, "/video/ACVS-H264.cgi?profileid=2", true, "acs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto device = core::create<ZorvelIPCameraDevice>(std::string(c.model));
    devices.push_back(device);
    EXPECT_EQ(device->Type(), c.model);
    EXPECT_FALSE(device->firmwareVersion());
    ASSERT_EQ(device->Channels().size(), 1u);
    auto channel = device->channel();
    EXPECT_EQ(device->Channels()[0], channel);
    EXPECT_TRUE(c.isClass(channel));
    EXPECT_TRUE(channel->IsActivated());
    EXPECT_EQ(channel->Device(), device);
    // Set after the channel and its streams already exist; the checks below show the streams'
    // connection texts and account follow these setters.
    device->setHostString(std::string("http://10.0.0.9:8080"));
    device->setUserString(std::string("admin"));
    device->setPasswordString(std::string("secret"));
    device->setConfigString(std::string("http://10.0.0.9:8080/config/video.cgi?a=1|"));
    // Both streams take the same host, path and account. The check after the loop shows they are
    // still two separate objects.
    for (const auto& source : {channel->VideoStream(), channel->SecondaryVideoStream()}) {
      ASSERT_TRUE(source);
      EXPECT_EQ(source->ConnectionString(), std::string("http://10.0.0.9:8080") + c.path);
      EXPECT_EQ(source->UserString(), "admin");
      EXPECT_EQ(source->PasswordString(), "secret");
      const std::string kind = c.source;
      // The table's source word picks which class and codec the stream must have.
      if (kind == "acs") {
        auto acs = std::dynamic_pointer_cast<cameras::HttpACSStreamSource>(source);
        ASSERT_TRUE(acs);
        EXPECT_EQ(acs->needAESLogin(), c.signedLogin);
        EXPECT_EQ(source->CodecType(), core::StreamCodecType::H264);
        // Only the signed stream takes the configuration text.
        EXPECT_EQ(source->ConfigString().has_value(), c.signedLogin);
      } else if (kind == "socket") {
        EXPECT_TRUE(std::dynamic_pointer_cast<cameras::HttpVideoStreamSource>(source));
        EXPECT_EQ(source->CodecType(), core::StreamCodecType::Jpeg);
      } else {
        EXPECT_TRUE(std::dynamic_pointer_cast<cameras::HttpMJPGVideoSource>(source));
        EXPECT_EQ(source->CodecType(), core::StreamCodecType::Jpeg);
      }
    }
    EXPECT_NE(channel->VideoStream(), channel->SecondaryVideoStream());
  }
}

// Without a model the camera reports the fixed type "ZorvelIPCamera". Through the factory, the
// type text's letters are put in capitals.
TEST_F(CameraTest, ACameraWithoutModelAndTheFactorysCapitals) {
  auto plain = core::create<ZorvelIPCameraDevice>();
  devices.push_back(plain);
  EXPECT_EQ(plain->Type(), "ZorvelIPCamera");
  EXPECT_EQ(plain->firmwareVersion(), 0.0);
  EXPECT_TRUE(is<ZorvelIPCameraChannel>(plain->channel()));

  // The factory makes a camera for any type text that names no recorder, with
  // the text in capitals as its model (an unreachable host: the information
  // request fails at once).
  const uint16_t closed = testpeers::TcpTestServer::unusedPort();
  auto device = create("type=zic-2100;name=Door;host=127.0.0.1:" + std::to_string(closed));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Type(), "ZIC-2100");
  EXPECT_EQ(device->Name(), "Door");
  EXPECT_TRUE(is<cameras::ZorvelIPCameraChannelType3>(device->channel()));
  EXPECT_EQ(device->firmwareVersion(), 0.0);
  // No "type=" key at all: the type stays unset and the plain channel is used.
  auto untyped = create("host=127.0.0.1:" + std::to_string(closed));
  ASSERT_TRUE(untyped);
  EXPECT_FALSE(untyped->Type());
  EXPECT_TRUE(is<ZorvelIPCameraChannel>(untyped->channel()));
}

// --- the information document -------------------------------------------------------------

TEST_F(CameraTest, CapabilitiesAndCommandSectionsFollowTheInformationDocument) {
  using Words = std::vector<std::string>;
  // Compared as a vector, so the expected order is the order AvailableCommands() is iterated in.
  const Words both = {core::kSectionDio, core::kSectionSwitchs};
  struct Case {
    const char* name;
    std::string model;
    std::string infoBody;  // empty: the camera refuses the request
    Words capabilities;
    Words sections;
    core::OptString uniqueId;
    double firmware;
  };
  // An empty ptz or outputs text leaves that line out of the CR-LF document, as in "neither
  // field".
  auto info = [](const std::string& ptz, const std::string& outputs) {
    std::string body = "model=X\r\nmacaddr=00:11:22:33:44:55\r\nversion=1.25\r\n";
    if (!ptz.empty()) body += "ptz=" + ptz + "\r\n";
    if (!outputs.empty()) body += "outputs=" + outputs + "\r\n";
    return body;
  };
  const std::string mac = "00:11:22:33:44:55";
  // The rows read as follows. A p or t letter, in either case, gives pan-tilt; a z gives zoom; an
  // output count above zero gives the output capability and the Dio section. Switchs comes only
  // with pan-tilt. ZIC-2120 ignores ptz, and ZPT-2400 drops zoom. The CR-less row shows a later
  // key wins and a value ends at a second '=': "ptz=p=z" yields pan-tilt without zoom, and version
  // becomes 3.75.
  const Case cases[] = {
      {"pan, tilt, zoom and an output",
       "ZIC-3100",
       info("ptz", "1"),
       {core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport, core::kCapDoSupport},
       both,
       mac,
       1.25},
      {"letters in capitals",
       "ZIC-3100",
       info("PT", "2"),
       {core::kCapOpticalPanTiltSupport, core::kCapDoSupport},
       both,
       mac,
       1.25},
      {"zoom only withdraws the switches",
       "ZIC-3100",
       info("z", "1"),
       {core::kCapOpticalZoomSupport, core::kCapDoSupport},
       {core::kSectionDio},
       mac,
       1.25},
      {"tilt alone is pan and tilt",
       "ZIC-3100",
       info("t", "0"),
       {core::kCapOpticalPanTiltSupport},
       {core::kSectionSwitchs},
       mac,
       1.25},
      {"no output",
       "ZIC-3100",
       info("ptz", "0"),
       {core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport},
       {core::kSectionSwitchs},
       mac,
       1.25},
      {"neither field", "ZIC-3100", info("", ""), {}, {}, mac, 1.25},
      {"a model whose ptz is not believed",
       "ZIC-2120",
       info("ptz", "1"),
       {core::kCapDoSupport},
       {core::kSectionDio},
       mac,
       1.25},
      {"a model with pan and tilt only",
       "ZPT-2400",
       info("ptz", "0"),
       {core::kCapOpticalPanTiltSupport},
       {core::kSectionSwitchs},
       mac,
       1.25},
      {"CR-less lines, a second = and a later key",
       "ZIC-3100",
       "macaddr=AA:BB\nversion=2.5b=x\nptz=\nptz=p=z\noutputs=1\nversion=3.75\n",
       {core::kCapOpticalPanTiltSupport, core::kCapDoSupport},
       both,
       std::string("AA:BB"),
       3.75},
      {"a version that is no number", "ZIC-3100", "macaddr=M\nversion=v2\n", {}, {}, std::string("M"), 0},
      {"refused", "ZIC-3100", "", {}, {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera camera;
    camera.pages().setAccount("admin", "pa:ss");
    // An empty body in the table stands for a refusal, served as status 500.
    if (c.infoBody.empty())
      camera.pages().setInfoStatus(500);
    else
      camera.pages().setInfoBody(c.infoBody);
    // The restored UniqueId in the text does not survive. The expected id is the document's
    // macaddr, or none when the read is refused.
    auto device = create("type=" + c.model + ";host=" + camera.hostPort() +
                         ";user=admin;pass=pa:ss;UniqueId=restored-id");
    ASSERT_TRUE(device);
    // The factory's sync has read the document.
    auto requests = camera.requests();
    // Exactly one request reached the camera at creation: the information document, with the Basic
    // header from the user and pass fields.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/common/info.cgi");
    EXPECT_EQ(requests[0].header("Authorization"), basic("admin:pa:ss"));
    EXPECT_EQ(device->channel()->capabilities(), c.capabilities);
    Words sections;
    // Only section names are compared here; their command lists are checked in the next test.
    for (const auto& [section, names] : device->channel()->AvailableCommands()) sections.push_back(section);
    EXPECT_EQ(sections, c.sections);
    EXPECT_EQ(device->UniqueId(), c.uniqueId);
    EXPECT_EQ(device->firmwareVersion(), c.firmware);
    for (const auto& word : c.capabilities) EXPECT_TRUE(device->channel()->CapableOf(word));
  }
}

// One camera's document changes between syncs, and a second camera starts without pan-tilt.
TEST_F(CameraTest, ASectionStaysWithdrawnAndCapabilitiesOnlyGrow) {
  FakeSignedCamera camera;
  camera.pages().setInfo(FakeCameraPages::infoFields("ZIC-3100", "ptz", "1"));
  auto device = create("type=ZIC-3100;host=" + camera.hostPort() + ";user=admin;pass=secret");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->channel()->CapableOf(core::kCapDoSupport));
  // A ZIC-3100 with "ptz" and one output gets the output switch, plus patrol, preset tour and home
  // under Switchs.
  const core::CommandSections full = {
      {core::kSectionDio, {core::kSwitchDo}},
      {core::kSectionSwitchs,
       {core::kCommandPatrolOnce, core::kCommandPresetTourOnce, core::kCommandPtzReset}}};
  EXPECT_EQ(device->channel()->AvailableCommands(), full);
  // The output is gone from the second document: the capability stays.
  camera.pages().setInfo(FakeCameraPages::infoFields("ZIC-3100", "", "0"));
  syncAndWait(*device);
  EXPECT_TRUE(device->channel()->CapableOf(core::kCapDoSupport));
  EXPECT_EQ(device->channel()->AvailableCommands(), full);
  // A refused document withdraws nothing that is there and adds nothing.
  camera.pages().setInfoStatus(401);
  syncAndWait(*device);
  EXPECT_EQ(device->channel()->AvailableCommands(), full);
  // A refused read still clears the unique id, even though it leaves sections and capabilities
  // alone.
  EXPECT_FALSE(device->UniqueId());

  // Without pan and tilt the switches go, and come back no more.
  FakeSignedCamera fixed;
  fixed.pages().setInfo(FakeCameraPages::infoFields("ZIC-3100", "z", "1"));
  auto other = create("type=ZIC-3100;host=" + fixed.hostPort());
  ASSERT_TRUE(other);
  // Zoom-only with an output: the Dio section alone, as in the table above.
  EXPECT_EQ(other->channel()->AvailableCommands().count(core::kSectionSwitchs), 0u);
  fixed.pages().setInfo(FakeCameraPages::infoFields("ZIC-3100", "ptz", "1"));
  syncAndWait(*other);
  EXPECT_TRUE(other->channel()->CapableOf(core::kCapOpticalPanTiltSupport));
  // The later document adds the pan-tilt capability, but the Switchs section withdrawn at the
  // first read stays gone.
  EXPECT_EQ(other->channel()->AvailableCommands().count(core::kSectionSwitchs), 0u);
}

// --- the output state ---------------------------------------------------------------------

TEST_F(CameraTest, TheOutputStateIsReadFromTheCamera) {
  struct Case {
    const char* name;
    std::string notifyBody;
    bool on;
  };
  // Only an exact lowercase "on" on the last output1 line counts as on; upper case, a later "off"
  // or no output1 line reads as off.
  const Case cases[] = {
      {"on", "input1=off\r\noutput1=on\r\n", true},
      {"off", "output1=off\r\n", false},
      {"on in capitals is not on", "output1=ON\r\n", false},
      {"a later line wins", "output1=on\r\noutput1=off\r\n", false},
      {"missing", "output2=on\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera camera;
    camera.pages().setNotifyBody(c.notifyBody);
    auto device = create("type=ZIC-3100;host=" + camera.hostPort());
    auto channel = device->channel();
    // Before any answer the output counts as on.
    EXPECT_EQ(channel->storedStateOf(core::kSwitchDo), true);
    // A switch name the channel does not know has no stored state at all.
    EXPECT_FALSE(channel->storedStateOf("SWH_OTHER"));
    channel->sync();
    // Waiting for exactly one answer makes sure the sync's reply, not the initial "on", is the one
    // checked.
    ASSERT_TRUE(waitUntil([&] { return channel->outputStateAnswers() == 1; }));
    EXPECT_EQ(channel->StateOf(core::kSwitchDo), c.on);
    auto requests = camera.requests();
    ASSERT_EQ(requests.back().target, "/config/notify.cgi");
    // No user or pass in the configuration, so the read goes out without credentials.
    EXPECT_FALSE(requests.back().header("Authorization"));
  }
}

TEST_F(CameraTest, TheOutputStateCarriesTheHostTextsCredentialsAndIsReadAfreshAfterASwitch) {
  FakeSignedCamera camera;
  camera.pages().setAccount("admin", "secret");
  camera.pages().protect("/config/notify.cgi");
  camera.pages().setNotifyBody("output1=on\r\n");
  // The notify page is protected, and the account appears both in the host text and in the user
  // and pass fields.
  auto device = create("type=ZIC-3100;host=admin:secret@" + camera.hostPort() + ";user=admin;pass=secret");
  auto channel = device->channel();
  channel->sync();
  ASSERT_TRUE(waitUntil([&] { return channel->outputStateAnswers() == 1; }));
  EXPECT_TRUE(channel->StateOf(core::kSwitchDo));
  auto requests = camera.requests();
  ASSERT_EQ(requests.back().target, "/config/notify.cgi");
  EXPECT_EQ(requests.back().header("Authorization"), basic("admin:secret"));

  // Switching the output does not change the stored state by itself; the next
  // read asks the camera again (no kept reply) and shows its state.
  camera.pages().setNotifyBody("output1=off\r\n");
  const core::CommandParams off = {{"value", false}};
  // Sends the output request; the state kept by the channel is not touched by this call.
  channel->executeCommand(core::kSwitchDo, &off);
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& r : camera.requests())
      if (r.target == "/config/io.cgi?out1=off") return true;
    return false;
  }));
  // Still on, the first read's value, even after the switch request reached the camera.
  EXPECT_TRUE(channel->StateOf(core::kSwitchDo));
  const size_t before = camera.requests().size();
  channel->sync();
  ASSERT_TRUE(waitUntil([&] { return channel->outputStateAnswers() == 2; }));
  EXPECT_FALSE(channel->StateOf(core::kSwitchDo));
  // Exactly one new request: the second read went to the camera and was not served from a kept
  // reply.
  ASSERT_EQ(camera.requests().size(), before + 1);
  EXPECT_EQ(camera.requests().back().target, "/config/notify.cgi");

  // A camera that does not answer reads as off.
  const uint16_t closed = testpeers::TcpTestServer::unusedPort();
  // Made directly, so no information read is tried; it is still tracked so the destructor destroys
  // it.
  auto gone = core::create<ZorvelIPCameraDevice>(std::string("ZIC-3100"));
  devices.push_back(gone);
  gone->setHostString("127.0.0.1:" + std::to_string(closed));
  gone->channel()->sync();
  ASSERT_TRUE(waitUntil([&] { return gone->channel()->outputStateAnswers() == 1; }));
  EXPECT_FALSE(gone->channel()->StateOf(core::kSwitchDo));
}

// --- live pictures for every channel class -----------------------------------------------

TEST_F(CameraTest, H264CamerasWithAndWithoutLoginShowLivePictures) {
  {
    SCOPED_TRACE("without login");
    FakeSignedCamera camera;
    camera.pages().setInfo(FakeCameraPages::infoFields("ZIC-3100", "ptz", "1"));
    auto device = create("type=ZIC-3100;host=" + camera.hostPort() + ";user=admin;pass=secret");
    ASSERT_TRUE(device);
    EXPECT_TRUE(showsPictures(device, 64, 48));
    // The account is set, but this camera asks for no login, so no challenge is answered.
    EXPECT_EQ(camera.challengesAnswered(), 0);
    EXPECT_FALSE(device->errorMessage());
    device->destroy();
  }
  {
    SCOPED_TRACE("with the signed login and the stream settings");
    FakeSignedCamera camera;
    camera.requireLogin("admin", "s\xC3\xA9same");
    camera.pages().setInfo(FakeCameraPages::infoFields("ZIC-5100", "", "1"));
    // Two settings URLs joined by '|', passed under the "configs" key.
    const std::string settings = "http://" + camera.hostPort() +
                                 "/config/video.cgi?profileid=2&codec=H.264&resolution=640x360|http://" +
                                 camera.hostPort() +
                                 "/config/video.cgi?profileid=2&codec=H.264&resolution=640x480";
    // Built as key-value pairs and passed straight to the factory, bypassing create(), so the
    // device is tracked by hand and there is no wait for an information read.
    core::DeviceConfig config = {{"type", "ZIC-5100"},
                                 {"host", camera.hostPort()},
                                 {"user", "admin"},
                                 {"pass", "s\xC3\xA9same"},
                                 {"configs", settings}};
    auto device = std::dynamic_pointer_cast<ZorvelIPCameraDevice>(
        core::StreamHandler::sharedHandler().createDevice(config));
    ASSERT_TRUE(device);
    devices.push_back(device);
    EXPECT_TRUE(showsPictures(device, 64, 48));
    EXPECT_GE(camera.loginsAccepted(), 1);
    // The first two setting commands must carry a valid login and the first must go to
    // /config/video.cgi. Every stream request must be valid too.
    const auto commands = camera.settingCommands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_TRUE(commands[0].valid);
    EXPECT_TRUE(commands[1].valid);
    EXPECT_EQ(commands[0].request.path, "/config/video.cgi");
    for (const auto& stream : camera.streamRequests()) EXPECT_TRUE(stream.valid);
  }
}

// Each model's fake camera serves 64x48 pictures only on the route that model's channel opens.
// Pictures therefore show only if the channel picked the right path.
TEST_F(CameraTest, MjpegAndJpegCamerasShowLivePictures) {
  struct Case {
    const char* model;
    const char* route;  // what the camera serves
    FakeCamera::Kind kind;
  };
  const Case cases[] = {
      {"ZIC-1100", "/video/mjpg.cgi?profileid=1", FakeCamera::Kind::Multipart},
      {"ZIC-2100", "/video/mjpg.cgi?profileid=2", FakeCamera::Kind::Multipart},
      {"ZJC-410", "/cgi-bin/viewer/video.jpg", FakeCamera::Kind::Multipart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    FakeCamera camera;
    // Adds the information page to the same server that streams the pictures.
    FakeCameraPages pages(camera.server());
    pages.setInfo(FakeCameraPages::infoFields(c.model, "", "0"));
    FakeCamera::Stream stream;
    stream.kind = c.kind;
    stream.pictures = {FakeCamera::jpeg(64, 48)};
    camera.serve(c.route, stream);
    auto device =
        create(std::string("type=") + c.model + ";host=" + camera.hostPort() + ";user=admin;pass=secret");
    ASSERT_TRUE(device);
    EXPECT_TRUE(showsPictures(device, 64, 48));
    device->destroy();
    // Stopped only after destroy, so the device's connection is closed before the server goes.
    camera.stop();
  }
}

TEST_F(CameraTest, AJpegCameraBehindAChallengeLogsInWithTheChannelsAccount) {
  FakeCamera camera;
  FakeCameraPages pages(camera.server());
  pages.setInfo(FakeCameraPages::infoFields("ZJC-410", "", "0"));
  FakeCamera::Stream stream;
  stream.pictures = {FakeCamera::jpeg(64, 48)};
  camera.serve("/cgi-bin/viewer/video.jpg", stream);
  camera.requireCredentials("/cgi-bin/viewer/video.jpg", "admin", "secret");
  // The account is only in the connection's fields, not in the host text.
  auto device = create("type=ZJC-410;host=" + camera.hostPort() + ";user=admin;pass=secret");
  ASSERT_TRUE(device);
  EXPECT_TRUE(showsPictures(device, 64, 48));
  EXPECT_FALSE(device->errorMessage());
  // The account went out once before the pictures came.
  int offered = 0;
  for (const auto& request : camera.requests())
    if (request.target == "/cgi-bin/viewer/video.jpg" &&
        request.header("Authorization") == basic("admin:secret"))
      ++offered;
  EXPECT_GE(offered, 1);
  device->destroy();
  camera.stop();
}

// --- commands, output and pan-tilt-zoom ----------------------------------------------------

struct Sent {
  std::string target;
  bool authorised;
  // Orders by target, then plain before authorised, which is how the expected lists in the tables
  // are written.
  bool operator<(const Sent& other) const {
    return std::tie(target, authorised) < std::tie(other.target, other.authorised);
  }
  bool operator==(const Sent& other) const = default;
};

// Lists the sent requests one per line for a failure message, marking those with credentials.
std::string describe(const std::vector<Sent>& sent) {
  std::string out;
  for (const auto& s : sent) out += (s.authorised ? "[auth] " : "") + s.target + "\n";
  return out;
}

// Runs one command on a fresh camera and collects the requests that reached it.
class CommandTest : public CameraTest {
 protected:
  // Runs `action` on a camera of `model` and answers every request it sent
  // (each with or without the account's credentials), sorted. `expected` is
  // how many to wait for; then a moment more, for any unexpected one.
  std::vector<Sent> run(const std::string& model, size_t expected,
                        const std::function<void(ZorvelIPCameraChannel&)>& action) {
    // core::create, not the factory, so no information read is sent, and the recorded requests are
    // only the action's.
    FakeSignedCamera camera;
    auto device = core::create<ZorvelIPCameraDevice>(model);
    devices.push_back(device);
    device->setHostString(camera.hostPort());
    device->setUserString(std::string("admin"));
    device->setPasswordString(std::string("secret"));
    action(*device->channel());
    // The wait's result is ignored; a shortfall shows up in the caller's comparison with its
    // description.
    waitUntil([&] { return camera.requests().size() >= expected; });
    // Extra time after the expected count, so an unexpected further request is caught too.
    spinFor(100ms);
    std::vector<Sent> sent;
    for (const auto& request : camera.requests()) {
      const auto authorization = request.header("Authorization");
      // Any credentials sent must be the account set on the device.
      EXPECT_TRUE(!authorization || *authorization == basic("admin:secret"));
      EXPECT_EQ(request.method, "GET");
      sent.push_back({request.target, authorization.has_value()});
    }
    std::sort(sent.begin(), sent.end());
    return sent;
  }
};

TEST_F(CommandTest, EachCommandSendsTheRequestsOfItsModel) {
  // Home sends the same five requests for every model tried, ZSD-2510's resetPanTiltZoom included,
  // all without credentials.
  const std::vector<Sent> home = {
      {"/cgi-bin/gopreset.cgi?num=1", false},
      {"/cgi-bin/viscahome.cgi?action=gohome", false},
      {"/cgi/ptdc.cgi?command=go_home", false},
      {"/config/ptz_home.cgi", false},
      {"/pantiltcontrol.cgi?PanSingleMoveDegree=5&TiltSingleMoveDegree=5&PanTiltSingleMove=4", false},
  };
  const core::CommandParams on = {{"value", true}};
  const core::CommandParams off = {{"value", false}};
  const core::CommandParams empty;
  struct Case {
    const char* name;
    std::string model;
    std::string command;
    const core::CommandParams* params;
    std::vector<Sent> expected;  // sorted
  };
  // From the table: a model with its own row sends one target twice, plain and then authorised; a
  // model without one sends fallback targets once each, plain. ZBC-2620's output rows are
  // inverted. A missing value or missing parameters mean off.
  const Case cases[] = {
      {"home, any model", "ZIC-3100", core::kCommandPtzReset, nullptr, home},
      {"home of a model with rows", "ZPT-3200", core::kCommandPtzReset, nullptr, home},
      {"patrol with a row: plain, then authorised",
       "ZPT-3200",
       core::kCommandPatrolOnce,
       nullptr,
       {{"/cgi/ptdc.cgi?command=pan_patrol", false}, {"/cgi/ptdc.cgi?command=pan_patrol", true}}},
      {"patrol of a speed dome",
       "ZSD-3300",
       core::kCommandPatrolOnce,
       nullptr,
       {{"/vb.htm?ipncvisca=6e00000000", false}, {"/vb.htm?ipncvisca=6e00000000", true}}},
      {"patrol without a row",
       "ZIC-3100",
       core::kCommandPatrolOnce,
       nullptr,
       {{"/cgi/ptdc.cgi?command=single_pan", false}, {"/config/auto_pan.cgi?act=go", false}}},
      {"preset tour with a row",
       "ZPT-3210",
       core::kCommandPresetTourOnce,
       nullptr,
       {{"/cgi/ptdc.cgi?command=user_patrol", false}, {"/cgi/ptdc.cgi?command=user_patrol", true}}},
      {"preset tour of a speed dome",
       "ZSD-3320",
       core::kCommandPresetTourOnce,
       nullptr,
       {{"/vb.htm?ipncvisca=7200000000", false}, {"/vb.htm?ipncvisca=7200000000", true}}},
      {"preset tour that is a patrol",
       "ZSD-5200",
       core::kCommandPresetTourOnce,
       nullptr,
       {{"/vb.htm?ipncvisca=6e00000000", false}, {"/vb.htm?ipncvisca=6e00000000", true}}},
      {"preset tour without a row",
       "ZIC-1100",
       core::kCommandPresetTourOnce,
       nullptr,
       {{"/cgi/ptdc.cgi?command=user_patrol", false}, {"/config/auto_patrol.cgi?act=go", false}}},
      {"output on with a row", "ZIC-3100", core::kSwitchDo, &on, {{"/config/io.cgi?out1=on", false}}},
      {"output off with a row", "ZIC-5100", core::kSwitchDo, &off, {{"/config/io.cgi?out1=off", false}}},
      {"output on, wired the other way round",
       "ZBC-2620",
       core::kSwitchDo,
       &on,
       {{"/config/io.cgi?out1=off", false}}},
      {"output off, wired the other way round",
       "ZBC-2620",
       core::kSwitchDo,
       &off,
       {{"/config/io.cgi?out1=on", false}}},
      {"output on without a row",
       "ZIC-1100",
       core::kSwitchDo,
       &on,
       {{"/cgi-bin/dido/setdo.cgi?do0=1", false},
        {"/config/io.cgi&out1=on", false},
        {"/config/io.cgi?out1=on", false},
        {"/dev/gpioCtrl.cgi?out1=1", false},
        {"/vb.htm?language=ie&giooutalwayson=1", false}}},
      {"output off without a row",
       "ZIC-1100",
       core::kSwitchDo,
       &off,
       {{"/cgi-bin/dido/setdo.cgi?do0=0", false},
        {"/config/io.cgi&out1=off", false},
        {"/config/io.cgi?out1=off", false},
        {"/dev/gpioCtrl.cgi?out1=0", false},
        {"/vb.htm?language=ie&giooutalwayson=0", false}}},
      {"output without a value is off",
       "ZIC-3100",
       core::kSwitchDo,
       &empty,
       {{"/config/io.cgi?out1=off", false}}},
      {"output without parameters is off",
       "ZIC-3100",
       core::kSwitchDo,
       nullptr,
       {{"/config/io.cgi?out1=off", false}}},
      {"an unknown command sends nothing", "ZIC-3100", "CMD_SELF_DESTRUCT", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = run(c.model, c.expected.size(), [&](ZorvelIPCameraChannel& channel) {
      channel.executeCommand(c.command, c.params);
    });
    EXPECT_EQ(sent, c.expected) << describe(sent);
  }
  // resetPanTiltZoom(true) is expected to send the very same home set.
  SCOPED_TRACE("resetPanTiltZoom");
  EXPECT_EQ(
      run("ZSD-2510", home.size(), [](ZorvelIPCameraChannel& channel) { channel.resetPanTiltZoom(true); }),
      home);
}

TEST_F(CommandTest, RelativePanTiltZoomFollowsTheModelsInterface) {
  struct Case {
    const char* name;
    std::string model;
    float pan, tilt, zoom;
    std::vector<Sent> expected;  // sorted
  };
  // Steps are scaled by 100, so 0.1 becomes 10. The default interface prints zoom with six
  // decimals and drops it when pan or tilt is set. The second interface sends one move per nonzero
  // axis, chosen by sign, such as tilt -0.1 for down and zoom -0.1 for wide.
  const Case cases[] = {
      {"default interface, diagonal",
       "ZIC-3100",
       0.1f,
       -0.1f,
       0,
       {{"/cgi/ptdc.cgi?command=set_relative_pos&posX=10&posY=-10", false}}},
      {"default interface, zoom only",
       "ZIC-3100",
       0,
       0,
       0.1f,
       {{"/cgi/ptdc.cgi?command=set_relative_zoom&zoom_mag=0.100000", false}}},
      {"default interface, zoom is not sent with a pan",
       "ZIC-3100",
       0.1f,
       0,
       -0.1f,
       {{"/cgi/ptdc.cgi?command=set_relative_pos&posX=10&posY=0", false}}},
      {"default interface, no step", "ZIC-3100", 0, 0, 0, {}},
      {"first interface, zoom only",
       "ZPT-3200",
       0,
       0,
       0.1f,
       {{"/config/ptz_move_rel.cgi?p=0&t=0&z=10", false}}},
      {"first interface, diagonal",
       "ZPT-2400",
       0.1f,
       -0.1f,
       0,
       {{"/config/ptz_move_rel.cgi?p=10&t=-10&z=0", false}}},
      {"first interface, no step still moves",
       "ZPT-2410",
       0,
       0,
       0,
       {{"/config/ptz_move_rel.cgi?p=0&t=0&z=0", false}}},
      {"second interface, diagonal",
       "ZSD-2510",
       0.1f,
       -0.1f,
       0,
       {{"/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=&move=down", false},
        {"/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=&move=right", false}}},
      {"second interface, every axis the other way",
       "ZSD-2510",
       -0.1f,
       0.1f,
       -0.1f,
       {{"/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=&move=left", false},
        {"/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=&move=up", false},
        {"/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=&zoom=wide", false}}},
      {"second interface, zoom in",
       "ZSD-2510",
       0,
       0,
       0.1f,
       {{"/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=&zoom=tele", false}}},
      {"third interface sends nothing", "ZIC-2120", 0.1f, 0.1f, 0.1f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = run(c.model, c.expected.size(), [&](ZorvelIPCameraChannel& channel) {
      channel.relativePan(c.pan, c.tilt, c.zoom);
    });
    EXPECT_EQ(sent, c.expected) << describe(sent);
  }
}

// A plain request goes out first without credentials. The challenge is answered once with the host
// text's account, or with an empty user and password when there is none. No third try follows.
TEST_F(CommandTest, APlainRequestAnswersAChallengeWithTheHostTextsCredentialsOnce) {
  struct Case {
    const char* name;
    std::string hostPrefix;
    int withCredentials;  // of the two tries that reach the camera
  };
  const Case cases[] = {
      {"credentials in the host text", "admin:secret@", 1},
      {"none: empty texts, refused", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSignedCamera camera;
    camera.pages().setAccount("admin", "secret");
    camera.pages().protect("/config/ptz_home.cgi");
    auto device = core::create<ZorvelIPCameraDevice>(std::string("ZIC-3100"));
    devices.push_back(device);
    device->setHostString(c.hostPrefix + camera.hostPort());
    device->channel()->fnSendURLCommand("/config/ptz_home.cgi");
    ASSERT_TRUE(waitUntil([&] { return camera.requests().size() >= 2; }));
    spinFor(100ms);
    auto requests = camera.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[1].header("Authorization"), c.hostPrefix.empty() ? basic(":") : basic("admin:secret"));
  }
}

// The call runs on a new thread joined inside the action. The same plain and authorised pair must
// arrive as from the test's own thread.
TEST_F(CommandTest, CommandsFromAnotherThread) {
  const auto sent = run("ZPT-3200", 2, [](ZorvelIPCameraChannel& channel) {
    std::thread([&channel] { channel.executeCommand(core::kCommandPatrolOnce, nullptr); }).join();
  });
  EXPECT_EQ(sent, (std::vector<Sent>{{"/cgi/ptdc.cgi?command=pan_patrol", false},
                                     {"/cgi/ptdc.cgi?command=pan_patrol", true}}));
}

// Each model must be found again as the same entry, and lookup is by exact text, so lowercase
// misses.
TEST(CameraModelsTest, TheCatalogueNamesEachModelOnceInCapitals) {
  std::vector<std::string> names;
  for (const auto& model : cameras::cameraModels()) {
    const std::string name(model.name);
    EXPECT_FALSE(name.empty());
    for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
    EXPECT_EQ(cameras::findCameraModel(name), &model);
    // Rows come in pairs.
    EXPECT_EQ(model.outputOn.empty(), model.outputOff.empty()) << name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // After sorting, adjacent_find finds any name listed twice.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_FALSE(cameras::findCameraModel("zic-3100"));
  // Commands are looked up by model and command joined with '_'. ZBC-2620's "on" maps to the off
  // request, matching its inverted rows. ZIC-1100 has no patrol entry.
  EXPECT_EQ(ZorvelIPCameraChannel::fnGetExecuteCommand("ZBC-2620_SWH_DO_ON"), "/config/io.cgi?out1=off");
  EXPECT_FALSE(ZorvelIPCameraChannel::fnGetExecuteCommand("ZIC-1100_PATROL_ONCE"));
}

}  // namespace
