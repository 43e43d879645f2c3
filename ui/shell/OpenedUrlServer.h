#pragma once
// Opened URLs for a running instance. The first instance for a data folder
// listens on a local socket named after that folder, in a private folder
// (platform/Folders.h): $XDG_RUNTIME_DIR, else the user's runtime folder
// (/run/user/UID, where an instance started with $XDG_RUNTIME_DIR listens),
// else a folder of ours in the temporary folder (made only then), else, when
// another user has taken that name or it is not private, a folder of ours in
// the user's cache folder. A later start looks in each of these for an
// instance of the same user, hands its URL over and ends.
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
// A socket that takes a connection belongs to a live instance, however busy:
// it is never replaced, and a start waits for its answer as long as it lives.
// Only a name where nothing listens any more (the connection refused) is one
// left behind by an instance that ended, and a new instance replaces it.
//
// Threads: GUI thread only; `urlReceived` comes on it. `sendToRunningInstance`
// blocks its caller until the running instance answers (or ends), however
// long that takes, and may be called on any thread; `handOverOrListen` blocks
// so too, on the server's thread, before the server serves.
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

  // What became of a URL handed to the instance at a socket path.
  enum class Handed {
    Taken,       // the instance answered "ok"
    Refused,     // the instance refused it (`reason` says why)
    NoInstance,  // nothing listens there
    Ended,       // the instance closed the connection without an answer
    OtherUser,   // another user listens there: nothing was sent
  };
  struct Answer {
    Handed handed = Handed::NoInstance;
    QString reason;
  };
  // What a start does next.
  enum class Start { RunAsInstance, HandedOver, Refused };
  struct StartAnswer {
    Start start = Start::RunAsInstance;
    QString reason;  // why the link was refused
  };

  explicit OpenedUrlServer(QObject* parent = nullptr);
  ~OpenedUrlServer() override;

  // Why `url` (as UTF-8) is not handed over whole: longer than `kMaxUrl`, or
  // holding a line break or another control character, which would split it
  // or reach the log as more than one line. Empty when it may be.
  static QString refusal(const QByteArray& url);

  // The socket paths for this user and data folder in the folders above that
  // exist and are private, where a running instance may listen; nothing is
  // made.
  static QStringList serverNames(const QString& dataFolder);
  // The path an instance for `dataFolder` listens at, its folder made where
  // needed; empty when there is none.
  static QString serverName(const QString& dataFolder);
  // Hands `url` (possibly empty: just "are you there") to a running instance
  // at `name` and waits for its answer while it lives.
  static Answer sendToRunningInstance(const QString& name, const QString& url);

  // Starts listening at the path `name`; false when a live instance listens
  // there (that socket is left as it is) or the socket cannot be made.
  bool listen(const QString& name);
  // A start for `dataFolder`: hands `url` to the instance running for it,
  // wherever it listens (HandedOver, or Refused with the instance's reason);
  // else listens as that instance where it can (logged where it cannot) and
  // answers RunAsInstance. Blocks like `sendToRunningInstance`.
  StartAnswer handOverOrListen(const QString& dataFolder, const QString& url);
  QString fullServerName() const { return _path; }

  // The user's runtime folder looked in besides $XDG_RUNTIME_DIR (tests point
  // it at a folder of their own); "/run/user/UID" by default.
  static void setUserRuntimeFolderForTesting(const QString& folder);

 signals:
  void urlReceived(const QString& url);

 private:
  struct Client;
  enum class Bound { Listening, Live, Failed };

  Bound bindAt(const QString& name);
  void acceptPending();
  void adopt(int descriptor);
  void readFrom(Client* client);
  // A line past the limit is refused at once and its client closed.
  void refuseAndDrop(Client* client, const QString& why);
  void drop(Client* client);
  void dropOldest();

  int _listener = -1;
  QString _path;
  QSocketNotifier* _notifier = nullptr;
  std::deque<Client*> _clients;
};

}  // namespace ui
