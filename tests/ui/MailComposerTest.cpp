/*
 * Tests ui::MailComposer against the xdg-email script that StandInMailer puts alone on PATH,
 * checking the arguments the script logged. The compose helper starts a mail and turns the event
 * loop until the callback fills an Answer. It fails if that callback runs inside compose itself.
 * The tests cover the order of arguments, that attached files stay readable until the next mail
 * removes them, that attachment names stay inside one folder, and the CannotMail answers with
 * their reasons.
 */
#include "ui/kit/MailComposer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/EventLoop.h"
#include "tests/support/StandInMailer.h"

using namespace testsupport;
using Result = ui::MailComposer::Result;

namespace {

// done starts false, so the wait in compose can tell when the callback has run.
struct Answer {
  bool done = false;
  Result result = Result::CannotMail;
  QString reason;
};

Answer compose(ui::MailComposer& composer, const QString& subject,
               const QList<ui::MailComposer::Attachment>& files) {
  Answer answer;
  composer.compose(subject, files, [&](Result result, const QString& reason) {
    answer = {true, result, reason};
  });
  EXPECT_FALSE(answer.done) << "the answer comes later, never from inside compose";
  EXPECT_TRUE(waitUntil([&] { return answer.done; }, 20000ms));
  return answer;
}

// The tag makes each attachment's bytes differ, so each file read back can be matched to the one
// sent.
QByteArray jpegBytes(char tag) {
  return QByteArray("\xFF\xD8\xFF\xE0 snapshot ") + tag;
}

}  // namespace

TEST(MailComposer, HandsTheSubjectAndEveryJpegFileToXdgEmail) {
  StandInMailer mailer;
  ASSERT_TRUE(ui::MailComposer::canSendMail());
  ui::MailComposer composer;
  // Passed as one argument: nothing in it reaches a shell.
  const QString subject = "Snapshot 2013/05/06 23:59:00 $(touch pwned); `id` 'quoted' \"double\"";
  const Answer answer = compose(composer, subject,
                                {{jpegBytes('1'), "image/jpeg", "snapshot01.jpg"},
                                 {jpegBytes('2'), "image/jpeg", "snapshot02.jpg"},
                                 {jpegBytes('3'), "image/jpeg", "snapshot03.jpg"}});
  EXPECT_EQ(answer.result, Result::HandedOver) << answer.reason.toStdString();

  const QStringList args = mailer.arguments();
  // Nine arguments: --utf8, then --subject and the subject, then --attach and a path for each of
  // the three files.
  ASSERT_EQ(args.size(), 9) << args.join(" | ").toStdString();
  EXPECT_EQ(args.mid(0, 3), QStringList({"--utf8", "--subject", subject}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(args[3 + 2 * i], "--attach");
    const QString path = args[4 + 2 * i];
    // The index is padded to two digits with zeros: i = 0 expects snapshot01.jpg.
    EXPECT_EQ(QFileInfo(path).fileName(), QString("snapshot%1.jpg").arg(i + 1, 2, 10, QChar('0')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the file stays for the mail program to read";
    EXPECT_EQ(file.readAll(), jpegBytes(char('1' + i)));
  }
  EXPECT_FALSE(QFile::exists("pwned"));

  // The next mail clears the previous one's files.
  const QString previous = QFileInfo(args[4]).absolutePath();
  // After a second mail, the first mail's folder (taken from args[4]) must be gone.
  compose(composer, "again", {{jpegBytes('4'), "image/jpeg", "snapshot01.jpg"}});
  EXPECT_FALSE(QDir(previous).exists());
}

TEST(MailComposer, AttachmentNamesStayInsideTheMailsFolder) {
  StandInMailer mailer;
  ui::MailComposer composer;
  compose(composer, "names",
          {{jpegBytes('1'), "image/jpeg", "../../escape.jpg"}, {jpegBytes('2'), "image/jpeg", ""}});
  const QStringList args = mailer.arguments();
  // Seven arguments: the three leading ones plus an --attach pair for each of the two files.
  ASSERT_EQ(args.size(), 7);
  EXPECT_EQ(QFileInfo(args[4]).fileName(), "escape.jpg");
  // The second attachment has an empty name, and the test expects attachment2 for it.
  EXPECT_EQ(QFileInfo(args[6]).fileName(), "attachment2");
  // Both files share one folder, so the ../../ prefix did not lead out of it.
  EXPECT_EQ(QFileInfo(args[4]).absolutePath(), QFileInfo(args[6]).absolutePath());
}

TEST(MailComposer, AnswersCannotMailWithoutXdgEmailOrAMailProgram) {
  struct Case {
    int exitCode;
    bool installed;
    const char* reasonHas;
  } cases[] = {
      {0, false, "not installed"},
      {3, true, "No mail program"},
      {4, true, "failed"},
  };
  // Each case gets its own mailer. When the script is not installed, canSendMail is expected to be
  // false. Exit codes 3 and 4 must each give their own reason text.
  for (const Case& c : cases) {
    StandInMailer mailer(c.exitCode, c.installed);
    EXPECT_EQ(ui::MailComposer::canSendMail(), c.installed);
    ui::MailComposer composer;
    const Answer answer = compose(composer, "Snapshot", {{jpegBytes('1'), "image/jpeg", "snapshot01.jpg"}});
    EXPECT_EQ(answer.result, Result::CannotMail) << c.reasonHas;
    EXPECT_TRUE(answer.reason.contains(c.reasonHas)) << answer.reason.toStdString();
  }
}
