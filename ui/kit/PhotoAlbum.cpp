#include "ui/kit/PhotoAlbum.h"

#include <fcntl.h>
#include <unistd.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/Log.h"
#include "platform/Timing.h"
#include "ui/kit/GuiThread.h"

namespace ui {
namespace {

constexpr int kJpegQuality = 90;

// One picture at a time, so two pictures taken in the same millisecond get two names.
std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}

// The name of a picture taken now, and of the n-th one taken at the same moment.
QString pictureName(const QString& stem, int n) {
  return n < 2 ? stem + ".jpg" : QString("%1-%2.jpg").arg(stem).arg(n);
}

// Writes `bytes` under a new name in `dir`: first to a hidden file of its own,
// then linked to the first free picture name. Nothing already at a name (a
// file, a link, even one pointing nowhere) is followed or replaced, and the
// album never shows half a picture. The path of the new file, or empty with
// `error` set.
QString writeNewFile(const QDir& dir, const QString& stem, const QByteArray& bytes, QString* error) {
  QTemporaryFile part(dir.filePath(".snapshot-XXXXXX.part"));
  if (!part.open()) {
    *error = "Cannot write in " + dir.path() + ": " + part.errorString();
    return {};
  }
  part.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  if (part.write(bytes) != bytes.size() || !part.flush() || ::fsync(part.handle()) != 0) {
    *error = "Cannot write in " + dir.path() + ": " + part.errorString();
    return {};
  }
  const QByteArray from = QFile::encodeName(part.fileName());
  bool linking = true;
  for (int n = 1; n < 1000; ++n) {
    const QString path = dir.filePath(pictureName(stem, n));
    const QByteArray to = QFile::encodeName(path);
    if (linking && ::link(from.constData(), to.constData()) == 0) return path;  // the part goes
    if (linking && (errno == EPERM || errno == EOPNOTSUPP)) linking = false;    // no links here (FAT)
    if (!linking) {
      // Made here and now, or not at all: still nothing at the name is followed.
      const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (::close(fd) == 0 && written) return path;
        ::unlink(to.constData());
        *error = "Cannot write " + path + ".";
        return {};
      }
    }
    if (errno != EEXIST) {
      *error = "Cannot write " + path + ": " + QString::fromLocal8Bit(std::strerror(errno));
      return {};
    }
  }
  *error = "Cannot find a free name for the picture in " + dir.path() + ".";
  return {};
}

}  // namespace

PhotoAlbum::PhotoAlbum(QString albumName) : _albumName(std::move(albumName)) {
  if (_albumName.isEmpty()) _albumName = QCoreApplication::applicationName();
  if (_albumName.isEmpty()) _albumName = "Viewer";
}

QString PhotoAlbum::folder() const {
  const QString pictures = QString::fromStdString(platform::picturesFolder());
  if (pictures.isEmpty()) return {};
  return QDir(pictures).filePath(_albumName);
}

QString PhotoAlbum::write(const QImage& picture, const QString& folder, QString* error) {
  auto failed = [&](const QString& why) {
    if (error) *error = why;
    return QString();
  };
  if (picture.isNull()) return failed("There is no picture to save.");
  if (folder.isEmpty()) return failed("The Pictures folder cannot be made.");
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "JPEG", kJpegQuality)) return failed("The picture cannot be encoded as JPEG.");

  std::lock_guard lock(writeMutex());
  QDir dir(folder);
  if (!dir.mkpath(".")) return failed("Cannot make the folder " + folder + ".");
  const QDateTime taken = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::now().time_since_epoch()).count());
  QString why;
  const QString path = writeNewFile(dir, "snapshot-" + taken.toString("yyyyMMdd-HHmmss-zzz"), jpeg, &why);
  if (path.isEmpty()) return failed(why);
  if (error) error->clear();
  return path;
}

void PhotoAlbum::save(const QImage& picture, QObject* context, Completion done) const {
  QImage copy = picture.copy();
  const QString target = folder();
  // The context is only looked at on the GUI thread, where it lives.
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  platform::globalQueue().async([copy = std::move(copy), target, guard, hasContext, done = std::move(done)] {
    QString error;
    write(copy, target, &error);
    if (!error.isEmpty()) platform::log("Photo album: " + error.toStdString());
    if (!done) return;
    onGuiThread(QCoreApplication::instance(), [guard, hasContext, done, error] {
      if (!hasContext || guard) done(error);
    });
  });
}

}  // namespace ui
