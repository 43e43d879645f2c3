// The window over the data folder as the user left it: a folder of the user's
// own that the group may write, and the user's link to a folder of the user's
// own, show the saved connections; another user's link shows no connection and
// no first-start form but says which folder is not used, why, and that nothing
// in it was deleted, and a connection then added says why it was not saved.
// The archive behind a refused folder stays as it was.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/DeviceSearch.h"
#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FileFacts.h"
#include "tests/support/FullDisk.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/StoreFixture.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/shell/VEAppDelegate.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::factsOf;
using testsupport::FileFacts;
using testsupport::makeFolder;
using testsupport::spinFor;
using testsupport::waitUntil;
using ui::AlertView;

namespace {

constexpr auto kWait = 30000ms;

// Saves connections named "Shop" and "Yard" into `folder`.
bool saveTwoConnections(const std::string& folder) {
  auto writer = std::make_shared<core::VECore>(folder);
  for (const char* name : {"Shop", "Yard"}) {
    auto device = std::make_shared<core::Device>();
    device->setName(std::string(name));
    device->setHostString(std::string("192.0.2.1"));
    auto profile = std::make_shared<core::VEProfile>();
    profile->setItem(device);
    writer->Items().push_back(profile);
  }
  return writer->save();
}

// How a case leaves the data folder: it answers the folder's path, with two
// connections saved behind it.
using LeaveFolder = std::function<std::string(const std::string& root)>;

}  // namespace

class DataFolderWindowTest : public testui::AppFixture {
 protected:
  DataFolderWindowTest() {
    ui::StringTable::setLanguage("en");
    root = folder.path().toStdString();
  }
  ~DataFolderWindowTest() override { close(); }
  // Starts the window on the store read from `data`, as the program reads it.
  void launch(const std::string& data) {
    store = core::VECore::loadFrom(data);
    ASSERT_NO_FATAL_FAILURE(AppFixture::launch());
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
  }
  void close() {
    app.reset();
    drainMainQueue();
    destroyDevices();
    EXPECT_TRUE(platform::waitForGlobalQueue(kWait));
    drainMainQueue();
  }
  std::vector<QString> rowsShown() const {
    std::vector<QString> names;
    auto* list = app->masterViewController();
    for (int row = 0; row < list->numberOfRows(); ++row)
      names.push_back(list->cellAt(row)->deviceName()->text());
    return names;
  }
  // Whether a form asks for a connection: over the window on phones, on the
  // detail side on tablets.
  bool formAsksForAConnection() const {
    if (ui::ModalPresenter::presentedOver(app->window())) return true;
    auto* summary = app->masterViewController()->detailViewController();
    auto* detail = summary ? summary->navigationStack() : nullptr;
    return detail && qobject_cast<ui::UIConnectionConfigViewController*>(detail->topScreen());
  }
  // A link at `root/data`, owned by another user, to a folder of the user's
  // own with two connections saved; empty when there is no other user.
  std::string anotherUsersLink() {
    const auto other = testsupport::otherUser();
    if (!other) return {};
    const std::string target = root + "/ours", link = root + "/data";
    if (!makeFolder(target, 0700) || !saveTwoConnections(target) ||
        ::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), other->uid, other->gid) != 0)
      return {};
    return link;
  }
  // What the window says when the data folder `data` is not used, `why`.
  static QString refusal(const std::string& data, const QString& why) {
    return "The folder of saved connections " + QString::fromStdString(data) + " is not used: " + why +
           " Nothing in it was deleted or changed, and no connection can be saved until this is put right.";
  }
  static QString anotherUsersLinkAt(const std::string& link) {
    return QString::fromStdString(link) + " is a link that belongs to another user.";
  }

  std::string root;
};

TEST_F(DataFolderWindowTest, AFolderOfTheUsersOwnIsUsedAndAnotherUsersLinkIsRefusedSayingWhy) {
  struct Case {
    const char* what;
    ui::Idiom idiom;
    LeaveFolder setup;
    // Why the folder is refused, as the window says it; none when it is used.
    std::function<QString(const std::string& data)> why;
  };
  const Case cases[] = {
      {"a folder of the user's own that the group may write",
       ui::Idiom::Phone,
       [](const std::string& root) {
         const std::string data = root + "/data";
         return makeFolder(data, 0700) && saveTwoConnections(data) && ::chmod(data.c_str(), 0770) == 0
                    ? data
                    : std::string();
       },
       {}},
      {"the user's link, in the user's folder, to a folder of the user's own",
       ui::Idiom::Phone,
       [](const std::string& root) {
         const std::string disk = root + "/disk", data = root + "/data";
         return makeFolder(disk, 0700) && saveTwoConnections(disk) && ::symlink("disk", data.c_str()) == 0
                    ? data
                    : std::string();
       },
       {}},
      {"the user's folder inside a folder anyone may write", ui::Idiom::Phone,
       [](const std::string& root) {
         const std::string open = root + "/open", data = open + "/data";
         return makeFolder(open, 0755) && makeFolder(data, 0700) && saveTwoConnections(data) &&
                        ::chmod(open.c_str(), 0777) == 0
                    ? data
                    : std::string();
       },
       [](const std::string& data) {
         return "other users may write in " + QString::fromStdString(data).chopped(5) +
                ", so they could have made or swapped what is in it.";
       }},
      {"another user's link, on a phone", ui::Idiom::Phone,
       [this](const std::string&) { return anotherUsersLink(); }, anotherUsersLinkAt},
      {"another user's link, on a tablet", ui::Idiom::Tablet,
       [this](const std::string&) { return anotherUsersLink(); }, anotherUsersLinkAt},
  };
  int n = 0;
  const std::string top = root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root = top + "/case" + std::to_string(++n);
    ASSERT_TRUE(makeFolder(root, 0755));
    ui::setIdiom(c.idiom);
    const std::string data = c.setup(root);
    const bool refused = bool(c.why);
    if (data.empty() && refused && !testsupport::otherUser()) continue;  // no second user here
    ASSERT_FALSE(data.empty()) << "the case cannot be set up";
    const FileFacts before = factsOf(data);
    const std::string archive = std::filesystem::canonical(data).string() + "/devices.archive";
    const auto bytes = testsupport::fileBytes(archive);
    ASSERT_FALSE(bytes.empty());

    launch(data);
    if (!refused) {
      EXPECT_TRUE(waitUntil(
          [&] {
            return rowsShown() == std::vector<QString>{"Shop", "Yard"};
          },
          kWait))
          << "the saved connections are not shown";
      EXPECT_EQ(AlertView::topmostAlert(), nullptr);
      EXPECT_EQ(factsOf(std::filesystem::canonical(data).string()), (FileFacts{S_IFDIR, ::getuid(), 0700}))
          << "the folder is not closed to others";
      if (S_ISLNK(before.type)) {
        EXPECT_EQ(factsOf(data), before) << "the link is no longer the user's link";
      }
    } else {
      AlertView* alert = AlertView::topmostAlert();
      ASSERT_TRUE(alert) << "the window does not say why no connection is shown";
      EXPECT_TRUE(alert->isVisible());
      EXPECT_EQ(alert->title(), "Saved Connections");
      EXPECT_EQ(alert->message(), refusal(data, c.why(data)));
      // What the user sees and touches is the alert.
      QAbstractButton* ok = alert->buttonAtIndex(0);
      ASSERT_TRUE(ok);
      QWidget* touched = app->window()->childAt(ok->mapTo(app->window(), ok->rect().center()));
      EXPECT_TRUE(touched && (touched == ok || ok->isAncestorOf(touched))) << "the alert is covered";
      QTest::mouseClick(ok, Qt::LeftButton);
      EXPECT_EQ(AlertView::topmostAlert(), nullptr);
      // The first-start form would have come with the first appearance.
      drainMainQueue();
      spinFor(200ms);
      EXPECT_FALSE(formAsksForAConnection()) << "the window looks as if nothing was ever saved";
      EXPECT_EQ(app->masterViewController()->numberOfRows(), 0);
      EXPECT_EQ(factsOf(data), before) << "the refused folder was changed";
    }
    close();
    EXPECT_EQ(testsupport::fileBytes(archive), bytes) << "the archive was changed";
  }
}

// A connection added while the data folder is refused is not saved, and the
// alert says so on its first line and why on the next; the archive behind the
// link is as it was.
TEST_F(DataFolderWindowTest, AConnectionAddedWhileTheDataFolderIsRefusedSaysWhyItWasNotSaved) {
  std::string whyNot;
  if (!testsupport::otherUser(&whyNot)) GTEST_SKIP() << whyNot;
  ui::setIdiom(ui::Idiom::Phone);
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  const std::string link = anotherUsersLink();
  ASSERT_FALSE(link.empty());
  const std::string archive = root + "/ours/devices.archive";
  const auto bytes = testsupport::fileBytes(archive);
  launch(link);
  ASSERT_TRUE(AlertView::topmostAlert());
  AlertView::topmostAlert()->pressButton(0);

  auto* form = openAddForm();
  ASSERT_TRUE(form);
  ASSERT_TRUE(fillAndConnect(form, "Shop", recorder.hostPort(), "admin", "1234"));
  ASSERT_TRUE(waitUntil([&] { return AlertView::topmostAlert() != nullptr; }, kWait));
  AlertView* alert = AlertView::topmostAlert();
  EXPECT_EQ(alert->title(), "Add Connection");
  EXPECT_EQ(alert->message(),
            "The connection could not be saved.\nThe folder of saved connections is not used: " +
                anotherUsersLinkAt(link));
  alert->pressButton(0);
  drainMainQueue();
  EXPECT_EQ(app->masterViewController()->numberOfRows(), 0);
  close();
  EXPECT_EQ(testsupport::fileBytes(archive), bytes);
}
