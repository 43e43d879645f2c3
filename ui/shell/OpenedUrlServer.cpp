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

// Whether `folder` is a private folder (see platform/Folders.h); with `make`,
// made (or taken and closed to others) where it can be, and why not logged.
bool privateSocketFolder(const QString& folder, bool make) {
  if (!folder.startsWith('/')) return false;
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

QStringList OpenedUrlServer::privateSocketFolders() {
  QStringList folders;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (privateSocketFolder(runtime, false)) folders << runtime;
  const QString shared = QDir::tempPath() + QString("/parvaneplus-%1").arg(::getuid());
  if (privateSocketFolder(shared, true)) folders << shared;
  // The cache folder is made only when nothing else serves; once made it is
  // kept in the list, as an instance may still listen there.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  const QString own = cache.isEmpty() ? QString() : cache + "/parvaneplus";
  if (privateSocketFolder(own, false) || (folders.isEmpty() && privateSocketFolder(own, true)))
    folders << own;
  return folders;
}

QStringList OpenedUrlServer::serverNames(const QString& dataFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  QStringList names;
  for (const QString& folder : privateSocketFolders())
    names << folder + "/parvaneplus-" + QString::fromLatin1(hash);
  return names;
}

QString OpenedUrlServer::serverName(const QString& dataFolder) {
  return serverNames(dataFolder).value(0);
}

bool OpenedUrlServer::handOverOrListen(const QString& dataFolder, const QString& url) {
  const QStringList names = serverNames(dataFolder);
  // The running instance may listen in any of the folders: which one it got
  // depends on what was in the shared temporary folder when it started.
  for (const QString& name : names)
    if (sendToRunningInstance(name, url)) return true;
  if (names.isEmpty())
    platform::log("Opened URLs: no private folder for the socket; links opened later start another window");
  else if (!listen(names.front()))
    platform::log("Opened URLs: cannot listen on " + names.front().toStdString());
  return false;
}

bool OpenedUrlServer::sendToRunningInstance(const QString& name, const QString& url) {
  if (name.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(1000)) return false;
  // Only an instance of this same user gets the URL (it may hold a password).
  uid_t owner = 0;
  if (!peerUser(int(socket.socketDescriptor()), owner) || owner != ::getuid()) {
    platform::log("Opened URLs: " + name.toStdString() + " is served by another user; nothing handed over");
    socket.abort();
    return false;
  }
  socket.write(url.toUtf8() + "\n");
  if (!socket.waitForBytesWritten(2000)) return false;
  // The running instance confirms each line.
  return socket.waitForReadyRead(5000) && socket.readLine().trimmed() == "ok";
}

bool OpenedUrlServer::listen(const QString& name) {
  sockaddr_un address;
  if (_listener >= 0 || !fillAddress(name, address)) return false;
  auto bindTo = [&] {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return -1;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(descriptor, kMaxClients) == 0)
      return descriptor;
    ::close(descriptor);
    return -1;
  };
  int descriptor = bindTo();
  if (descriptor < 0 && errno == EADDRINUSE) {
    // A name left behind by an instance that died is taken over.
    if (sendToRunningInstance(name, QString())) return false;
    ::unlink(address.sun_path);
    descriptor = bindTo();
  }
  if (descriptor < 0) return false;
  _listener = descriptor;
  _path = name;
  _notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
  return true;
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
      // A line past the limit is dropped whole, with its client.
      if (line.size() > kMaxUrl) return drop(client);
      client->socket->write("ok\n");
      client->idle->start();
      line = line.trimmed();
      if (line.isEmpty()) continue;
      QPointer<OpenedUrlServer> alive(this);
      emit urlReceived(QString::fromUtf8(line));
      // A receiver may have ended the server, or its use of this client.
      if (!alive || std::find(_clients.begin(), _clients.end(), client) == _clients.end()) return;
    }
    if (client->buffer.size() > kMaxUrl) return drop(client);
  }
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
