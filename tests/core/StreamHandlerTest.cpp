// The device factory (configuration texts, driver table, field order) and the
// device-type probe against the fake HTTP peer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Base64.h"
#include "core/Create.h"
#include "core/StreamHandler.h"
#include "tests/peers/FakeHttpServer.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using core::Device;
using core::DeviceConfig;
using core::OptString;
using core::StreamHandler;
using testpeers::FakeHttpServer;
using testpeers::ScriptedReply;

namespace {

// A 401 reply looks into the credential store: keep it in a folder of this program.
const auto* const dataFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("StreamHandlerTest"));

// A device that writes down how the factory sets it up.
class RecordingDevice : public Device {
 public:
  // The kind is what kindOf later reports: a named driver passes its registered type name, and the
  // camera driver passes "camera " followed by the model it was given.
  explicit RecordingDevice(std::string kind) : kind(std::move(kind)) {}
  std::string kind;
  // One entry per setter, in the order the factory calls them, then "sync". Each value goes
  // through core::orNull, so an absent value is noted as "(null)".
  std::vector<std::string> calls;
  // Read inside sync. Setting UniqueId leaves no entry in calls, so this is how a test shows that
  // UniqueId was set before sync ran.
  OptString uniqueIdAtSync;

  // Each setter notes the call and then forwards to Device, so the getters (Name(), HostString()
  // and the rest) return what the factory set. Without the forwarding, the tests that check
  // getters would see nothing.
  void setName(const OptString& v) override {
    calls.push_back("name=" + core::orNull(v));
    Device::setName(v);
  }
  void setHostString(const OptString& v) override {
    calls.push_back("host=" + core::orNull(v));
    Device::setHostString(v);
  }
  void setUserString(const OptString& v) override {
    calls.push_back("user=" + core::orNull(v));
    Device::setUserString(v);
  }
  void setPasswordString(const OptString& v) override {
    calls.push_back("pass=" + core::orNull(v));
    Device::setPasswordString(v);
  }
  void setConfigString(const OptString& v) override {
    calls.push_back("configs=" + core::orNull(v));
    Device::setConfigString(v);
  }
  // Only records the call and reads UniqueId; it does not forward to Device::sync.
  void sync() override {
    calls.push_back("sync");
    uniqueIdAtSync = UniqueId();
  }
};

// A handler with a driver of its own for every named type and a camera driver.
struct Drivers {
  // Each Drivers owns its own handler, apart from the sharedHandler that the probe tests use.
  StreamHandler handler;
  // Every model text the camera driver received, in call order.
  std::vector<std::string> cameraModels;

  // With withCamera false, only the named types have drivers, so a type text that matches none of
  // them falls back to a plain device.
  explicit Drivers(bool withCamera = true) {
    // The names are registered in mixed case; the factory matches type texts against them without
    // regard to case.
    for (const char* type : {"UNKNOWN", "NVR", "RYX-Duvo", "RYX-Cirro", "RYX-Axo", "RYX-Bexo"})
      handler.registerDriver(type, [type] { return core::create<RecordingDevice>(type); });
    // The driver captures this, so a Drivers must stay where it was built for as long as its
    // handler may call the camera driver.
    if (withCamera)
      handler.registerCameraDriver([this](const std::string& model) {
        cameraModels.push_back(model);
        return core::create<RecordingDevice>("camera " + model);
      });
  }
};

// Gives "plain" when the factory made its own device rather than one from a driver here. A null
// device also gives "plain", since casting a null pointer yields null.
std::string kindOf(const std::shared_ptr<Device>& device) {
  auto recording = std::dynamic_pointer_cast<RecordingDevice>(device);
  return recording ? recording->kind : "plain";
}

// The Authorization value expected on the camera request, built from a "user:password" text.
std::string basic(const std::string& pair) {
  return "Basic " + core::Base64::encodeText(pair);
}

}  // namespace

// Items are separated by a comma, a semicolon, CR or LF, and each item is split at its first =
// only. So "configs=/a.cgi?x=1,y=2|/b.cgi" gives configs "/a.cgi?x=1" and a separate key "y"
// holding "2|/b.cgi". Text that is not valid UTF-8, or is too long, gives an empty configuration,
// not a partial one.
TEST(StreamHandlerTest, ConfigurationTextGrammar) {
  struct Case {
    const char* name;
    std::string text;
    DeviceConfig expected;
  };
  // In the last case the text is "name=" plus kMaxConfigText characters, five more than the limit,
  // so nothing is parsed even though the item itself is well formed.
  const Case cases[] = {
      {"value keeps its further =", "name=a=b", {{"name", "a=b"}}},
      {"every separator",
       "type=NVR,name=n;host=h\ruser=u\npass=p\r\nUniqueId=7",
       {{"type", "NVR"}, {"name", "n"}, {"host", "h"}, {"user", "u"}, {"pass", "p"}, {"UniqueId", "7"}}},
      {"configs cut at a comma",
       "type=IPX;configs=/a.cgi?x=1,y=2|/b.cgi",
       {{"type", "IPX"}, {"configs", "/a.cgi?x=1"}, {"y", "2|/b.cgi"}}},
      {"configs cut at a semicolon", "configs=one|two;three|four", {{"configs", "one|two"}}},
      {"items without = are ignored", "just text;;,name=x;more", {{"name", "x"}}},
      {"a later item wins", "name=first;name=second", {{"name", "second"}}},
      {"no trimming, keys keep their case", " name = x ;Name=y", {{" name ", " x "}, {"Name", "y"}}},
      {"empty key and empty value", "=v;k=", {{"", "v"}, {"k", ""}}},
      {"UTF-8 is kept", "name=Kamera Süd", {{"name", "Kamera Süd"}}},
      {"no = at all", "nothing here", {}},
      {"not UTF-8: nothing", "name=\xff\xfe;host=h", {}},
      {"overlong UTF-8: nothing", "name=\xc0\xaf", {}},
      {"a surrogate: nothing", "name=\xed\xa0\x80", {}},
      {"too long: nothing", "name=" + std::string(StreamHandler::kMaxConfigText, 'x'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamHandler::ParseConfig(c.text), c.expected);
  }
}

// A registered type matches in any case. Any other type text goes to the camera driver with the
// model in capitals, and a text with no type goes to the camera driver with an empty model.
TEST(StreamHandlerTest, TypeTextChoosesTheDriverWithoutRegardToCase) {
  Drivers drivers;
  struct Case {
    std::string text;
    std::string kind;
  };
  // "RYX-Axo2" only begins with a registered name, so it is not a match and reaches the camera
  // driver.
  const Case cases[] = {
      {"type=nvr;host=10.0.0.2", "NVR"},
      {"type=Nvr", "NVR"},
      {"type=ryx-axo", "RYX-Axo"},
      {"type=RYX-BEXO", "RYX-Bexo"},
      {"type=Ryx-Cirro", "RYX-Cirro"},
      {"type=ryx-duvo", "RYX-Duvo"},
      {"type=unknown", "UNKNOWN"},
      {"type=zic-2200b", "camera ZIC-2200B"},  // any other text: a camera, model in capitals
      {"type=RYX-Axo2", "camera RYX-AXO2"},
      {"host=10.0.0.3", "camera "},  // no type: a camera without model
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kindOf(drivers.handler.createDevice(c.text)), c.kind);
  }
  // Only the three camera cases reach the camera driver, in order; texts with a registered type
  // never do.
  EXPECT_EQ(drivers.cameraModels, (std::vector<std::string>{"ZIC-2200B", "RYX-AXO2", ""}));

  // nvr in small letters with a host only: the name is the whole text.
  auto device = drivers.handler.createDevice("type=nvr;host=10.0.0.2");
  // With no name= item, the device is named with the whole configuration text.
  EXPECT_EQ(device->Name(), "type=nvr;host=10.0.0.2");
  EXPECT_EQ(device->HostString(), "10.0.0.2");
  EXPECT_FALSE(device->UserString());
  EXPECT_FALSE(device->PasswordString());
  EXPECT_FALSE(device->ConfigString());
  // Fields absent from the text stay empty optionals.
  EXPECT_FALSE(device->UniqueId());
}

// Both a handler with no drivers at all and one with no camera driver keep every parsed field on
// the plain device they fall back to.
TEST(StreamHandlerTest, WithoutARegisteredDriverAPlainDeviceKeepsTheFields) {
  Drivers drivers(/*withCamera=*/false);
  StreamHandler empty;
  struct Case {
    StreamHandler* handler;
    std::string text;
    std::string kind;
  };
  const Case cases[] = {
      {&empty, "type=RYX-Axo;name=Shop;host=10.0.0.4;user=u;pass=p;UniqueId=9", "plain"},
      // A named type never falls to the camera driver, even when it is missing.
      {&empty, "type=NVR;name=Shop;host=10.0.0.4;user=u;pass=p;UniqueId=9", "plain"},
      {&drivers.handler, "type=ZIC-2200;name=Shop;host=10.0.0.4;user=u;pass=p;UniqueId=9", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto device = c.handler->createDevice(c.text);
    ASSERT_TRUE(device);
    EXPECT_EQ(kindOf(device), c.kind);
    EXPECT_EQ(device->Name(), "Shop");
    EXPECT_EQ(device->HostString(), "10.0.0.4");
    EXPECT_EQ(device->UserString(), "u");
    EXPECT_EQ(device->PasswordString(), "p");
    EXPECT_EQ(device->UniqueId(), "9");
  }
  // A driver that makes nothing gives a plain device as well.
  StreamHandler failing;
  // A driver that returns a null pointer still yields a device: the factory falls back to a plain
  // one, as it does with no driver.
  failing.registerDriver("NVR", [] { return std::shared_ptr<Device>(); });
  EXPECT_EQ(kindOf(failing.createDevice("type=NVR;name=n")), "plain");
}

// Whatever order the items have in the text, the setters run as name, host, user, pass, configs,
// then sync.
TEST(StreamHandlerTest, FieldsAreSetInOrderThenSync) {
  Drivers drivers;
  // Items here are comma-separated and there is no name item, so the name becomes the whole text.
  auto device = std::dynamic_pointer_cast<RecordingDevice>(drivers.handler.createDevice(
      "UniqueId=42,configs=/x.cgi|/y.cgi,pass=secret,user=admin,host=10.0.0.5,type=NVR"));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->calls,
            (std::vector<std::string>{
                "name=UniqueId=42,configs=/x.cgi|/y.cgi,pass=secret,user=admin,host=10.0.0.5,type=NVR",
                "host=10.0.0.5", "user=admin", "pass=secret", "configs=/x.cgi|/y.cgi", "sync"}));
  // UniqueId 42 is already readable inside sync.
  EXPECT_EQ(device->uniqueIdAtSync, "42");  // set before sync

  // Absent values are set as none.
  auto bare = std::dynamic_pointer_cast<RecordingDevice>(drivers.handler.createDevice("type=NVR;name=n"));
  // The text has no host, user, pass or configs, yet each setter is still called with none.
  EXPECT_EQ(bare->calls, (std::vector<std::string>{"name=n", "host=(null)", "user=(null)", "pass=(null)",
                                                   "configs=(null)", "sync"}));
}

// Passing an already parsed configuration skips the text grammar, so values may hold commas,
// semicolons, = and newlines that the text form would cut.
TEST(StreamHandlerTest, ParsedFieldsKeepSeparatorsInsideValues) {
  Drivers drivers;
  const DeviceConfig fields = {
      {"type", "NVR"},        {"name", "Lobby; east, 2nd"}, {"host", "10.0.0.6:8080"}, {"user", "ad,min"},
      {"pass", "p;a=s,s\nw"}, {"UniqueId", "id;1,2"},       {"configs", "/a,b|/c;d"}};
  // The fallback is ignored here because the fields carry a name.
  auto device = drivers.handler.createDevice(fields, "unused fallback");
  EXPECT_EQ(kindOf(device), "NVR");
  EXPECT_EQ(device->Name(), "Lobby; east, 2nd");
  EXPECT_EQ(device->UserString(), "ad,min");
  EXPECT_EQ(device->PasswordString(), "p;a=s,s\nw");
  EXPECT_EQ(device->UniqueId(), "id;1,2");
  EXPECT_EQ(device->ConfigString(), "/a,b|/c;d");
  // Without a name the fallback names the device.
  auto unnamed = drivers.handler.createDevice(DeviceConfig{{"type", "nvr"}, {"host", "h"}}, "restored");
  EXPECT_EQ(unnamed->Name(), "restored");
}

// The probe asks the camera target first, then the recorder target, then the Orlu target, and
// stops at the first one that gives an answer. In these cases, MODEL_ID [144] means RYX-Duvo,
// another MODEL_ID goes on to Orlu, an Orlu 200 means NVR, and otherwise the answer is UNKNOWN.
// The hardware letter B is appended only when hw_version is exactly B and the model holds no B.
TEST(StreamHandlerTest, ProbeAsksCameraRecorderThenOrluAndAnswers) {
  // Every probe request: its exact target, and only the camera request carries credentials.
  const std::string camera = "/common/info.cgi";
  const std::string dyna = "/info.get?DeviceInfo";
  const std::string orlu = "/cgi-bin/permission?action=load";
  auto ok = [](std::string body) { return ScriptedReply::text(200, std::move(body)); };
  auto status = [](int code) { return ScriptedReply::text(code, "error page"); };
  ScriptedReply stall;
  stall.stall = true;
  ScriptedReply cutShort;
  // The header promises 50 bytes but far fewer follow, so the camera read fails and the probe goes
  // on to the other two targets.
  cutShort.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nmodel=IPX";
  // A 401 with a Basic challenge: the expected request list shows the camera request is not sent
  // again with other credentials.
  ScriptedReply challenge = ScriptedReply::text(401, "", {{"WWW-Authenticate", "Basic realm=\"cam\""}});

  struct Case {
    const char* name;
    ScriptedReply cameraReply, dynaReply, orluReply;
    OptString user, password;
    std::string answer;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"camera model with hardware B",
       ok("model=ZIC-2200\r\nhw_version=B\r\n"),
       status(404),
       status(404),
       "admin",
       "1234",
       "ZIC-2200B",
       {camera}},
      {"camera model holding a B ignores the hardware",
       ok("model=ZIC-2B00\nhw_version=B"),
       status(404),
       status(404),
       "admin",
       "1234",
       "ZIC-2B00",
       {camera}},
      {"hardware other than exactly B",
       ok("model=ZIC-2200\nhw_version=B1"),
       status(404),
       status(404),
       "admin",
       "1234",
       "ZIC-2200",
       {camera}},
      {"recorder family as the camera's model",
       ok("model=RYX-Axo\r\nhw_version=A"),
       status(404),
       status(404),
       "admin",
       "1234",
       "RYX-Axo",
       {camera}},
      {"each line split at every =",
       ok("name=x\nmodel=ZIC=2\nmodel=ZIC-2300"),
       status(404),
       status(404),
       "admin",
       "1234",
       "ZIC-2300",
       {camera}},
      {"no model", ok("hw_version=B"), status(404), status(404), "admin", "1234", "(null)B", {camera}},
      {"empty camera body", ok(""), status(404), status(404), "admin", "1234", "(null)", {camera}},
      {"camera refuses: the recorder answers",
       challenge,
       ok("<p>MODEL_ID=[144]</p>\r\n<p>X=Y</p>"),
       status(404),
       "admin",
       "wrong",
       "RYX-Duvo",
       {camera, dyna}},
      {"recorder line with spaces around =",
       status(404),
       ok("<p>MODEL_ID = [144]</p>\r\n"),
       status(404),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"recorder lines cut at CR LF only",
       status(404),
       ok("<html>\n<p>MODEL_ID=[144]</p>\n"),
       status(404),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"another recorder model",
       status(404),
       ok("<p>MODEL_ID=[145]</p>"),
       ok("<Permission/>"),
       "admin",
       "1234",
       "NVR",
       {camera, dyna, orlu}},
      {"Orlu permission document",
       status(500),
       status(404),
       ok("<?xml version=\"1.0\"?><Permission/>"),
       "admin",
       "1234",
       "NVR",
       {camera, dyna, orlu}},
      {"Orlu with an empty document",
       status(404),
       status(404),
       ok(""),
       "admin",
       "1234",
       "NVR",
       {camera, dyna, orlu}},
      {"nothing answers",
       status(404),
       status(404),
       status(403),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"camera times out",
       stall,
       ok("<p>MODEL_ID=[144]</p>"),
       status(404),
       "admin",
       "1234",
       "RYX-Duvo",
       {camera, dyna}},
      {"everything times out", stall, stall, stall, "admin", "1234", "UNKNOWN", {camera, dyna, orlu}},
      {"camera body cut short",
       cutShort,
       status(404),
       status(404),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"camera body not UTF-8",
       ok("model=IPX\xff\xfe"),
       status(404),
       status(404),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"recorder body not UTF-8",
       status(404),
       ok("<p>MODEL_ID=[144]</p>\r\n\xc0"),
       status(404),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"Orlu body not UTF-8",
       status(404),
       status(404),
       ok("\xff"),
       "admin",
       "1234",
       "UNKNOWN",
       {camera, dyna, orlu}},
      {"non-ASCII password travels as UTF-8",
       ok("model=ZIC-2210"),
       status(404),
       status(404),
       "admin",
       "pässwört",
       "ZIC-2210",
       {camera}},
      {"absent user and password",
       ok("model=ZIC-2210"),
       status(404),
       status(404),
       std::nullopt,
       std::nullopt,
       "ZIC-2210",
       {camera}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case, so requests() holds only this case's requests.
    FakeHttpServer server;
    server.route(camera, c.cameraReply);
    server.route(dyna, c.dynaReply);
    server.route(orlu, c.orluReply);
    testsupport::TestTiming::Installed timing;
    // Stalled requests end at time-outs of their own, long enough for a busy
    // machine to deliver the request to the recorder (which notes it) first;
    // the others have time to spare.
    constexpr double kStalled = 2, kAnswered = 10;
    timing->setDelay("StreamHandler.loadContentsByPost",
                     platform::Duration(c.cameraReply.stall ? kStalled : kAnswered));
    // The recorder and Orlu requests share this delay, so a stall in either shortens both.
    timing->setDelay("StreamHandler.loadContents",
                     platform::Duration(c.dynaReply.stall || c.orluReply.stall ? kStalled : kAnswered));

    EXPECT_EQ(StreamHandler::sharedHandler().checkDeviceType(server.hostPort(), c.user, c.password),
              c.answer);
    auto requests = server.requests();
    std::vector<std::string> asked;
    for (const auto& request : requests) asked.push_back(request.target);
    EXPECT_EQ(asked, c.asked);
    // Only the first request, the camera one, carries credentials. The header names are checked as
    // an exact list, so any extra header fails the test.
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "GET");
      if (i == 0) {
        // Absent credentials go through orNull, so they are encoded as "(null):(null)".
        EXPECT_EQ(requests[i].header("Authorization"),
                  basic(core::orNull(c.user) + ":" + core::orNull(c.password)));
        EXPECT_EQ(requests[i].headerNames(), (std::vector<std::string>{"Host", "Authorization"}));
      } else {
        EXPECT_EQ(requests[i].headerNames(), std::vector<std::string>{"Host"});
      }
    }
  }
}

// A refused host text never reaches the network: checkDeviceType answers UNKNOWN at once, and the
// server's request count of zero at the end confirms it.
TEST(StreamHandlerTest, ProbeRefusesHostTextsThatAreNotHosts) {
  FakeHttpServer server;
  server.route("/common/info.cgi", ScriptedReply::text(200, "model=ZIC-2200"));
  const std::string port = std::to_string(server.port());
  // These include a path, credentials, a scheme, an injected header line, a space, an empty port,
  // port 0, port 65536, a fragment, an unbalanced bracket, an IPv4 address in brackets, a label
  // starting with a hyphen, an empty label and an underscore.
  const std::string refused[] = {
      "",
      "127.0.0.1:" + port + "/common/info.cgi?",
      "admin:1234@127.0.0.1:" + port,
      "http://127.0.0.1:" + port,
      "127.0.0.1:" + port + "\r\nX-Injected: 1",
      "127.0.0.1 :" + port,
      "127.0.0.1:",
      "127.0.0.1:0",
      "127.0.0.1:65536",
      "127.0.0.1:" + port + "#frag",
      "[::1",
      "[127.0.0.1]:" + port,
      "-bad-.example",
      "a..b",
      "host_name",
  };
  for (const auto& host : refused) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(StreamHandler::isValidHostText(host));
    EXPECT_EQ(StreamHandler::sharedHandler().checkDeviceType(host, std::string("admin"), std::string("1234")),
              "UNKNOWN");
  }
  EXPECT_EQ(server.requestCount(), 0u);

  // Accepted forms include bracketed IPv6 with or without a port, capital letters and a one-letter
  // host with a port.
  for (const char* host :
       {"camera.local", "192.168.1.10:8080", "[::1]:80", "[fe80::1]", "a-b.c", "HOST", "x:1"})
    EXPECT_TRUE(StreamHandler::isValidHostText(host)) << host;
  // After the refusals, a valid host text does reach the server and gets its model.
  EXPECT_EQ(
      StreamHandler::sharedHandler().checkDeviceType(server.hostPort(), std::string("a"), std::string("b")),
      "ZIC-2200");
}

TEST(StreamHandlerTest, ADeviceThatTricklesItsAnswersHoldsTheProbeNoLongerThanItsTimeOuts) {
  testsupport::TestTiming::Installed timing;
  // Long enough for a busy machine to deliver each request.
  timing->setDelay("StreamHandler.loadContentsByPost", 1s);
  timing->setDelay("StreamHandler.loadContents", 1s);
  // Each answer is a whole 200 reply whose body comes one byte every 20 ms:
  // never idle for the time-out, and complete only after one and a half of them.
  const std::string padding(75, ' ');
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"/common/info.cgi", "model=ZIC-2200\n" + padding},
      {"/info.get?DeviceInfo", "<p>MODEL_ID=[144]</p>\r\n" + padding},
      {"/cgi-bin/permission?action=load", "allowed\n" + padding},
  };
  FakeHttpServer server;
  std::vector<std::shared_ptr<testpeers::LiveStream>> streams;
  std::vector<std::thread> peers;
  // Counts peers that sent their whole body; if the probe waited past its time-outs, this would
  // rise above zero.
  std::atomic<int> wholeAnswers{0};
  // Lets a peer whose target was never requested leave its wait loop.
  std::atomic<bool> probed{false};
  for (const auto& [target, body] : answers) {
    auto stream = std::make_shared<testpeers::LiveStream>();
    streams.push_back(stream);
    ScriptedReply trickle;
    // Content-Length gives the full body size, so the client cannot treat the reply as complete
    // before the last byte arrives.
    trickle.headers = {{"Content-Length", std::to_string(body.size())}};
    trickle.live = stream;
    server.route(target, trickle);
    peers.emplace_back([&wholeAnswers, &probed, stream, body = body] {
      // Waits in 50 ms slices until the probe opens this route, and gives up once the probe has
      // finished without asking for it.
      while (!stream->waitUntilAttached(50ms))
        if (probed) return;
      for (char byte : body) {
        // The probe closes the connection at its time-out, which ends the trickle early.
        if (stream->clientGone()) return;
        std::this_thread::sleep_for(20ms);
        stream->send(std::string(1, byte));
      }
      ++wholeAnswers;
    });
  }
  const std::string answer =
      StreamHandler::sharedHandler().checkDeviceType(server.hostPort(), std::string("a"), std::string("b"));
  // Set before closing and joining, so peers still waiting to be attached return instead of
  // blocking the join.
  probed = true;
  for (auto& stream : streams) stream->close();
  for (auto& peer : peers) peer.join();
  // All three steps timed out before their bodies were complete, so the probe had no type to
  // report.
  EXPECT_EQ(answer, "UNKNOWN");
  EXPECT_EQ(wholeAnswers, 0) << "the probe waited for a whole answer past its time-out";
}
