// Where and whether an instance listens for opened URLs: the socket's folder,
// the take-over of a name left behind, starts at the same moment, and the
// removal of the socket by an instance that ends. Every client is a real
// local-socket client, on the test's thread or another one.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/OtherUser.h"
#include "tests/ui/shell/OpenedUrlFixture.h"
#include "ui/shell/OpenedUrlSocket.h"

using namespace openedurl;
using testsupport::waitUntil;
using ui::OpenedUrlServer;
using ui::OpenedUrlSocket;
using ui::OpenedUrlStart;

namespace {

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
    OpenedUrlSocket::setUserRuntimeFolderForTesting(userRuntime);
  }
  ~SocketPlaceTest() override { OpenedUrlSocket::setUserRuntimeFolderForTesting(QString()); }
  // A later start for "/some/data", on a thread of its own while this one
  // serves: whether it handed `url` over and ended.
  bool handOver(const QString& url) {
    return whileServing([url] {
      const auto answer = OpenedUrlStart::handOverOrListen("/some/data", url);
      return answer.start == OpenedUrlStart::Start::HandedOver && !answer.socket;
    });
  }
  // The first start for "/some/data": it serves with `server` when it runs as
  // the instance.
  static bool runsAsInstance(OpenedUrlServer& server) {
    auto answer = OpenedUrlStart::handOverOrListen("/some/data", QString());
    if (answer.start != OpenedUrlStart::Start::RunAsInstance || !answer.socket) return false;
    server.serve(std::move(answer.socket));
    return true;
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
      const QString name = OpenedUrlSocket::serverName("/some/data");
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
    const QString name = OpenedUrlSocket::serverName("/some/data");
    EXPECT_EQ(folderOf(name), c.expectedFolder);
    EXPECT_EQ(name, OpenedUrlSocket::serverName("/some/data")) << "the same data folder, the same socket";
    EXPECT_NE(name, OpenedUrlSocket::serverName("/other/data"));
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
// and later starts, one after another, hand their links to it, also once the
// shared name is free again (its maker removed it), which they leave free,
// and once a folder of ours is there.
TEST_F(SocketPlaceTest, LaterStartsFindTheInstanceInTheCacheFolderWhateverBecomesOfTheSharedName) {
  testsupport::TestTiming::Installed timing;
  setPatientWaits(*timing);  // not the milliseconds of the scaled production waits
  ASSERT_TRUE(makeFolder(ours, 0777));
  OpenedUrlServer first;
  QStringList received;
  QObject::connect(&first, &OpenedUrlServer::urlReceived, [&](const QString& url) { received << url; });
  ASSERT_TRUE(runsAsInstance(first)) << "no instance runs yet";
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
  setPatientWaits(*timing);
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
    ASSERT_TRUE(runsAsInstance(first));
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

// A socket that takes connections belongs to a live instance however long it
// leaves them waiting: a start never replaces it. Only a name where nothing
// listens any more is taken over.
TEST_F(ServerTest, ASocketThatTakesConnectionsIsNeverReplaced) {
  struct Case {
    const char* what;
    SilentListener::Queue queue;
    bool leftBehind;  // the listener closed, its name left behind
  };
  const Case cases[] = {
      {"a listener that never accepts", SilentListener::Queue::Room, false},
      {"a listener whose queue is full", SilentListener::Queue::Full, false},
      {"a name left behind", SilentListener::Queue::Room, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SilentListener listener(path, c.queue);
    ASSERT_TRUE(listener.ok);
    if (c.leftBehind) listener.leaveBehind();
    const ino_t before = listener.inode();
    ASSERT_NE(before, 0u);

    OpenedUrlServer start;
    EXPECT_EQ(start.listen(path), c.leftBehind);
    EXPECT_NE(listener.inode(), 0u);
    if (c.leftBehind)
      EXPECT_TRUE(taken(QString())) << "the new instance does not answer at the name";
    else
      EXPECT_EQ(listener.inode(), before) << "the live instance's socket was replaced";
  }
}

// An instance ends; between its socket's closing and the removal of its name,
// a start finds the name refused and listens there itself. The ending
// instance leaves that socket in place, so the next start finds the new
// instance instead of running as another one. An instance that ends without a
// successor removes its name.
TEST_F(ServerTest, AnEndingInstanceLeavesItsSuccessorsSocket) {
  auto ending = std::make_unique<OpenedUrlServer>();
  ASSERT_TRUE(ending->listen(path));
  OpenedUrlServer successor;
  QStringList forSuccessor;
  QObject::connect(&successor, &OpenedUrlServer::urlReceived,
                   [&](const QString& url) { forSuccessor << url; });
  bool tookOver = false;
  OpenedUrlSocket::setBeforeRemovalForTesting([&] { tookOver = successor.listen(path); });
  ending.reset();
  OpenedUrlSocket::setBeforeRemovalForTesting({});
  ASSERT_TRUE(tookOver) << "the successor did not find the name left behind";
  EXPECT_TRUE(exists(path)) << "the ending instance removed its successor's socket";
  EXPECT_TRUE(taken("parvaneplus://192.0.2.5"));
  EXPECT_EQ(forSuccessor, QStringList{"parvaneplus://192.0.2.5"});

  auto alone = std::make_unique<OpenedUrlServer>();
  const QString other = folder.path() + "/other";
  ASSERT_TRUE(alone->listen(other));
  alone.reset();
  EXPECT_FALSE(exists(other)) << "an instance left its own name behind";
}

namespace {

// A start on a thread of its own, as a process of the program would make it:
// run as the instance (and serve, until told to end) or hand its link over.
class ConcurrentStart {
 public:
  enum class Outcome { Pending, Instance, HandedOver, Other };

  ConcurrentStart(std::latch& together, QString url)
      : _url(std::move(url)), _thread([this, &together] { run(together); }) {}
  ~ConcurrentStart() {
    end();
    _thread.join();
  }
  Outcome outcome() const {
    std::lock_guard lock(_mutex);
    return _outcome;
  }
  QStringList received() const {
    std::lock_guard lock(_mutex);
    return _received;
  }
  // An instance stops serving and ends, its socket with it.
  void end() {
    std::lock_guard lock(_mutex);
    _ended = true;
  }

 private:
  void run(std::latch& together) {
    together.arrive_and_wait();
    auto answer = OpenedUrlStart::handOverOrListen("/some/data", _url);
    if (answer.start != OpenedUrlStart::Start::RunAsInstance || !answer.socket) {
      std::lock_guard lock(_mutex);
      _outcome = answer.start == OpenedUrlStart::Start::HandedOver && !answer.socket ? Outcome::HandedOver
                                                                                     : Outcome::Other;
      return;
    }
    // The thread's event loop first: the server's socket notifier needs it.
    QEventLoop loop;
    OpenedUrlServer server;
    QObject::connect(&server, &OpenedUrlServer::urlReceived, [this](const QString& url) {
      std::lock_guard lock(_mutex);
      _received << url;
    });
    server.serve(std::move(answer.socket));
    {
      std::lock_guard lock(_mutex);
      _outcome = Outcome::Instance;
    }
    // It serves until told to end (looked at on its own thread: the test's
    // thread posts nothing to this one).
    QTimer endCheck;
    QObject::connect(&endCheck, &QTimer::timeout, &loop, [this, &loop] {
      std::lock_guard lock(_mutex);
      if (_ended) loop.quit();
    });
    endCheck.start(10);
    loop.exec();
  }

  QString _url;
  mutable std::mutex _mutex;
  Outcome _outcome = Outcome::Pending;
  QStringList _received;
  bool _ended = false;
  std::thread _thread;  // last: it starts once the rest is made
};

}  // namespace

// Starts for one data folder at the same moment, round after round: in each,
// exactly one runs as the instance and every other hands its link to it; the
// instance gets each of those links once. The instance then ends, and the
// next round begins with none running.
TEST_F(SocketPlaceTest, TwoStartsNeverMakeTwoInstances) {
  testsupport::TestTiming::Installed timing;
  setPatientWaits(*timing);
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int starts = 2 + round % 2;  // two or three at once
    std::latch together(starts);
    std::vector<std::unique_ptr<ConcurrentStart>> running;
    for (int i = 0; i < starts; ++i)
      running.push_back(std::make_unique<ConcurrentStart>(
          together, QString("parvaneplus://192.0.2.%1").arg(round * 10 + i)));
    using Outcome = ConcurrentStart::Outcome;
    ASSERT_TRUE(waitUntil(
        [&] {
          return std::none_of(running.begin(), running.end(),
                              [](const auto& start) { return start->outcome() == Outcome::Pending; });
        },
        kWait))
        << "a start waits without end";
    ConcurrentStart* instance = nullptr;
    int instances = 0;
    QStringList handed;
    for (int i = 0; i < starts; ++i) {
      if (running[i]->outcome() == Outcome::Instance) {
        ++instances;
        instance = running[i].get();
      } else {
        EXPECT_EQ(running[i]->outcome(), Outcome::HandedOver) << "start " << i;
        handed << QString("parvaneplus://192.0.2.%1").arg(round * 10 + i);
      }
    }
    ASSERT_EQ(instances, 1) << "starts at the same moment made no instance or more than one";
    EXPECT_TRUE(waitUntil([&] { return instance->received().size() >= handed.size(); }, kWait));
    QStringList received = instance->received();
    received.sort();
    EXPECT_EQ(received, handed);
    running.clear();  // the instance ends
    EXPECT_EQ(OpenedUrlSocket::serverNames("/some/data").size(), 1);
    EXPECT_FALSE(exists(OpenedUrlSocket::serverName("/some/data"))) << "the ended instance left its name";
  }
}
