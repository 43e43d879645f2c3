#include "ui/shell/OpenedUrlServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Folders.h"
#include "platform/Log.h"
#include "platform/Timing.h"

namespace ui {
namespace {

constexpr auto kIdleLimit = platform::Duration(10);
// How long the server rests when the process has no descriptor left for a
// new client and no client of its own to close.
constexpr int kRestMs = 100;
// How long a start waits for the running instance's answer before it says it
// is waiting (it goes on waiting while the instance lives).
constexpr auto kPatience = platform::Duration(3);
// How often a start looks again for an instance that ended before answering.
constexpr int kAttempts = 3;

std::mutex& userRuntimeMutex() {
  static std::mutex mutex;
  return mutex;
}
QString& userRuntimeOverride() {
  static QString folder;
  return folder;
}

QString userRuntimeFolder() {
  std::lock_guard lock(userRuntimeMutex());
  if (!userRuntimeOverride().isEmpty()) return userRuntimeOverride();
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

// The user of the other end of a connected local socket; false when unknown.
bool peerUser(int descriptor, uid_t& uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  uid = credentials.uid;
  return true;
}

bool fillAddress(const QString& path, sockaddr_un& address) {
  const QByteArray encoded = QFile::encodeName(path);
  address = {};
  address.sun_family = AF_UNIX;
  if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
  return true;
}

// Held by a start while it judges a socket name and takes it, so two starts
// never both find it left behind and the second replace the first's socket.
class FolderLock {
 public:
  explicit FolderLock(const QString& folder)
      : _descriptor(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (_descriptor >= 0)
      while (::flock(_descriptor, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (_descriptor >= 0) ::close(_descriptor);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int _descriptor;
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

// Sends all of `bytes`, or what the other end takes before it closes.
void sendAll(int descriptor, const QByteArray& bytes) {
  for (qsizetype sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += n;
  }
}

// The running instance's answer line, waited for as long as it lives (it may
// be busy for a while: a loaded machine at its start, a long task on its GUI
// thread); empty when it closed the connection without one.
std::optional<QByteArray> answerLine(int descriptor) {
  const auto patience = platform::Timing::current()->delay("OpenedUrlServer.patience", kPatience);
  int waitMs = std::max(1, int(std::lround(patience.count() * 1000)));
  QByteArray reply;
  for (;;) {
    pollfd ready = {descriptor, POLLIN, 0};
    const int polled = ::poll(&ready, 1, waitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return std::nullopt;
    if (polled == 0) {
      platform::log("Opened URLs: the running instance has not answered yet; waiting for it");
      waitMs = -1;
      continue;
    }
    char buffer[256];
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    reply.append(buffer, n);
    if (const qsizetype end = reply.indexOf('\n'); end >= 0) return reply.left(end).trimmed();
    if (reply.size() > 1024) return reply.left(1024);
  }
}

}  // namespace

struct OpenedUrlServer::Client {
  QLocalSocket* socket = nullptr;
  QByteArray buffer;
  QTimer* idle = nullptr;
};

OpenedUrlServer::OpenedUrlServer(QObject* parent) : QObject(parent) {}

OpenedUrlServer::~OpenedUrlServer() {
  while (!_clients.empty()) drop(_clients.front());
  if (_listener >= 0) {
    ::close(_listener);
    ::unlink(QFile::encodeName(_path).constData());
  }
}

void OpenedUrlServer::setUserRuntimeFolderForTesting(const QString& folder) {
  std::lock_guard lock(userRuntimeMutex());
  userRuntimeOverride() = folder;
}

QString OpenedUrlServer::refusal(const QByteArray& url) {
  if (url.size() > kMaxUrl) return QString("it is longer than %1 bytes").arg(kMaxUrl);
  // C0 and C1 controls and DEL: a line break would cut the link in two on
  // its way (a password's start taken for a link of its own, and logged).
  const QString text = QString::fromUtf8(url);
  if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
    return "it holds a line break or another control character";
  return {};
}

QStringList OpenedUrlServer::serverNames(const QString& dataFolder) {
  QStringList names;
  for (const SocketFolder& folder : socketFolders())
    if (privateSocketFolder(folder.path, false)) names << socketIn(folder.path, dataFolder);
  return names;
}

QString OpenedUrlServer::serverName(const QString& dataFolder) {
  for (const SocketFolder& folder : socketFolders())
    if (privateSocketFolder(folder.path, folder.ours)) return socketIn(folder.path, dataFolder);
  return {};
}

OpenedUrlServer::StartAnswer OpenedUrlServer::handOverOrListen(const QString& dataFolder,
                                                               const QString& url) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The running instance may listen in any of the folders: which one it got
    // depends on its environment and on what was in the temporary folder.
    bool ended = false;
    for (const QString& name : serverNames(dataFolder)) {
      const Answer answer = sendToRunningInstance(name, url);
      if (answer.handed == Handed::Taken) return {Start::HandedOver, {}};
      if (answer.handed == Handed::Refused) return {Start::Refused, answer.reason};
      ended = answer.handed == Handed::Ended;
      if (ended) break;
    }
    // An instance that ended before answering may have gone for good (its
    // name is then left behind) or be replaced by another: look again.
    if (ended) continue;
    const QString name = serverName(dataFolder);
    if (name.isEmpty()) {
      platform::log("Opened URLs: no private folder for the socket; links opened later start another window");
      return {};
    }
    switch (bindAt(name)) {
      case Bound::Listening:
        return {};
      case Bound::Live:
        continue;  // an instance started meanwhile: the link goes to it
      case Bound::Failed:
        platform::log("Opened URLs: cannot listen on " + name.toStdString());
        return {};
    }
  }
  return {Start::Refused, "the running instance did not take it"};
}

OpenedUrlServer::Answer OpenedUrlServer::sendToRunningInstance(const QString& name, const QString& url) {
  sockaddr_un address;
  if (!fillAddress(name, address)) return {};
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return {};
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  // A blocking connect: while the instance's queue of connections is full it
  // waits for room, as the instance lives.
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  // Only an instance of this same user gets the URL (it may hold a password).
  uid_t owner = 0;
  if (!peerUser(descriptor, owner) || owner != ::getuid()) {
    platform::log("Opened URLs: " + name.toStdString() + " is served by another user; nothing handed over");
    return {Handed::OtherUser, {}};
  }
  // The instance may close before it has read the whole line (it refuses a
  // line past the limit at once): its answer is still there to read.
  sendAll(descriptor, url.toUtf8() + "\n");
  const std::optional<QByteArray> line = answerLine(descriptor);
  if (!line) return {Handed::Ended, {}};
  if (*line == "ok") return {Handed::Taken, {}};
  constexpr std::string_view kRefused = "refused:";
  if (line->startsWith(kRefused.data()))
    return {Handed::Refused, QString::fromUtf8(line->mid(qsizetype(kRefused.size())).trimmed())};
  return {Handed::Refused, "the running instance answered something else than \"ok\""};
}

bool OpenedUrlServer::listen(const QString& name) {
  return bindAt(name) == Bound::Listening;
}

OpenedUrlServer::Bound OpenedUrlServer::bindAt(const QString& name) {
  sockaddr_un address;
  if (_listener >= 0 || !fillAddress(name, address)) return Bound::Failed;
  auto bindTo = [&] {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return -1;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(descriptor, kMaxClients) == 0)
      return descriptor;
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  };
  const FolderLock lock(name.left(name.lastIndexOf('/')));
  int descriptor = bindTo();
  if (descriptor < 0 && errno == EADDRINUSE) {
    switch (whatListens(address)) {
      case Found::Live:
        return Bound::Live;
      case Found::LeftBehind:
        ::unlink(address.sun_path);
        [[fallthrough]];
      case Found::Nothing:
        descriptor = bindTo();
    }
  }
  if (descriptor < 0) return Bound::Failed;
  _listener = descriptor;
  _path = name;
  _notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
  return Bound::Listening;
}

void OpenedUrlServer::acceptPending() {
  for (;;) {
    const int descriptor = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor >= 0) {
      adopt(descriptor);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: a client of ours makes room, or the server rests a
      // moment; it never stops listening.
      if (!_clients.empty()) {
        dropOldest();
        continue;
      }
      _notifier->setEnabled(false);
      QTimer::singleShot(kRestMs, this, [this] {
        _notifier->setEnabled(true);
        acceptPending();
      });
    }
    return;
  }
}

void OpenedUrlServer::adopt(int descriptor) {
  uid_t owner = 0;
  if (!peerUser(descriptor, owner) || owner != ::getuid()) {
    ::close(descriptor);
    return;
  }
  if (int(_clients.size()) >= kMaxClients) dropOldest();
  auto* client = new Client;
  client->socket = new QLocalSocket(this);
  if (!client->socket->setSocketDescriptor(descriptor)) {
    ::close(descriptor);
    delete client->socket;
    delete client;
    return;
  }
  client->idle = new QTimer(this);
  client->idle->setSingleShot(true);
  const auto limit = platform::Timing::current()->delay("OpenedUrlServer.idle", kIdleLimit);
  client->idle->setInterval(std::max(1, int(std::lround(limit.count() * 1000))));
  _clients.push_back(client);
  connect(client->idle, &QTimer::timeout, this, [this, client] { drop(client); });
  connect(client->socket, &QLocalSocket::readyRead, this, [this, client] { readFrom(client); });
  connect(client->socket, &QLocalSocket::disconnected, this, [this, client] {
    QTimer::singleShot(0, this, [this, client] {
      if (std::find(_clients.begin(), _clients.end(), client) != _clients.end()) drop(client);
    });
  });
  client->idle->start();
  readFrom(client);
}

void OpenedUrlServer::readFrom(Client* client) {
  while (client->socket->bytesAvailable() > 0) {
    client->buffer += client->socket->read(kMaxUrl + 2);
    for (qsizetype end = client->buffer.indexOf('\n'); end >= 0; end = client->buffer.indexOf('\n')) {
      QByteArray line = client->buffer.left(end);
      client->buffer.remove(0, end + 1);
      if (line.endsWith('\r')) line.chop(1);
      client->idle->start();
      if (const QString why = refusal(line); !why.isEmpty()) {
        if (line.size() > kMaxUrl) return refuseAndDrop(client, why);
        client->socket->write("refused: " + why.toUtf8() + "\n");
        continue;
      }
      client->socket->write("ok\n");
      line = line.trimmed();
      if (line.isEmpty()) continue;
      QPointer<OpenedUrlServer> alive(this);
      emit urlReceived(QString::fromUtf8(line));
      // A receiver may have ended the server, or its use of this client.
      if (!alive || std::find(_clients.begin(), _clients.end(), client) == _clients.end()) return;
    }
    if (client->buffer.size() > kMaxUrl) return refuseAndDrop(client, refusal(client->buffer));
  }
}

void OpenedUrlServer::refuseAndDrop(Client* client, const QString& why) {
  // The answer reaches the client though the rest of its line is not read.
  client->socket->write("refused: " + why.toUtf8() + "\n");
  client->socket->flush();
  drop(client);
}

void OpenedUrlServer::drop(Client* client) {
  const auto it = std::find(_clients.begin(), _clients.end(), client);
  if (it == _clients.end()) return;
  _clients.erase(it);
  client->socket->disconnect(this);
  client->socket->abort();
  client->socket->deleteLater();
  client->idle->deleteLater();
  delete client;
}

void OpenedUrlServer::dropOldest() {
  if (!_clients.empty()) drop(_clients.front());
}

}  // namespace ui
