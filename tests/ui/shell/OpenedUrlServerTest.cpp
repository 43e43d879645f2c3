// The opened-URL socket: where it lives, who may hand URLs over it, and what
// it makes of clients that send too much, too little or nothing at all. Every
// client is a real local-socket client (raw or QLocalSocket), on the test's
// thread, another thread or a child process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/EventLoop.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestTiming.h"
#include "ui/shell/OpenedUrlServer.h"

using namespace std::chrono_literals;
using testsupport::waitUntil;
using ui::OpenedUrlServer;

namespace {

constexpr auto kWait = 20000ms;

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const QByteArray& value) : _name(name) {
    _had = qEnvironmentVariableIsSet(name);
    _old = qgetenv(name);
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ~ScopedEnvironment() {
    if (_had)
      qputenv(_name, _old);
    else
      qunsetenv(_name);
  }

 private:
  const char* _name;
  bool _had = false;
  QByteArray _old;
};

struct FolderFacts {
  bool isFolder = false;
  uid_t owner = 0;
  mode_t mode = 0;
  mode_t type = 0;  // 0 when nothing is there
  bool operator==(const FolderFacts&) const = default;
};

FolderFacts factsOf(const QString& folder) {
  struct stat info {};
  FolderFacts facts;
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return facts;
  return {S_ISDIR(info.st_mode), info.st_uid, mode_t(info.st_mode & 07777), mode_t(info.st_mode & S_IFMT)};
}

std::ostream& operator<<(std::ostream& out, const FolderFacts& facts) {
  return out << "type " << std::oct << facts.type << " owner " << std::dec << facts.owner << " mode "
             << std::oct << facts.mode << std::dec;
}

bool exists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString folderOf(const QString& path) {
  return path.left(path.lastIndexOf('/'));
}

sockaddr_un addressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray encoded = QFile::encodeName(path);
  std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
  return address;
}

// A client that gives up after 20 s when the server takes no one. Only system
// calls: it runs in a forked child too.
int connectTo(const sockaddr_un& address) {
  int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{20, 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// A server of the test's own, in a private folder, with what it received.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    // The server closes a client idle past 10 s, which the tests' timing scales
    // to 10 ms: on a busy machine a line could come later than that. The idle
    // test sets its own.
    timing->setDelay("OpenedUrlServer.idle", kWait);
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
    path = folder.path() + "/urls";
    QObject::connect(&server, &OpenedUrlServer::urlReceived, [this](const QString& url) { received << url; });
  }
  // Sends from another thread (the call blocks) while this thread serves.
  bool send(const QString& url) {
    auto answer =
        std::async(std::launch::async, [&] { return OpenedUrlServer::sendToRunningInstance(path, url); });
    waitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }, kWait);
    return answer.get().handed == OpenedUrlServer::Handed::Taken;
  }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir folder;
  QString path;
  OpenedUrlServer server;
  QStringList received;
};

// What a case puts under the shared name before the start, and whether the
// start may use it.
struct Squatter {
  const char* what;
  std::function<bool(const QString& path)> make;
  bool taken;
};

bool makeFolder(const QString& path, mode_t mode) {
  return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 &&
         ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The places a start looks at: a temporary folder open to all (as /tmp is),
// the user's cache folder, and no $XDG_RUNTIME_DIR unless a case sets one.
class SocketPlaceTest : public ::testing::Test {
 protected:
  SocketPlaceTest() {
    // Another user may enter the scratch folder (to make a folder in it).
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    QDir().mkpath(temporary);
    ::chmod(QFile::encodeName(temporary).constData(), 01777);
    OpenedUrlServer::setUserRuntimeFolderForTesting(userRuntime);
  }
  ~SocketPlaceTest() override { OpenedUrlServer::setUserRuntimeFolderForTesting(QString()); }
  // A later start for "/some/data", on a thread of its own while this one
  // serves: whether it handed `url` over and ended.
  bool handOver(const QString& url) {
    auto handed = std::async(std::launch::async, [url] {
      OpenedUrlServer later;
      return later.handOverOrListen("/some/data", url).start == OpenedUrlServer::Start::HandedOver &&
             later.fullServerName().isEmpty();
    });
    EXPECT_TRUE(waitUntil([&] { return handed.wait_for(0ms) == std::future_status::ready; }, kWait));
    return handed.get();
  }
  // Runs the cases: a folder that is ours alone is used (closed to others
  // where it was not); anything else is left exactly as it was, and the socket
  // goes in a folder of ours in the cache folder, made with mode 0700.
  void expectPlaces(const std::vector<Squatter>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // The shared place and the cache folder empty again.
      if (factsOf(ours).type == S_IFDIR)
        QDir(ours).removeRecursively();
      else
        ::unlink(QFile::encodeName(ours).constData());
      QDir(cache).removeRecursively();
      ASSERT_TRUE(c.make(ours)) << "the case cannot be set up";
      const FolderFacts before = factsOf(ours);
      const QString name = OpenedUrlServer::serverName("/some/data");
      EXPECT_EQ(folderOf(name), c.taken ? ours : fallback);
      const FolderFacts used = factsOf(folderOf(name));
      EXPECT_TRUE(used.isFolder);
      EXPECT_EQ(used.owner, ::getuid());
      EXPECT_EQ(used.mode, 0700u);
      if (c.taken) {
        EXPECT_FALSE(exists(fallback)) << "the cache folder was made while the shared one serves";
      } else {
        EXPECT_EQ(factsOf(ours), before) << "what is under the shared name was changed";
        EXPECT_EQ(factsOf(cache).mode, 0700u) << "the missing cache folder was made open to others";
      }
      OpenedUrlServer server;
      EXPECT_TRUE(server.listen(name));
    }
  }

  QTemporaryDir scratch;
  const QString temporary = scratch.path() + "/tmp";
  const QString cache = scratch.path() + "/home/cache";
  const QString ours = temporary + QString("/parvaneplus-%1").arg(::getuid());
  const QString fallback = cache + "/parvaneplus";
  // The user's runtime folder (missing unless a case makes it).
  const QString userRuntime = scratch.path() + "/run/user";
  ScopedEnvironment tmp{"TMPDIR", QFile::encodeName(temporary)};
  ScopedEnvironment cacheHome{"XDG_CACHE_HOME", QFile::encodeName(cache)};
  ScopedEnvironment noRuntime{"XDG_RUNTIME_DIR", QByteArray()};
};

}  // namespace

// The socket goes in $XDG_RUNTIME_DIR when only the user may use it, else in a
// private folder of ours in the temporary folder; never in a folder others can
// write.
TEST_F(SocketPlaceTest, TheSocketIsInAFolderOnlyItsUserCanUse) {
  const QString runtime = scratch.path() + "/runtime";
  const QString shared = scratch.path() + "/shared";
  for (const QString& folder : {runtime, shared}) QDir().mkpath(folder);
  ::chmod(QFile::encodeName(runtime).constData(), 0700);
  ::chmod(QFile::encodeName(shared).constData(), 01777);
  struct Case {
    const char* what;
    QByteArray runtime;
    QString expectedFolder;
  };
  const Case cases[] = {
      {"a private runtime folder", QFile::encodeName(runtime), runtime},
      {"a runtime folder others may write", QFile::encodeName(shared), ours},
      {"no runtime folder", QByteArray(), ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", c.runtime);
    const QString name = OpenedUrlServer::serverName("/some/data");
    EXPECT_EQ(folderOf(name), c.expectedFolder);
    EXPECT_EQ(name, OpenedUrlServer::serverName("/some/data")) << "the same data folder, the same socket";
    EXPECT_NE(name, OpenedUrlServer::serverName("/other/data"));
    OpenedUrlServer server;
    ASSERT_TRUE(server.listen(name));
    const FolderFacts facts = factsOf(folderOf(server.fullServerName()));
    EXPECT_TRUE(facts.isFolder);
    EXPECT_EQ(facts.owner, ::getuid());
    EXPECT_EQ(facts.mode & 077, 0u) << "others may use the socket's folder";
  }
  EXPECT_FALSE(exists(fallback)) << "the cache folder was made while the shared one serves";
}

// Under the shared name: nothing, a folder of ours, or something others may
// have placed or may still change.
TEST_F(SocketPlaceTest, OnlyAFolderOfOursAloneIsUsedInTheSharedPlace) {
  const QString target = scratch.path() + "/elsewhere";
  ASSERT_TRUE(makeFolder(target, 0700));
  const std::vector<Squatter> cases = {
      {"nothing", [](const QString&) { return true; }, true},
      {"a folder of ours", [](const QString& path) { return makeFolder(path, 0700); }, true},
      {"a folder of ours others may read", [](const QString& path) { return makeFolder(path, 0755); }, true},
      {"a folder of ours its group may write", [](const QString& path) { return makeFolder(path, 0770); },
       false},
      {"a folder of ours others may write", [](const QString& path) { return makeFolder(path, 0703); },
       false},
      {"a folder of ours anyone may write, as made with mkdir -m 777",
       [](const QString& path) { return makeFolder(path, 0777); }, false},
      {"a link to a private folder of ours",
       [&](const QString& path) {
         return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
       },
       false},
      {"a link to nowhere",
       [&](const QString& path) {
         return ::symlink(QFile::encodeName(target + "/gone").constData(),
                          QFile::encodeName(path).constData()) == 0;
       },
       false},
      {"a file",
       [](const QString& path) {
         QFile file(path);
         return file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
       },
       false},
  };
  expectPlaces(cases);
  EXPECT_EQ(factsOf(target).mode, 0700u);
}

// Another local user got there first: with a folder of its own under the
// shared name, open to all or not, or a link of its own. It is never used, nor
// changed, though the test runs as root and could.
TEST_F(SocketPlaceTest, AnotherUsersFolderInTheSharedPlaceIsNeverUsed) {
  std::string whyNot;
  const auto other = testsupport::otherUser(&whyNot);
  if (!other) GTEST_SKIP() << whyNot;
  const QString target = scratch.path() + "/elsewhere";
  ASSERT_TRUE(makeFolder(target, 0700));
  auto asOther = [&](const QString& path, std::function<int(const QByteArray&)> body) {
    const QByteArray encoded = QFile::encodeName(path);
    return testsupport::runAs(*other, [&] { return body(encoded); }) == 0;
  };
  const std::vector<Squatter> cases = {
      {"another user's folder open to all (mkdir -m 777 as that user)",
       [&](const QString& path) {
         return asOther(path, [](const QByteArray& p) {
           return ::mkdir(p.constData(), 0777) == 0 && ::chmod(p.constData(), 0777) == 0 ? 0 : 1;
         });
       },
       false},
      {"another user's private folder",
       [&](const QString& path) {
         return asOther(path, [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0 ? 0 : 1; });
       },
       false},
      {"a folder of ours handed to another user",
       [&](const QString& path) {
         return makeFolder(path, 0700) &&
                ::chown(QFile::encodeName(path).constData(), other->uid, other->gid) == 0;
       },
       false},
      {"another user's link to a private folder of ours",
       [&](const QString& path) {
         const QByteArray to = QFile::encodeName(target);
         return asOther(path, [&](const QByteArray& p) {
           return ::symlink(to.constData(), p.constData()) == 0 ? 0 : 1;
         });
       },
       false},
  };
  expectPlaces(cases);
  EXPECT_EQ(factsOf(target).mode, 0700u);
}

// A name in the shared place that is not ours alone does not let two
// instances run on one data folder: the first listens in the cache folder,
// and later starts hand their links to it, also once the shared name is free
// again (its maker removed it), which they leave free, and once a folder of
// ours is there.
TEST_F(SocketPlaceTest, TwoStartsNeverMakeTwoInstances) {
  testsupport::TestTiming::Installed timing;
  timing->setDelay("OpenedUrlServer.idle", kWait);  // not the 10 ms of the scaled 10 s
  ASSERT_TRUE(makeFolder(ours, 0777));
  OpenedUrlServer first;
  QStringList received;
  QObject::connect(&first, &OpenedUrlServer::urlReceived, [&](const QString& url) { received << url; });
  ASSERT_EQ(first.handOverOrListen("/some/data", QString()).start, OpenedUrlServer::Start::RunAsInstance)
      << "no instance runs yet";
  EXPECT_EQ(folderOf(first.fullServerName()), fallback);

  EXPECT_TRUE(handOver("parvaneplus://192.0.2.1")) << "a second instance runs";
  ASSERT_TRUE(QDir(ours).removeRecursively());
  EXPECT_TRUE(handOver("parvaneplus://192.0.2.2")) << "a second instance runs once the shared name is free";
  EXPECT_FALSE(exists(ours)) << "a start made the shared folder it does not need";
  ASSERT_TRUE(makeFolder(ours, 0700));
  EXPECT_TRUE(handOver("parvaneplus://192.0.2.3")) << "a second instance runs beside a folder of ours";
  EXPECT_EQ(received,
            QStringList({"parvaneplus://192.0.2.1", "parvaneplus://192.0.2.2", "parvaneplus://192.0.2.3"}));
}

// An instance started in a desktop session listens in the user's runtime
// folder; a start without $XDG_RUNTIME_DIR (a link handler started from
// another environment) finds it there. Neither needs the shared temporary
// folder: it is neither made nor changed, and another user squatting its
// name costs no warning.
TEST_F(SocketPlaceTest, AStartWithoutARuntimeFolderFindsTheInstanceInTheUsersOne) {
  testsupport::TestTiming::Installed timing;
  timing->setDelay("OpenedUrlServer.idle", kWait);
  ASSERT_TRUE(makeFolder(scratch.path() + "/run", 0755));
  ASSERT_TRUE(makeFolder(userRuntime, 0700));
  ASSERT_TRUE(makeFolder(ours, 0777));
  const FolderFacts squatted = factsOf(ours);
  OpenedUrlServer first;
  QStringList received;
  QObject::connect(&first, &OpenedUrlServer::urlReceived, [&](const QString& url) { received << url; });
  testing::internal::CaptureStderr();
  {
    ScopedEnvironment session("XDG_RUNTIME_DIR", QFile::encodeName(userRuntime));
    ASSERT_EQ(first.handOverOrListen("/some/data", QString()).start, OpenedUrlServer::Start::RunAsInstance);
    EXPECT_TRUE(handOver("parvaneplus://192.0.2.1")) << "a second instance runs in the same session";
  }
  EXPECT_EQ(folderOf(first.fullServerName()), userRuntime);
  EXPECT_TRUE(handOver("parvaneplus://192.0.2.2")) << "a second instance runs outside the session";
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(received, QStringList({"parvaneplus://192.0.2.1", "parvaneplus://192.0.2.2"}));
  EXPECT_EQ(factsOf(ours), squatted);
  EXPECT_EQ(log.find(ours.toStdString()), std::string::npos) << log;
  EXPECT_FALSE(exists(fallback));
}

// Another user listening at the name: the start hands it nothing and does not
// take its "ok" for an answer.
TEST(OpenedUrlServerPlaceTest, NothingIsHandedToAListenerOfAnotherUser) {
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
      OpenedUrlServer::sendToRunningInstance(QFile::decodeName(path), "parvaneplus://admin:secret@192.0.2.1")
          .handed,
      OpenedUrlServer::Handed::OtherUser);
  EXPECT_EQ(listener.get(), 0) << "the other user's listener was given bytes";
}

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
    ASSERT_TRUE(send(next));
    EXPECT_EQ(received.value(received.size() - 1), next);
  }
  // A start with a link past the limit is told why it is not taken.
  const QStringList before = received;
  auto answer = std::async(std::launch::async, [&] {
    return OpenedUrlServer::sendToRunningInstance(path, "parvaneplus://" + QString(9 * 1024, 'h'));
  });
  ASSERT_TRUE(waitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }, kWait));
  const OpenedUrlServer::Answer refused = answer.get();
  EXPECT_EQ(refused.handed, OpenedUrlServer::Handed::Refused);
  EXPECT_EQ(refused.reason, "it is longer than 8192 bytes");
  EXPECT_EQ(received, before);
}

// A link is handed over whole or not at all: one that holds a line break or
// another control character is refused (by the start, and by the instance
// should a client send one), never cut in two.
TEST(OpenedUrlRefusalTest, ALinkWithAControlCharacterOrPastTheLimitIsRefused) {
  const QString control = "it holds a line break or another control character";
  const QString tooLong = "it is longer than 8192 bytes";
  struct Case {
    const char* what;
    QByteArray link;
    QString refusal;
  };
  const Case cases[] = {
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
  for (const auto& c : cases) EXPECT_EQ(OpenedUrlServer::refusal(c.link), c.refusal) << c.what;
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

// A socket that takes connections belongs to a live instance however long it
// leaves them waiting: a start never replaces it. Only a name where nothing
// listens any more is taken over.
TEST_F(ServerTest, ASocketThatTakesConnectionsIsNeverReplaced) {
  struct Case {
    const char* what;
    int backlog;  // of the listener there; -1: it was closed, its name left behind
    int waiting;  // connections left waiting in its queue
    bool replaced;
  };
  const Case cases[] = {
      {"a listener that never accepts", 4, 1, false},
      {"a listener whose queue is full", 0, 8, false},
      {"a name left behind", -1, 0, true},
  };
  const sockaddr_un address = addressOf(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(QFile::encodeName(path).constData());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, std::max(c.backlog, 0)), 0);
    std::vector<int> waiting;
    for (int i = 0; i < c.waiting; ++i) {
      const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        break;
      }
      waiting.push_back(client);
    }
    if (c.backlog < 0) ::close(listener);
    struct stat before {};
    ASSERT_EQ(::lstat(address.sun_path, &before), 0);

    OpenedUrlServer start;
    EXPECT_EQ(start.listen(path), c.replaced);
    struct stat after {};
    EXPECT_EQ(::lstat(address.sun_path, &after), 0);
    if (c.replaced)
      EXPECT_TRUE(send(QString())) << "the new instance does not answer at the name";
    else
      EXPECT_EQ(after.st_ino, before.st_ino) << "the live instance's socket was replaced";
    for (int client : waiting) ::close(client);
    if (c.backlog >= 0) ::close(listener);
  }
}

// The instance's event loop does not turn for 7 s (a loaded machine at its
// start, a long task on its GUI thread): the start waits for its answer, and
// the link is taken once.
TEST_F(ServerTest, AStartWaitsForAnInstanceBusyFor7Seconds) {
  ASSERT_TRUE(server.listen(path));
  auto answer = std::async(std::launch::async, [&] {
    return OpenedUrlServer::sendToRunningInstance(path, "parvaneplus://192.0.2.9").handed;
  });
  std::this_thread::sleep_for(7s);
  ASSERT_TRUE(waitUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }, kWait));
  EXPECT_EQ(answer.get(), OpenedUrlServer::Handed::Taken);
  EXPECT_EQ(received, QStringList{"parvaneplus://192.0.2.9"});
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
  ASSERT_TRUE(send("parvaneplus://192.0.2.7"));
  EXPECT_EQ(received, QStringList{"parvaneplus://192.0.2.7"});
  ::close(hold[1]);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
}
