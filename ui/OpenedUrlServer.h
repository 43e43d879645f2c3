#pragma once
// Opened URLs for a running instance: the first instance listens on a local
// socket named after the user and the data folder; a second start hands its
// URL over that socket and exits. One URL per connection, one line, at most
// `kMaxUrl` bytes (a longer line is dropped).
//
// Threads: GUI thread only; `urlReceived` comes on it.
#include <QObject>
#include <QString>

class QLocalServer;

namespace ui {

class OpenedUrlServer : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxUrl = 8192;

  explicit OpenedUrlServer(QObject* parent = nullptr);
  ~OpenedUrlServer() override;

  // The socket name for this user and data folder.
  static QString serverName(const QString& dataFolder);
  // Hands `url` (possibly empty: just "are you there") to a running instance;
  // false when none answers.
  static bool sendToRunningInstance(const QString& name, const QString& url);

  // Starts listening; false when the name is taken by a live instance.
  bool listen(const QString& name);
  QString fullServerName() const;

 signals:
  void urlReceived(const QString& url);

 private:
  QLocalServer* _server;
};

}  // namespace ui
