#pragma once
// The folders that carry a mail's attachments to the mail program: a fresh
// folder per mail under the temporary folder, "viewer-mail-<process id>-XXXXXX",
// which only its owner may enter. A folder is removed
// - at once when the mail was not handed over;
// - once the mail program has taken its files: every file has been read since
//   it was written (checked every "mail.attachmentCheck", 2 s);
// - a day after the hand-over at the latest ("mail.attachmentLifetime");
// - at the next start, when the program ended before (`removeLeftovers`), for
//   folders of programs that no longer run.
// The files may stay where reading does not mark them (a file system mounted
// without access times) until then.
//
// Threads: GUI thread only.
#include <QByteArray>
#include <QString>

namespace ui {

class MailAttachments {
 public:
  // Makes a new folder; empty with `error` set when it cannot be made.
  static QString makeFolder(QString* error);
  // Writes a new file (nothing may be at `path` yet), marked as not yet read.
  static bool writeFile(const QString& path, const QByteArray& data, QString* error);
  // The mail of `folder` is with the mail program: watch it until its files are taken.
  static void handedOver(const QString& folder);
  // The mail of `folder` went nowhere: remove it now.
  static void discard(const QString& folder);
  // At start: removes the folders left by programs that no longer run.
  static void removeLeftovers();

  // Whether every file in `folder` has been read since it was written.
  static bool taken(const QString& folder);
  // Folders being watched.
  static int watchedCount();
};

}  // namespace ui
