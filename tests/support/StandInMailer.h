#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A stand-in `xdg-email` alone on PATH (for as long as it lives): it writes each argument on a line of its
// own to a log, says `says` on standard error and exits with the code it is told; with `takesFiles` it reads
// every attached file first, as a mail program that takes them at once does. The temporary folder (TMPDIR)
// is one of its own meanwhile, removed with everything the test left in it.
class StandInMailer {
 public:
  explicit StandInMailer(int exitCode = 0, bool installed = true, bool takesFiles = false,
                         const QByteArray& says = "no mail program here\n")
      : _oldPath(qgetenv("PATH")),
        _oldTemp(qgetenv("TMPDIR")),
        _hadTemp(qEnvironmentVariableIsSet("TMPDIR")) {
    _log = QDir(_bin.path()).filePath("arguments.log");
    if (installed) {
      const QString saying = QDir(_bin.path()).filePath("says.txt");
      QFile said(saying);
      said.open(QIODevice::WriteOnly);
      said.write(says);
      said.close();
      QFile script(QDir(_bin.path()).filePath("xdg-email"));
      script.open(QIODevice::WriteOnly);
      script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                           "%3"
                           "/bin/cat '%4' >&2\nexit %2\n")
                       .arg(_log)
                       .arg(exitCode)
                       .arg(takesFiles
                                ? "next=0; for a in \"$@\"; do [ $next = 1 ] && /bin/cat \"$a\" > /dev/null; "
                                  "next=0; [ \"$a\" = --attach ] && next=1; done\n"
                                : "")
                       .arg(saying)
                       .toUtf8());
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", _bin.path().toUtf8());
    qputenv("TMPDIR", _temp.path().toUtf8());
  }
  ~StandInMailer() {
    qputenv("PATH", _oldPath);
    if (_hadTemp)
      qputenv("TMPDIR", _oldTemp);
    else
      qunsetenv("TMPDIR");
  }
  QStringList arguments() const {
    QFile log(_log);
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // The temporary folder while it lives.
  QString temporaryFolder() const { return _temp.path(); }

 private:
  QByteArray _oldPath;
  QByteArray _oldTemp;
  bool _hadTemp;
  QTemporaryDir _bin;
  QTemporaryDir _temp;
  QString _log;
};

}  // namespace testsupport
