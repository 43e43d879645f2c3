/*
 * Serves the clients of a listening local socket, one URL per line. A notifier on the listening
 * descriptor starts acceptPending, which accepts every waiting connection. Each one from this user
 * becomes a Client: a QLocalSocket, a line buffer and an idle timer. readFrom splits the bytes
 * into lines, answers each with "ok" or "refused: …", and emits urlReceived for each accepted
 * non-empty line. _clients keeps clients in arrival order, and a listed client is freed only by
 * drop, which does nothing for one no longer listed. Nothing is accepted until serve has run,
 * either directly or through listen.
 */
#include "ui/shell/OpenedUrlServer.h"

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/Timing.h"
#include "ui/shell/OpenedLink.h"

namespace ui {
namespace {

constexpr auto kIdleLimit = platform::Duration(10);
// How long the server rests when the process has no descriptor left for a
// new client and no client of its own to close.
constexpr int kRestMs = 100;

}  // namespace

struct OpenedUrlServer::Client {
  QLocalSocket* socket = nullptr;
  QByteArray buffer;
  QTimer* idle = nullptr;
};

OpenedUrlServer::OpenedUrlServer(QObject* parent) : QObject(parent) {}

OpenedUrlServer::~OpenedUrlServer() {
  while (!_clients.empty()) drop(_clients.front());
  // The notifier goes before the descriptor it watches.
  delete _notifier;
}

QString OpenedUrlServer::refusal(const QByteArray& url) {
  if (url.size() > kMaxUrl) return QString("it is longer than %1 bytes").arg(kMaxUrl);
  return QString::fromStdString(OpenedLink::refusal(std::string_view(url.constData(), size_t(url.size()))));
}

bool OpenedUrlServer::listen(const QString& name) {
  auto socket = std::make_unique<OpenedUrlSocket>();
  if (_socket || socket->bind(name) != OpenedUrlSocket::Bound::Listening) return false;
  serve(std::move(socket));
  return true;
}

void OpenedUrlServer::serve(std::unique_ptr<OpenedUrlSocket> socket) {
  if (_socket || !socket || socket->descriptor() < 0) return;
  _socket = std::move(socket);
  _notifier = new QSocketNotifier(_socket->descriptor(), QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
}

QString OpenedUrlServer::fullServerName() const {
  return _socket ? _socket->path() : QString();
}

void OpenedUrlServer::acceptPending() {
  for (;;) {
    // Loops until accept fails, so every queued connection is taken. The EAGAIN that follows ends
    // the loop through the final return.
    const int descriptor = ::accept4(_socket->descriptor(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor >= 0) {
      adopt(descriptor);
      continue;
    }
    // These errors concern a single connection, so the next one is tried.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: a client of ours makes room, or the server rests a
      // moment; it never stops listening.
      if (!_clients.empty()) {
        dropOldest();
        continue;
      }
      // The notifier is disabled while the server rests so it does not keep firing during the
      // wait.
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
  if (!OpenedUrlSocket::peerIsThisUser(descriptor)) {
    ::close(descriptor);
    return;
  }
  // With 16 clients already kept, the oldest is closed so the new one fits.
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
  // Converts seconds to milliseconds with a floor of 1. For example, 10 s gives 10000, while
  // 0.0004 s rounds to 0 and becomes 1.
  client->idle->setInterval(std::max(1, int(std::lround(limit.count() * 1000))));
  _clients.push_back(client);
  connect(client->idle, &QTimer::timeout, this, [this, client] { drop(client); });
  connect(client->socket, &QLocalSocket::readyRead, this, [this, client] { readFrom(client); });
  connect(client->socket, &QLocalSocket::disconnected, this, [this, client] {
    // The drop is deferred so the socket is not deleted inside its own disconnected signal. The
    // lookup skips a client that was already dropped.
    QTimer::singleShot(0, this, [this, client] {
      if (std::find(_clients.begin(), _clients.end(), client) != _clients.end()) drop(client);
    });
  });
  client->idle->start();
  // Bytes that arrived before readyRead was connected are read now.
  readFrom(client);
}

void OpenedUrlServer::readFrom(Client* client) {
  while (client->socket->bytesAvailable() > 0) {
    // Reading kMaxUrl + 2 bytes lets a line of the full length plus "\r\n" arrive in one read.
    client->buffer += client->socket->read(kMaxUrl + 2);
    for (qsizetype end = client->buffer.indexOf('\n'); end >= 0; end = client->buffer.indexOf('\n')) {
      QByteArray line = client->buffer.left(end);
      client->buffer.remove(0, end + 1);
      if (line.endsWith('\r')) line.chop(1);
      // Each complete line restarts the idle timer.
      client->idle->start();
      if (const QString why = refusal(line); !why.isEmpty()) {
        // Only a line that is too long closes its client. Other refusals are answered and reading
        // goes on.
        if (line.size() > kMaxUrl) return refuseAndDrop(client, why);
        client->socket->write("refused: " + why.toUtf8() + "\n");
        continue;
      }
      client->socket->write("ok\n");
      // Refusal is judged before trimming, so a line of blanks gets "ok" but emits nothing.
      line = line.trimmed();
      if (line.isEmpty()) continue;
      QPointer<OpenedUrlServer> alive(this);
      emit urlReceived(QString::fromUtf8(line));
      // A receiver may have ended the server, or its use of this client.
      if (!alive || std::find(_clients.begin(), _clients.end(), client) == _clients.end()) return;
    }
    // Bytes left without a line break are already longer than any allowed line.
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
  // Disconnecting first keeps signals from the aborting socket away from this server's lambdas.
  client->socket->disconnect(this);
  client->socket->abort();
  // deleteLater is used because drop can run from inside this socket's own readyRead handler.
  client->socket->deleteLater();
  client->idle->deleteLater();
  delete client;
}

void OpenedUrlServer::dropOldest() {
  if (!_clients.empty()) drop(_clients.front());
}

}  // namespace ui
