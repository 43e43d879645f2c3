#pragma once
// The photo album: pictures saved as JPEG files in a folder of the application
// inside the user's Pictures folder (platform::picturesFolder, which tests point
// elsewhere). Each file is written under a temporary name and renamed when
// complete, so the album never shows half a picture; names are unique
// ("snapshot-<date>-<time>-<ms>.jpg", with "-2", "-3"... when taken).
//
// `save` copies the picture at once (a decoder reuses its buffer for the next
// frame), encodes and writes it on the global queue, one picture at a time, and
// calls the completion on the GUI thread with the error text, empty on success.
// The completion is dropped when its context object is gone by then.
//
// Threads: `save` from the GUI thread; completions on the GUI thread.
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

namespace ui {

class PhotoAlbum {
 public:
  // `albumName` is the application's folder in the Pictures folder; by default
  // the application's name.
  explicit PhotoAlbum(QString albumName = {});

  // Where the pictures go; empty when the Pictures folder cannot be made.
  QString folder() const;

  using Completion = std::function<void(const QString& error)>;
  void save(const QImage& picture, QObject* context, Completion done) const;

  // The writing itself, on the calling thread: the path of the new file, or an
  // error in `error`.
  static QString write(const QImage& picture, const QString& folder, QString* error);

 private:
  QString _albumName;
};

}  // namespace ui
