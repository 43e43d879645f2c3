#pragma once
// The running instance's side of opened URLs: it serves the clients of the
// socket it listens on (OpenedUrlSocket: where and whether it listens;
// OpenedUrlStart: a start that hands its URL over).
//
// One URL per line, at most `kMaxUrl` bytes and no control character (see
// `refusal`); the instance answers each line with "ok", or "refused: " and
// why. A line past the limit is refused at once and its client closed. The
// server keeps at most `kMaxClients` clients (a new one closes the oldest) and
// closes a client idle for "OpenedUrlServer.idle" (10 s); it only accepts
// clients of its own user, and goes on listening whatever its clients do
// (when the process runs out of descriptors it closes its oldest client, or
// waits a moment, and accepts again).
//
// Threads: GUI thread only; `urlReceived` comes on it.
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

#include "ui/shell/OpenedUrlSocket.h"

class QSocketNotifier;

namespace ui {

class OpenedUrlServer : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxUrl = 8192;
  static constexpr int kMaxClients = 16;

  explicit OpenedUrlServer(QObject* parent = nullptr);
  ~OpenedUrlServer() override;

  // Why `url` (as UTF-8) is not handed over whole: longer than `kMaxUrl`, or
  // holding what no link may (`OpenedLink::refusal`: bytes that are not
  // UTF-8, a line break or another control character, which would split it
  // or reach the log as more than one line, a separator or a direction mark).
  // Empty when it may be.
  static QString refusal(const QByteArray& url);

  // Listens at the path `name` (taking over a name left behind); false when
  // a live instance listens there (that socket is left as it is) or the
  // socket cannot be made.
  bool listen(const QString& name);
  // Serves the clients of `socket`, a socket that listens.
  void serve(std::unique_ptr<OpenedUrlSocket> socket);
  QString fullServerName() const;

 signals:
  void urlReceived(const QString& url);

 private:
  struct Client;

  void acceptPending();
  void adopt(int descriptor);
  void readFrom(Client* client);
  // A line past the limit is refused at once and its client closed.
  void refuseAndDrop(Client* client, const QString& why);
  void drop(Client* client);
  void dropOldest();

  std::unique_ptr<OpenedUrlSocket> _socket;
  QSocketNotifier* _notifier = nullptr;
  std::deque<Client*> _clients;
};

}  // namespace ui
