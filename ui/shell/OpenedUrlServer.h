#pragma once
// Opened URLs for a running instance: the first instance listens on a local
// socket named after the data folder, in a folder only its user can use
// ($XDG_RUNTIME_DIR when it is such a folder, else a folder of ours in the
// temporary folder made with mode 0700, else, when another user has taken that
// name or opened it to others, a folder of ours in the user's cache folder); a
// second start hands its URL over that socket, wherever of these it is, and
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
#include <QStringList>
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

  // The socket paths for this user and data folder, one per folder only this
  // user can use, in the order above: an instance listens at the first.
  static QStringList serverNames(const QString& dataFolder);
  // The first of them; empty when there is none.
  static QString serverName(const QString& dataFolder);
  // The folders the socket may go in (see above), made where missing.
  static QStringList privateSocketFolders();
  // Hands `url` (possibly empty: just "are you there") to a running instance;
  // false when none answers, or when the listening end belongs to another user
  // (then nothing is sent).
  static bool sendToRunningInstance(const QString& name, const QString& url);

  // Starts listening at the path `name`; false when it is taken by a live
  // instance or cannot be made.
  bool listen(const QString& name);
  // A start for `dataFolder`: hands `url` to the instance already running for
  // it and answers true (this start ends there); else listens as that instance
  // where it can (logged where it cannot) and answers false. Blocks like
  // `sendToRunningInstance`.
  bool handOverOrListen(const QString& dataFolder, const QString& url);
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
