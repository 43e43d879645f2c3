// Every kind of object that owns a socket-backed connection, let go of on
// another thread while its connection is open, end to end against the fake
// devices on 127.0.0.1. The model's main queue runs on a thread of its own, as
// in the program, and the connection's socket lives there; the last reference
// drops on the test's (GUI) thread while the model thread is held, so before the
// main queue has run anything posted meanwhile (a channel dropped by its tile,
// the seek-time picture thread ending). The device sees the connection closed,
// the model thread goes on working (a task posted afterwards runs), and no
// socket is touched off its thread (no such log line, no notifier complaint).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "cameras/http/HttpMJPGVideoSource.h"
#include "cameras/http/HttpVideoStreamSource.h"
#include "cameras/ipcam/HttpACSStreamSource.h"
#include "cameras/orlu/HttpMJPGPlaybackVideoSource.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Create.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "tests/peers/FakeCamera.h"
#include "tests/peers/FakeOrluRecorder.h"
#include "tests/peers/FakeSignedCamera.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TemporaryDataFolder.h"

using namespace std::chrono_literals;
using testpeers::FakeCamera;
using testpeers::FakeOrluRecorder;
using testpeers::FakeSignedCamera;
using testsupport::waitUntil;

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

namespace {

auto* const dataFolder = static_cast<testsupport::TemporaryDataFolder*>(
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("SocketOwnerReleaseTest")));

// An owner connected to its fake device.
struct Connected {
  std::shared_ptr<void> device;  // the fake device, kept until the case ends
  testpeers::FakeHttpServer* server = nullptr;
  std::shared_ptr<void> owner;  // the only reference to the owner
  // The owner's connection has reached the device.
  std::function<bool()> reached;
  // What the program calls on the releasing thread before it lets go
  // (disconnect, destroy); holds the owner weakly.
  std::function<void()> beforeRelease;
};

struct Kind {
  const char* name;
  // Makes the device and the owner, and starts the connection (on the model's thread).
  std::function<Connected()> connect;
};

void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

// A source's disconnect on the releasing thread, as a channel's state change calls it.
template <class Source>
std::function<void()> disconnecting(const std::shared_ptr<Source>& source) {
  return [weak = std::weak_ptr<Source>(source)] {
    if (auto alive = weak.lock()) alive->disconnect();
  };
}

// The Orlu playback source in the middle of its exchange; the releasing thread
// disconnects it first, or only lets go.
Connected orluPlayback(bool disconnect) {
  auto recorder = std::make_shared<FakeOrluRecorder>();
  auto source = core::create<cameras::HttpMJPGPlaybackVideoSource>();
  source->setConnectionString("http://" + recorder->hostPort() +
                              "/airvideo/playback?channel=channel3&track=video&audiooff=1&session=" +
                              cameras::OrluNVRChannel::kDefaultSession);
  source->connect();
  return Connected{recorder, &recorder->server(), source,
                   [recorder] { return !recorder->seekTimes().empty(); },
                   disconnect ? disconnecting(source) : nullptr};
}

// A picture-stream source of the fake camera, pictures flowing.
template <class Source>
Connected pictureStream() {
  auto camera = std::make_shared<FakeCamera>();
  camera->serve("/video.mjpg", FakeCamera::Stream{});
  auto source = core::create<Source>();
  source->setConnectionString(camera->url("/video.mjpg"));
  source->connect();
  return Connected{camera, &camera->server(), source, [camera] { return camera->partsSent() >= 1; },
                   disconnecting(source)};
}

// An Orlu channel whose pan-tilt-zoom connection is open.
Connected orluChannelWithPanTilt(bool destroyed) {
  auto recorder = std::make_shared<FakeOrluRecorder>();
  auto channel = core::create<cameras::OrluNVRChannel>();
  channel->setChannelID("3");
  channel->setHostString(recorder->hostPort());
  channel->relativePan(1, 0, 0);
  Connected c{recorder, &recorder->server(), channel,
              [recorder] { return !recorder->requestsTo("/airvideo/ptz").empty(); }, nullptr};
  if (destroyed)
    c.beforeRelease = [weak = std::weak_ptr<cameras::OrluNVRChannel>(channel)] {
      if (auto alive = weak.lock()) alive->destroy();
    };
  return c;
}

const Kind kKinds[] = {
    {"OrluPlaybackSource", [] { return orluPlayback(true); }},
    {"OrluPlaybackSourceWithoutDisconnect", [] { return orluPlayback(false); }},
    {"OrluChannelPanTilt", [] { return orluChannelWithPanTilt(false); }},
    {"OrluChannelPanTiltDestroyed", [] { return orluChannelWithPanTilt(true); }},
    {"SignedCameraSource",
     [] {
       auto camera = std::make_shared<FakeSignedCamera>();
       auto source = core::create<cameras::HttpACSStreamSource>();
       source->setConnectionString(camera->url("/video/ACVS-H264.cgi?profileid=2"));
       source->setNeedAESLogin(false);
       source->connect();
       return Connected{camera, &camera->server(), source, [camera] { return camera->streamsOpened() >= 1; },
                        disconnecting(source)};
     }},
    {"SocketPictureSource", [] { return pictureStream<cameras::HttpVideoStreamSource>(); }},
    {"UrlPictureSource", [] { return pictureStream<cameras::HttpMJPGVideoSource>(); }},
};

class SocketOwnerRelease : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardUserDefaultsFileForTesting(dataFolder->folder() + "/defaults.ini");
  }
  void TearDown() override { platform::UserDefaults::setStandardUserDefaultsFileForTesting(""); }
};

TEST_P(SocketOwnerRelease, TheLastReferenceOffTheSocketsThreadClosesItThere) {
  Connected c;
  testsupport::onModel([&] { c = GetParam().connect(); });
  ASSERT_TRUE(waitUntil(c.reached, 20s));
  const int closedBefore = c.server->connectionsClosedByClient();

  ::testing::internal::CaptureStderr();
  // The model thread turns nothing until the owner is gone.
  std::promise<void> open;
  std::promise<void> held;
  std::shared_future<void> gate = open.get_future().share();
  platform::mainQueue().async([gate, &held] {
    held.set_value();
    gate.wait();
  });
  held.get_future().wait();
  if (c.beforeRelease) c.beforeRelease();
  c.owner.reset();
  open.set_value();

  const bool closed = waitUntil([&] { return c.server->connectionsClosedByClient() > closedBefore; }, 10s);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  platform::mainQueue().async([ran] { ran->store(true); });
  const bool modelGoesOn = waitUntil([&] { return ran->load(); }, 10s);
  const std::string logged = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(closed) << "the device never saw the connection closed";
  EXPECT_TRUE(modelGoesOn);
  const std::string head = logged.substr(0, 2000);
  EXPECT_EQ(logged.find("off the socket's thread"), std::string::npos) << head;
  EXPECT_EQ(logged.find("QSocketNotifier"), std::string::npos) << head;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SocketOwnerRelease, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
