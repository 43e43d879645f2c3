#include "ui/kit/MailComposer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/Log.h"

namespace ui {
namespace {

const char* const kProgram = "xdg-email";

// A plain file name: no folder part, nothing hidden.
QString safeFileName(const QString& name, int position) {
  QString file = QFileInfo(name).fileName();
  while (file.startsWith('.')) file.remove(0, 1);
  return file.isEmpty() ? QString("attachment%1").arg(position) : file;
}

}  // namespace

MailComposer::MailComposer(QObject* parent) : QObject(parent) {}

MailComposer::~MailComposer() = default;

bool MailComposer::canSendMail() {
  return !QStandardPaths::findExecutable(kProgram).isEmpty();
}

void MailComposer::finish(const Completion& done, Result result, const QString& reason) {
  if (result == Result::CannotMail) platform::log("Mail: cannot mail: " + reason.toStdString());
  if (!done) return;
  QTimer::singleShot(0, this, [done, result, reason] { done(result, reason); });
}

void MailComposer::compose(const QString& subject, const QList<Attachment>& attachments, Completion done) {
  const QString program = QStandardPaths::findExecutable(kProgram);
  if (program.isEmpty()) {
    finish(done, Result::CannotMail, "xdg-email is not installed.");
    return;
  }
  if (!_lastFolder.isEmpty()) QDir(_lastFolder).removeRecursively();
  _lastFolder.clear();

  QStringList arguments{"--utf8", "--subject", subject};
  if (!attachments.isEmpty()) {
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath("viewer-mail-XXXXXX"));
    if (!folder.isValid()) {
      finish(done, Result::CannotMail, "Cannot make a folder for the attachments: " + folder.errorString());
      return;
    }
    folder.setAutoRemove(false);
    _lastFolder = folder.path();
    QStringList used;
    for (int i = 0; i < attachments.size(); ++i) {
      QString name = safeFileName(attachments[i].fileName, i + 1);
      if (used.contains(name)) name = QString("%1-%2").arg(i + 1).arg(name);
      used << name;
      QFile file(QDir(_lastFolder).filePath(name));
      if (!file.open(QIODevice::WriteOnly) || file.write(attachments[i].data) != attachments[i].data.size()) {
        finish(done, Result::CannotMail, "Cannot write the attachment " + name + ": " + file.errorString());
        return;
      }
      arguments << "--attach" << file.fileName();
    }
  }

  auto* process = new QProcess(this);
  process->setProcessChannelMode(QProcess::MergedChannels);
  connect(process, &QProcess::finished, this, [this, process, done](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
    if (status == QProcess::NormalExit && code == 0) {
      finish(done, Result::HandedOver, {});
    } else if (status == QProcess::NormalExit && code == 3) {
      finish(done, Result::CannotMail, "No mail program is set up." + (output.isEmpty() ? "" : " " + output));
    } else {
      finish(done, Result::CannotMail,
             QString("xdg-email failed (%1).").arg(code) + (output.isEmpty() ? "" : " " + output));
    }
  });
  connect(process, &QProcess::errorOccurred, this, [this, process, done](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    finish(done, Result::CannotMail, "xdg-email cannot be started: " + process->errorString());
  });
  process->start(program, arguments);
}

}  // namespace ui
