// The connection list when the archive cannot be written (the disk takes no
// more bytes): a row deleted with its "-" button or dragged to a new place
// stays as the user left it, an alert says the change will be gone at the next
// start, and the archive keeps the previous list byte for byte. When the
// model's queue is held by other work past the time a change may wait for it,
// the change does not happen at all, and the alert says so too.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FullDisk.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/ShownStack.h"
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
// Why a change the model's queue did not take is not kept.
constexpr const char* kBusy = "The program was busy with other work and did not make the change.";
// The rows of the saved list, and its names.
const std::vector<QString> kFirstRows = {"A", "B", "C"};
const std::vector<std::string> kFirstList = {"A", "B", "C"};

// Other work holds the model's queue until the test lets it go (at the latest
// when this goes).
class HeldModelQueue {
 public:
  HeldModelQueue() {
    platform::mainQueue().async([released = _released] { released.wait(); });
  }
  ~HeldModelQueue() { _release.set_value(); }

 private:
  std::promise<void> _release;
  std::shared_future<void> _released = _release.get_future().share();
};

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
    stack = testsupport::showStack(list, {375, 667});
  }
  // The three rows shown, from a list that was saved.
  void SetUp() override {
    ASSERT_TRUE(saved);
    ASSERT_TRUE(waitUntil([&] { return rowsShown() == kFirstRows; }));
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
  // A leftward swipe over the second row's texts shows its "-" button; that
  // button, none when it does not show.
  QPushButton* secondRowsDeleteButton() {
    auto* cell = list->cellAt(1);
    testui::swipeRowLeft(*cell);
    return cell->isDeleteButtonShown() ? cell->deleteButton() : nullptr;
  }
  // Switches to editing mode and drags the first row's handle down onto the
  // third row without letting go; answers the handle and where to let go.
  std::pair<QLabel*, QPoint> grabFirstRowOverTheThird() {
    QTest::mouseClick(stack->bar()->buttonFor(list->editItem()), Qt::LeftButton);
    EXPECT_TRUE(list->isEditing());
    QLabel* handle = list->cellAt(0)->reorderHandle();
    EXPECT_TRUE(handle->isVisible());
    auto* last = list->cellAt(2);
    const QPoint drop = handle->mapFromGlobal(last->mapToGlobal(last->rect().center()));
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    QTest::mouseMove(handle, drop);
    return {handle, drop};
  }
  // Why a change is not kept while the disk takes no more bytes: the start.
  QString fileNotWritten() const {
    return "The file of saved connections could not be written: cannot write " + folder.path() +
           "/devices.archive";
  }
  // `change` while the disk takes no more bytes.
  void onAFullDisk(const std::function<void()>& change) {
    testsupport::FullDisk disk;
    ASSERT_TRUE(disk.full());
    change();
  }
  // `change` while other work holds the model's queue past the time a change
  // waits for it (then gives up): the rows stay, and the alert says so.
  void whileTheModelsQueueIsHeld(const std::function<void()>& change) {
    timing->setDelay("dispatch.mainSync", std::chrono::milliseconds(100));
    HeldModelQueue held;
    change();
    EXPECT_EQ(rowsShown(), kFirstRows);
    expectNotKeptAlert(kBusy, kBusy);
    timing->setDelay("dispatch.mainSync", std::chrono::seconds(60));
  }
  // The alert the user sees says the change was not kept, and on its next
  // line why: a text that starts with `why` and ends with `whyEnd`; it goes
  // with "OK".
  void expectNotKeptAlert(const QString& why, const QString& whyEnd = {}) {
    AlertView* alert = AlertView::topmostAlert();
    ASSERT_TRUE(alert) << "no alert: the change looks kept";
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->title(), "Saved Connections");
    EXPECT_TRUE(alert->message().startsWith(QString(kNotKept) + "\n" + why))
        << alert->message().toStdString();
    EXPECT_TRUE(alert->message().endsWith(whyEnd)) << alert->message().toStdString();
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
  QPushButton* remove = secondRowsDeleteButton();
  ASSERT_TRUE(remove);
  ASSERT_NO_FATAL_FAILURE(onAFullDisk([&] { QTest::mouseClick(remove, Qt::LeftButton); }));
  EXPECT_EQ(listed(), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(waitUntil([&] { return rowsShown() == std::vector<QString>{"A", "C"}; }));
  expectNotKeptAlert(fileNotWritten(), ": File too large.");
  EXPECT_EQ(testsupport::fileBytes(store->archivePath()), archive);
}

TEST_F(ListSaveFailureTest, ARowDraggedWhileTheDiskIsFullKeepsItsPlaceUntilTheNextStartAndSaysSo) {
  const auto [handle, drop] = grabFirstRowOverTheThird();
  ASSERT_NO_FATAL_FAILURE(
      onAFullDisk([handle = handle, drop = drop] { QTest::mouseRelease(handle, Qt::LeftButton, {}, drop); }));
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_TRUE(waitUntil([&] { return rowsShown() == std::vector<QString>{"B", "C", "A"}; }));
  expectNotKeptAlert(fileNotWritten(), ": File too large.");
  EXPECT_EQ(testsupport::fileBytes(store->archivePath()), archive);
}

TEST_F(ListSaveFailureTest, ADeletionOrAMoveTheModelsQueueDoesNotTakeChangesNothingAndSaysSo) {
  QPushButton* remove = secondRowsDeleteButton();
  ASSERT_TRUE(remove);
  whileTheModelsQueueIsHeld([&] { QTest::mouseClick(remove, Qt::LeftButton); });
  EXPECT_EQ(listed(), kFirstList);
  ASSERT_EQ(list->numberOfRows(), 3);

  const auto [handle, drop] = grabFirstRowOverTheThird();
  whileTheModelsQueueIsHeld(
      [handle = handle, drop = drop] { QTest::mouseRelease(handle, Qt::LeftButton, {}, drop); });
  EXPECT_EQ(listed(), kFirstList);
  EXPECT_EQ(testsupport::fileBytes(store->archivePath()), archive);
}
