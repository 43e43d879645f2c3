#include "ui/kit/MailComposer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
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

// What `xdg-email` said, in one line: its last line that says anything (the
// lines before it are the programs it tried and did not find, a score of them
// where no mail program is set up), without control characters, at most 200
// characters; empty when it said nothing.
QString lastWords(const QByteArray& output) {
  const QStringList lines = QString::fromLocal8Bit(output).split('\n');
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    QString words;
    for (const QChar c : *line) words += c.category() == QChar::Other_Control ? QChar(' ') : c;
    words = words.simplified();
    if (words.isEmpty()) continue;
    if (words.size() > 200) words = words.left(199) + QChar(0x2026);
    return " xdg-email said: " + words;
  }
  return {};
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
    // Its standard error comes with its output (merged): none of it reaches the
    // terminal, and the reason is one line.
    const QString said = lastWords(process->readAll());
    if (status == QProcess::NormalExit && code == 0) {
      ended(Result::HandedOver, {});
    } else if (status == QProcess::NormalExit && code == 3) {
      ended(Result::CannotMail, "No mail program is set up." + said);
    } else {
      ended(Result::CannotMail, QString("xdg-email failed (%1).").arg(code) + said);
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
