#pragma once
// What the tests of the opened-URL socket share: raw local-socket clients, an
// environment variable set for one scope, and a server of the test's own in a
// private folder, served on the test's thread while starts run on others.
#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"
#include "ui/shell/OpenedUrlServer.h"
#include "ui/shell/OpenedUrlStart.h"

namespace openedurl {

using namespace std::chrono_literals;

inline constexpr auto kWait = 20000ms;

// Sets an environment variable for one scope (unsets it for a null value).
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
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* _name;
  bool _had = false;
  QByteArray _old;
};

inline bool exists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

inline QString folderOf(const QString& path) {
  return path.left(path.lastIndexOf('/'));
}

inline sockaddr_un addressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray encoded = QFile::encodeName(path);
  std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
  return address;
}

// A client that gives up after 20 s when the server takes no one. Only system
// calls: it runs in a forked child too.
inline int connectTo(const sockaddr_un& address) {
  int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{20, 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// A socket at a path (in place of what was there) that takes connections but
// never answers: its queue holds them (one waits there already), or is full.
// Closed, it leaves its name behind, as an instance that ended without
// removing it.
class SilentListener {
 public:
  enum class Queue { Room, Full };
  SilentListener(const QString& path, Queue queue) : _address(addressOf(path)) {
    ::unlink(_address.sun_path);
    _descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A queue of none still holds one connection.
    ok = ::bind(_descriptor, reinterpret_cast<const sockaddr*>(&_address), sizeof _address) == 0 &&
         ::listen(_descriptor, queue == Queue::Full ? 0 : 4) == 0;
    for (int i = 0; ok && i < (queue == Queue::Full ? 8 : 1); ++i) {
      const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(client, reinterpret_cast<const sockaddr*>(&_address), sizeof _address) != 0) {
        ::close(client);
        break;
      }
      _waiting.push_back(client);
    }
    ok = ok && !_waiting.empty();
  }
  ~SilentListener() {
    for (int client : _waiting) ::close(client);
    if (_descriptor >= 0) ::close(_descriptor);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  void leaveBehind() {
    ::close(_descriptor);
    _descriptor = -1;
  }
  // The inode of the socket at the path; 0 when there is none.
  ino_t inode() const {
    struct stat info {};
    return ::lstat(_address.sun_path, &info) == 0 && S_ISSOCK(info.st_mode) ? info.st_ino : 0;
  }

  bool ok = false;

 private:
  sockaddr_un _address;
  int _descriptor = -1;
  std::vector<int> _waiting;
};

// Runs `call` on a thread of its own while this thread turns its event loop
// (and so serves); its result once it is done.
template <typename Call>
auto whileServing(Call call) {
  auto result = std::async(std::launch::async, std::move(call));
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, kWait));
  return result.get();
}

// The waits a start and a server make, long enough for a busy machine (the
// tests' timing scales the production ones to milliseconds).
inline void setPatientWaits(testsupport::TestTiming& timing) {
  timing.setDelay("OpenedUrlServer.idle", kWait);
  timing.setDelay("OpenedUrlStart.bound", kWait);
  timing.setDelay("OpenedUrlSocket.lock", kWait);
}

// A server of the test's own, in a private folder, with what it received.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    setPatientWaits(*timing);
    ::chmod(QFile::encodeName(folder.path()).constData(), 0700);
    path = folder.path() + "/urls";
    QObject::connect(&server, &ui::OpenedUrlServer::urlReceived,
                     [this](const QString& url) { received << url; });
  }
  // Sends from another thread (the call blocks) while this thread serves.
  ui::OpenedUrlStart::Answer send(const QString& url) {
    return whileServing([&] { return ui::OpenedUrlStart::sendToRunningInstance(path, url); });
  }
  bool taken(const QString& url) { return send(url).handed == ui::OpenedUrlStart::Handed::Taken; }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir folder;
  QString path;
  ui::OpenedUrlServer server;
  QStringList received;
};

}  // namespace openedurl
