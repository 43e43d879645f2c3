// The connection list when the archive cannot be written (the disk takes no
// more bytes): a row deleted with its "-" button or dragged to a new place
// stays as the user left it, an alert says the change will be gone at the next
// start, and the archive keeps the previous list byte for byte.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/VECore.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FullDisk.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/list/RowSwipe.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using testsupport::waitUntil;
using ui::AlertView;

namespace {

constexpr const char* kNotKept =
    "The change could not be saved; the connections will be as before at the next start.";

}  // namespace

class ListSaveFailureTest : public ::testing::Test {
 protected:
  ListSaveFailureTest() {
    ui::setIdiom(ui::Idiom::Phone);
    ui::StringTable::setLanguage("en");
    store = std::make_shared<core::VECore>(folder.path().toStdString());
    testsupport::onModel([&] {
      for (const char* name : {"A", "B", "C"}) {
        auto device = std::make_shared<core::Device>();
        device->setName(std::string(name));
        auto profile = std::make_shared<core::VEProfile>();
        profile->setName(std::string(name));
        profile->setItem(device);
        store->Items().push_back(profile);
      }
      saved = store->save();
      store->notifyItemChanged();
    });
    archive = testsupport::fileBytes(store->archivePath());
    list = new ui::VEMasterViewController(store);
    stack = new ui::NavigationStack(list);
    stack->resize(375, 667);
    stack->show();
  }
  ~ListSaveFailureTest() override {
    delete stack;
    testsupport::onModel([&] {
      for (const auto& profile : store->Items())
        if (auto device = profile->Item()) device->destroy();
      store->Items().clear();
    });
    testsupport::drainMainQueue();
  }
  std::vector<QString> rowsShown() const {
    std::vector<QString> names;
    for (int row = 0; row < list->numberOfRows(); ++row)
      names.push_back(list->cellAt(row)->deviceName()->text());
    return names;
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    testsupport::onModel([&] {
      for (const auto& profile : store->Items()) names.push_back(profile->Name().value_or(""));
    });
    return names;
  }
  // The alert the user sees says the change was not kept; it goes with "OK".
  void expectNotKeptAlert() {
    AlertView* alert = AlertView::topmostAlert();
    ASSERT_TRUE(alert) << "no alert: the change looks kept";
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->title(), "Saved Connections");
    EXPECT_EQ(alert->message(), kNotKept);
    QTest::mouseClick(alert->buttonAtIndex(0), Qt::LeftButton);
    EXPECT_EQ(AlertView::topmostAlert(), nullptr);
  }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir folder;
  std::shared_ptr<core::VECore> store;
  bool saved = false;
  std::vector<uint8_t> archive;
  ui::VEMasterViewController* list = nullptr;
  ui::NavigationStack* stack = nullptr;
};

TEST_F(ListSaveFailureTest, ARowDeletedWhileTheDiskIsFullStaysGoneUntilTheNextStartAndSaysSo) {
  ASSERT_TRUE(saved);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(stack));
  ASSERT_TRUE(waitUntil([&] { return rowsShown() == std::vector<QString>{"A", "B", "C"}; }));
  // A leftward swipe over the second row's texts shows its "-" button.
  auto* cell = list->cellAt(1);
  testui::swipeRowLeft(*cell);
  ASSERT_TRUE(cell->isDeleteButtonShown());
  {
    testsupport::FullDisk disk;
    ASSERT_TRUE(disk.full());
    QTest::mouseClick(cell->deleteButton(), Qt::LeftButton);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(waitUntil([&] { return rowsShown() == std::vector<QString>{"A", "C"}; }));
  expectNotKeptAlert();
  EXPECT_EQ(testsupport::fileBytes(store->archivePath()), archive);
}

TEST_F(ListSaveFailureTest, ARowDraggedWhileTheDiskIsFullKeepsItsPlaceUntilTheNextStartAndSaysSo) {
  ASSERT_TRUE(saved);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(stack));
  ASSERT_TRUE(waitUntil([&] { return rowsShown() == std::vector<QString>{"A", "B", "C"}; }));
  QTest::mouseClick(stack->bar()->buttonFor(list->editItem()), Qt::LeftButton);
  ASSERT_TRUE(list->isEditing());
  // The first row's handle, dragged down onto the third row.
  QLabel* handle = list->cellAt(0)->reorderHandle();
  ASSERT_TRUE(handle->isVisible());
  auto* last = list->cellAt(2);
  const QPoint drop = handle->mapFromGlobal(last->mapToGlobal(last->rect().center()));
  QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
  QTest::mouseMove(handle, drop);
  {
    testsupport::FullDisk disk;
    ASSERT_TRUE(disk.full());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, drop);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_TRUE(waitUntil([&] { return rowsShown() == std::vector<QString>{"B", "C", "A"}; }));
  expectNotKeptAlert();
  EXPECT_EQ(testsupport::fileBytes(store->archivePath()), archive);
}
