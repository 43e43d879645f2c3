/*
 * Checks that PhotoAlbum writes pictures as JPEG files into a folder named after the application
 * inside the Pictures folder. Each save finishes asynchronously through a callback that gets an
 * empty string on success and error text otherwise. PicturesAt points the Pictures folder at a
 * temporary directory for one test. Each save names a QObject context, and tests wait for the
 * callback with waitUntil. Cases cover file naming, planted symlinks, the picture being copied
 * before save returns, unwritable folders, and a context deleted before completion.
 */
#include "ui/kit/PhotoAlbum.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Folders.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace testsupport;

namespace {

// A 64x48 single colour lets the centre pixel identify each saved picture despite JPEG loss.
QImage solid(QColor colour) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Points the Pictures folder somewhere for one test.
struct PicturesAt {
  // Scoped: the destructor calls the setter again, so the redirection lasts one test.
  explicit PicturesAt(const QString& folder) { platform::setPicturesFolderForTesting(folder.toStdString()); }
  ~PicturesAt() { platform::setPicturesFolderForTesting({}); }
};

}  // namespace

TEST(PhotoAlbum, SavesEachPictureAsAJpegFileInTheApplicationsFolder) {
  QTemporaryDir pictures;
  PicturesAt at(pictures.path());
  ui::PhotoAlbum album("Viewer");
  EXPECT_EQ(album.folder(), QDir(pictures.path()).filePath("Viewer"));

  QObject context;
  QStringList errors;
  const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue};
  for (const QColor& colour : colours) {
    // All three saves are queued before any completes; the test then waits until three callbacks
    // have arrived.
    album.save(solid(colour), &context, [&](const QString& error) { errors << error; });
  }
  ASSERT_TRUE(waitUntil([&] { return errors.size() == 3; }));
  EXPECT_EQ(errors, QStringList({"", "", ""}));

  QDir folder(album.folder());
  const QStringList everything = folder.entryList(QDir::Files | QDir::Hidden);
  const QStringList jpegs = folder.entryList({"*.jpg"}, QDir::Files);
  // Listing hidden files too catches any leftover temporary file beside the JPEGs.
  EXPECT_EQ(everything, jpegs) << "no temporary file stays behind";
  ASSERT_EQ(jpegs.size(), 3) << "three pictures, three names";
  QList<QColor> found;
  for (const QString& name : jpegs) {
    QImage image(folder.filePath(name), "JPEG");
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_EQ(image.size(), QSize(64, 48));
    // The loop compares each centre pixel against the colours within 16 per channel, to allow for
    // JPEG compression.
    found << image.pixelColor(32, 24);
  }
  for (const QColor& colour : colours) {
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const QColor& c) {
      return std::abs(c.red() - colour.red()) < 16 && std::abs(c.green() - colour.green()) < 16 &&
             std::abs(c.blue() - colour.blue()) < 16;
    }));
  }
}

TEST(PhotoAlbum, ALinkPlantedAtThePicturesNameIsNeitherFollowedNorReplaced) {
  QTemporaryDir pictures, elsewhere;
  PicturesAt at(pictures.path());
  ui::PhotoAlbum album("Viewer");
  ASSERT_TRUE(QDir().mkpath(album.folder()));
  // The clock stands still, so the test knows the name the next picture gets,
  // and plants links there: one pointing nowhere, one at a file of its own.
  testsupport::TestTiming::Installed timing;
  // 1700000000.5 seconds is 1700000000500 ms, so the stem built below from the same instant gives
  // the name the album will choose.
  const platform::TimePoint taken = platform::fromSecondsSince1970(1700000000.5);
  timing->setNow(taken);
  const QString stem =
      QDateTime::fromMSecsSinceEpoch(1700000000500).toString("'snapshot-'yyyyMMdd-HHmmss-zzz");
  const QString nowhere = QDir(elsewhere.path()).filePath("planted.jpg");
  const QString kept = QDir(elsewhere.path()).filePath("kept.txt");
  QFile keptFile(kept);
  ASSERT_TRUE(keptFile.open(QIODevice::WriteOnly));
  keptFile.write("mine");
  keptFile.close();
  QDir folder(album.folder());
  // stem.jpg dangles, and stem-2.jpg points at a file with content of its own. The album must take
  // neither name, so the picture lands at stem-3.jpg as a regular file.
  ASSERT_TRUE(QFile::link(nowhere, folder.filePath(stem + ".jpg")));
  ASSERT_TRUE(QFile::link(kept, folder.filePath(stem + "-2.jpg")));

  QString result = "pending";
  QObject context;
  album.save(solid(Qt::red), &context, [&](const QString& error) { result = error; });
  ASSERT_TRUE(waitUntil([&] { return result != "pending"; }));
  EXPECT_EQ(result, "");
  // Writing through the dangling link would have created planted.jpg.
  EXPECT_FALSE(QFileInfo::exists(nowhere)) << "the dangling link was followed";
  QFile again(kept);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), "mine");
  EXPECT_EQ(QFileInfo(folder.filePath(stem + ".jpg")).symLinkTarget(), nowhere);
  const QFileInfo saved(folder.filePath(stem + "-3.jpg"));
  EXPECT_TRUE(saved.isFile() && !saved.isSymLink());
  EXPECT_FALSE(QImage(saved.filePath(), "JPEG").isNull());
}

TEST(PhotoAlbum, KeepsItsOwnCopyOfThePicture) {
  QTemporaryDir pictures;
  PicturesAt at(pictures.path());
  ui::PhotoAlbum album("Viewer");
  // A picture over a buffer that its decoder fills again right after the call.
  std::vector<uchar> buffer(64 * 48 * 4, 0);
  // This QImage constructor uses the buffer without copying it, so later writes to the buffer
  // change the frame.
  QImage frame(buffer.data(), 64, 48, 64 * 4, QImage::Format_RGB32);
  frame.fill(Qt::white);
  QString result = "pending";
  QObject context;
  album.save(frame, &context, [&](const QString& error) { result = error; });
  // The buffer is zeroed right after save returns; a white saved picture (red above 240) shows the
  // album copied the pixels first.
  std::fill(buffer.begin(), buffer.end(), 0);
  ASSERT_TRUE(waitUntil([&] { return result != "pending"; }));
  const QStringList jpegs = QDir(album.folder()).entryList({"*.jpg"}, QDir::Files);
  ASSERT_EQ(jpegs.size(), 1);
  EXPECT_GT(QImage(QDir(album.folder()).filePath(jpegs[0])).pixelColor(10, 10).red(), 240);
}

TEST(PhotoAlbum, FailsWithAnErrorWhereThePicturesFolderCannotBeWritten) {
  QTemporaryDir scratch;
  QFile plainFile(QDir(scratch.path()).filePath("not-a-folder"));
  ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
  plainFile.close();
  const QString readOnly = QDir(scratch.path()).filePath("read-only");
  QDir().mkpath(readOnly + "/Viewer");
  // Leaves the owner read and execute only, so files cannot be created in the album folder.
  QFile::setPermissions(readOnly + "/Viewer", QFile::ReadOwner | QFile::ExeOwner);

  struct Case {
    QString pictures;
    const char* what;
  };
  // Each case points Pictures somewhere a save cannot succeed and expects non-empty error text.
  std::vector<Case> cases = {
      {"/sys/kernel", "a read-only file system"},
      {plainFile.fileName() + "/Pictures", "a file where a folder should be"},
  };
  // The owner's mode bits do not stop the superuser.
  if (::geteuid() != 0) cases.push_back({readOnly, "an album folder without write permission"});

  for (const Case& c : cases) {
    PicturesAt at(c.pictures);
    ui::PhotoAlbum album("Viewer");
    QString result = "pending";
    QObject context;
    album.save(solid(Qt::red), &context, [&](const QString& error) { result = error; });
    ASSERT_TRUE(waitUntil([&] { return result != "pending"; })) << c.what;
    EXPECT_FALSE(result.isEmpty()) << c.what;
  }
  // A failed save leaves no partial or temporary file behind.
  EXPECT_TRUE(QDir(readOnly + "/Viewer").entryList(QDir::Files | QDir::Hidden).isEmpty());
  // Write permission is restored so the temporary directory can be removed.
  QFile::setPermissions(readOnly + "/Viewer", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(PhotoAlbum, DropsTheCompletionWhenItsContextIsGone) {
  QTemporaryDir pictures;
  PicturesAt at(pictures.path());
  ui::PhotoAlbum album("Viewer");
  bool called = false;
  auto context = std::make_unique<QObject>();
  album.save(solid(Qt::red), context.get(), [&](const QString&) { called = true; });
  // The context goes before the save completes; the test waits for the file, then spins 50 ms to
  // give a late callback time to show up.
  context.reset();
  ASSERT_TRUE(waitUntil([&] { return QDir(album.folder()).entryList({"*.jpg"}, QDir::Files).size() == 1; }));
  spinFor(50ms);
  EXPECT_FALSE(called);
}
