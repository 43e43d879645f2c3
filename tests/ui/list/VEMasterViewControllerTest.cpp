// The connection list against a store of the test's own: the connection limit,
// moving, deleting only outside editing mode, editing through the form, the
// wait for the viewer, snapshots to an album in a temporary folder, and the
// version text.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "core/Create.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PlainText.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/list/RowSwipe.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/PullEndsScrollArea.h"
#include "ui/kit/StretchableImage.h"
#include "ui/kit/StringTable.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/viewer/VEDetailViewController.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using ui::AlertView;
using ui::VEMasterViewController;

namespace {

// Makes the channel's picture delivery callable from the test, so a channel can be given a frame
// without a real camera.
class PictureChannel : public testui::FakeCameraChannel {
 public:
  void showPicture(const platform::ImageRef& picture) { deliverPicture(picture); }
};

// A 64 by 48 picture at 4 bytes per pixel, so a row stride of 256 bytes and 12288 bytes in all,
// every byte set to `shade`; the array deleter matches new[].
platform::ImageRef picture(uint8_t shade) {
  auto pixels = std::shared_ptr<uint8_t>(new uint8_t[64 * 48 * 4], std::default_delete<uint8_t[]>());
  std::fill(pixels.get(), pixels.get() + 64 * 48 * 4, shade);
  return std::make_shared<platform::Image>(64, 48, 64 * 4, pixels);
}

// Records that destroy ran, then calls the base version so the fake's own teardown still happens.
class DestroyedDevice : public testui::FakeDevice {
 public:
  void destroy() override {
    destroyed = true;
    testui::FakeDevice::destroy();
  }
  bool destroyed = false;
};

}  // namespace

// Each test gets a fresh store in a temporary folder and a temporary pictures folder, so saved
// lists and snapshots never touch real files.
class ListTest : public ::testing::Test {
 protected:
  ListTest() {
    ui::setIdiom(ui::Idiom::Phone);
    store = std::make_shared<core::VECore>(folder.path().toStdString());
    platform::setPicturesFolderForTesting(pictures.path().toStdString());
  }
  // The stack goes first so no screen is left holding the store while the devices are destroyed;
  // draining the main queue afterwards runs the tasks still posted for it before the fixture's
  // members are released.
  ~ListTest() override {
    delete stack;
    for (const auto& profile : store->Items())
      if (auto device = profile->Item()) device->destroy();
    drainMainQueue();
  }
  // Channels are named CH1 to CHn; the profile takes the device's name. Nothing is reported to the
  // list here, so rows added after open() appear only after a later notifyItemChanged.
  std::shared_ptr<DestroyedDevice> add(const std::string& name, int channels = 0) {
    auto device = std::make_shared<DestroyedDevice>();
    device->setName(name);
    for (int i = 0; i < channels; ++i) {
      auto channel = core::create<PictureChannel>();
      channel->setName("CH" + std::to_string(i + 1));
      device->add(channel);
    }
    auto profile = std::make_shared<core::VEProfile>();
    profile->setName(name);
    profile->setItem(device);
    store->Items().push_back(profile);
    return device;
  }
  // Notifies the store first, because the list builds its rows from the store's report rather than
  // by reading it directly. With show false the view is only loaded and never put on screen, which
  // the time-out test relies on.
  VEMasterViewController* open(bool show = true) {
    store->notifyItemChanged();
    list = new VEMasterViewController(store);
    stack = new ui::NavigationStack(list);
    stack->resize(375, 667);
    if (show) {
      stack->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(stack));
    } else {
      list->loadViewIfNeeded();
    }
    // The rows come with the store's report.
    EXPECT_TRUE(waitUntil([&] { return size_t(list->numberOfRows()) == store->Items().size(); }));
    return list;
  }
  // Profile names, in store order; an unset name counts as "".
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& profile : store->Items()) result.push_back(profile->Name().value_or(""));
    return result;
  }

  testsupport::TestTiming::Installed timing{1.0};
  QTemporaryDir folder, pictures;
  std::shared_ptr<core::VECore> store;
  VEMasterViewController* list = nullptr;
  ui::NavigationStack* stack = nullptr;
};

// The limit is 32: with 31 connections the add button opens the form, and after the 32nd it leaves
// the list on top and shows the limit alert instead.
TEST_F(ListTest, TheAddButtonOpensTheFormUpToThirtyTwoConnections) {
  for (int i = 0; i < 31; ++i) add("C" + std::to_string(i));
  open();
  list->addItem()->trigger();
  auto* form = qobject_cast<ui::UIConnectionConfigViewController*>(stack->topScreen());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->title(), ui::localized("Add Connection"));
  EXPECT_EQ(AlertView::topmostAlert(), nullptr);
  // The form must be gone before the second press, or topScreen would still be the form and the
  // check on the list would be meaningless.
  stack->pop();
  add("C31");
  list->addItem()->trigger();
  EXPECT_EQ(stack->topScreen(), list);
  auto* alert = AlertView::topmostAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), ui::localized("Add Connection"));
  EXPECT_EQ(alert->message(), ui::StringTable::format(ui::localized("%i Connections Limited."), {"32"}));
  // Dismissed so that no alert stays topmost for a later test.
  alert->pressButton(0);
}

TEST_F(ListTest, MovingRowZeroBelowRowTwoSavesTheNewOrderAtOnce) {
  for (const char* name : {"A", "B", "C"}) add(name);
  open();
  list->setEditing(true);
  // Row 0 moved to index 2: A, B, C becomes B, C, A.
  list->moveRow(0, 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A"}));
  // Reading the folder back with a plain device factory proves the order reached the disk, not
  // just memory.
  auto reread = core::VECore::loadFrom(folder.path().toStdString(),
                                       [](const core::DeviceConfig& config, const std::string&) {
                                         auto device = std::make_shared<core::Device>();
                                         device->setName(config.at("name"));
                                         return device;
                                       });
  std::vector<std::string> saved;
  for (const auto& profile : reread->Items()) saved.push_back(profile->Item()->Name().value_or(""));
  EXPECT_EQ(saved, (std::vector<std::string>{"B", "C", "A"}));
  // The rows follow only after the store's report, so this waits while the store check above does
  // not.
  ASSERT_TRUE(waitUntil([&] { return list->cellAt(0)->deviceName()->text() == "B"; }));
  EXPECT_EQ(list->cellAt(2)->deviceName()->text(), "A");
}

TEST_F(ListTest, RowsAreDeletedWithTheMinusButtonOutsideEditingModeOnly) {
  add("A");
  auto doomed = add("B");
  add("C");
  open();
  // In editing mode deletion is refused on every path: canDeleteRow and commitDelete both say no,
  // and asking the cell to show its "-" button is ignored.
  list->setEditing(true);
  EXPECT_FALSE(list->canDeleteRow(1));
  EXPECT_FALSE(list->commitDelete(1));
  auto* cell = list->cellAt(1);
  cell->setDeleteButtonShown(true);
  EXPECT_FALSE(cell->isDeleteButtonShown());
  EXPECT_TRUE(cell->btnSnapshot()->isHidden());
  // Editing mode swaps the snapshot button for the reorder handle.
  EXPECT_FALSE(cell->reorderHandle()->isHidden());
  EXPECT_EQ(store->Items().size(), 3u);

  // Leaving editing mode brings the snapshot button back; the same cell object is reused.
  list->setEditing(false);
  EXPECT_FALSE(cell->btnSnapshot()->isHidden());
  // A leftward swipe over the row's texts shows the "-" button.
  testui::swipeRowLeft(*cell);
  ASSERT_TRUE(cell->isDeleteButtonShown());
  EXPECT_EQ(cell->deleteButton()->text(), "-");
  QTest::mouseClick(cell->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
  // Deleting a row also destroys its device.
  EXPECT_TRUE(doomed->destroyed);
  EXPECT_TRUE(waitUntil([&] { return list->numberOfRows() == 2; }));
  EXPECT_EQ(list->cellAt(1)->deviceName()->text(), "C");
  // A fresh load from the folder sees two connections, so the deletion was saved.
  EXPECT_EQ(core::VECore::loadFrom(folder.path().toStdString())->Items().size(), 2u);
}

// The name, the type and the error all carry markup, and each of the three labels must show it as
// characters rather than render it.
TEST_F(ListTest, ADevicesNameTypeAndErrorAreShownAsTheirCharacters) {
  class MarkedDevice : public DestroyedDevice {
   public:
    core::OptString Type() const override { return testsupport::markupName().toStdString(); }
  };
  auto device = std::make_shared<MarkedDevice>();
  device->setName(testsupport::markupName().toStdString());
  device->setHostString("127.0.0.1:9");
  device->setErrorMessage(testsupport::markupName().toStdString());
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(device);
  store->Items().push_back(profile);
  open();
  // Waits for all three labels, since the error and type may arrive after the first report.
  ASSERT_TRUE(waitUntil([&] { return testsupport::labelsShowingMarkup(*list->cellAt(0)).size() == 3; }));
  for (auto* label : testsupport::labelsShowingMarkup(*list->cellAt(0)))
    EXPECT_TRUE(testsupport::rendersAsPlainText(*label)) << label->text().toStdString();
}

TEST_F(ListTest, ChoosingARowInEditingModeOpensTheFormOnThatConnection) {
  add("A");
  add("B");
  open();
  list->setEditing(true);
  // Row 1 in editing mode opens the edit form bound to that same profile object.
  list->didSelectRow(1);
  auto* form = qobject_cast<ui::UIConnectionConfigViewController*>(stack->topScreen());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->profile(), store->Items()[1]);
  EXPECT_EQ(form->title(), ui::localized("Edit Connection"));
}

TEST_F(ListTest, ChoosingARowOpensTheViewerAtItsFirstChannelAndEndsTheWait) {
  add("Empty");
  auto device = add("Four", 4);
  open();
  // Row 0 has no channels, so selecting it neither opens a viewer nor shows an alert.
  list->didSelectRow(0);  // no channels: nothing happens
  EXPECT_EQ(AlertView::topmostAlert(), nullptr);
  list->didSelectRow(1);
  // While the viewer loads, the waiting alert shows and the table takes no input; both end once
  // the viewer's channels have laid out.
  EXPECT_TRUE(list->alertWaiting()->isShown());
  EXPECT_FALSE(list->table()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<ui::VEDetailViewController*>(stack->topScreen()); }));
  auto* viewer = qobject_cast<ui::VEDetailViewController*>(stack->topScreen());
  // The viewer opens on the device's first channel.
  EXPECT_EQ(viewer->selectedChannel(), device->Channels()[0]);
  ASSERT_TRUE(waitUntil([&] { return !list->alertWaiting()->isShown(); }, 20000ms));
  EXPECT_TRUE(viewer->subViewLoadCompleted());
  EXPECT_TRUE(list->table()->isEnabled());
}

TEST_F(ListTest, TheStoreAskingForAConnectionOpensTheViewerWithoutTheWaitingAlert) {
  add("Two", 2);
  auto device = add("Four", 4);
  open();
  const auto profile = store->Items()[1];
  const auto delegate = list->storeDelegate();
  ASSERT_TRUE(delegate);
  // The request comes from another thread, like one from the store, and is joined so it has been
  // made before the wait starts; opened this way, no waiting alert shows.
  std::thread([delegate, profile] { delegate->focusToProfile(profile); }).join();
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<ui::VEDetailViewController*>(stack->topScreen()); }));
  auto* viewer = qobject_cast<ui::VEDetailViewController*>(stack->topScreen());
  EXPECT_FALSE(list->alertWaiting()->isShown());
  EXPECT_EQ(viewer->selectedChannel(), device->Channels()[0]);
  ASSERT_TRUE(waitUntil([&] { return viewer->subViewLoadCompleted(); }, 20000ms));
  EXPECT_TRUE(list->table()->isEnabled());
}

TEST_F(ListTest, TheWaitForAViewerThatNeverLaysOutEndsAfterItsTimeOut) {
  // The viewer wait is cut to 500 ms, and the list is never shown, so the viewer never lays out
  // and only the time-out can end the wait.
  timing->setDelay("VEMasterViewController.viewerWait", 500ms);
  add("Four", 4);
  open(false);  // never shown: the viewer never lays out
  list->didSelectRow(0);
  EXPECT_TRUE(list->alertWaiting()->isShown());
  ASSERT_TRUE(waitUntil([&] { return !list->alertWaiting()->isShown(); }, 20000ms));
  EXPECT_TRUE(list->table()->isEnabled());
  auto* viewer = qobject_cast<ui::VEDetailViewController*>(stack->topScreen());
  ASSERT_TRUE(viewer);
  // The wait ended by time-out: the table is enabled again though the viewer never finished
  // loading.
  EXPECT_FALSE(viewer->subViewLoadCompleted());
}

TEST_F(ListTest, ASnapshotOfFourChannelsWithOnePictureMissingSavesThreeAndShuttersOnce) {
  auto device = add("Four", 4);
  open();
  const auto channels = device->Channels();
  // Channels 0, 1 and 3 get pictures of shades 0, 40 and 120; channel 2 gets none, so a snapshot
  // should save three files.
  for (int i : {0, 1, 3})
    std::static_pointer_cast<PictureChannel>(channels[size_t(i)])->showPicture(picture(uint8_t(40 * i)));
  auto* cell = list->cellAt(0);
  int shutters = 0;
  QObject::connect(cell, &ui::UIMyTableViewCell::shutterPlayed, cell, [&] { ++shutters; });
  cell->snapshot();
  EXPECT_TRUE(cell->isGlowing());
  const QString album = ui::PhotoAlbum().folder();
  // After the first shutter, 200 ms more would catch a second one played per picture.
  ASSERT_TRUE(waitUntil([&] { return shutters > 0; }, 20000ms));
  spinFor(200ms);
  EXPECT_EQ(shutters, 1);
  EXPECT_EQ(QDir(album).entryList({"*.jpg"}, QDir::Files).size(), 3);
  EXPECT_FALSE(cell->isGlowing());
  // In editing mode the button does nothing.
  list->setEditing(true);
  cell->snapshot();
  spinFor(200ms);
  EXPECT_EQ(shutters, 1);
}

namespace {

// The status line's pixels as the row paints them: how many are orange
// (red 1, green 0.6, blue 0) and how many white.
struct TextColours {
  int orange = 0;
  int white = 0;
};

// Grabs the whole row and counts pixels inside the status label's rectangle, mapped into the row's
// coordinates; right and bottom of a QRect are inclusive, hence the <= bounds.
TextColours paintedColours(ui::UIMyTableViewCell* cell) {
  QLabel* line = cell->deviceDsc();
  const QImage row = cell->grab().toImage();
  const QRect area(line->mapTo(cell, QPoint(0, 0)), line->size());
  TextColours colours;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = row.pixelColor(x, y);
      // Orange (1, 0.6, 0) is about 255, 153, 0, so the bands allow for antialiasing around it.
      if (c.red() > 230 && c.green() > 130 && c.green() < 180 && c.blue() < 40) ++colours.orange;
      if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++colours.white;
    }
  return colours;
}

}  // namespace

// Plain status text paints white with no orange, an error paints orange with no white, and
// clearing the error brings the white back.
TEST_F(ListTest, ARowPaintsItsErrorTextOrangeAndItsPlainStatusWhite) {
  auto device = add("Camera", 1);
  device->setHostString("10.0.0.7");
  open();
  auto* cell = list->cellAt(0);
  ASSERT_TRUE(waitUntil([&] { return cell->deviceDsc()->text().contains("10.0.0.7"); }));
  TextColours plain = paintedColours(cell);
  EXPECT_GT(plain.white, 20);
  EXPECT_EQ(plain.orange, 0);

  device->setErrorMessage("Connection Timeout.");
  ASSERT_TRUE(
      waitUntil([&] { return cell->deviceDsc()->text().contains(ui::localized("Connection Timeout.")); }));
  const TextColours failed = paintedColours(cell);
  EXPECT_GT(failed.orange, 20);
  EXPECT_EQ(failed.white, 0);

  device->setErrorMessage(std::nullopt);
  ASSERT_TRUE(
      waitUntil([&] { return !cell->deviceDsc()->text().contains(ui::localized("Connection Timeout.")); }));
  plain = paintedColours(cell);
  EXPECT_GT(plain.white, 20);
  EXPECT_EQ(plain.orange, 0);
}

namespace {

// The share of the pixels of `rows` rows of `shown` from `shownTop` on that
// match the rows of `image` from `imageTop` on.
double matching(const QImage& shown, int shownTop, const QImage& image, int imageTop, int rows) {
  // Compares over the narrower of the two widths with a tolerance of 3 per channel; with no pixels
  // to compare the share is 0, which fails the caller's check.
  int same = 0, all = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < std::min(shown.width(), image.width()); ++x) {
      const QColor a = shown.pixelColor(x, shownTop + y), b = image.pixelColor(x, imageTop + y);
      ++all;
      same += std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
              std::abs(a.blue() - b.blue()) <= 3;
    }
  return all ? double(same) / all : 0;
}

}  // namespace

// Each pull is 15 moves of 12 pixels, 180 in all; the list must be pulled more than 20 pixels
// before the image is compared.
TEST_F(ListTest, PullingTheListPastAnEndShowsTheHeaderOrFooterImageUntilItSpringsBack) {
  for (const char* name : {"A", "B"}) add(name, 1);
  open();
  ui::PullEndsScrollArea* area = list->scrollArea();
  QWindow* window = stack->windowHandle();
  const QPoint middle = area->mapTo(stack, QPoint(area->width() / 2, area->height() / 2));
  struct Pull {
    const char* name;
    int dy;
    const char* image;
  } pulls[] = {{"down", 12, "DeviceListHeader.png"}, {"up", -12, "DeviceListFooter.png"}};
  for (const Pull& pull : pulls) {
    SCOPED_TRACE(pull.name);
    QTest::mousePress(window, Qt::LeftButton, {}, middle);
    for (int step = 1; step <= 15; ++step) {
      QTest::mouseMove(window, middle + QPoint(0, step * pull.dy));
      spinFor(15ms);
    }
    ASSERT_TRUE(waitUntil([&] { return std::abs(area->pulledBy()) > 20; }));
    const int gap = std::abs(area->pulledBy());
    const QImage shown = area->grab().toImage();
    const ui::StretchableImage end(pull.image, 160, 0);
    // The end image is stretched only across, to the area's width; its height stays as drawn.
    const QImage image = end.stretched(QSize(area->width(), end.size().height())).toImage();
    // Only the rows both the gap and the image have are compared: with a 60 pixel gap and a 100
    // pixel image, rows is 60.
    const int rows = std::min(gap, image.height());
    // The image's edge lies against the content's.
    if (pull.dy > 0)
      EXPECT_GT(matching(shown, gap - rows, image, image.height() - rows, rows), 0.95);
    else
      EXPECT_GT(matching(shown, shown.height() - gap, image, 0, rows), 0.95);
    QTest::mouseRelease(window, Qt::LeftButton, {}, middle + QPoint(0, 15 * pull.dy));
    // Letting go springs the list back to no pull before the next direction starts.
    EXPECT_TRUE(waitUntil([&] { return area->pulledBy() == 0; }));
  }
  // While rows are reordered the list does not move.
  list->setEditing(true);
  QTest::mousePress(window, Qt::LeftButton, {}, middle);
  for (int step = 1; step <= 15; ++step) {
    QTest::mouseMove(window, middle + QPoint(0, step * 12));
    spinFor(15ms);
  }
  // The same 180 pixel drag in editing mode leaves the list where it was.
  EXPECT_EQ(area->pulledBy(), 0);
  QTest::mouseRelease(window, Qt::LeftButton, {}, middle + QPoint(0, 180));
}

TEST_F(ListTest, TheVersionTextShowsTheBuildOnlyWhenItDiffers) {
  // versionBuild gives the version alone when the build equals it, otherwise "version (build)".
  EXPECT_EQ(VEMasterViewController::versionBuild("2.1", "2.1"), "2.1");
  EXPECT_EQ(VEMasterViewController::versionBuild("2.1", "345"), "2.1 (345)");
  open();
  EXPECT_EQ(list->tfSearchKey()->text(),
            "Ver. " + VEMasterViewController::versionBuild(VEMasterViewController::appVersion(),
                                                           VEMasterViewController::build()));
}
