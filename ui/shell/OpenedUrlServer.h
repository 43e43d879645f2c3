#pragma once
// Opened URLs for a running instance: the first instance listens on a local
// socket named after the data folder, in a folder only its user can use
// ($XDG_RUNTIME_DIR when it is such a folder, else a private folder of ours in
// the temporary folder); a second start hands its URL over that socket and
// exits, after checking that the listening end belongs to the same user.
//
// One URL per line, at most `kMaxUrl` bytes: a longer line is dropped whole and
// its client closed. The server keeps at most `kMaxClients` clients (a new one
// closes the oldest) and closes a client idle for "OpenedUrlServer.idle" (10 s);
// it only accepts clients of its own user, and goes on listening whatever its
// clients do (when the process runs out of descriptors it closes its oldest
// client, or waits a moment, and accepts again).
//
// Threads: GUI thread only; `urlReceived` comes on it. `sendToRunningInstance`
// blocks its caller (at most a few seconds) and may be called on any thread.
#include <QObject>
#include <QString>
#include <deque>

class QLocalSocket;
class QSocketNotifier;

namespace ui {

class OpenedUrlServer : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxUrl = 8192;
  static constexpr int kMaxClients = 16;

  explicit OpenedUrlServer(QObject* parent = nullptr);
  ~OpenedUrlServer() override;

  // The socket path for this user and data folder; empty when there is no
  // folder only this user can use.
  static QString serverName(const QString& dataFolder);
  // The folder the socket goes in (see above); empty when there is none.
  static QString privateSocketFolder();
  // Hands `url` (possibly empty: just "are you there") to a running instance;
  // false when none answers, or when the listening end belongs to another user
  // (then nothing is sent).
  static bool sendToRunningInstance(const QString& name, const QString& url);

  // Starts listening at the path `name`; false when it is taken by a live
  // instance or cannot be made.
  bool listen(const QString& name);
  QString fullServerName() const { return _path; }

 signals:
  void urlReceived(const QString& url);

 private:
  struct Client;

  void acceptPending();
  void adopt(int descriptor);
  void readFrom(Client* client);
  void drop(Client* client);
  void dropOldest();

  int _listener = -1;
  QString _path;
  QSocketNotifier* _notifier = nullptr;
  std::deque<Client*> _clients;
};

}  // namespace ui
