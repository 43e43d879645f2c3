#include "ui/kit/MailComposer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/EventLoop.h"
#include "tests/support/StandInMailer.h"
#include "tests/support/TestTiming.h"
#include "ui/kit/MailAttachments.h"

using namespace testsupport;
using Result = ui::MailComposer::Result;

namespace {

struct Answer {
  bool done = false;
  Result result = Result::CannotMail;
  QString reason;
};

// Runs one compose and spins the event loop for up to 20 seconds until the callback fires. The
// answer must not come synchronously from inside compose.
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

QByteArray jpegBytes(char tag) {
  // Fixed leading bytes plus a tag byte, so each attachment's content can be told apart after the
  // round trip.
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
  // Three leading arguments, then an --attach flag and a path for each of the three files.
  ASSERT_EQ(args.size(), 9) << args.join(" | ").toStdString();
  EXPECT_EQ(args.mid(0, 3), QStringList({"--utf8", "--subject", subject}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(args[3 + 2 * i], "--attach");
    const QString path = args[4 + 2 * i];
    // Each path ends in the attachment's own name, e.g. i = 0 gives snapshot01.jpg.
    EXPECT_EQ(QFileInfo(path).fileName(), QString("snapshot%1.jpg").arg(i + 1, 2, 10, QChar('0')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the file stays for the mail program to read";
    EXPECT_EQ(file.readAll(), jpegBytes(char('1' + i)));
  }
  // The shell text in the subject did not run: no file named pwned appeared in the working folder.
  EXPECT_FALSE(QFile::exists("pwned"));
  EXPECT_TRUE(QFileInfo(args[4]).absolutePath().startsWith(mailer.temporaryFolder()));
}

TEST(MailComposer, TheAttachmentsGoOnceTakenOrWhenTheMailWentNowhere) {
  testsupport::TestTiming::Installed timing;
  // Read files are checked for every 10 ms while the lifetime cap is an hour. Within a case, only
  // reading or a run with no mail program can remove the folder.
  timing->setDelay("mail.attachmentCheck", 10ms);
  timing->setDelay("mail.attachmentLifetime", 1h);
  const QList<ui::MailComposer::Attachment> files = {{jpegBytes('1'), "image/jpeg", "snapshot01.jpg"},
                                                     {jpegBytes('2'), "image/jpeg", "snapshot02.jpg"}};
  // With exit code 3 no mail program took the mail, so the folder is already gone when the answer
  // comes.
  struct Case {
    const char* name;
    int exitCode;
    bool takesFiles;
    bool goesAtOnce;  // gone when the answer comes
    bool goesLater;   // gone once the mail program has read the files
  } cases[] = {
      {"taken by the mail program", 0, true, false, true},
      {"not taken yet", 0, false, false, false},
      {"no mail program", 3, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInMailer mailer(c.exitCode, true, c.takesFiles);
    ui::MailComposer composer;
    compose(composer, "Snapshot", files);
    const QStringList args = mailer.arguments();
    ASSERT_EQ(args.size(), 7);
    // The mail's folder is the parent of the first attachment path.
    const QString folder = QFileInfo(args[4]).absolutePath();
    EXPECT_EQ(QDir(folder).exists(), !c.goesAtOnce);
    if (c.goesLater) {
      EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }, 10000ms));
    } else {
      spinFor(100ms);
      EXPECT_TRUE(QDir(folder).exists()) << "the mail program has not read the files yet";
      timing->setDelay("mail.attachmentLifetime", 0ms);  // the longest wait is over
      EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }, 10000ms));
      // Restores the hour-long lifetime so the next case starts from the same timing.
      timing->setDelay("mail.attachmentLifetime", 1h);
    }
  }
}

TEST(MailComposer, AtStartTheFoldersOfProgramsThatNoLongerRunGo) {
  StandInMailer mailer;
  const QDir temp(mailer.temporaryFolder());
  // A process that has ended, for its number.
  QProcess ended;
  ended.start("/bin/true");
  ASSERT_TRUE(ended.waitForFinished(10000));
  // The ended process's id names a folder whose program no longer runs.
  const QString gone = QString("viewer-mail-%1-aaaaaa").arg(ended.processId());
  const QString older = "viewer-mail-bbbbbb";  // made before folders carried their program's number
  const QString ours = QString("viewer-mail-%1-cccccc").arg(QCoreApplication::applicationPid());
  for (const QString& name : {gone, older, ours}) {
    ASSERT_TRUE(temp.mkpath(name + "/inner"));
    QFile file(temp.filePath(name + "/inner/snapshot01.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // A link with our name, to a folder of someone else's: never followed.
  QTemporaryDir elsewhere;
  QFile kept(QDir(elsewhere.path()).filePath("kept.jpg"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  // The link is named like a mail folder but points elsewhere; the file behind it must survive the
  // cleanup.
  ASSERT_TRUE(QFile::link(elsewhere.path(), temp.filePath("viewer-mail-dddddd")));

  ui::MailAttachments::removeLeftovers();
  EXPECT_FALSE(temp.exists(gone));
  EXPECT_FALSE(temp.exists(older));
  EXPECT_TRUE(temp.exists(ours)) << "this program's own folders stay";
  EXPECT_TRUE(QFileInfo::exists(kept.fileName()));
}

TEST(MailComposer, AttachmentNamesStayInsideTheMailsFolder) {
  StandInMailer mailer;
  ui::MailComposer composer;
  // A name with parent steps is cut to its last part. An empty name gets a fallback numbered by
  // the attachment's 1-based position.
  compose(composer, "names",
          {{jpegBytes('1'), "image/jpeg", "../../escape.jpg"}, {jpegBytes('2'), "image/jpeg", ""}});
  const QStringList args = mailer.arguments();
  ASSERT_EQ(args.size(), 7);
  EXPECT_EQ(QFileInfo(args[4]).fileName(), "escape.jpg");
  EXPECT_EQ(QFileInfo(args[6]).fileName(), "attachment2");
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
  // installed false means no xdg-email at all, so canSendMail is false. Exit codes 3 and 4 come
  // from an installed xdg-email that found no mail program or failed.
  for (const Case& c : cases) {
    StandInMailer mailer(c.exitCode, c.installed);
    EXPECT_EQ(ui::MailComposer::canSendMail(), c.installed);
    ui::MailComposer composer;
    const Answer answer = compose(composer, "Snapshot", {{jpegBytes('1'), "image/jpeg", "snapshot01.jpg"}});
    EXPECT_EQ(answer.result, Result::CannotMail) << c.reasonHas;
    EXPECT_TRUE(answer.reason.contains(c.reasonHas)) << answer.reason.toStdString();
  }
}

TEST(MailComposer, WhatXdgEmailSaysReachesTheLogAsOneLine) {
  // What xdg-email says where no mail program is set up: each program it
  // tried, then why it gives up.
  QByteArray says;
  // Twenty not-found lines come first, then the give-up line and a blank line. The log should keep
  // only the give-up line.
  for (const char* tool : {"xdg-open", "xdg-email"})
    for (const char* browser : {"www-browser", "links2", "elinks", "links", "lynx", "w3m", "x-www-browser",
                                "firefox", "iceweasel", "seamonkey"})
      says += QByteArray("/usr/bin/") + tool + ": 786: " + browser + ": not found\n";
  says += "xdg-email: no method available for opening 'mailto:?subject=Snapshot'\n\n";
  struct Case {
    int exitCode;
    QByteArray says;
    const char* line;  // what the log's one line says after "Mail: cannot mail: "
  } cases[] = {
      {3, says,
       "No mail program is set up. xdg-email said: xdg-email: no method available for opening "
       "'mailto:?subject=Snapshot'"},
      {4, "first\nlast\twith a tab\x01\n", "xdg-email failed (4). xdg-email said: last with a tab"},
      {3, "", "No mail program is set up."},
  };
  // The log keeps the last non-empty line of the output, with its tab shown as a space and its
  // control byte dropped. Empty output leaves only the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StandInMailer mailer(c.exitCode, true, false, c.says);
    ui::MailComposer composer;
    testing::internal::CaptureStderr();
    const Answer answer = compose(composer, "Snapshot", {{jpegBytes('1'), "image/jpeg", "snapshot01.jpg"}});
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.result, Result::CannotMail);
    EXPECT_EQ(answer.reason.toStdString(), c.line);
    EXPECT_EQ(logged, std::string("Mail: cannot mail: ") + c.line + "\n");
  }
}
