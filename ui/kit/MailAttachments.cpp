/*
 * Creates one private temporary folder per mail, named with the prefix and this process id. Each
 * attachment is written into it as a new file whose access time is set 60 s before its
 * modification time, so a later read by the mail program becomes visible. A handed-over folder
 * joins the list of a single Watcher owned by the application object. The Watcher's timer removes
 * a folder once every file in it has been read, or once the folder has reached its lifetime, and
 * the timer stops when the list is empty. At start, leftover folders of this user whose maker
 * process no longer runs are removed.
 */
#include "ui/kit/MailAttachments.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/Timing.h"

namespace ui {
namespace {

// The same prefix builds the folder pattern, filters the leftover scan and marks where makerRuns
// starts reading the process id.
const char* const kPrefix = "viewer-mail-";

// Watches the folders handed over. Lives with the application object.
class Watcher : public QObject {
 public:
  static Watcher& shared() {
    // QPointer becomes null if the application object deletes the watcher, so the next call
    // creates a fresh one.
    static QPointer<Watcher> watcher;
    if (!watcher) watcher = new Watcher(QCoreApplication::instance());
    return *watcher;
  }

  void watch(const QString& folder) {
    _folders.push_back({folder, platform::steadyNow()});
    // The interval is read only when the timer starts. It is converted from seconds to
    // milliseconds and raised to at least 1 ms: for example, 0.0004 s gives 0, which becomes 1.
    if (!_timer.isActive()) {
      const auto every = platform::Timing::current()->delay("mail.attachmentCheck", platform::Duration(2));
      _timer.start(std::max(1, int(every.count() * 1000)));
    }
  }
  int count() const { return int(_folders.size()); }

 private:
  struct Watched {
    QString folder;
    platform::SteadyTime since;
  };

  explicit Watcher(QObject* parent) : QObject(parent) {
    connect(&_timer, &QTimer::timeout, this, [this] { check(); });
  }

  // A folder goes once taken() holds or once its age reaches the lifetime (default 86400 s). A
  // missing or empty folder counts as taken, so it goes at the next check.
  void check() {
    const auto lifetime =
        platform::Timing::current()->delay("mail.attachmentLifetime", platform::Duration(24 * 3600));
    const auto now = platform::steadyNow();
    std::erase_if(_folders, [&](const Watched& each) {
      if (!MailAttachments::taken(each.folder) && platform::Duration(now - each.since) < lifetime)
        return false;
      QDir(each.folder).removeRecursively();
      return true;
    });
    // The next call to watch() restarts the stopped timer.
    if (_folders.empty()) _timer.stop();
  }

  QTimer _timer;
  std::vector<Watched> _folders;
};

// Whether the process that made a folder of ours still runs.
bool makerRuns(const QString& name) {
  // Reads the process id between the prefix and the next '-': "viewer-mail-1234-ab12cd" gives
  // 1234. An unparsable id or one out of range counts as not running, which lets the folder be
  // removed. kill with signal 0 only probes for the process, and EPERM means it exists under
  // another user.
  const QString rest = name.mid(int(std::strlen(kPrefix)));
  bool number = false;
  const qint64 pid = rest.section('-', 0, 0).toLongLong(&number);
  if (!number || pid <= 0 || pid > 0x7fffffff) return false;
  if (pid == QCoreApplication::applicationPid()) return true;
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

QString MailAttachments::makeFolder(QString* error) {
  // QTemporaryDir replaces the trailing XXXXXX, giving for example "viewer-mail-4321-" followed by
  // six characters.
  const QString pattern = QString("%1%2-XXXXXX").arg(kPrefix).arg(QCoreApplication::applicationPid());
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(pattern));
  if (!folder.isValid()) {
    if (error) *error = "Cannot make a folder for the attachments: " + folder.errorString();
    return {};
  }
  // Without this, the QTemporaryDir destructor would delete the folder on return.
  folder.setAutoRemove(false);
  return folder.path();
}

bool MailAttachments::writeFile(const QString& path, const QByteArray& data, QString* error) {
  const QByteArray name = QFile::encodeName(path);
  // O_EXCL together with O_NOFOLLOW makes the open fail when anything, a symbolic link included,
  // already exists at the path. The new file is readable only by its owner.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    // A short write counts as a failure; there is no retry.
    ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    // Read before written: the first read by the mail program moves the access
    // time past the modification time.
    struct stat written {};
    if (ok && ::fstat(fd, &written) == 0) {
      // Entry 0 is the access time and entry 1 the modification time. With a modification time of
      // 1000 s, the access time becomes 940 s, and any later read moves it to 1000 or beyond.
      timespec times[2] = {written.st_mtim, written.st_mtim};
      times[0].tv_sec -= 60;
      ok = ::futimens(fd, times) == 0;
    }
    // The descriptor is closed even after a failed write, and a failing close also fails the call.
    // The message reports errno from the last call that failed.
    ok = ::close(fd) == 0 && ok;
  }
  if (!ok && error)
    *error = "Cannot write the attachment " + path + ": " + QString::fromLocal8Bit(std::strerror(errno));
  return ok;
}

// Uses lstat, so a link's own times count. A file that cannot be examined is skipped, and a folder
// with no files counts as taken.
bool MailAttachments::taken(const QString& folder) {
  const auto files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& file : files) {
    struct stat state {};
    if (::lstat(QFile::encodeName(file.filePath()).constData(), &state) != 0) continue;
    const auto& read = state.st_atim;
    const auto& written = state.st_mtim;
    // Seconds are compared first, then nanoseconds when the seconds are equal.
    if (read.tv_sec < written.tv_sec || (read.tv_sec == written.tv_sec && read.tv_nsec < written.tv_nsec))
      return false;
  }
  return true;
}

void MailAttachments::handedOver(const QString& folder) {
  Watcher::shared().watch(folder);
}

void MailAttachments::discard(const QString& folder) {
  // An empty QDir path names the current directory, so an empty folder (a mail without
  // attachments) must not reach removeRecursively.
  if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

int MailAttachments::watchedCount() {
  return Watcher::shared().count();
}

void MailAttachments::removeLeftovers() {
  QDir temp(QDir::tempPath());
  // Includes hidden entries and skips symbolic links.
  const auto found =
      temp.entryInfoList({QString(kPrefix) + "*"}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
  for (const QFileInfo& folder : found) {
    // Only real folders of our own, never through a link another user planted.
    struct stat state {};
    if (::lstat(QFile::encodeName(folder.filePath()).constData(), &state) != 0) continue;
    if (!S_ISDIR(state.st_mode) || state.st_uid != ::geteuid()) continue;
    // Folders whose maker still runs, this process included, are left in place.
    if (makerRuns(folder.fileName())) continue;
    platform::log("Mail: removing the attachments left in " + folder.filePath().toStdString());
    QDir(folder.filePath()).removeRecursively();
  }
}

}  // namespace ui
