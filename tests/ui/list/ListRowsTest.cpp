// The connection list's rows are the store's list as the store's reports tell
// it: a connection the store gains or loses on the model's thread shows or
// goes, a row deleted with its "-" button or dragged by its handle goes or
// moves once the store has the change, and each connection keeps its own row
// meanwhile (a row showing its "-" button still shows it for that connection).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/ShownStack.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/list/RowSwipe.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using testsupport::onModel;
using testsupport::waitUntil;

namespace {

std::shared_ptr<core::Device> named(const std::string& name) {
  auto device = std::make_shared<core::Device>();
  device->setName(name);
  return device;
}

}  // namespace

// The list over a store of "A", "B" and "C" (the names of their devices).
class ListRowsTest : public ::testing::Test {
 protected:
  ListRowsTest() {
    ui::setIdiom(ui::Idiom::Phone);
    store = testui::storeOf({named("A"), named("B"), named("C")}, folder.path().toStdString());
    list = new ui::VEMasterViewController(store);
    stack = testsupport::showStack(list, {375, 667});
  }
  ~ListRowsTest() override {
    delete stack;
    onModel([&] {
      for (const auto& profile : store->Items()) profile->Item()->destroy();
      store->Items().clear();
    });
    testsupport::drainMainQueue();
  }
  std::vector<std::string> rowsShown() const {
    std::vector<std::string> names;
    for (int row = 0; row < list->numberOfRows(); ++row)
      names.push_back(list->cellAt(row)->deviceName()->text().toStdString());
    return names;
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    onModel([&] {
      for (const auto& profile : store->Items()) names.push_back(profile->Item()->Name().value_or(""));
    });
    return names;
  }
  // The rows showing their "-" button, by name.
  std::vector<std::string> rowsOfferingDelete() const {
    std::vector<std::string> names;
    for (int row = 0; row < list->numberOfRows(); ++row)
      if (list->cellAt(row)->isDeleteButtonShown() && list->cellAt(row)->deleteButton()->isVisible())
        names.push_back(list->cellAt(row)->deviceName()->text().toStdString());
    return names;
  }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir folder;
  std::shared_ptr<core::VECore> store;
  ui::VEMasterViewController* list = nullptr;
  ui::NavigationStack* stack = nullptr;
};

TEST_F(ListRowsTest, TheRowsFollowTheStoresReportsAndEachConnectionKeepsItsRow) {
  ASSERT_TRUE(waitUntil([&] { return rowsShown() == std::vector<std::string>{"A", "B", "C"}; }));

  // The user swipes C's row; meanwhile the store loses A and gains D on the
  // model's thread.
  testui::swipeRowLeft(*list->cellAt(2));
  ASSERT_EQ(rowsOfferingDelete(), std::vector<std::string>{"C"});
  onModel([&] {
    auto& items = store->Items();
    items.front()->Item()->destroy();
    items.erase(items.begin());
    auto added = std::make_shared<core::VEProfile>();
    added->setItem(named("D"));
    items.push_back(added);
    store->notifyItemChanged();
  });
  ASSERT_TRUE(waitUntil([&] { return rowsShown() == std::vector<std::string>{"B", "C", "D"}; }));
  EXPECT_EQ(rowsOfferingDelete(), std::vector<std::string>{"C"});

  // Its "-" deletes C.
  QTest::mouseClick(list->cellAt(1)->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "D"}));
  ASSERT_TRUE(waitUntil([&] { return rowsShown() == std::vector<std::string>{"B", "D"}; }));
  EXPECT_TRUE(rowsOfferingDelete().empty());

  // B's handle dropped on D's row.
  QTest::mouseClick(stack->bar()->buttonFor(list->editItem()), Qt::LeftButton);
  ASSERT_TRUE(list->isEditing());
  QLabel* handle = list->cellAt(0)->reorderHandle();
  auto* onto = list->cellAt(1);
  const QPoint drop = handle->mapFromGlobal(onto->mapToGlobal(onto->rect().center()));
  QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
  QTest::mouseMove(handle, drop);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, drop);
  EXPECT_EQ(listed(), (std::vector<std::string>{"D", "B"}));
  EXPECT_TRUE(waitUntil([&] { return rowsShown() == std::vector<std::string>{"D", "B"}; }));
  EXPECT_EQ(ui::AlertView::topmostAlert(), nullptr);
}
