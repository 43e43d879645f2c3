#include "ui/kit/MailComposer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "platform/Log.h"
#include "ui/kit/MailAttachments.h"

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

  QStringList arguments{"--utf8", "--subject", subject};
  QString folder;
  if (!attachments.isEmpty()) {
    QString error;
    folder = MailAttachments::makeFolder(&error);
    if (folder.isEmpty()) {
      finish(done, Result::CannotMail, error);
      return;
    }
    QStringList used;
    for (int i = 0; i < attachments.size(); ++i) {
      QString name = safeFileName(attachments[i].fileName, i + 1);
      if (used.contains(name)) name = QString("%1-%2").arg(i + 1).arg(name);
      used << name;
      const QString path = QDir(folder).filePath(name);
      if (!MailAttachments::writeFile(path, attachments[i].data, &error)) {
        MailAttachments::discard(folder);
        finish(done, Result::CannotMail, error);
        return;
      }
      arguments << "--attach" << path;
    }
  }

  auto* process = new QProcess(this);
  process->setProcessChannelMode(QProcess::MergedChannels);
  // The folder is the mail program's once the mail is handed over, and goes once
  // it has taken the files; otherwise it goes now.
  auto ended = [this, done, folder](Result result, const QString& reason) {
    if (result == Result::HandedOver && !folder.isEmpty())
      MailAttachments::handedOver(folder);
    else
      MailAttachments::discard(folder);
    finish(done, result, reason);
  };
  connect(process, &QProcess::finished, this, [process, ended](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
    if (status == QProcess::NormalExit && code == 0) {
      ended(Result::HandedOver, {});
    } else if (status == QProcess::NormalExit && code == 3) {
      ended(Result::CannotMail, "No mail program is set up." + (output.isEmpty() ? "" : " " + output));
    } else {
      ended(Result::CannotMail,
            QString("xdg-email failed (%1).").arg(code) + (output.isEmpty() ? "" : " " + output));
    }
  });
  connect(process, &QProcess::errorOccurred, this, [process, ended](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    ended(Result::CannotMail, "xdg-email cannot be started: " + process->errorString());
  });
  process->start(program, arguments);
}

}  // namespace ui
