#include "ui/shell/OpenedUrlSocket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Folders.h"
#include "platform/Log.h"

namespace ui {
namespace {

// How long an ending instance waits for its folder's lock to remove its name.
constexpr auto kLockWait = platform::Duration(10);
// How often a wait for the folder's lock looks again.
constexpr auto kLockRetry = std::chrono::milliseconds(5);

struct TestingHooks {
  std::mutex mutex;
  QString userRuntime;
  std::function<void()> beforeRemoval;
};
TestingHooks& testingHooks() {
  static TestingHooks hooks;
  return hooks;
}

QString userRuntimeFolder() {
  TestingHooks& hooks = testingHooks();
  std::lock_guard lock(hooks.mutex);
  if (!hooks.userRuntime.isEmpty()) return hooks.userRuntime;
  return QString("/run/user/%1").arg(::getuid());
}

// A folder an instance may listen in, and whether it is ours to make.
struct SocketFolder {
  QString path;
  bool ours = false;
};

// In the order an instance chooses them: the runtime folders are the
// system's (looked at, never made or changed); the temporary and cache ones
// are ours, made when they are needed.
std::vector<SocketFolder> socketFolders() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  const SocketFolder candidates[] = {
      {qEnvironmentVariable("XDG_RUNTIME_DIR"), false},
      {userRuntimeFolder(), false},
      {QDir::tempPath() + QString("/parvaneplus-%1").arg(::getuid()), true},
      {cache.isEmpty() ? QString() : cache + "/parvaneplus", true},
  };
  std::vector<SocketFolder> folders;
  for (const SocketFolder& candidate : candidates) {
    const bool seen = std::any_of(folders.begin(), folders.end(),
                                  [&](const SocketFolder& folder) { return folder.path == candidate.path; });
    if (candidate.path.startsWith('/') && !seen) folders.push_back(candidate);
  }
  return folders;
}

QString socketIn(const QString& folder, const QString& dataFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return folder + "/parvaneplus-" + QString::fromLatin1(hash);
}

// Whether `folder` is a private folder (see platform/Folders.h); with `make`,
// made (or taken and closed to others) where it can be, and why not logged.
bool privateSocketFolder(const QString& folder, bool make) {
  const std::string path = QFile::encodeName(folder).toStdString();
  if (!make) return platform::isPrivateFolder(path);
  std::string problem;
  if (platform::makePrivateFolder(path, &problem)) return true;
  platform::log("Opened URLs: " + problem);
  return false;
}

// The lock on a socket's folder, held while a name there is judged and taken
// or removed; waited for until a deadline at most.
class FolderLock {
 public:
  FolderLock(const QString& socketPath, platform::SteadyTime deadline)
      : _descriptor(::open(QFile::encodeName(socketPath.left(socketPath.lastIndexOf('/'))).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (_descriptor >= 0 && !_held) {
      if (::flock(_descriptor, LOCK_EX | LOCK_NB) == 0) {
        _held = true;
      } else if (errno != EINTR) {
        if (errno != EWOULDBLOCK || platform::steadyNow() >= deadline) return;
        std::this_thread::sleep_for(kLockRetry);
      }
    }
  }
  ~FolderLock() {
    if (_descriptor >= 0) ::close(_descriptor);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool folderOpened() const { return _descriptor >= 0; }
  bool held() const { return _held; }

 private:
  int _descriptor;
  bool _held = false;
};

enum class Found { Live, LeftBehind, Nothing };

// What listens at a socket name. A socket that takes the connection (or whose
// queue of connections is full) belongs to a live instance, however long it
// takes to answer; one that refuses it was left behind by an instance that
// ended. Whatever cannot be judged counts as live: it is never removed.
Found whatListens(const sockaddr_un& address) {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) return Found::Live;
  const int result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(descriptor);
  if (result == 0) return Found::Live;
  if (error == ECONNREFUSED) return Found::LeftBehind;
  if (error == ENOENT) return Found::Nothing;
  return Found::Live;
}

// A listening socket bound at `address`; -1 (with errno) when none.
int listenAt(const sockaddr_un& address) {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) return -1;
  // The queue holds as many waiting starts as the server keeps clients.
  constexpr int kBacklog = 16;
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(descriptor, kBacklog) == 0)
    return descriptor;
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return -1;
}

platform::SteadyTime lockDeadline() {
  const auto wait = platform::Timing::current()->delay("OpenedUrlSocket.lock", kLockWait);
  return platform::steadyNow() + std::chrono::duration_cast<platform::SteadyClock::duration>(wait);
}

}  // namespace

OpenedUrlSocket::~OpenedUrlSocket() {
  if (_listener < 0) return;
  ::close(_listener);
  std::function<void()> beforeRemoval;
  {
    TestingHooks& hooks = testingHooks();
    std::lock_guard lock(hooks.mutex);
    beforeRemoval = hooks.beforeRemoval;
  }
  if (beforeRemoval) beforeRemoval();
  // A start may have found the name refused since the socket closed, and
  // bound its own socket there: the name is removed only while it is still
  // the socket this instance bound.
  const FolderLock lock(_path, lockDeadline());
  const QByteArray path = QFile::encodeName(_path);
  struct stat there {};
  if (lock.held() && _own >= 0 && ::lstat(path.constData(), &there) == 0 && S_ISSOCK(there.st_mode) &&
      there.st_dev == _device && there.st_ino == _inode)
    ::unlink(path.constData());
  if (_own >= 0) ::close(_own);
}

void OpenedUrlSocket::setUserRuntimeFolderForTesting(const QString& folder) {
  TestingHooks& hooks = testingHooks();
  std::lock_guard lock(hooks.mutex);
  hooks.userRuntime = folder;
}

void OpenedUrlSocket::setBeforeRemovalForTesting(std::function<void()> hook) {
  TestingHooks& hooks = testingHooks();
  std::lock_guard lock(hooks.mutex);
  hooks.beforeRemoval = std::move(hook);
}

bool OpenedUrlSocket::address(const QString& path, sockaddr_un& address) {
  const QByteArray encoded = QFile::encodeName(path);
  address = {};
  address.sun_family = AF_UNIX;
  if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
  return true;
}

bool OpenedUrlSocket::peerIsThisUser(int descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::getuid();
}

QStringList OpenedUrlSocket::serverNames(const QString& dataFolder) {
  QStringList names;
  for (const SocketFolder& folder : socketFolders())
    if (privateSocketFolder(folder.path, false)) names << socketIn(folder.path, dataFolder);
  return names;
}

QString OpenedUrlSocket::serverName(const QString& dataFolder) {
  for (const SocketFolder& folder : socketFolders())
    if (privateSocketFolder(folder.path, folder.ours)) return socketIn(folder.path, dataFolder);
  return {};
}

OpenedUrlSocket::Bound OpenedUrlSocket::bind(const QString& name) {
  return bind(name, lockDeadline());
}

OpenedUrlSocket::Bound OpenedUrlSocket::bind(const QString& name, platform::SteadyTime deadline) {
  sockaddr_un at;
  if (_listener >= 0 || !address(name, at)) return Bound::Failed;
  const FolderLock lock(name, deadline);
  if (!lock.folderOpened()) return Bound::Failed;
  if (!lock.held()) return Bound::Live;  // another start judges the name: it is not ours to take
  int descriptor = listenAt(at);
  if (descriptor < 0 && errno == EADDRINUSE) {
    switch (whatListens(at)) {
      case Found::Live:
        return Bound::Live;
      case Found::LeftBehind:
        ::unlink(at.sun_path);
        [[fallthrough]];
      case Found::Nothing:
        descriptor = listenAt(at);
    }
  }
  if (descriptor < 0) return Bound::Failed;
  // The inode is held until the name is removed, so no other file takes its
  // number meanwhile: the same device and inode are this socket alone.
  struct stat bound {};
  _own = ::open(at.sun_path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (_own >= 0 && ::fstat(_own, &bound) == 0 && S_ISSOCK(bound.st_mode)) {
    _device = bound.st_dev;
    _inode = bound.st_ino;
  } else if (_own >= 0) {
    ::close(_own);
    _own = -1;
  }
  _listener = descriptor;
  _path = name;
  return Bound::Listening;
}

}  // namespace ui
