// The plain MJPEG device against a peer nobody here wrote: the ffmpeg program's
// own server-push JPEG output (its "mpjpeg" format served by its HTTP protocol,
// listening on 127.0.0.1, chunked as it sends it). Skipped when the ffmpeg
// program is missing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "cameras/mjpeg/MJPEGDevice.h"
#include "core/StreamHandler.h"
#include "tests/cameras/CameraTestHelpers.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/PictureCounter.h"

// posix_spawn takes the environment explicitly, so this lets ffmpeg inherit the test's own
// environment, PATH and locale included.
extern char** environ;

using namespace std::chrono_literals;
using cameratests::isFixturePicture;
using testsupport::PictureCounter;
using testsupport::waitUntil;

namespace {

// The ffmpeg program on the PATH, or an empty text.
std::string findFfmpeg() {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to the two usual binary folders rather than finding nothing.
  std::string paths = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive so the segment after the last colon is visited too, and the `end >
  // start` test skips empty segments instead of trying a bare "/ffmpeg": for "/a::/b" the
  // candidates are "/a/ffmpeg" and then "/b/ffmpeg".
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    std::string candidate = paths.substr(start, end - start) + "/ffmpeg";
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A port on 127.0.0.1 that was free a moment ago.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Value-initialising the address leaves sin_port at zero, so the bind picks any free port and
  // getsockname reads back which one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One ffmpeg process, ended (and reaped) by the destructor.
class FfmpegProcess {
 public:
  // The argv pointers point into `arguments`, which the caller keeps alive through the spawn; the
  // first argument must be a full path because posix_spawn, unlike posix_spawnp, does not search
  // PATH.
  explicit FfmpegProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null while standard error stays with the test, so
    // ffmpeg's error-level messages show in the test output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves _pid at -1, so started() is false and the destructor sends no signal.
    if (::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~FfmpegProcess() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    int status = 0;
    // The process gets up to 200 polls of 10 ms, about two seconds, to leave on SIGTERM; after
    // that SIGKILL and a blocking waitpid make sure it is reaped either way.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(_pid, &status, WNOHANG) == _pid) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, &status, 0);
  }
  bool started() const { return _pid > 0; }

 private:
  pid_t _pid = -1;
};

TEST(FfmpegMjpegStreamTest, PicturesFromFfmpegsServerPushOutputDecode) {
  const std::string ffmpeg = findFfmpeg();
  if (ffmpeg.empty())
    GTEST_SKIP() << "the ffmpeg program is missing (Debian package ffmpeg): nothing to stream from";

  cameratests::RecordingTiming::Installed timing;
  timing->setDelay("url.defaultTimeout", 10s);
  // ffmpeg takes a moment before it listens: keep trying every 50 ms.
  timing->setDelay("HttpMJPGVideoSource.reconnect", 50ms);
  // The drivers must be registered before createDevice parses the connection string into a device.
  cameras::registerDrivers();

  // The picture ffmpeg streams (it decodes it and encodes it again).
  const auto folder =
      std::filesystem::temp_directory_path() / ("FfmpegMjpegStreamTest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto picturePath = folder / "fixture.jpg";
  {
    // The inner scope closes the stream, so the JPEG is complete on disk before ffmpeg opens it.
    const auto jpeg = testsupport::encodeJpeg(160, 120);
    std::ofstream out(picturePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }

  const uint16_t port = freePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream.mjpg";
  // One picture looped at 10 frames a second in real time, 150 frames, gives about 15 seconds of
  // stream; "-listen 1" makes ffmpeg itself the HTTP server at `url`.
  FfmpegProcess process({ffmpeg,
                         "-nostdin",
                         "-hide_banner",
                         "-loglevel",
                         "error",
                         "-re",
                         "-loop",
                         "1",
                         "-framerate",
                         "10",
                         "-i",
                         picturePath.string(),
                         "-frames:v",
                         "150",
                         "-q:v",
                         "3",
                         "-f",
                         "mpjpeg",
                         "-content_type",
                         "multipart/x-mixed-replace;boundary=ffmpeg",
                         "-listen",
                         "1",
                         url});
  ASSERT_TRUE(process.started());

  auto device = core::StreamHandler::sharedHandler().createDevice(
      "type=UNKNOWN;host=127.0.0.1:" + std::to_string(port) + "/stream.mjpg");
  // The assertion checks that an UNKNOWN type with an HTTP host yields the plain MJPEG device and
  // not some other driver.
  ASSERT_TRUE(std::dynamic_pointer_cast<cameras::MJPEGDevice>(device));
  auto channel = device->Channels().front();
  auto viewer = std::make_shared<PictureCounter>();
  channel->addViewer(viewer);
  const bool arrived = waitUntil([&] { return viewer->pictures() >= 5; }, 20s);
  // The picture and the error text are taken before the device is destroyed, and the assertions
  // come only after the cleanup, because a failing ASSERT returns at once and would leave the
  // device and the folder behind.
  auto picture = viewer->last();
  const std::string lost = channel->ErrorMessage().value_or("none");
  device->destroy();
  testsupport::drainMainQueue();
  std::filesystem::remove_all(folder);

  ASSERT_TRUE(arrived) << "pictures seen: " << viewer->pictures() << ", last lost signal: " << lost;
  EXPECT_TRUE(isFixturePicture(picture, 160, 120));
}

}  // namespace
