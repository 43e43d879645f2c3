// The demo's fake devices on 127.0.0.1, and a data folder whose connection
// archive points at them, for `scripts/run --demo`:
//
//   viewer_demo_peers DATA_FOLDER
//
// Serves a maker recorder (9 channels, each with pictures of its own, and their
// recordings; channel 3 with a pan-tilt-zoom head: DemoRecorder.h), an IP
// camera (MJPEG) and a responder to the local-network search, each on a port
// of its own; writes DATA_FOLDER's "devices.archive" with a connection to the
// recorder and one to the camera (only when the folder holds no archive yet,
// so the user's changes stay, the hosts being brought up to date); prints
// "search 127.0.0.1:PORT:PORT" and runs until interrupted. With
// VIEWER_DEMO_FIRST_START=1 in the environment it writes no connection, so the
// viewer starts as on a new machine. With VIEWER_DEMO_BAD_ENTRY set, the
// archive also holds a connection that cannot be read, as a damaged file
// would. With VIEWER_DEMO_RECORDER_LOG naming a file, the recorder writes
// there, with the time of day, each request (with its query, so the head's
// commands show what they asked), stream and connection that ended without a
// request (who closed it).
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/StreamHandler.h"
#include "core/VECore.h"
#include "platform/KeyedArchive.h"
#include "tests/peers/DemoRecorder.h"
#include "tests/peers/FakeCamera.h"
#include "tests/peers/FakeSearchResponder.h"
#include "tests/support/FixtureEncoder.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
  gStop = 1;
}

std::shared_ptr<core::Device> connection(const std::string& type, const std::string& name,
                                         const std::string& host, const std::string& user,
                                         const std::string& password) {
  // No driver is registered here: the device keeps the fields and its type text.
  return core::StreamHandler::sharedHandler().createDevice(
      core::DeviceConfig{{"type", type}, {"name", name}, {"host", host}, {"user", user}, {"pass", password}},
      name);
}

// Appends to the archive a connection that cannot be read (its host is a
// number), as a damaged file would hold.
bool addBadEntry(const std::string& path) {
  auto read = platform::readKeyedArchive(path, {core::VECore::kClassName, core::VEProfile::kClassName});
  if (read.status != platform::ArchiveReadResult::Status::Ok) return false;
  auto list = read.root->decodeObjects("_devices");
  auto bad = std::make_shared<platform::ArchiveObject>(core::VEProfile::kClassName);
  bad->encodeText("DeviceType", "RYX-Axo");
  bad->encodeInt32("HostString", 80);
  bad->encodeInt32("ProfileType", 0);
  list.push_back(bad);
  platform::ArchiveObject root(core::VECore::kClassName);
  root.encodeObjects("_devices", std::move(list));
  return platform::writeKeyedArchive(path, root);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_demo_peers DATA_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

  // Before the recorder, so that it outlives every line the recorder writes.
  std::FILE* recorderLog = nullptr;
  if (const QString path = qEnvironmentVariable("VIEWER_DEMO_RECORDER_LOG"); !path.isEmpty())
    recorderLog = std::fopen(path.toLocal8Bit().constData(), "a");
  std::mutex recorderLogMutex;
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  testpeers::setUpDemoRecorder(recorder);
  if (recorderLog) {
    recorder.setEventLog([&](const std::string& line) {
      const QByteArray time = QTime::currentTime().toString("HH:mm:ss.zzz").toLatin1();
      std::lock_guard lock(recorderLogMutex);
      std::fprintf(recorderLog, "%s %s\n", time.constData(), line.c_str());
      std::fflush(recorderLog);
    });
  }

  testpeers::FakeCamera camera;
  testpeers::FakeCamera::Stream info;
  info.kind = testpeers::FakeCamera::Kind::Status;
  info.body = "model=ZIC-2200\nhw_version=A\nptz=\n";
  camera.serve("/common/info.cgi", info);
  testpeers::FakeCamera::Stream ok;
  ok.kind = testpeers::FakeCamera::Kind::Status;
  camera.serve("/", ok);
  camera.serve("/config/video.cgi", ok);
  testpeers::FakeCamera::Stream live;
  // A moving strip, as a live picture shows.
  testsupport::FixtureOptions moving;
  moving.codec = testsupport::FixtureCodec::Mjpeg;
  moving.width = 640;
  moving.height = 360;
  moving.frameCount = 25;
  for (const auto& frame : testsupport::encodeFixture(moving))
    live.pictures.emplace_back(frame.bytes.begin(), frame.bytes.end());
  live.interval = std::chrono::milliseconds(100);
  camera.serve("/video/mjpg.cgi", live);

  testpeers::FakeSearchResponder responder;
  testpeers::SearchReplyFields found;
  found.name = "Demo camera";
  found.model = "ZIC-2200";
  found.ip = {127, 0, 0, 1};
  found.port = camera.port();
  responder.setReplies({testpeers::FakeSearchResponder::reply(found)});

  auto store =
      core::VECore::loadFrom(folder, [](const core::DeviceConfig& config, const std::string& fallback) {
        return core::StreamHandler::sharedHandler().createDevice(config, fallback);
      });
  auto& items = store->Items();
  const bool firstStart = qEnvironmentVariable("VIEWER_DEMO_FIRST_START") == "1";
  if (items.empty() && !firstStart) {
    for (auto device : {connection("RYX-Axo", "Demo recorder", recorder.hostPort(), "admin", "demo"),
                        connection("ZIC-2200", "Demo camera", camera.hostPort(), "admin", "demo")}) {
      auto profile = std::make_shared<core::VEProfile>();
      profile->setName(device->Name());
      profile->setItem(device);
      items.push_back(profile);
    }
  } else {
    // Ports change with every start: the demo's connections follow them.
    for (const auto& profile : items) {
      const auto device = profile->Item();
      const auto type = device ? device->Type().value_or("") : std::string();
      if (type == "RYX-Axo") device->setHostString(recorder.hostPort());
      if (type == "ZIC-2200") device->setHostString(camera.hostPort());
    }
  }
  if (!store->save()) return 1;
  if (qEnvironmentVariableIsSet("VIEWER_DEMO_BAD_ENTRY") && !addBadEntry(store->archivePath())) return 1;

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("recorder %s\ncamera %s\nsearch 127.0.0.1:%u:%u\n", recorder.hostPort().c_str(),
              camera.hostPort().c_str(), unsigned(responder.firstPort()), unsigned(responder.secondPort()));
  std::fflush(stdout);
  QTimer stopCheck;
  QObject::connect(&stopCheck, &QTimer::timeout, &app, [&app] {
    if (gStop) app.quit();
  });
  stopCheck.start(100);
  app.exec();
  recorder.stop();
  camera.stop();
  if (recorderLog) std::fclose(recorderLog);
  return 0;
}
