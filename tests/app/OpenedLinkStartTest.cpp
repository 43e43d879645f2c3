// The program started for a link while an instance runs for the same data
// folder, as a desktop starts it for each link opened: real processes of the
// real program, on a data folder, runtime folder and home of the test's own.
// Whatever the running instance does, one process stays: a start hands its
// link over and ends, or reports why the link is not opened and ends with a
// non-zero status; the link is handled once by the running instance, or not
// at all.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/EventLoop.h"
#include "tests/ui/shell/OpenedUrlFixture.h"
#include "ui/shell/OpenedUrlStart.h"

using namespace std::chrono_literals;
using testsupport::waitUntil;
using ui::OpenedUrlStart;

namespace {

// Generous bounds for a sanitizer build on a busy machine; nothing waits
// for them unless something is wrong.
constexpr auto kStartBound = 120000ms;
constexpr auto kEndBound = 60000ms;

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One start of the program, with its standard error in a file; stopped,
// ended and reaped at the end of the test whatever happened.
class Start {
 public:
  Start(const QProcessEnvironment& environment, const QString& log, const QStringList& arguments,
        const QString& program = VIEWER_PROGRAM)
      : _log(log) {
    _process.setProcessEnvironment(environment);
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.setStandardErrorFile(log);
    _process.start(program, arguments);
  }
  ~Start() {
    if (_process.state() == QProcess::NotRunning) return;
    ::kill(pid(), SIGCONT);
    _process.terminate();
    if (!waitUntil([&] { return _process.state() == QProcess::NotRunning; }, kEndBound)) {
      _process.kill();
      _process.waitForFinished();
    }
  }
  pid_t pid() const { return pid_t(_process.processId()); }
  bool running() const { return _process.state() != QProcess::NotRunning; }
  bool ended() {
    return waitUntil([&] { return !running(); }, kEndBound);
  }
  int status() const { return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1; }
  QByteArray log() const { return contentsOf(_log); }
  bool logShows(const QByteArray& text, std::chrono::milliseconds bound) const {
    return waitUntil([&] { return log().contains(text); }, bound);
  }

 private:
  QString _log;
  QProcess _process;
};

// A socket connected to the local socket path, or one that failed to connect;
// closed by the caller.
int connectedTo(const QString& path, bool& connected) {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray encoded = QFile::encodeName(path);
  std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
  connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  return descriptor;
}

// The process that listens at a local socket path (0 when none does).
pid_t listenerOf(const QString& path) {
  bool connected = false;
  const int descriptor = connectedTo(path, connected);
  ucred credentials{};
  socklen_t length = sizeof credentials;
  connected = connected && ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
  ::close(descriptor);
  return connected ? credentials.pid : 0;
}

// The processes of the program that run with this test's runtime folder.
int programsRunningWith(const QString& runtime) {
  const QByteArray mark = "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime) + '\0';
  int count = 0;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    entry.toInt(&number);
    if (!number) continue;
    const QString executable = QFile::symLinkTarget("/proc/" + entry + "/exe");
    const QByteArray stat = contentsOf("/proc/" + entry + "/stat");
    const bool zombie = stat.contains(") Z ");
    if (!zombie && executable.endsWith("/parvaneplus") &&
        contentsOf("/proc/" + entry + "/environ").contains(mark))
      ++count;
  }
  return count;
}

// Every local socket below `folder`.
QStringList socketsUnder(const QString& folder) {
  QStringList sockets;
  for (QDirIterator it(folder, QDir::System | QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString path = it.next();
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)) sockets << path;
  }
  return sockets;
}

class OpenedLinkStartTest : public ::testing::Test {
 protected:
  OpenedLinkStartTest() {
    for (const char* folder : {"home", "data", "config", "cache", "runtime", "tmp"})
      QDir().mkpath(scratch.filePath(folder));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", scratch.filePath("home"));
    environment.insert("XDG_DATA_HOME", scratch.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", scratch.filePath("config"));
    environment.insert("XDG_CACHE_HOME", scratch.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("TMPDIR", scratch.filePath("tmp"));
    // The search for nearby devices goes nowhere.
    environment.insert("PARVANEPLUS_SEARCH_TARGET", "127.0.0.1:9:9");
    if (!environment.contains("LSAN_OPTIONS"))
      environment.insert("LSAN_OPTIONS", "suppressions=" TEST_SOURCE_DIR "/lsan.supp");
  }

  std::unique_ptr<Start> start(const QString& name, QStringList arguments) {
    arguments.prepend("--idiom=phone");
    return std::make_unique<Start>(environment, scratch.filePath(name + ".log"), arguments);
  }
  // A start given `link` as its bytes are, not UTF-8 ones included (a
  // QProcess argument is text): a shell reads them from a file and becomes
  // the program.
  std::unique_ptr<Start> startWithBytes(const QString& name, const QByteArray& link) {
    const QString file = scratch.filePath(name + ".link");
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(link) == link.size());
    out.close();
    return std::make_unique<Start>(
        environment, scratch.filePath(name + ".log"),
        QStringList{"-c", R"sh(exec "$0" --idiom=phone "$(cat "$1")")sh", VIEWER_PROGRAM, file}, "/bin/sh");
  }
  // The instance's answer to one line a client sends it as bytes.
  QByteArray answerTo(const QByteArray& line) {
    bool connected = false;
    const int descriptor = connectedTo(socket, connected);
    QByteArray answer;
    if (connected && ::send(descriptor, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size()) {
      ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
      waitUntil(
          [&] {
            char buffer[256];
            for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
            return answer.endsWith('\n');
          },
          kEndBound);
    }
    ::close(descriptor);
    return answer;
  }
  // Starts the first instance and waits until it takes links.
  void startInstance() {
    instance = start("instance", {});
    ASSERT_TRUE(waitUntil(
        [&] {
          const QStringList names = QDir(runtime).entryList({"parvaneplus-*"}, QDir::System);
          if (names.isEmpty()) return false;
          socket = runtime + "/" + names.front();
          return OpenedUrlStart::sendToRunningInstance(socket, QString()).handed ==
                 OpenedUrlStart::Handed::Taken;
        },
        kStartBound))
        << "the first instance does not listen: " << instance->log().toStdString();
  }
  // How often the instance has handled `link`, once it has handled every
  // link handed to it before (a last one, handed after them, shows that).
  int timesHandled(const QString& link) {
    const QByteArray last = "parvaneplus://127.0.0.1:9/last";
    EXPECT_EQ(OpenedUrlStart::sendToRunningInstance(socket, last).handed, OpenedUrlStart::Handed::Taken);
    EXPECT_TRUE(instance->logShows("Handling " + last, kEndBound));
    return int(instance->log().count("Handling " + link.toUtf8() + "\n"));
  }
  void expectOneProcess() {
    EXPECT_TRUE(instance->running()) << "the first instance ended: " << instance->log().toStdString();
    EXPECT_EQ(programsRunningWith(runtime), 1);
    EXPECT_EQ(listenerOf(socket), instance->pid()) << "another process listens at the instance's socket";
  }

  QTemporaryDir scratch;
  const QString runtime = scratch.filePath("runtime");
  QProcessEnvironment environment;
  std::unique_ptr<Start> instance;
  QString socket;
};

}  // namespace

// An instance that does not turn its event loop for some seconds (a loaded
// machine at its start, a long task on its GUI thread): the start waits for
// it, past the moment it says it waits, and ends once it has taken the link.
TEST_F(OpenedLinkStartTest, AStartWaitsForABusyInstanceAndEnds) {
  ASSERT_NO_FATAL_FAILURE(startInstance());
  const QString link = "parvaneplus://127.0.0.1:9/while-busy";
  ASSERT_EQ(::kill(instance->pid(), SIGSTOP), 0);
  auto later = start("later", {link});
  // The start tells it is waiting once the instance has not answered for 3 s;
  // the instance stays silent for 2 s more, well within the 10 s it is given.
  EXPECT_TRUE(later->logShows("has not answered yet", kStartBound)) << later->log().toStdString();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(::kill(instance->pid(), SIGCONT), 0);
  ASSERT_TRUE(later->ended()) << "the later start runs beside the instance: " << later->log().toStdString();
  EXPECT_EQ(later->status(), 0) << later->log().toStdString();
  expectOneProcess();
  EXPECT_EQ(timesHandled(link), 1) << instance->log().toStdString();
}

// A link longer than the instance takes: the start says why it is not opened
// and ends with a non-zero status; the instance never handles it.
TEST_F(OpenedLinkStartTest, ALinkTooLongIsRefusedWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(startInstance());
  const QString link = "parvaneplus://127.0.0.1:9/" + QString(9 * 1024, 'a');
  auto later = start("later", {link});
  ASSERT_TRUE(later->ended()) << "the later start runs beside the instance: " << later->log().toStdString();
  EXPECT_NE(later->status(), 0);
  EXPECT_TRUE(later->log().contains("the link is not opened: it is longer than 8192 bytes"))
      << later->log().toStdString();
  expectOneProcess();
  EXPECT_EQ(timesHandled(link), 0);
}

// A link holding a line break, as a desktop may hand one over: it is refused
// whole, with a message and a non-zero status, whether an instance runs or
// not; no part of it is handled, and the password's start never reaches the
// log.
TEST_F(OpenedLinkStartTest, ALinkWithALineBreakIsRefusedWhole) {
  const QString link = "parvaneplus://user:S3c\nr3t@127.0.0.1:9";
  const QByteArray message = "the link is not opened: it holds a line break or another control character";
  auto alone = start("alone", {link});
  ASSERT_TRUE(alone->ended()) << "a window opened for the link: " << alone->log().toStdString();
  EXPECT_NE(alone->status(), 0);
  EXPECT_TRUE(alone->log().contains(message)) << alone->log().toStdString();
  EXPECT_FALSE(alone->log().contains("S3c")) << alone->log().toStdString();

  ASSERT_NO_FATAL_FAILURE(startInstance());
  auto later = start("later", {link});
  ASSERT_TRUE(later->ended()) << "the later start runs beside the instance: " << later->log().toStdString();
  EXPECT_NE(later->status(), 0);
  EXPECT_TRUE(later->log().contains(message)) << later->log().toStdString();
  expectOneProcess();
  EXPECT_EQ(timesHandled("parvaneplus://user:S3c"), 0);
  EXPECT_EQ(timesHandled("r3t@127.0.0.1:9"), 0);
  EXPECT_FALSE(instance->log().contains("S3c")) << instance->log().toStdString();
}

// A running instance that takes connections but never answers (stopped, in a
// debugger, its GUI thread stuck): the start waits the 10 s it gives an
// instance, then says the running window does not answer and ends with a
// non-zero status. It neither replaces that socket nor listens anywhere else,
// and no window of its own runs.
TEST_F(OpenedLinkStartTest, AStartEndsSayingSoWhenTheRunningWindowDoesNotAnswer) {
  // The socket's name for the test's data folder, from an instance that ends
  // and removes it.
  ASSERT_NO_FATAL_FAILURE(startInstance());
  instance.reset();
  ASSERT_FALSE(openedurl::exists(socket)) << "the instance that ended left its socket";
  const openedurl::SilentListener silent(socket, openedurl::SilentListener::Queue::Room);
  ASSERT_TRUE(silent.ok);
  const ino_t listening = silent.inode();

  const auto started = std::chrono::steady_clock::now();
  auto later = start("later", {"parvaneplus://127.0.0.1:9/unanswered"});
  ASSERT_TRUE(later->ended()) << "the start waits without bound: " << later->log().toStdString();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s) << "the start gave up before 10 s";
  EXPECT_NE(later->status(), 0);
  EXPECT_TRUE(later->log().contains("the running window does not answer; the link is not opened"))
      << later->log().toStdString();
  EXPECT_EQ(programsRunningWith(runtime), 0);
  EXPECT_EQ(silent.inode(), listening) << "the silent instance's socket was replaced";
  EXPECT_EQ(socketsUnder(scratch.path()), QStringList{socket}) << "the start listens beside the instance";
}

// Links that are not UTF-8 (a raw 0x85 byte became another character on its
// way, and the device got another password), or that hold a line or paragraph
// separator or a mark that changes the writing direction: refused with the
// reason and a non-zero status, whether an instance runs or not; the
// instance refuses them from any client too, and handles none of them.
TEST_F(OpenedLinkStartTest, ALinkThatIsNotUtf8OrHoldsASeparatorOrADirectionMarkIsRefused) {
  struct Case {
    QByteArray link;
    QByteArray reason;
  };
  const Case cases[] = {
      {"parvaneplus://admin:S3c\x85r3t@127.0.0.1:9/case-0", "it is not valid UTF-8 text"},
      {"parvaneplus://admin:S3c\xe2\x80\xa8r3t@127.0.0.1:9/case-1", "it holds a line or paragraph separator"},
      {"parvaneplus://127.0.0.1:9/case-2\xe2\x80\xae", "it holds a mark that changes the writing direction"},
      {"parvaneplus://127.0.0.1:9/case-3\xe2\x81\xa6", "it holds a mark that changes the writing direction"},
  };
  // Each start ends at once, refused with the reason, before any window.
  auto refusedStarts = [&](const QString& name) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].reason.toStdString());
      auto refused = startWithBytes(name + QString::number(i), cases[i].link);
      ASSERT_TRUE(refused->ended()) << "a window opened for the link: " << refused->log().toStdString();
      EXPECT_NE(refused->status(), 0);
      EXPECT_TRUE(refused->log().contains("the link is not opened: " + cases[i].reason))
          << refused->log().toStdString();
      EXPECT_FALSE(refused->log().contains("Handling")) << refused->log().toStdString();
    }
  };
  refusedStarts("alone-");

  ASSERT_NO_FATAL_FAILURE(startInstance());
  refusedStarts("later-");
  for (const auto& c : cases) EXPECT_EQ(answerTo(c.link + "\n"), "refused: " + c.reason + "\n");
  expectOneProcess();
  timesHandled("parvaneplus://127.0.0.1:9/last");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FALSE(instance->log().contains("case-" + QByteArray::number(qulonglong(i))))
        << instance->log().toStdString();
  EXPECT_FALSE(instance->log().contains("r3t")) << instance->log().toStdString();
}
