// A start and the instance running for its data folder: the start hands its
// URL over, waiting for the answer within a bound; it never writes what the
// instance would refuse, nor hands anything to another user's listener.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/OtherUser.h"
#include "tests/ui/shell/OpenedUrlFixture.h"

using namespace openedurl;
using testsupport::waitUntil;
using ui::OpenedUrlServer;
using ui::OpenedUrlStart;

namespace {

// Places of the test's own: a private runtime folder, and a temporary and a
// cache folder where nothing is made unless a start must.
class BoundedWaitTest : public ::testing::Test {
 protected:
  BoundedWaitTest() {
    timing->setDelay("OpenedUrlSocket.lock", kWait);
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ui::OpenedUrlSocket::setUserRuntimeFolderForTesting(scratch.path() + "/no-user-runtime");
  }
  ~BoundedWaitTest() override { ui::OpenedUrlSocket::setUserRuntimeFolderForTesting(QString()); }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir scratch;
  const QString runtime = scratch.path() + "/runtime";
  ScopedEnvironment xdg{"XDG_RUNTIME_DIR", QFile::encodeName(runtime)};
  ScopedEnvironment tmp{"TMPDIR", QFile::encodeName(scratch.path() + "/tmp")};
  ScopedEnvironment cache{"XDG_CACHE_HOME", QFile::encodeName(scratch.path() + "/cache")};
};

}  // namespace

// An instance that takes connections but never answers (stopped, in a
// debugger, its GUI thread stuck): a start waits for it as long as the bound,
// then is told it does not answer, and neither replaces its socket nor listens
// anywhere else; nor does the hand-over of a link alone wait longer.
TEST_F(BoundedWaitTest, AStartGivesAnInstanceThatNeverAnswersTheBoundAndNoMore) {
  constexpr auto kBound = 500ms;
  timing->setDelay("OpenedUrlStart.bound", kBound);
  const QString name = ui::OpenedUrlSocket::serverName("/some/data");
  ASSERT_EQ(folderOf(name), runtime);
  struct Case {
    const char* what;
    SilentListener::Queue queue;
  };
  for (const Case& c : {Case{"a listener that never accepts", SilentListener::Queue::Room},
                        Case{"a listener whose queue is full", SilentListener::Queue::Full}}) {
    SCOPED_TRACE(c.what);
    const SilentListener silent(name, c.queue);
    ASSERT_TRUE(silent.ok);
    const ino_t before = silent.inode();

    const auto started = std::chrono::steady_clock::now();
    auto start = std::async(std::launch::async, [] {
      return OpenedUrlStart::handOverOrListen("/some/data", "parvaneplus://192.0.2.1");
    });
    ASSERT_TRUE(waitUntil([&] { return start.wait_for(0ms) == std::future_status::ready; }, kWait))
        << "the start waits without bound";
    const auto waited = std::chrono::steady_clock::now() - started;
    const OpenedUrlStart::StartAnswer answer = start.get();
    EXPECT_EQ(answer.start, OpenedUrlStart::Start::NoAnswer);
    EXPECT_FALSE(answer.socket) << "the start listens beside the instance";
    EXPECT_GE(waited, kBound) << "the start gave up before the bound";
    EXPECT_EQ(silent.inode(), before) << "the silent instance's socket was replaced";
    EXPECT_FALSE(exists(scratch.path() + "/tmp")) << "the start made a place to listen in";
    EXPECT_FALSE(exists(scratch.path() + "/cache"));

    EXPECT_EQ(
        whileServing([&] { return OpenedUrlStart::sendToRunningInstance(name, "parvaneplus://x"); }).handed,
        OpenedUrlStart::Handed::NoAnswer);
  }
}

// Another user listening at the name: the start hands it nothing and does not
// take its "ok" for an answer.
TEST(OpenedUrlStartTest, NothingIsHandedToAListenerOfAnotherUser) {
  std::string whyNot;
  const auto other = testsupport::otherUser(&whyNot);
  if (!other) GTEST_SKIP() << whyNot;
  QTemporaryDir scratch;
  ::chmod(QFile::encodeName(scratch.path()).constData(), 0777);
  const QByteArray path = QFile::encodeName(scratch.path() + "/urls");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The other user's listener: it answers "ok" to whatever comes and exits
  // with the number of bytes it was given (capped at 100).
  auto listener = std::async(std::launch::async, [&] {
    return testsupport::runAs(*other, [&] {
      ::close(ready[0]);
      int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
      if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(descriptor, 4) != 0)
        return 101;
      ::chmod(path.constData(), 0777);
      if (::write(ready[1], "r", 1) != 1) return 102;
      pollfd incoming = {descriptor, POLLIN, 0};
      if (::poll(&incoming, 1, 20000) != 1) return 103;
      int client = ::accept(descriptor, nullptr, nullptr);
      int total = 0;
      char buffer[256];
      for (;;) {
        pollfd more = {client, POLLIN, 0};
        if (::poll(&more, 1, 20000) != 1) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        total += int(n);
        if (::write(client, "ok\n", 3) != 3) break;
      }
      return std::min(total, 100);
    });
  });
  // (The write end stays open here: the child is forked on the other thread.)
  char byte = 0;
  pollfd wait = {ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 20000), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(
      OpenedUrlStart::sendToRunningInstance(QFile::decodeName(path), "parvaneplus://admin:secret@192.0.2.1")
          .handed,
      OpenedUrlStart::Handed::OtherUser);
  EXPECT_EQ(listener.get(), 0) << "the other user's listener was given bytes";
}

// The instance's event loop does not turn for 7 s (a loaded machine at its
// start, a long task on its GUI thread): the start waits for its answer, and
// the link is taken once.
TEST_F(ServerTest, AStartWaitsForAnInstanceBusyFor7Seconds) {
  timing->setDelay("OpenedUrlStart.bound", 10s);  // the production bound
  ASSERT_TRUE(server.listen(path));
  auto answer = std::async(std::launch::async, [&] {
    return OpenedUrlStart::sendToRunningInstance(path, "parvaneplus://192.0.2.9").handed;
  });
  std::this_thread::sleep_for(7s);
  ASSERT_TRUE(waitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }, kWait));
  EXPECT_EQ(answer.get(), OpenedUrlStart::Handed::Taken);
  EXPECT_EQ(received, QStringList{"parvaneplus://192.0.2.9"});
}
