// The device grid on a device of our own with N channels (no network): pages,
// tile frames, the count choice, the page from the scroll position, paging by
// dragging with focus, the description line, re-layout, clamping and the
// monitor list. Gestures go through Qt's event machinery on the real widgets.
#include "ui/grid/UIDeviceView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <thread>

#include "tests/support/EventLoop.h"
#include "tests/ui/grid/FakeGridDevice.h"
#include "tests/ui/grid/GridGestures.h"
#include "ui/grid/UIChannelScrollSubView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/UIPageControl.h"

using namespace testsupport;
using testui::FakeGridDevice;
using testui::Finger;
using testui::swipeGrid;

namespace {

// With the 2x2 counts used by default, a W x H grid gives tiles of 200x150, and page n starts at x
// = n * W in the content.
constexpr int W = 400;
constexpr int H = 300;

// setDevice comes last, so the first layout already uses this size, the label and the counts; the
// zero-size case below relies on it.
struct Grid {
  explicit Grid(int channels, QSize size = QSize(W, H), QSizeF counts = QSizeF(2, 2))
      : device(FakeGridDevice::make(channels)) {
    window.resize(size);
    grid = new ui::UIDeviceView(&window);
    grid->setGeometry(QRect(QPoint(), size));
    grid->setDeviceDescription(&label);
    grid->setPortraitFrameCount(counts);
    grid->setLandscapeFrameCount(counts);
    grid->setDevice(device);
  }
  void show() {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // A channel counts as watched while it has a viewer, and as focused while its focus count is
  // above zero.
  bool watched(size_t channel) const { return device->channel(channel)->viewerCount() > 0; }
  bool focusedByGrid(size_t channel) const { return device->channel(channel)->focusCount() > 0; }
  QColor labelColour() const { return label.palette().color(QPalette::WindowText); }

  std::shared_ptr<FakeGridDevice> device;
  QWidget window;
  QLabel label;
  ui::UIDeviceView* grid;
};

// Records every page change and every channel switch in call order, so tests can check the count
// or the latest one.
class PageRecorder : public ui::UIDeviceViewDelegate {
 public:
  void deviceViewPageChangedTo(ui::UIDeviceView*, int64_t page) override { pages.push_back(page); }
  void deviceViewDidSwitchedToChannel(ui::UIDeviceView*, const std::shared_ptr<core::Channel>& c) override {
    switched.push_back(c);
  }
  std::vector<int64_t> pages;
  std::vector<std::shared_ptr<core::Channel>> switched;
};

}  // namespace

// With 5 channels at 4 per page there are 2 pages, and the last one is padded with empty tiles to
// 8. Tile i sits on page i / 4 at x = (i / 4) * W + (i % 2) * 200 and y = ((i % 4) / 2) * 150. For
// example, tile 5 is on page 1, column 1, row 0, so its frame starts at (600, 0).
TEST(UIDeviceView, FiveChannelsTwoByTwoMakeTwoPagesOfEightTilesAndThePageLine) {
  Grid g(5);
  EXPECT_EQ(g.grid->PageItemCount(), 4);
  EXPECT_EQ(g.grid->PageCount(), 2);
  ASSERT_EQ(g.grid->channelViews().size(), 8u);
  EXPECT_EQ(g.grid->contentSize(), QSizeF(2 * W, H));
  const QRect frames[8] = {{0, 0, 200, 150},     {200, 0, 200, 150},  {0, 150, 200, 150},
                           {200, 150, 200, 150}, {400, 0, 200, 150},  {600, 0, 200, 150},
                           {400, 150, 200, 150}, {600, 150, 200, 150}};
  for (size_t i = 0; i < 8; ++i) {
    auto* tile = g.grid->channelViews()[i];
    EXPECT_EQ(tile->geometry(), frames[i]) << "tile " << i;
    if (i < 5)
      EXPECT_EQ(tile->channel(), g.device->channel(i)) << "tile " << i;
    else
      EXPECT_EQ(tile->channel(), nullptr) << "tile " << i;
  }
  // The page line counts from 1, so current page 0 shows as "Page 1 of 2".
  EXPECT_EQ(g.label.text(), "Host: 10.0.0.7\nPage 1 of 2");
  EXPECT_EQ(g.labelColour(), QColor(255, 255, 255));
  // Only the current page views its channels.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(g.watched(i), i < 4) << "channel " << i;
}

// 300x200 is wide and takes the landscape 3x1, giving 3. 200x300 is upright and takes the portrait
// 1x2, giving 2. The square 250x250 also takes the landscape counts.
TEST(UIDeviceView, UprightGridsUsePortraitCountsAndSquareOrWideOnesLandscapeCounts) {
  struct Case {
    QSize size;
    int64_t perPage;
  } cases[] = {{{300, 200}, 3}, {{200, 300}, 2}, {{250, 250}, 3}};
  for (const auto& c : cases) {
    Grid g(6, c.size);
    g.grid->setPortraitFrameCount(QSizeF(1, 2));
    g.grid->setLandscapeFrameCount(QSizeF(3, 1));
    EXPECT_EQ(g.grid->PageItemCount(), c.perPage) << c.size.width() << "x" << c.size.height();
  }
}

// Setting the counts only stores them. The tiles are laid out again at the next configureView.
TEST(UIDeviceView, PortraitCountsAloneDoNotLayTheGridOut) {
  Grid g(6, QSize(200, 300), QSizeF(1, 1));
  EXPECT_EQ(g.grid->PageItemCount(), 1);
  g.grid->setPortraitFrameCount(QSizeF(2, 2));
  EXPECT_EQ(g.grid->PageItemCount(), 1);
  g.grid->configureView();
  EXPECT_EQ(g.grid->PageItemCount(), 4);
}

// With no channels there are zero pages, so the label keeps just its host line.
TEST(UIDeviceView, NoChannelsGiveNoTilesAndOnlyTheHostLine) {
  Grid g(0);
  EXPECT_TRUE(g.grid->channelViews().empty());
  EXPECT_EQ(g.grid->PageCount(), 0);
  EXPECT_EQ(g.grid->contentSize().width(), 0);
  EXPECT_EQ(g.label.text(), "Host: 10.0.0.7");
}

// A zero width lays nothing out, so there are no tiles and the per-page count stays 0.
TEST(UIDeviceView, ZeroSizeLeavesTheGridUnchanged) {
  Grid g(5, QSize(0, 300));
  EXPECT_TRUE(g.grid->channelViews().empty());
  EXPECT_EQ(g.grid->PageItemCount(), 0);
}

// A 0x0 count is treated as 1x1, so 5 channels make 5 pages of one tile.
TEST(UIDeviceView, ZeroCountsCountAsOneAndTheCurrentPageIsClampedToTheLast) {
  Grid g(5, QSize(W, H), QSizeF(0, 0));
  EXPECT_EQ(g.grid->PageItemCount(), 1);
  EXPECT_EQ(g.grid->PageCount(), 5);

  auto device = FakeGridDevice::make(5);
  ui::UIDeviceView grid;
  grid.resize(W, H);
  grid.setLandscapeFrameCount(QSizeF(2, 2));
  // The page index is set before any device exists. With 2 pages it is clamped to 1, the last
  // page, which holds only channel 4.
  grid.setCurrentPageIndex(7);
  grid.setDevice(device);
  EXPECT_EQ(grid.currentPageIndex(), 1);
  EXPECT_TRUE(device->channel(4)->viewerCount() > 0);
  EXPECT_FALSE(device->channel(0)->viewerCount() > 0);
  // With no channels left, re-laying out clamps the page back to 0.
  device->setChannelCount(0);
  grid.configureView();
  EXPECT_EQ(grid.currentPageIndex(), 0);
}

// The cases show that the page nearest to x / W is chosen and that halfway goes to the next page.
// For example, 1.49 W gives 1 and 1.5 W gives 2.
TEST(UIDeviceView, PageFromTheScrollPosition) {
  Grid g(12);  // three pages
  g.show();
  struct Case {
    double x;
    int64_t page;
  } cases[] = {{0, 0}, {0.5 * W, 1}, {1.49 * W, 1}, {1.5 * W, 2}};
  for (const auto& c : cases) {
    g.grid->setContentOffset(QPointF(c.x, 0));
    EXPECT_EQ(g.grid->fnCalculateCurrentPageIndex(), c.page) << "x = " << c.x;
  }
}

TEST(UIDeviceView, DraggingToTheNextPageMovesFocusAndViewersThere) {
  Grid g(8);
  g.show();
  // Focusing gives every channel on the current page a viewer and a focus.
  g.grid->focus();
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(g.watched(i), i < 4) << i;
    EXPECT_EQ(g.focusedByGrid(i), i < 4) << i;
  }
  // A short drag comes back to page 0 and shows it again.
  swipeGrid(g.grid, -W / 8, Finger::Mouse);
  EXPECT_EQ(g.grid->currentPageIndex(), 0);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(g.focusedByGrid(i), i < 4) << i;

  // Three quarters of a page turns it. The offset settles exactly on W, and the viewers and focus
  // move to channels 4 to 7.
  swipeGrid(g.grid, -W * 3 / 4, Finger::Mouse);
  EXPECT_EQ(g.grid->currentPageIndex(), 1);
  EXPECT_EQ(g.grid->contentOffset().x(), W);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(g.watched(i), i >= 4) << i;
    EXPECT_EQ(g.focusedByGrid(i), i >= 4) << i;
  }
  EXPECT_EQ(g.label.text(), "Host: 10.0.0.7\nPage 2 of 2");

  // Blurring releases every channel, including those of the current page.
  g.grid->blur();
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(g.watched(i)) << i;
    EXPECT_FALSE(g.focusedByGrid(i)) << i;
  }
}

TEST(UIDeviceView, AFingerSwipedAcrossATileTurnsThePage) {
  Grid g(8);
  g.show();
  g.grid->focus();
  // A touch swipe goes through the same paging as the mouse drag, even though it starts on a tile.
  swipeGrid(g.grid, -W * 3 / 4, Finger::Touch);
  EXPECT_EQ(g.grid->currentPageIndex(), 1);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(g.focusedByGrid(i), i >= 4) << i;
}

TEST(UIDeviceView, ErrorTextTurnsTheDescriptionOrangeAndTheBadgeShowsWithoutANewPicture) {
  Grid g(5);
  g.show();
  auto channel = g.device->channel(1);
  channel->showPicture(testui::flatPicture(64, 48, Qt::red));
  auto* view = g.grid->channelViews()[1]->ChannelView();
  ASSERT_TRUE(waitUntil([&] { return !view->image().isNull(); }));
  EXPECT_FALSE(view->errorView()->isVisible());

  // The error text replaces the page line and turns the label orange. The tile's badge shows while
  // the last picture stays on screen.
  channel->loseSignal("Connection Timeout.");
  ASSERT_TRUE(waitUntil([&] { return g.labelColour() == QColor::fromRgbF(1, 0.6, 0, 1); }));
  EXPECT_EQ(g.label.text(), "Host: 10.0.0.7\nConnection Timeout.");
  EXPECT_TRUE(view->errorView()->isVisible());  // the stalled picture stays, with the badge

  // A new picture clears the error, which brings back the white colour and the page line.
  channel->showPicture(testui::flatPicture(64, 48, Qt::green));
  ASSERT_TRUE(waitUntil([&] { return g.labelColour() == QColor(255, 255, 255); }));
  EXPECT_EQ(g.label.text(), "Host: 10.0.0.7\nPage 1 of 2");
  EXPECT_TRUE(waitUntil([&] { return !view->errorView()->isVisible(); }));
}

TEST(UIDeviceView, ADeviceAnnouncingAnotherChannelCountIsLaidOutAgain) {
  Grid g(4);
  EXPECT_EQ(g.grid->channelViews().size(), 4u);
  // The grid re-lays out after the notification rather than at once, hence the wait. Six channels
  // need 2 pages, and so 8 tiles.
  g.device->setChannelCount(6);
  g.device->notifyChannelListUpdated();
  ASSERT_TRUE(waitUntil([&] { return g.grid->channelViews().size() == 8u; }));
  EXPECT_EQ(g.grid->PageCount(), 2);
  EXPECT_EQ(g.grid->channelViews()[5]->channel(), g.device->channel(5));
}

TEST(UIDeviceView, NotificationsFromAnotherThreadReachTheGridOnItsThread) {
  Grid g(4);
  // The changes and notifications come from a worker thread and reach the grid only after they
  // pass to its thread, so both checks wait.
  std::thread worker([&] {
    g.device->setChannelCount(5);
    g.device->notifyChannelListUpdated();
    g.device->setErrorMessage(std::string("Network loss."));
  });
  worker.join();
  ASSERT_TRUE(waitUntil([&] { return g.grid->channelViews().size() == 8u; }));
  EXPECT_TRUE(waitUntil([&] { return g.label.text() == "Host: 10.0.0.7\nNetwork loss."; }));
}

TEST(UIDeviceView, TheGridLeavesItsDeviceOnAnotherDeviceOnDestroyAndWhenGone) {
  Grid g(4);
  auto other = FakeGridDevice::make(2, "other.example:81");
  g.grid->setDevice(other);
  // The host line drops the ":81" after the host. The two channels fill a single page, and no page
  // line is added.
  EXPECT_EQ(g.label.text(), "Host: other.example");
  // The first device's news no longer reaches the grid.
  g.device->setErrorMessage(std::string("Network loss."));
  spinFor(50ms);
  EXPECT_EQ(g.label.text(), "Host: other.example");

  // destroy removes every tile and the viewers of the second device. That device's later errors no
  // longer change the label.
  g.grid->destroy();
  EXPECT_TRUE(g.grid->channelViews().empty());
  EXPECT_FALSE(other->channel(0)->viewerCount() > 0);
  other->setErrorMessage(std::string("Network loss."));
  spinFor(50ms);
  EXPECT_EQ(g.label.text(), "Host: other.example");

  auto third = FakeGridDevice::make(1);
  {
    // A grid that goes out of scope releases its channels as well. The notifications that follow
    // find no grid to call, and the spin lets any queued delivery run.
    ui::UIDeviceView grid;
    grid.resize(W, H);
    grid.setDevice(third);
    EXPECT_TRUE(third->channel(0)->viewerCount() > 0);
  }
  EXPECT_EQ(third->channel(0)->viewerCount(), 0u);
  third->notifyStatusUpdated();  // nobody left to call
  third->notifyChannelListUpdated();
  spinFor(20ms);
}

TEST(UIDeviceView, FreezingTheGridFreezesEveryTileAndUnfreezingShowsTheCurrentPage) {
  Grid g(8);
  // Freezing drops every viewer. Unfreezing gives viewers back only to the current page, channels
  // 0 to 3.
  g.grid->setFrozen(true);
  for (size_t i = 0; i < 8; ++i) EXPECT_FALSE(g.watched(i)) << i;
  g.grid->setFrozen(false);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(g.watched(i), i < 4) << i;
}

TEST(UIDeviceView, DoubleClickOnATileReportsItsChannel) {
  Grid g(5);
  PageRecorder delegate;
  g.grid->setDeviceViewDelegate(&delegate);
  g.show();
  auto* tile = g.grid->channelViews()[2];
  QWidget* target = tile->ContentView()->viewport();
  // The release after the double click completes the gesture. Only then does the tile report a
  // double tap, which the grid turns into a switch to that tile's channel.
  QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
  ASSERT_EQ(delegate.switched.size(), 1u);
  EXPECT_EQ(delegate.switched[0], g.device->channel(2));
  // An empty tile reports nothing.
  target = g.grid->channelViews()[6]->ContentView()->viewport();
  QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
  EXPECT_EQ(delegate.switched.size(), 1u);
}

TEST(UIDeviceView, PageControlFollowsThePagesAndMovesTheGridAndItsViewersAtOnce) {
  Grid g(8);
  PageRecorder pages;
  g.grid->setDeviceViewDelegate(&pages);
  ui::UIPageControl pager(&g.window);
  pager.setGeometry(0, H - 20, W, 20);
  // Attaching the pager hands it the page count and the current page at once.
  g.grid->setPager(&pager);
  EXPECT_EQ(pager.numberOfPages(), 2);
  EXPECT_EQ(pager.currentPage(), 0);
  g.show();
  g.grid->focus();
  // A click on the right half of a two-page pager picks page 1. The grid's page index, the
  // delegate, the viewers and the label follow at once.
  QTest::mouseClick(&pager, Qt::LeftButton, Qt::NoModifier, QPoint(W * 3 / 4, 10));
  EXPECT_EQ(g.grid->currentPageIndex(), 1);
  ASSERT_FALSE(pages.pages.empty());
  EXPECT_EQ(pages.pages.back(), 1);
  // The chosen page shows its channels at once, not at the next drag.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(g.watched(i), i >= 4) << i;
    EXPECT_EQ(g.focusedByGrid(i), i >= 4) << i;
  }
  EXPECT_EQ(g.label.text(), "Host: 10.0.0.7\nPage 2 of 2");
  // Only the scroll offset moves over time, so the test allows a long wait for it to reach W.
  EXPECT_TRUE(waitUntil([&] { return g.grid->contentOffset().x() == W; }, 10000ms));
}
