/*
 * Makes one running instance per user and data folder. `listen` claims a local socket, and each
 * client line is answered with "ok"; nonempty lines raise `urlReceived`. `sendToRunningInstance`
 * is the client side and waits for that reply.
 */
#include "ui/OpenedUrlServer.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace ui {

OpenedUrlServer::OpenedUrlServer(QObject* parent) : QObject(parent), _server(new QLocalServer(this)) {
  // Only the current user may connect to the socket.
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // More than `kMaxUrl` bytes buffered with no line end cannot become an acceptable line, so
        // the connection is dropped.
        if (socket->bytesAvailable() > kMaxUrl && !socket->canReadLine()) {
          socket->abort();
          return;
        }
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine(kMaxUrl + 1).trimmed();
          // An over-long line gets no "ok", so its sender returns false.
          if (line.size() > kMaxUrl) continue;
          // An empty line still gets "ok": that is the liveness probe used by `listen`.
          socket->write("ok\n");
          if (!line.isEmpty()) emit urlReceived(QString::fromUtf8(line));
        }
      });
    }
  });
}

OpenedUrlServer::~OpenedUrlServer() = default;

QString OpenedUrlServer::serverName(const QString& dataFolder) {
  // Sixteen hex digits of the folder's SHA-256 keep separate data folders on separate sockets.
  const QByteArray hash =
      QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QString("parvaneplus-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool OpenedUrlServer::sendToRunningInstance(const QString& name, const QString& url) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(url.toUtf8() + "\n");
  if (!socket.waitForBytesWritten(2000)) return false;
  // The running instance confirms each line.
  return socket.waitForReadyRead(5000) && socket.readLine().trimmed() == "ok";
}

bool OpenedUrlServer::listen(const QString& name) {
  if (_server->listen(name)) return true;
  // A name left behind by an instance that died is taken over.
  if (sendToRunningInstance(name, QString())) return false;
  // Deletes the stale socket name so the second `listen` can claim it.
  QLocalServer::removeServer(name);
  return _server->listen(name);
}

QString OpenedUrlServer::fullServerName() const {
  return _server->fullServerName();
}

}  // namespace ui
