#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A stand-in `xdg-email` alone on PATH (for as long as it lives): it writes each argument on a line of its
// own to a log and exits with the code it is told.
class StandInMailer {
 public:
  explicit StandInMailer(int exitCode = 0, bool installed = true) : _oldPath(qgetenv("PATH")) {
    _log = QDir(_bin.path()).filePath("arguments.log");
    if (installed) {
      QFile script(QDir(_bin.path()).filePath("xdg-email"));
      script.open(QIODevice::WriteOnly);
      script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                           "echo 'no mail program here' >&2\nexit %2\n")
                       .arg(_log)
                       .arg(exitCode)
                       .toUtf8());
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", _bin.path().toUtf8());
  }
  ~StandInMailer() { qputenv("PATH", _oldPath); }
  QStringList arguments() const {
    QFile log(_log);
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QByteArray _oldPath;
  QTemporaryDir _bin;
  QString _log;
};

}  // namespace testsupport
