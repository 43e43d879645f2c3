// The device grid end to end: a maker recorder made by the device factory from
// a configuration text, against the fake recorder on 127.0.0.1, shown two by
// two in an offscreen window. Each visible tile must paint its own channel's
// picture (told apart by its proportions: every channel of the fake has its
// own picture width), read back from the painted widgets; paging moves the
// viewers, and so the decoded pictures of the one stream, to the next four.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <cmath>

#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/MakerRecorderFixture.h"
#include "tests/ui/grid/GridGestures.h"
#include "ui/grid/UIChannelScrollSubView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/grid/UIDeviceView.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testpeers::FakeMakerRecorder;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

constexpr auto kWait = 30000ms;
constexpr int kTileWidth = 320, kTileHeight = 240;

// The height of the picture painted in a tile: the rows of a column through
// the picture's left half whose colour is one of the fixture's (saturated)
// quadrant colours, not the tile's background.
int paintedPictureHeight(ui::UIChannelView* view) {
  const QImage shot = view->grab().toImage();
  const int x = shot.width() / 4;
  int rows = 0;
  for (int y = 0; y < shot.height(); ++y) {
    const QColor c = shot.pixelColor(x, y);
    const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
    if (spread > 120) ++rows;
  }
  return rows;
}

// What paintedPictureHeight gives for channel n's picture (pictureWidthOf(n)
// by 120) shown whole inside a tile: the full tile width, the height that
// keeps the proportions, less the picture's top quarter (a changing strip, not
// the flat quadrant colours).
int expectedHeight(int channel) {
  const double scale = std::min(double(kTileWidth) / FakeMakerRecorder::pictureWidthOf(channel),
                                double(kTileHeight) / FakeMakerRecorder::kPictureHeight);
  return int(std::lround(FakeMakerRecorder::kPictureHeight * scale * 0.75));
}

}  // namespace

class DeviceGridRecorderTest : public testui::MakerRecorderFixture {
 protected:
  DeviceGridRecorderTest() : MakerRecorderFixture(100s) {}
  void closeScreens() override {
    if (grid) grid->destroy();
  }

  // Whether tile i paints channel n's picture.
  bool tilePaints(size_t tile, int channel) {
    auto* view = grid->channelViews()[tile]->ChannelView();
    if (!view || view->image().isNull()) return false;
    lastPainted = paintedPictureHeight(view);
    return std::abs(lastPainted - expectedHeight(channel)) <= 4;
  }

  QWidget window;
  QLabel description;
  ui::UIDeviceView* grid = nullptr;
  int lastPainted = -1;  // for failure messages
};

TEST_F(DeviceGridRecorderTest, EachTilePaintsItsOwnChannelAndPagingMovesThePicturesToTheNextFour) {
  device = createDevice();
  ASSERT_TRUE(device);
  window.resize(2 * kTileWidth, 2 * kTileHeight);
  grid = new ui::UIDeviceView(&window);
  grid->setGeometry(0, 0, 2 * kTileWidth, 2 * kTileHeight);
  grid->setDeviceDescription(&description);
  grid->setPortraitFrameCount(QSizeF(2, 2));
  grid->setLandscapeFrameCount(QSizeF(2, 2));
  grid->setDevice(device);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  grid->focus();
  // The recorder builds its channels after logging in and announces them.
  ASSERT_TRUE(waitUntil([&] { return grid->channelViews().size() == 12u; }, kWait));
  EXPECT_EQ(grid->PageCount(), 3);
  for (int n = 1; n <= 4; ++n)
    EXPECT_TRUE(waitUntil([&] { return tilePaints(size_t(n - 1), n); }, kWait))
        << "channel " << n << ": painted " << lastPainted << " rows, expected " << expectedHeight(n);
  auto channels = device->Channels();
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(channels[i]->viewerCount(), i < 4 ? 1u : 0u) << i;
  EXPECT_EQ(fake.openStreams(testpeers::MakerStream::Live), 1);

  // Drag to the next page.
  testui::swipeGrid(grid, -kTileWidth * 3 / 2, testui::Finger::Mouse);
  ASSERT_TRUE(waitUntil([&] { return grid->currentPageIndex() == 1 && !grid->isDecelerating(); }, kWait));
  for (int n = 5; n <= 8; ++n)
    EXPECT_TRUE(waitUntil([&] { return tilePaints(size_t(n - 1), n); }, kWait))
        << "channel " << n << ": painted " << lastPainted << " rows, expected " << expectedHeight(n);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(channels[i]->viewerCount(), i < 4 ? 0u : 1u) << i;
    EXPECT_EQ(channels[i]->focusCount(), i < 4 ? 0u : 1u) << i;
  }
  // Still the one stream of the recorder.
  EXPECT_EQ(fake.openStreams(testpeers::MakerStream::Live), 1);
  EXPECT_EQ(description.text().toStdString(), "Host: 127.0.0.1\nPage 2 of 3");
}
