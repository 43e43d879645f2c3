// The channel tile and its picture view on channels of our own (no network):
// the road of a picture from another thread (scaled there, coalesced, newest
// wins), freezing, zoom and pan through Qt's events, the picture shown at
// once for a new channel, the error badge and the tile's geometry; decoded
// pictures converted at the size the tile shows them, zoom included.
#include "ui/grid/UIChannelScrollView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cameras/orlu/OrluNVRChannel.h"
#include "tests/support/Decoding.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/ui/grid/FakeGridDevice.h"
#include "ui/grid/ContentMode.h"
#include "ui/grid/PlaybackProgressSlider.h"
#include "ui/grid/UIChannelScrollSubView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/AlertView.h"
#include "ui/timeline/UITimelineController.h"

using namespace testsupport;
using testui::FakeChannel;
using testui::flatPicture;

namespace {

struct Tile {
  explicit Tile(QRect frame = QRect(0, 0, 320, 200), int channels = 1)
      : device(testui::FakeGridDevice::make(channels)) {
    window.resize(frame.size() + QSize(frame.x(), frame.y()));
    tile = new ui::UIChannelScrollView(frame, &window);
  }
  void show() {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  ui::UIChannelView* view() const { return tile->ChannelView(); }
  std::shared_ptr<FakeChannel> channel(size_t i = 0) const { return device->channel(i); }
  // The colour painted at the middle of the picture view.
  QColor paintedMiddle() const {
    QImage shot = view()->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
  }

  std::shared_ptr<testui::FakeGridDevice> device;
  QWidget window;
  ui::UIChannelScrollView* tile;
};

// Ctrl+wheel steps on the tile's picture: the events of a mouse wheel.
void wheelZoom(ui::UIChannelScrollView* tile, int notches) {
  QWidget* viewport = tile->ContentView()->viewport();
  const QPointF at = QRectF(viewport->rect()).center();
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
}

QPointingDevice* touchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice();
  return device;
}

bool closeColour(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
         std::abs(a.blue() - b.blue()) < 8;
}

// Hands the channel one encoded H.264 picture as a device's stream and waits
// until the view has taken the decoded picture.
void feedDecoded(const Tile& t, const std::vector<uint8_t>& bytes) {
  const uint64_t before = t.view()->picturesDelivered();
  handDeviceStream(*t.channel(), bytes, "video/h264");
  ASSERT_TRUE(waitForDecoding(*t.channel()));
  ASSERT_TRUE(waitUntil([&] { return t.view()->picturesDelivered() > before; }));
  spinFor(20ms);  // the view takes it on the GUI thread
}

// How far a tile's picture is from `expected`: the mean difference of a colour
// component, and the share of components more than 32 apart (sharp edges of
// saturated colour, where the stream's chroma is half the resolution).
struct Difference {
  double mean = 255;
  double farShare = 1;
};
Difference differenceOf(const QImage& shown, const QImage& expected) {
  if (shown.size() != expected.size() || shown.isNull()) return {};
  const QImage a = shown.convertToFormat(QImage::Format_RGB32);
  const QImage b = expected.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  int far = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int diff :
           {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
        sum += diff;
        far += diff > 32;
      }
    }
  const double components = 3.0 * a.width() * a.height();
  return {sum / components, far / components};
}

// Processor time, in nanoseconds, that the threads of Qt's pools (Qt names
// them "Thread (pooled)") have run so far, from the scheduler's account.
uint64_t pooledThreadsRuntime() {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "Thread (pooled)") continue;
    uint64_t runtime = 0;
    std::ifstream(task.path() / "schedstat") >> runtime;
    total += runtime;
  }
  return total;
}

// A picture of one colour in the order the UI paints (0xffRRGGBB words).
platform::ImageRef nativePicture(int width, int height, QColor colour) {
  std::shared_ptr<uint32_t> pixels(new uint32_t[size_t(width) * size_t(height)],
                                   std::default_delete<uint32_t[]>());
  std::fill_n(pixels.get(), size_t(width) * size_t(height), uint32_t(colour.rgb()));
  return std::make_shared<const platform::Image>(
      width, height, width * 4,
      std::shared_ptr<const uint8_t>(pixels, reinterpret_cast<const uint8_t*>(pixels.get())),
      platform::PixelOrder::Xrgb32);
}

}  // namespace

TEST(UIChannelView, PicturesFromAnotherThreadAreScaledThereAndOnlyTheNewestIsShown) {
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  ASSERT_GT(t.channel()->viewerCount(), 0u);
  const QColor last = testui::channelColour(3);
  // A burst while the GUI thread is busy elsewhere: one repaint request, and
  // only the last picture reaches the screen.
  std::thread decoder([&] {
    for (int i = 0; i < 30; ++i)
      t.channel()->showPicture(flatPicture(704, 576, testui::channelColour(i % 3)));
    t.channel()->showPicture(flatPicture(704, 576, last));
  });
  decoder.join();
  ASSERT_TRUE(
      waitUntil([&] { return t.view()->picturesPainted() > 0 && closeColour(t.paintedMiddle(), last); }));
  EXPECT_EQ(t.view()->picturesDelivered(), 31u);
  EXPECT_LE(t.view()->picturesPainted(), 2u);
  // Scaled to the view (whole picture inside), not kept at the channel's size.
  const QSize viewSize = t.view()->size();
  EXPECT_LE(t.view()->image().width(), viewSize.width());
  EXPECT_LE(t.view()->image().height(), viewSize.height());
  EXPECT_TRUE(t.view()->image().width() == viewSize.width() ||
              t.view()->image().height() == viewSize.height());
  EXPECT_EQ(t.channel()->currentFrame()->width(), 704);
}

// A tile rounds its corners, which makes the region its picture view paints
// many rectangles. The view paints every picture on the GUI thread alone
// (through such a clip Qt would hand the lines of a large area to its thread
// pool, at a cost above the copy itself), and what the window shows is the same:
// the picture where the mode places it and black bars beside it, up to the
// rounded corners.
TEST(UIChannelView, TilePicturesArePaintedOnTheGuiThreadAloneBetweenBlackBars) {
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  // A first picture, so that whatever a first paint sets up is done.
  t.channel()->showPicture(nativePicture(160, 200, Qt::yellow));
  ASSERT_TRUE(waitUntil([&] { return t.view()->picturesPainted() >= 1; }));
  const uint64_t pooled = pooledThreadsRuntime();
  for (int i = 0; i < 12; ++i) {
    const uint64_t painted = t.view()->picturesPainted();
    t.channel()->showPicture(nativePicture(160, 200, colours[i % 3]));
    ASSERT_TRUE(waitUntil([&] { return t.view()->picturesPainted() > painted; }));
  }
  EXPECT_EQ(pooledThreadsRuntime(), pooled);

  const QImage shown = t.window.grab().toImage();
  const QPoint origin = t.view()->mapTo(&t.window, QPoint(0, 0));
  auto at = [&](int x, int y) { return shown.pixelColor(origin + QPoint(x, y)); };
  const QColor last = colours[11 % 3];
  // A 160x200 picture fits 320x200 between two bars of 80, up to the first and
  // last rows, which the rounded corners make rectangles of their own.
  for (const QPoint picture :
       {QPoint(160, 100), QPoint(81, 100), QPoint(238, 100), QPoint(160, 0), QPoint(160, 199)})
    EXPECT_TRUE(closeColour(at(picture.x(), picture.y()), last)) << picture.x() << "," << picture.y();
  for (const QPoint bar :
       {QPoint(79, 100), QPoint(240, 100), QPoint(10, 100), QPoint(40, 0), QPoint(300, 199)})
    EXPECT_TRUE(closeColour(at(bar.x(), bar.y()), Qt::black)) << bar.x() << "," << bar.y();
}

TEST(UIChannelView, ContentModeDecidesWhetherTheWholePictureOrTheWholeTileIsShown) {
  Tile t(QRect(0, 0, 300, 100));
  t.show();
  t.tile->setChannel(t.channel());
  struct Case {
    ui::ContentMode mode;
    bool barsAtTheSides;
  } cases[] = {{ui::ContentMode::AspectFit, true}, {ui::ContentMode::AspectFill, false}};
  for (const auto& c : cases) {
    t.view()->setContentMode(c.mode);
    t.channel()->showPicture(flatPicture(200, 200, Qt::blue));
    ASSERT_TRUE(waitUntil([&] { return closeColour(t.paintedMiddle(), Qt::blue); }));
    QImage shot = t.view()->grab().toImage();
    const QColor edge = shot.pixelColor(2, shot.height() / 2);
    EXPECT_EQ(!closeColour(edge, Qt::blue), c.barsAtTheSides) << int(c.mode);
  }
}

TEST(UIChannelView, ANewChannelShowsItsPresentPictureAtOnce) {
  Tile t(QRect(0, 0, 320, 200), 2);
  t.show();
  t.channel(1)->showPicture(flatPicture(160, 100, Qt::yellow));
  t.tile->setChannel(t.channel(0));
  t.tile->setChannel(t.channel(1));
  ASSERT_FALSE(t.view()->image().isNull());  // before any event is processed
  EXPECT_TRUE(closeColour(t.paintedMiddle(), Qt::yellow));
  EXPECT_EQ(t.channel(0)->viewerCount(), 0u);
  EXPECT_EQ(t.channel(1)->viewerCount(), 1u);
  t.tile->setChannel(nullptr);
  EXPECT_TRUE(t.view()->image().isNull());
  EXPECT_EQ(t.channel(1)->viewerCount(), 0u);
}

TEST(UIChannelView, AFrozenViewKeepsItsLastPictureAndIgnoresNewOnes) {
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  t.channel()->showPicture(flatPicture(64, 48, Qt::red));
  ASSERT_TRUE(waitUntil([&] { return closeColour(t.paintedMiddle(), Qt::red); }));
  t.view()->setFrozen(true);
  EXPECT_EQ(t.channel()->viewerCount(), 0u);
  t.channel()->showPicture(flatPicture(64, 48, Qt::green));
  spinFor(30ms);
  EXPECT_TRUE(closeColour(t.paintedMiddle(), Qt::red));
  t.view()->setFrozen(false);
  t.channel()->showPicture(flatPicture(64, 48, Qt::green));
  EXPECT_TRUE(waitUntil([&] { return closeColour(t.paintedMiddle(), Qt::green); }));
}

TEST(UIChannelView, TheBadgeFollowsTheChannelsErrorText) {
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  t.channel()->showPicture(flatPicture(64, 48, Qt::red));
  ASSERT_TRUE(waitUntil([&] { return !t.view()->image().isNull(); }));
  EXPECT_FALSE(t.view()->errorView()->isVisible());
  // A stalled stream: the text changes without a new picture.
  t.channel()->loseSignal("Connection Timeout.");
  t.view()->refreshErrorBadge();
  EXPECT_TRUE(t.view()->errorView()->isVisible());
  const QRect badge = t.view()->errorView()->geometry();
  EXPECT_EQ(badge.left(), 10);
  EXPECT_EQ(badge.bottom() + 1, t.view()->height() - 10);
  t.channel()->showPicture(flatPicture(64, 48, Qt::red));  // clears the text
  EXPECT_TRUE(waitUntil([&] { return !t.view()->errorView()->isVisible(); }));
}

TEST(UIChannelScrollView, ZoomingFreezesThePictureUntilItEndsAndAZoomedPictureCanBePanned) {
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  t.channel()->showPicture(flatPicture(64, 48, Qt::red));
  ASSERT_TRUE(waitUntil([&] { return closeColour(t.paintedMiddle(), Qt::red); }));
  EXPECT_FALSE(t.tile->ContentView()->isScrollEnabled());

  wheelZoom(t.tile, 3);
  EXPECT_TRUE(t.tile->ContentView()->isZooming());
  EXPECT_TRUE(t.view()->Frozen());
  EXPECT_EQ(t.channel()->viewerCount(), 0u);
  t.channel()->showPicture(flatPicture(64, 48, Qt::green));
  spinFor(20ms);
  EXPECT_TRUE(closeColour(t.paintedMiddle(), Qt::red));  // ignored while zooming

  ASSERT_TRUE(waitUntil([&] { return !t.tile->ContentView()->isZooming(); }));
  EXPECT_FALSE(t.view()->Frozen());
  EXPECT_EQ(t.channel()->viewerCount(), 1u);
  const double scale = t.tile->ContentView()->zoomScale();
  EXPECT_NEAR(scale, 1.25 * 1.25 * 1.25, 1e-9);
  EXPECT_TRUE(t.tile->ContentView()->isScrollEnabled());
  EXPECT_EQ(t.view()->size(), (t.tile->innerRect().size() * scale).toSize());

  // Panning the zoomed picture with the mouse.
  QWidget* viewport = t.tile->ContentView()->viewport();
  const QPointF before = t.tile->ContentView()->contentOffset();
  QPoint from = viewport->rect().center();
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 10; ++i) {
    QTest::qWait(15);
    QTest::mouseMove(viewport, from + QPoint(-6 * i, -3 * i));
  }
  QTest::qWait(300);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + QPoint(-60, -30));
  ASSERT_TRUE(waitUntil(
      [&] { return !t.tile->ContentView()->isDragging() && !t.tile->ContentView()->isDecelerating(); }));
  EXPECT_GT(t.tile->ContentView()->contentOffset().x(), before.x());
  EXPECT_FALSE(t.view()->Frozen());

  // A change of frame returns the zoom to 1; at 1 there is nothing to pan.
  t.tile->setFrame(QRect(0, 0, 300, 180));
  EXPECT_EQ(t.tile->ContentView()->zoomScale(), 1.0);
  wheelZoom(t.tile, -2);
  EXPECT_EQ(t.tile->ContentView()->zoomScale(), 1.0);
  ASSERT_TRUE(waitUntil([&] { return !t.tile->ContentView()->isZooming(); }));
  EXPECT_FALSE(t.tile->ContentView()->isScrollEnabled());
  wheelZoom(t.tile, 20);
  EXPECT_EQ(t.tile->ContentView()->zoomScale(), 4.0);
}

// The channel converts each decoded picture at the size the tile shows it;
// the tile still shows what scaling the whole picture for it gives; a new
// content mode, a zoom (up to the picture's own size) and a new tile size take
// effect from the next picture, while the channel's current picture stays whole.
TEST(UIChannelScrollView, DecodedPicturesAreConvertedAtTheSizeTheTileShowsThem) {
  testsupport::FixtureOptions options;
  options.width = 704;
  options.height = 576;
  options.frameCount = 6;
  options.textured = true;
  const auto frames = testsupport::encodeFixture(options);
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  const QSize picture(704, 576);
  size_t next = 0;
  auto expectShown = [&](ui::ContentMode mode, QSize expectedSize) {
    SCOPED_TRACE(testing::Message() << "picture " << next << ", view " << t.view()->width() << "x"
                                    << t.view()->height());
    feedDecoded(t, frames[next++].bytes);
    const QSize target = t.view()->size() * t.view()->devicePixelRatioF();
    const auto shown = t.channel()->shownFrame();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(QSize(shown->width(), shown->height()), expectedSize);
    EXPECT_EQ(expectedSize, ui::wholePictureSize(picture, target, mode).boundedTo(picture));
    const auto whole = t.channel()->currentFrame();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(QSize(whole->width(), whole->height()), picture);
    // What the tile showed when it scaled the whole picture itself.
    const Difference d = differenceOf(t.view()->image(), ui::scalePicture(whole, target, mode));
    EXPECT_LT(d.mean, 4.0);
    EXPECT_LT(d.farShare, 0.03);
  };
  expectShown(ui::ContentMode::AspectFit, QSize(244, 200));
  t.view()->setContentMode(ui::ContentMode::AspectFill);
  expectShown(ui::ContentMode::AspectFill, QSize(320, 261));
  t.view()->setContentMode(ui::ContentMode::AspectFit);

  // Zoomed four times: the whole picture, as large as it is.
  wheelZoom(t.tile, 20);
  ASSERT_TRUE(waitUntil([&] { return !t.tile->ContentView()->isZooming(); }));
  ASSERT_EQ(t.tile->ContentView()->zoomScale(), 4.0);
  expectShown(ui::ContentMode::AspectFit, picture);
  // A smaller tile (the zoom back to 1).
  t.tile->setFrame(QRect(0, 0, 160, 100));
  expectShown(ui::ContentMode::AspectFit, QSize(122, 100));
}

// A picture shown at its own size (the tile is larger) whose width leaves part
// of a block of 16 pixels is painted to its last column: the channel's buffers
// held pictures in other colours before, and none of them shows at the right edge.
TEST(UIChannelView, APictureAsLargeAsItsTileIsPaintedToItsLastColumn) {
  testsupport::FixtureOptions options;
  options.width = 150;  // 9 x 16 + 6
  options.height = 100;
  options.frameCount = 1;
  const auto plain = testsupport::encodeFixture(options).front().bytes;
  options.reversed = true;
  const auto reversed = testsupport::encodeFixture(options).front().bytes;
  Tile t;
  t.show();
  t.tile->setChannel(t.channel());
  for (int i = 0; i < 3; ++i) feedDecoded(t, reversed);
  feedDecoded(t, plain);
  const auto shown = t.channel()->shownFrame();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(QSize(shown->width(), shown->height()), QSize(150, 100));
  // The picture's pixel (column, row) as painted, and as the picture has it.
  const QRectF placed =
      ui::placePicture(QSizeF(150, 100), QRectF(t.view()->rect()), ui::ContentMode::AspectFit);
  const double scale = placed.width() / 150;
  auto paintedAt = [&](const QImage& painted, int column, int row) {
    return painted.pixelColor(
        QPoint(placed.left() + (column + 0.5) * scale, placed.top() + (row + 0.5) * scale));
  };
  auto expectedAt = [](int column, int row) {
    const auto colour = testsupport::fixtureColourAt(column, row, 150, 100);
    return QColor(colour.r, colour.g, colour.b);
  };
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 32 && std::abs(a.green() - b.green()) < 32 &&
           std::abs(a.blue() - b.blue()) < 32;
  };
  // Painted once the bottom left is blue (green in the reversed pictures).
  ASSERT_TRUE(
      waitUntil([&] { return near(paintedAt(t.view()->grab().toImage(), 30, 80), expectedAt(30, 80)); }));
  const QImage painted = t.view()->grab().toImage();
  for (int column : {143, 146, 149})
    for (int row : {40, 85}) {
      const QColor got = paintedAt(painted, column, row);
      EXPECT_TRUE(near(got, expectedAt(column, row)))
          << "column " << column << ", row " << row << ": " << got.name().toStdString() << ", expected "
          << expectedAt(column, row).name().toStdString();
    }
}

TEST(UIChannelScrollView, DoubleClickDraggedUpZoomsAndNotDraggedIsADoubleTap) {
  Tile t;
  struct Taps : ui::UIChannelScrollViewDelegate {
    void viewDoubleTapped(ui::UIChannelScrollView*) override { ++count; }
    int count = 0;
  } taps;
  t.tile->setDelegate(&taps);
  t.show();
  t.tile->setChannel(t.channel());
  QWidget* viewport = t.tile->ContentView()->viewport();
  const QPoint at = viewport->rect().center();
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseMove(viewport, at + QPoint(0, -50));
  EXPECT_TRUE(t.view()->Frozen());
  QTest::mouseMove(viewport, at + QPoint(0, -100));
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at + QPoint(0, -100));
  EXPECT_NEAR(t.tile->ContentView()->zoomScale(), 2.0, 1e-9);
  EXPECT_FALSE(t.view()->Frozen());
  EXPECT_EQ(taps.count, 0);

  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(taps.count, 1);
}

// Fingers on a touch screen, through the window as the window system sends
// them: two fingers spreading apart zoom the picture (frozen while they move),
// two quick taps of one finger are the tile's double tap.
TEST(UIChannelScrollView, TwoFingersSpreadingZoomAndTwoTapsAreADoubleTap) {
  Tile t;
  struct Taps : ui::UIChannelScrollViewDelegate {
    void viewDoubleTapped(ui::UIChannelScrollView*) override { ++count; }
    int count = 0;
  } taps;
  t.tile->setDelegate(&taps);
  t.show();
  t.tile->setChannel(t.channel());
  QWidget* window = &t.window;
  QTest::touchEvent(window, touchScreen()).press(1, QPoint(140, 100)).press(2, QPoint(180, 100));
  for (int i = 1; i <= 10; ++i) {
    QTest::qWait(10);
    QTest::touchEvent(window, touchScreen())
        .move(1, QPoint(140 - 4 * i, 100))
        .move(2, QPoint(180 + 4 * i, 100));
    if (i == 5) {
      EXPECT_TRUE(t.tile->ContentView()->isZooming());
      EXPECT_TRUE(t.view()->Frozen());
    }
  }
  QTest::touchEvent(window, touchScreen()).release(1, QPoint(100, 100)).release(2, QPoint(220, 100));
  ASSERT_TRUE(waitUntil([&] { return !t.tile->ContentView()->isZooming(); }));
  // The fingers ended two and a half times as far apart as at their first move,
  // where the pinch begins.
  EXPECT_NEAR(t.tile->ContentView()->zoomScale(), 2.5, 0.1);
  EXPECT_FALSE(t.view()->Frozen());
  EXPECT_TRUE(t.tile->ContentView()->isScrollEnabled());
  EXPECT_EQ(taps.count, 0);

  t.tile->setFrame(QRect(0, 0, 320, 200));
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  for (int tap = 0; tap < 2; ++tap) {
    QTest::touchEvent(window, touchScreen()).press(1, QPoint(160, 100));
    QTest::touchEvent(window, touchScreen()).release(1, QPoint(160, 100));
  }
  EXPECT_EQ(taps.count, 1);
  EXPECT_EQ(t.tile->ContentView()->zoomScale(), 1.0);
}

TEST(UIChannelScrollView, InsetRateGivesTheInnerRectangle) {
  Tile t(QRect(0, 0, 200, 150));
  t.tile->setFrameInsetRate(0.015f);
  const QRectF inner = t.tile->innerRect();
  EXPECT_NEAR(inner.x(), 3.0, 1e-5);
  EXPECT_NEAR(inner.y(), 2.25, 1e-5);
  EXPECT_NEAR(inner.width(), 194.0, 1e-5);
  EXPECT_NEAR(inner.height(), 145.5, 1e-5);
  EXPECT_EQ(t.tile->ContentView()->geometry(), inner.toAlignedRect());
  EXPECT_EQ(t.tile->backgroundView()->geometry(), QRect(0, 0, 200, 150));
}

TEST(UIChannelScrollView, DestroyEndsTheUseOfTheChannel) {
  Tile t;
  t.tile->setChannel(t.channel());
  EXPECT_EQ(t.channel()->viewerCount(), 1u);
  t.tile->destroy();
  EXPECT_EQ(t.channel()->viewerCount(), 0u);
  EXPECT_EQ(t.tile->ChannelView(), nullptr);
  EXPECT_EQ(t.tile->channel(), nullptr);
  t.tile->setChannel(t.channel());  // an empty tile ignores it
  EXPECT_EQ(t.channel()->viewerCount(), 0u);
}

// The tile's "Loading" alert is up in the tile's window, which may be taken
// apart first (a list in a popover, closed with the program): the tile's own
// teardown afterwards must not reach a deleted alert.
TEST(UIChannelScrollView, ATileTornDownAfterItsWindowTookItsAlertApart) {
  // A row whose teardown takes its tile apart, as the list does with its cells.
  class Row : public QWidget {
   public:
    using QWidget::QWidget;
    ~Row() override {
      if (tile) tile->destroy();
    }
    ui::UIChannelScrollView* tile = nullptr;
  };
  auto* window = new QWidget;
  auto* row = new Row(window);
  row->tile = new ui::UIChannelScrollView(QRect(0, 0, 200, 150), row);
  ASSERT_TRUE(row->tile->alertWaiting());
  row->tile->alertWaiting()->show();
  EXPECT_EQ(row->tile->alertWaiting()->parentWidget(), window);
  // Raised, the row comes after the alert among the window's children, so the
  // window deletes the alert first.
  row->raise();
  delete window;  // AddressSanitizer: no use of the deleted alert
}

TEST(UIChannelScrollView, OverlayGeometryOfATwoHundredByOneHundredFiftyTile) {
  Tile t(QRect(0, 0, 200, 150));
  t.tile->setFrameInsetRate(0.015f);
  t.show();
  EXPECT_EQ(t.tile->timelineControl()->geometry(), QRect(15, 95, 170, 40));
  ASSERT_TRUE(waitUntil([&] { return t.tile->playbackProgressBar()->geometry() == QRect(20, 90, 160, 10); }));
  EXPECT_FALSE(t.tile->playbackProgressBar()->isVisible());
  EXPECT_FALSE(t.tile->isDisplayPlayback());
  t.tile->showPlaybackProgressBar();
  t.tile->showPlaybackProgressBar();
  EXPECT_TRUE(t.tile->playbackProgressBar()->isVisible());
  EXPECT_TRUE(t.tile->isDisplayPlayback());
  t.tile->hidePlaybackProgressBar();
  EXPECT_FALSE(t.tile->playbackProgressBar()->isVisible());
  EXPECT_FALSE(t.tile->isDisplayPlayback());
  t.tile->setPlaybackProgressBarMinValue(1000, 1010, 1005);
  EXPECT_EQ(t.tile->getPlaybackBarInfo(), (std::vector<uint64_t>{1000, 1010, 1005}));
}

TEST(UIChannelScrollView, TheTimelineShowsOnlyForAnOrluChannelWhileControllersAreWanted) {
  Tile t;
  t.show();
  auto orlu = core::create<cameras::OrluNVRChannel>();
  struct Case {
    std::shared_ptr<core::Channel> channel;
    bool use;
    bool shown;
  } cases[] = {{orlu, false, false}, {orlu, true, true}, {t.channel(), true, false}, {nullptr, true, false}};
  for (const auto& c : cases) {
    t.tile->setChannel(c.channel);
    t.tile->setUseChannelController(c.use);
    EXPECT_EQ(t.tile->timelineControl()->isVisible(), c.shown) << c.use;
  }
  orlu->destroy();
}

TEST(UIChannelScrollView, LoadingAlertShowsOnceAndGoes) {
  Tile t;
  t.show();
  t.tile->showLoadingHud();
  t.tile->showLoadingHud();
  ASSERT_TRUE(waitUntil([&] { return t.tile->alertWaiting()->isShown(); }));
  EXPECT_EQ(t.tile->alertWaiting()->title(), "Loading");
  EXPECT_EQ(t.tile->alertWaiting()->numberOfButtons(), 0);
  t.tile->hideLoadingHud();
  EXPECT_TRUE(waitUntil([&] { return !t.tile->alertWaiting()->isShown(); }));
}

TEST(UIChannelScrollView, AHiddenSliderShowsNoThumbOrLabelInATileMadeOnScreen) {
  QWidget window;
  window.resize(320, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* tile = new ui::UIChannelScrollView(QRect(0, 0, 320, 200), &window);
  tile->show();
  QApplication::processEvents();
  EXPECT_FALSE(tile->playbackProgressBar()->labelAboveThumb()->isVisible());
  tile->showPlaybackProgressBar();
  QApplication::processEvents();
  EXPECT_TRUE(tile->playbackProgressBar()->labelAboveThumb()->isVisible());
}
