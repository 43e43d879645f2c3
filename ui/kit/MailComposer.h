#pragma once
// Mail with attachments through the desktop's mail program: `xdg-email` opens
// the user's mail composer with the subject and the files attached. The files
// are written to a fresh folder under the temporary folder first (the mail
// program reads them after `xdg-email` returns); MailAttachments removes it
// once the mail program has taken them. `xdg-email` runs with an argument
// list, never through a shell.
//
// When `xdg-email` is missing, or it finds no mail program (or fails otherwise),
// the answer is "cannot mail" with the reason, one line (with the last line
// `xdg-email` said; what it writes never reaches the terminal), which is also
// logged; the caller then tells the user.
//
// Threads: GUI thread only; the completion comes on it, never from inside `compose`.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace ui {

class MailComposer : public QObject {
  Q_OBJECT

 public:
  struct Attachment {
    QByteArray data;
    QString mimeType;
    QString fileName;
  };
  enum class Result { HandedOver, CannotMail };
  using Completion = std::function<void(Result result, const QString& reason)>;

  explicit MailComposer(QObject* parent = nullptr);
  ~MailComposer() override;

  // Whether a mail can be handed over at all (`xdg-email` is installed).
  static bool canSendMail();

  void compose(const QString& subject, const QList<Attachment>& attachments, Completion done);

 private:
  void finish(const Completion& done, Result result, const QString& reason);
};

}  // namespace ui
