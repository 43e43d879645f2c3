// The tablet's window as its user drives it, with clicks on its buttons and
// rows: the summary's "Connections" button opens the list in a popover, a row
// opens the viewer on the detail side, the bar's back button returns to the
// summary; the settings form a first start opens; and the end of the program
// after all of it.
#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/ViewerFakes.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/SegueRouter.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/shell/VEAppDelegate.h"
#include "ui/viewer/HelpmeController.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::waitUntil;

namespace {

constexpr auto kWait = 30000ms;

// The visible button that shows a bar item.
QWidget* buttonOf(QAction* item) {
  if (!item) return nullptr;
  for (QObject* object : item->associatedObjects())
    if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->isVisible()) return widget;
  return nullptr;
}

class TabletWindowTest : public ::testing::Test {
 protected:
  TabletWindowTest() {
    ui::setIdiom(ui::Idiom::Tablet);
    store = std::make_shared<core::VECore>(folder.path().toStdString());
  }
  ~TabletWindowTest() override {
    app.reset();
    drainMainQueue();
  }
  void addCamera(const std::string& name) {
    cameras.emplace_back(std::set<std::string>{}, name);
    auto profile = std::make_shared<core::VEProfile>();
    profile->setName(name);
    profile->setItem(cameras.back().device);
    store->Items().push_back(profile);
  }
  void launch() {
    app = std::make_unique<ui::VEAppDelegate>(store);
    ASSERT_TRUE(app->didFinishLaunching());
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
  }

  ui::VEMasterViewController* list() const { return app->masterViewController(); }
  ui::VEDetailViewController* summary() const { return list()->detailViewController(); }
  ui::NavigationStack* detail() const { return summary()->navigationStack(); }
  ui::Popover* popover() const { return summary()->masterPopoverController(); }

  // Clicks the summary's "Connections" button: the list shows in its popover.
  void openList() {
    ASSERT_EQ(detail()->topScreen(), summary());
    ASSERT_EQ(summary()->leftItems().size(), 1);
    QWidget* button = buttonOf(summary()->leftItems()[0]);
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(popover());
    ASSERT_TRUE(waitUntil([&] { return popover()->isPresented() && list()->isVisible(); }, kWait));
  }
  // Clicks a row, clear of its snapshot button: the viewer opens on the detail
  // side and the list's wait for it ends.
  ui::VEDetailViewController* pickRow(int row) {
    // The rows come with the store's report.
    EXPECT_TRUE(waitUntil([&] { return list()->cellAt(row) && list()->cellAt(row)->isVisible(); }, kWait));
    ui::UIMyTableViewCell* cell = list()->cellAt(row);
    EXPECT_TRUE(cell);
    if (!cell) return nullptr;
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(cell->width() / 2, cell->height() / 2));
    ui::VEDetailViewController* viewer = nullptr;
    EXPECT_TRUE(waitUntil(
        [&] {
          viewer = qobject_cast<ui::VEDetailViewController*>(detail()->topScreen());
          return viewer && viewer != summary() && viewer->subViewLoadCompleted() &&
                 !list()->alertWaiting()->isShown();
        },
        kWait));
    return viewer;
  }
  // Clicks the detail side's back button: the summary is on top again once it
  // has appeared (its grid runs again), and it opened nothing then.
  void back() {
    QToolButton* button = detail()->bar()->backButton();
    ASSERT_TRUE(button && button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
          return detail()->topScreen() != summary() ||
                 (summary()->isVisible() && !summary()->contentView()->frozen());
        },
        kWait));
    ASSERT_EQ(detail()->topScreen(), summary()) << detail()->topScreen()->metaObject()->className();
  }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir folder;
  std::shared_ptr<core::VECore> store;
  std::list<testui::FakeCamera> cameras;
  std::unique_ptr<ui::VEAppDelegate> app;
};

}  // namespace

// The window opens inside its screen, frame included: the test's screen is
// smaller than the tablet's 1024 by 768.
TEST_F(TabletWindowTest, TheWindowOpensInsideItsScreen) {
  launch();
  QWidget* window = app->window();
  const QRect available = window->screen()->availableGeometry();
  ASSERT_TRUE(available.width() < 1024 + 4 || available.height() < 768 + 4) << available.width();
  EXPECT_TRUE(waitUntil([&] { return available.contains(window->frameGeometry()); }, kWait))
      << "the window's frame reaches past the screen: " << window->frameGeometry().width() << "x"
      << window->frameGeometry().height() << "+" << window->frameGeometry().x() << "+"
      << window->frameGeometry().y();
}

// A picked row closes the list's popover: the viewer has the whole detail side
// without a tap elsewhere.
TEST_F(TabletWindowTest, PickingARowClosesTheListsPopover) {
  addCamera("Door");
  addCamera("Yard");
  launch();
  openList();
  auto* viewer = pickRow(1);
  ASSERT_TRUE(viewer);
  EXPECT_FALSE(popover()->isPresented());
  EXPECT_FALSE(popover()->isVisible());
  EXPECT_EQ(viewer->title(), "Yard");
  // What the popover covered is the viewer's now.
  const QPoint underTheList = list()->mapTo(app->window(), list()->rect().center());
  QWidget* hit = app->window()->childAt(underTheList);
  EXPECT_TRUE(hit && viewer->isAncestorOf(hit)) << (hit ? hit->metaObject()->className() : "nothing");
}

// The list in its popover, used again and again (a row, back to the summary,
// the same row again), and then the end of the program: the window and every
// screen in it go without touching what another already deleted (the
// sanitizer build checks).
TEST_F(TabletWindowTest, TheWindowGoesCleanlyAfterTheListWasUsedAgainAndAgain) {
  addCamera("Door");
  addCamera("Yard");
  launch();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    openList();
    ASSERT_TRUE(pickRow(round % 2));
    // Closed by the pick, or by a tap outside it.
    if (popover()->isPresented()) QTest::mouseClick(popover(), Qt::LeftButton, {}, QPoint(700, 400));
    ASSERT_TRUE(waitUntil([&] { return !popover()->isPresented(); }, kWait));
    back();
  }
  openList();
  ASSERT_TRUE(pickRow(0));
  QPointer<QWidget> window = app->window();
  app.reset();
  EXPECT_TRUE(window.isNull());
}

// A first start with nothing saved opens the form by itself once; its back
// button ("< Summary") leaves the user on the summary, with its help, and the
// list's add button opens the form again.
TEST_F(TabletWindowTest, TheFirstStartsFormOpensOnceAndItsBackButtonReachesTheSummary) {
  QStringList performed;
  auto connection = QObject::connect(&ui::SegueRouter::instance(), &ui::SegueRouter::performed,
                                     [&](const ui::Segue& segue) { performed << segue.identifier; });
  launch();
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* form = qobject_cast<ui::UIConnectionConfigViewController*>(detail()->topScreen());
        return form && form->isVisible();
      },
      kWait));
  EXPECT_EQ(performed, QStringList({"AddConnection"}));
  EXPECT_EQ(detail()->bar()->backButton()->text(), QStringLiteral("\u2039 ") + summary()->title());
  back();
  // The help opens from the summary and closes back to it.
  QWidget* help = buttonOf(summary()->helpMeItem());
  ASSERT_TRUE(help);
  QTest::mouseClick(help, Qt::LeftButton);
  ui::HelpmeController* helpScreen = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* shown = qobject_cast<ui::NavigationStack*>(ui::ModalPresenter::presentedOver(app->window()));
        helpScreen = shown ? qobject_cast<ui::HelpmeController*>(shown->topScreen()) : nullptr;
        return helpScreen && helpScreen->isVisible();
      },
      kWait));
  QWidget* done = buttonOf(helpScreen->doneItem());
  ASSERT_TRUE(done);
  QTest::mouseClick(done, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !ui::ModalPresenter::presentedOver(app->window()); }, kWait));
  // The list opens over the summary, which asked for nothing meanwhile.
  openList();
  EXPECT_EQ(detail()->topScreen(), summary());
  EXPECT_EQ(performed, QStringList({"AddConnection"})) << "the summary opened the form again";
  EXPECT_EQ(list()->numberOfRows(), 0);

  // The list's add button opens the form in the popover; its back button
  // returns to the list, over the summary.
  QWidget* add = buttonOf(list()->addItem());
  ASSERT_TRUE(add);
  QTest::mouseClick(add, Qt::LeftButton);
  ui::NavigationStack* listStack = list()->navigationStack();
  ASSERT_TRUE(qobject_cast<ui::UIConnectionConfigViewController*>(listStack->topScreen()));
  EXPECT_EQ(performed, QStringList({"AddConnection", "AddConnection"}));
  QTest::mouseClick(listStack->bar()->backButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return listStack->topScreen() == list() && list()->isVisible(); }, kWait));
  EXPECT_EQ(detail()->topScreen(), summary());
  QObject::disconnect(connection);
}
