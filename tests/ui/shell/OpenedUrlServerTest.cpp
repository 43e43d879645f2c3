// The running instance's side of the opened-URL socket: what it makes of
// clients that send too much, too little or nothing at all. Every client is a
// real local-socket client (raw or QLocalSocket), on the test's thread,
// another thread or a child process.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ui/shell/OpenedUrlFixture.h"

using namespace openedurl;
using testsupport::waitUntil;
using ui::OpenedUrlServer;
using ui::OpenedUrlStart;

// A line longer than the limit is refused at once and its client closed
// (the rest of it is not read); one at the limit is taken.
TEST_F(ServerTest, ALinePastTheLimitIsRefusedWhole) {
  ASSERT_TRUE(server.listen(path));
  const QByteArray atLimit = "parvaneplus://" + QByteArray(OpenedUrlServer::kMaxUrl - 14, 'h');
  const QByteArray tooLong = "refused: it is longer than 8192 bytes\n";
  struct Case {
    const char* what;
    QByteArray bytes;
    QByteArray answers;
    bool closed;
    QStringList expected;
  };
  const Case cases[] = {
      {"one byte past the limit", QByteArray(OpenedUrlServer::kMaxUrl + 1, 'a') + "\n", tooLong, true, {}},
      {"a link one byte past the limit", atLimit + "h\n", tooLong, true, {}},
      {"twice the limit of junk, then a link",
       QByteArray(2 * OpenedUrlServer::kMaxUrl, 'j') + "parvaneplus://chosen.example\n",
       tooLong,
       true,
       {}},
      {"the same without an end of line",
       QByteArray(2 * OpenedUrlServer::kMaxUrl, 'j') + "parvaneplus://x",
       tooLong,
       true,
       {}},
      {"a link at the limit", atLimit + "\n", "ok\n", false, {QString::fromLatin1(atLimit)}},
      {"two links in one write",
       "parvaneplus://a.example\r\nparvaneplus://b.example\n",
       "ok\nok\n",
       false,
       {"parvaneplus://a.example", "parvaneplus://b.example"}},
  };
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    received.clear();
    // A raw client: what the server wrote before it closed is read whole.
    const int client = connectTo(addressOf(path));
    ASSERT_GE(client, 0);
    ASSERT_EQ(::send(client, c.bytes.constData(), size_t(c.bytes.size()), MSG_NOSIGNAL), c.bytes.size());
    ::fcntl(client, F_SETFL, O_NONBLOCK);
    QByteArray answers;
    bool closed = false;
    EXPECT_TRUE(waitUntil(
        [&] {
          char buffer[256];
          for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
              closed = errno != EAGAIN && errno != EWOULDBLOCK;
              return closed || (!c.closed && answers.size() >= c.answers.size());
            }
            answers.append(buffer, n);
          }
          closed = true;
          return true;
        },
        kWait));
    ::close(client);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(closed, c.closed) << "the client that sent too much is still served";
    EXPECT_EQ(received, c.expected);
    // And it goes on serving.
    const QString next = QString("parvaneplus://marker-%1.example").arg(++marker);
    ASSERT_TRUE(taken(next));
    EXPECT_EQ(received.value(received.size() - 1), next);
  }
}

namespace {

// A link is handed over whole or not at all: one that holds a line break or
// another control character, or is too long, is refused, never cut in two.
struct RefusalCase {
  const char* what;
  QByteArray link;
  QString refusal;
};

std::vector<RefusalCase> refusalCases() {
  const QString control = "it holds a line break or another control character";
  const QString tooLong = "it is longer than 8192 bytes";
  return {
      {"a plain link", "parvaneplus://admin:S3c%0Ar3t@192.0.2.1:8080/x?y#z", {}},
      {"no link at all", "", {}},
      {"letters beyond ASCII", "parvaneplus://k\xc3\xa4mera.example", {}},
      {"a blank", "parvaneplus://admin:S3c r3t@192.0.2.1", {}},
      {"a line feed in the password", "parvaneplus://admin:S3c\nr3t@192.0.2.1", control},
      {"a carriage return", "parvaneplus://admin:S3c\rr3t@192.0.2.1", control},
      {"a tab", "parvaneplus://admin:S3c\tr3t@192.0.2.1", control},
      {"a line feed at the end", "parvaneplus://192.0.2.1\n", control},
      {"a NUL", QByteArray("parvaneplus://192.0.2.1\0x", 25), control},
      {"an escape", "parvaneplus://192.0.2.1\x1b[2J", control},
      {"DEL", "parvaneplus://192.0.2.1\x7f", control},
      {"a C1 next line", "parvaneplus://admin:S3c\xc2\x85r3t@192.0.2.1", control},
      {"at the limit", "parvaneplus://" + QByteArray(OpenedUrlServer::kMaxUrl - 14, 'h'), {}},
      {"past the limit", "parvaneplus://" + QByteArray(OpenedUrlServer::kMaxUrl - 13, 'h'), tooLong},
  };
}

}  // namespace

// The check the start and the instance make.
TEST(OpenedUrlRefusalTest, ALinkWithAControlCharacterOrPastTheLimitIsRefused) {
  for (const auto& c : refusalCases()) EXPECT_EQ(OpenedUrlServer::refusal(c.link), c.refusal) << c.what;
}

// What a start writes to a running instance passes the same check first: a
// link it refuses is never written (no connection is even made) and the start
// is told why; any other is written whole, as one line.
TEST(OpenedUrlRefusalTest, AStartWritesNothingTheCheckRefuses) {
  QTemporaryDir folder;
  const QString path = folder.path() + "/urls";
  const sockaddr_un address = addressOf(path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  for (const auto& c : refusalCases()) {
    SCOPED_TRACE(c.what);
    auto answer = std::async(std::launch::async, [&] {
      return OpenedUrlStart::sendToRunningInstance(path, QString::fromUtf8(c.link));
    });
    // The instance's part: one client at most, whose line is read and
    // answered "ok".
    QByteArray written;
    bool connected = false;
    const auto giveUp = std::chrono::steady_clock::now() + kWait;
    while (answer.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
      pollfd incoming = {listener, POLLIN, 0};
      if (connected || ::poll(&incoming, 1, 10) != 1) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(client, 0);
      connected = true;
      char buffer[4096];
      for (ssize_t n; !written.endsWith('\n');) {
        pollfd more = {client, POLLIN, 0};
        if (::poll(&more, 1, int(kWait.count())) != 1 || (n = ::read(client, buffer, sizeof buffer)) <= 0)
          break;
        written.append(buffer, n);
      }
      EXPECT_EQ(::write(client, "ok\n", 3), 3);
      ::close(client);
    }
    const OpenedUrlStart::Answer handed = answer.get();
    if (c.refusal.isEmpty()) {
      EXPECT_EQ(handed.handed, OpenedUrlStart::Handed::Taken);
      EXPECT_EQ(written, c.link + "\n");
    } else {
      EXPECT_EQ(handed.handed, OpenedUrlStart::Handed::Refused);
      EXPECT_EQ(handed.reason, c.refusal);
      EXPECT_FALSE(connected) << "the refused link was written: " << written.toStdString();
    }
  }
  ::close(listener);
}

// The instance judges each line so too: a refused line is answered with its
// reason and never reaches the program; the client goes on being served.
TEST_F(ServerTest, ALineWithAControlCharacterIsRefused) {
  ASSERT_TRUE(server.listen(path));
  const int client = connectTo(addressOf(path));
  ASSERT_GE(client, 0);
  const QByteArray lines =
      "parvaneplus://admin:S3c\tr3t@192.0.2.1\nparvaneplus://192.0.2.1\x1b[2J\r\n"
      "parvaneplus://admin:S3c\xc2\x85r3t@192.0.2.1\nparvaneplus://192.0.2.2\n";
  ASSERT_EQ(::send(client, lines.constData(), size_t(lines.size()), MSG_NOSIGNAL), lines.size());
  const QByteArray refused = "refused: it holds a line break or another control character\n";
  const QByteArray expected = refused + refused + refused + "ok\n";
  ::fcntl(client, F_SETFL, O_NONBLOCK);
  QByteArray answers;
  EXPECT_TRUE(waitUntil(
      [&] {
        char buffer[256];
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) answers.append(buffer, n);
        return answers.size() >= expected.size();
      },
      kWait));
  ::close(client);
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(received, QStringList{"parvaneplus://192.0.2.2"});
}

// Idle clients are closed after a while and at most a few are kept; with many
// held open by another process, and few descriptors left, the server still
// listens and serves.
TEST_F(ServerTest, IdleClientsAreBoundedAndTheServerKeepsListening) {
  timing->setDelay("OpenedUrlServer.idle", 200ms);
  ASSERT_TRUE(server.listen(path));
  QLocalSocket idle;
  idle.connectToServer(path);
  ASSERT_TRUE(waitUntil([&] { return idle.state() == QLocalSocket::ConnectedState; }, kWait));
  EXPECT_TRUE(waitUntil([&] { return idle.state() == QLocalSocket::UnconnectedState; }, kWait))
      << "an idle client is kept for good";

  // Few descriptors left for the server's process: the free numbers below the
  // highest open one are taken, and the limit set a little above it.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (int fd = 0; fd < 65536 && fd < int(old.rlim_cur); ++fd)
    if (::fcntl(fd, F_GETFD) != -1) highest = fd;
  struct Held {
    std::vector<int> descriptors;
    rlimit limit;
    ~Held() {
      ::setrlimit(RLIMIT_NOFILE, &limit);
      for (int fd : descriptors) ::close(fd);
    }
  } held{{}, old};
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::dup(held.descriptors.front())) {
    held.descriptors.push_back(fd);
    if (fd > highest) break;
  }
  rlimit low = old;
  low.rlim_cur = rlim_t(highest + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // Another process opens 300 connections that never send a line, and
  // reports how many it made.
  constexpr int kIdleClients = 300;
  int report[2];
  int hold[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const sockaddr_un address = addressOf(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    rlimit many{4096, 4096};
    ::setrlimit(RLIMIT_NOFILE, &many);
    int made = 0;
    for (int i = 0; i < kIdleClients; ++i)
      if (connectTo(address) >= 0) ++made;
    if (::write(report[1], &made, sizeof made) != sizeof made) ::_exit(1);
    char byte;
    [[maybe_unused]] ssize_t n = ::read(hold[0], &byte, 1);  // until the test is done
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);
  int made = -1;
  ::fcntl(report[0], F_SETFL, O_NONBLOCK);
  EXPECT_TRUE(waitUntil([&] { return ::read(report[0], &made, sizeof made) == sizeof made; }, kWait));
  EXPECT_EQ(made, kIdleClients);
  ASSERT_TRUE(taken("parvaneplus://192.0.2.7"));
  EXPECT_EQ(received, QStringList{"parvaneplus://192.0.2.7"});
  ::close(hold[1]);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
}
