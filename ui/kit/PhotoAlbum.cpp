#include "ui/kit/PhotoAlbum.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <mutex>

#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/Log.h"
#include "ui/kit/GuiThread.h"

namespace ui {
namespace {

constexpr int kJpegQuality = 90;

// One picture at a time, so two pictures taken in the same millisecond get two names.
std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}

QString uniqueName(const QDir& dir) {
  const QString stem = "snapshot-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz");
  QString name = stem + ".jpg";
  for (int n = 2; dir.exists(name); ++n) name = QString("%1-%2.jpg").arg(stem).arg(n);
  return name;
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
  const QString path = dir.filePath(uniqueName(dir));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return failed("Cannot write " + path + ": " + file.errorString());
  if (file.write(jpeg) != jpeg.size() || !file.commit()) {
    return failed("Cannot write " + path + ": " + file.errorString());
  }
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
