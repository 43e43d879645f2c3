// The application shell against a store of the test's own: opened URLs (a
// saved connection, a host that answers no probe, a recorder opened twice while
// its probe runs), the version recorded at launch, and the channels stopped in
// the background and restarted as their viewers and focus say.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "core/Channel.h"
#include "core/Create.h"
#include "core/DeviceSearch.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FullDisk.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/StoreFixture.h"
#include "tests/ui/ViewerFakes.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/shell/OpenedUrlServer.h"
#include "ui/shell/OpenedUrlStart.h"
#include "ui/shell/VEAppDelegate.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using ui::AlertView;
using ui::ModalPresenter;
using ui::UIFirstConnectionConfigViewController;
using ui::VEAppDelegate;

namespace {

constexpr auto kWait = 30000ms;

struct NoView : core::ChannelDelegate {};

std::string stateOf(const std::shared_ptr<core::Channel>& channel) {
  const std::string description = channel->Description();
  return description.substr(description.rfind("St:"));
}

}  // namespace

class ShellTest : public testui::AppFixture {
 protected:
  ShellTest() {
    ui::setIdiom(ui::Idiom::Phone);
    store = std::make_shared<core::VECore>(folder.path().toStdString());
  }
  ~ShellTest() override {
    app.reset();
    drainMainQueue();
    // A probe or the set-up of a device it added must not outlive the test.
    EXPECT_TRUE(platform::waitForGlobalQueue(kWait));
    // A form that searched the local network is done with it.
    waitUntil([] { return !core::StreamHandler::sharedHandler().isSearchingDevice(); }, kWait);
    drainMainQueue();
  }
  // The first-start form, once the launched window shows it; none if it never does.
  UIFirstConnectionConfigViewController* firstConnectionForm() const {
    UIFirstConnectionConfigViewController* form = nullptr;
    waitUntil(
        [&] {
          form = qobject_cast<UIFirstConnectionConfigViewController*>(
              ModalPresenter::presentedOver(app->window()));
          return form != nullptr;
        },
        kWait);
    return form;
  }
  // `count` ports on 127.0.0.1 on which nothing listens any more (fewer when
  // one could not be had).
  static std::vector<quint16> portsNoOneListensOn(int count) {
    std::vector<quint16> ports;
    std::vector<std::unique_ptr<QTcpServer>> listening;
    for (int i = 0; i < count; ++i) {
      listening.push_back(std::make_unique<QTcpServer>());
      if (!listening.back()->listen(QHostAddress::LocalHost)) break;
      ports.push_back(listening.back()->serverPort());
    }
    return ports;
  }
};

TEST_F(ShellTest, LaunchRecordsTheVersionAndKeepsTheScreenAwake) {
  launch();
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey("VERSION"),
            VEAppDelegate::versionText().toStdString());
  EXPECT_TRUE(app->masterViewController());
  EXPECT_TRUE(app->window());
}

TEST_F(ShellTest, AFirstStartWithNothingSavedAsksForAConnectionAndStoresIt) {
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCredentials("admin", "12 34");
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  launch();
  app->window()->show();
  UIFirstConnectionConfigViewController* form = firstConnectionForm();
  ASSERT_TRUE(form);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
  ASSERT_TRUE(fillAndConnect(form, "Shop", recorder.hostPort(), "admin", "12 34"));
  EXPECT_TRUE(waitUntil([&] { return !ModalPresenter::presentedOver(app->window()); }, kWait))
      << "the form closes itself";
  ASSERT_TRUE(waitUntil([&] { return app->masterViewController()->numberOfRows() == 1; }, kWait));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0]->Name(), "Shop");
  const auto device = items()[0]->Item();
  EXPECT_EQ(device->Type(), "RYX-Axo");
  EXPECT_EQ(device->HostString(), recorder.hostPort());
  EXPECT_EQ(device->PasswordString(), "12 34");
  EXPECT_TRUE(app->masterViewController()->isVisible()) << "the list shows the new connection";
}

TEST_F(ShellTest, ATabletFirstStartEndsOnTheSummaryWithTheNewConnection) {
  ui::setIdiom(ui::Idiom::Tablet);
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCredentials("admin", "1234");
  // The recorder answers the probe only when the test says so.
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  recorder.setCommandHandler("common/info.cgi", [answered](const auto&) {
    answered.wait_for(kWait);
    return std::string("model=RYX-Axo\r\n");
  });
  struct Answer {
    std::promise<void>& promise;
    bool given = false;
    void give() {
      if (!given) promise.set_value();
      given = true;
    }
    ~Answer() { give(); }
  } probeAnswer{answer};
  launch();
  app->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
  auto* summary = app->masterViewController()->detailViewController();
  ASSERT_TRUE(summary);
  ui::NavigationStack* detail = summary->navigationStack();
  ASSERT_TRUE(detail);
  ui::UIConnectionConfigViewController* form = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (form = qobject_cast<ui::UIConnectionConfigViewController*>(detail->topScreen())); },
      kWait));
  ASSERT_TRUE(waitUntil([&] { return form->isVisible(); }, kWait));
  ASSERT_TRUE(fillAndConnect(form, "Shop", recorder.hostPort(), "admin", "1234"));
  // The form leaves at once; while the probe runs the summary asks for nothing.
  ASSERT_TRUE(waitUntil([&] { return detail->topScreen() == summary && summary->isVisible(); }, kWait));
  spinFor(300ms);
  EXPECT_EQ(detail->topScreen(), summary) << "the summary opened the form again";
  probeAnswer.give();
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto shown = summary->detailItem();
        return shown && int(shown->Channels().size()) == recorder.channelCount();
      },
      kWait))
      << store->Items().size() << " stored, "
      << (summary->detailItem() ? summary->detailItem()->Channels().size() : 0) << " shown";
  ASSERT_EQ(store->Items().size(), 1u);
  EXPECT_EQ(store->Items()[0]->Name(), "Shop");
  spinFor(200ms);
  EXPECT_EQ(detail->topScreen(), summary);
}

TEST_F(ShellTest, AStartWithASavedConnectionAsksForNothing) {
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(std::make_shared<core::Device>());
  store->Items().push_back(profile);
  launch();
  app->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
  spinFor(200ms);
  EXPECT_EQ(ModalPresenter::presentedOver(app->window()), nullptr);
}

// Damaged archives at start: the connections that read are listed, and an
// alert above everything (the first-run form included) says what was lost and
// where the original file is.
TEST_F(ShellTest, ADamagedArchiveStartsWithWhatReadAndANoticeAboveEverything) {
  using platform::ArchiveObject;
  auto profile = [](const std::string& host) {
    auto object = std::make_shared<ArchiveObject>("VEProfile");
    object->encodeText("DeviceType", "Test-Unregistered");
    object->encodeText("HostString", host);
    object->encodeText("DeviceName", "Cam " + host);
    object->encodeInt32("ProfileType", 0);
    return object;
  };
  auto archive = [](ArchiveObject::Objects list) {
    ArchiveObject root("VECore");
    root.encodeObjects("_devices", std::move(list));
    return platform::encodeKeyedArchive(root);
  };
  auto bad = profile("192.0.2.3");
  bad->encodeInt32("HostString", 3);
  const auto partly = archive({profile("192.0.2.1"), profile("192.0.2.2"), bad, profile("192.0.2.4")});
  const auto whole = archive({profile("192.0.2.1")});
  ArchiveObject textRoot("VECore");
  textRoot.encodeText("_devices", "192.0.2.1");
  const auto listAsText = platform::encodeKeyedArchive(textRoot);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool fifo;
    int rows;
    QString notice;  // with PATH for the archive's path
  };
  const Case cases[] = {
      {"one bad entry of four", partly, false, 3,
       "1 of 4 saved connections could not be read and are not listed. The original file was kept as "
       "PATH.unreadable."},
      {"a list that is a text", listAsText, false, 0,
       "The saved connections could not be read. The original file was kept as PATH.unreadable."},
      {"a cut archive", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), false, 0,
       "The saved connections could not be read. The original file was kept as PATH.unreadable."},
      {"over the cap", std::vector<uint8_t>(platform::kMaxArchiveBytes + 1, 'x'), false, 0,
       "The saved connections could not be read. The original file was kept as PATH.unreadable."},
      {"a FIFO",
       {},
       true,
       0,
       "The file of saved connections PATH cannot be opened. It is left as it is, and no change is saved "
       "until it can be read."},
  };
  ui::StringTable::setLanguage("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir data;
    const std::string path = data.path().toStdString() + "/devices.archive";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    }
    store = core::VECore::loadFrom(data.path().toStdString());
    launch();
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    EXPECT_TRUE(waitUntil([&] { return app->masterViewController()->numberOfRows() == c.rows; }, kWait));
    // With nothing listed, the first-run form comes up too, unless no
    // connection could be kept (an archive left as it is).
    EXPECT_TRUE(c.rows > 0 || c.fifo ||
                waitUntil([&] { return ModalPresenter::presentedOver(app->window()) != nullptr; }, kWait));
    spinFor(50ms);
    if (c.fifo) {
      EXPECT_EQ(ModalPresenter::presentedOver(app->window()), nullptr)
          << "a form asks for what cannot be kept";
    }
    AlertView* alert = AlertView::topmostAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), QString(c.notice).replace("PATH", QString::fromStdString(path)));
    EXPECT_EQ(alert->title(), "Saved Connections");
    // It is the alert the user sees and touches, above the list and any form.
    QAbstractButton* ok = alert->buttonAtIndex(0);
    ASSERT_TRUE(ok);
    const QPoint center = ok->mapTo(app->window(), ok->rect().center());
    QWidget* touched = app->window()->childAt(center);
    EXPECT_TRUE(touched && (touched == ok || ok->isAncestorOf(touched))) << "the alert is covered";
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(AlertView::topmostAlert(), nullptr);
    app.reset();
    drainMainQueue();
    for (const auto& item : store->Items())
      if (auto device = item->Item()) device->destroy();
  }
}

// Adding a connection while the disk takes no more bytes, from an opened link
// and from the form: the new connection is not listed, an alert says it could
// not be saved, the link is answered "not added", and the archive keeps the
// previous list byte for byte.
TEST_F(ShellTest, AConnectionAddedWhileTheDiskIsFullIsNotListedAndSaysSo) {
  ui::StringTable::setLanguage("en");
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  struct Way {
    const char* what;
    std::function<void()> add;  // returns once the addition has ended
  };
  const Way ways[] = {
      {"an opened link",
       [&] {
         std::optional<bool> answer;
         app->handleOpenURL(QString::fromStdString("parvaneplus://admin:1234@" + recorder.hostPort()),
                            [&](bool ok) { answer = ok; });
         ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, kWait));
         EXPECT_FALSE(*answer) << "the link was answered as added";
       }},
      {"the form",
       [&] {
         auto* form = openAddForm();
         ASSERT_TRUE(form);
         ASSERT_TRUE(fillAndConnect(form, "Shop", recorder.hostPort(), "admin", "1234"));
         ASSERT_TRUE(waitUntil([&] { return AlertView::topmostAlert() != nullptr; }, kWait));
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    QTemporaryDir data;
    store = std::make_shared<core::VECore>(data.path().toStdString());
    auto device = std::make_shared<core::Device>();
    device->setName(std::string("Kept"));
    device->setHostString(std::string("192.0.2.1"));
    auto profile = std::make_shared<core::VEProfile>();
    profile->setItem(device);
    store->Items().push_back(profile);
    ASSERT_TRUE(store->save());
    const auto archive = testsupport::fileBytes(store->archivePath());
    launch();
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    ASSERT_TRUE(waitUntil([&] { return app->masterViewController()->numberOfRows() == 1; }, kWait));
    {
      testsupport::FullDisk disk;
      ASSERT_TRUE(disk.full());
      way.add();
    }
    AlertView* alert = AlertView::topmostAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->title(), "Add Connection");
    // The first line says what, the next one why.
    EXPECT_TRUE(
        alert->message().startsWith("The connection could not be saved.\nThe file of saved connections "
                                    "could not be written: cannot write " +
                                    data.path() + "/devices.archive"))
        << alert->message().toStdString();
    EXPECT_TRUE(alert->message().endsWith(": File too large.")) << alert->message().toStdString();
    QTest::mouseClick(alert->buttonAtIndex(0), Qt::LeftButton);
    EXPECT_EQ(AlertView::topmostAlert(), nullptr);
    drainMainQueue();
    spinFor(100ms);
    EXPECT_EQ(app->masterViewController()->numberOfRows(), 1);
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0], profile);
    EXPECT_EQ(app->masterViewController()->cellAt(0)->deviceName()->text(), "Kept");
    EXPECT_EQ(testsupport::fileBytes(store->archivePath()), archive);
    app.reset();
    drainMainQueue();
    testsupport::onModel([&] {
      for (const auto& item : store->Items())
        if (auto kept = item->Item()) kept->destroy();
    });
  }
}

TEST_F(ShellTest, AnOpenedUrlOfASavedConnectionAddsNothing) {
  auto device = std::make_shared<core::Device>();
  device->setHostString(std::string("cam.example:8080"));
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(device);
  store->Items().push_back(profile);
  launch();
  std::optional<bool> answer;
  app->handleOpenURL("parvaneplus://cam.example:8080", [&](bool ok) { answer = ok; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(items().size(), 1u);
}

TEST_F(ShellTest, AnOpenedUrlThatAnswersNoProbeShowsTheAlertAndAddsNothing) {
  launch();
  std::optional<bool> answer;
  app->handleOpenURL("parvaneplus://127.0.0.1:9", [&](bool ok) { answer = ok; });
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, kWait));
  EXPECT_FALSE(*answer);
  ASSERT_TRUE(AlertView::topmostAlert());
  EXPECT_EQ(AlertView::topmostAlert()->message(), ui::localized("Unable to detect device type."));
  AlertView::topmostAlert()->pressButton(0);
  EXPECT_TRUE(items().empty());
}

// A link a later start hands to the running instance brings its window to
// the user, minimised or behind another window: shown again, raised and
// active, with the link handled as any other (here the alert that no device
// answers).
TEST_F(ShellTest, AHandedOverLinkBringsTheWindowToTheUser) {
  timing->setDelay("OpenedUrlServer.idle", kWait);
  timing->setDelay("OpenedUrlStart.bound", kWait);
  launch();
  QWidget* window = app->window();
  window->show();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  window->showMinimized();
  ASSERT_TRUE(window->isMinimized());

  QTemporaryDir socketFolder;
  ::chmod(QFile::encodeName(socketFolder.path()).constData(), 0700);
  const QString path = socketFolder.path() + "/urls";
  ui::OpenedUrlServer server;
  ASSERT_TRUE(server.listen(path));
  app->openLinksHandedTo(server);
  auto handed = std::async(std::launch::async, [&] {
    return ui::OpenedUrlStart::sendToRunningInstance(path, "parvaneplus://127.0.0.1:9").handed;
  });
  ASSERT_TRUE(waitUntil([&] { return handed.wait_for(0ms) == std::future_status::ready; }, kWait));
  EXPECT_EQ(handed.get(), ui::OpenedUrlStart::Handed::Taken);
  EXPECT_TRUE(
      waitUntil([&] { return !window->isMinimized() && QApplication::activeWindow() == window; }, kWait))
      << "minimised " << window->isMinimized() << ", active " << (QApplication::activeWindow() == window);
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(waitUntil([] { return AlertView::topmostAlert() != nullptr; }, kWait));
  EXPECT_EQ(AlertView::topmostAlert()->message(), ui::localized("Unable to detect device type."));
  AlertView::topmostAlert()->pressButton(0);
}

TEST_F(ShellTest, ThirtyLinksToDevicesThatDoNotAnswerShowOneAlert) {
  launch();
  const std::vector<quint16> ports = portsNoOneListensOn(30);
  ASSERT_EQ(ports.size(), 30u);
  auto refusals = [] {
    int count = 0;
    for (const auto* alert : AlertView::shownAlerts())
      count += alert->message() == ui::localized("Unable to detect device type.");
    return count;
  };
  int answered = 0, added = 0;
  for (const quint16 port : ports)
    app->handleOpenURL(QString("parvaneplus://127.0.0.1:%1").arg(port), [&](bool ok) {
      ++answered;
      added += ok;
    });
  ASSERT_TRUE(waitUntil([&] { return answered == 30; }, kWait));
  EXPECT_EQ(added, 0);
  EXPECT_EQ(refusals(), 1);
  ASSERT_TRUE(AlertView::topmostAlert());
  AlertView::topmostAlert()->pressButton(0);
  EXPECT_EQ(AlertView::topmostAlert(), nullptr);
  // Once it is gone, the next such link is told again.
  app->handleOpenURL(QString("parvaneplus://127.0.0.1:%1").arg(ports[0]), [&](bool) { ++answered; });
  ASSERT_TRUE(waitUntil([&] { return answered == 31; }, kWait));
  EXPECT_EQ(refusals(), 1);
  ASSERT_TRUE(AlertView::topmostAlert());
  AlertView::topmostAlert()->pressButton(0);
  EXPECT_TRUE(items().empty());
}

// The form's refusal and a refused link say the same thing; the link is told
// all the same, in an alert of the links' own, once for links refused alike.
TEST_F(ShellTest, ARefusedLinkIsToldWhileTheFormsAlertWithTheSameTextIsUp) {
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  launch();
  app->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
  UIFirstConnectionConfigViewController* form = firstConnectionForm();
  ASSERT_TRUE(form);
  const QString refusal = ui::localized("Unable to detect device type.");
  auto refusals = [&] {
    std::vector<AlertView*> found;
    for (auto* alert : AlertView::shownAlerts())
      if (alert->message() == refusal) found.push_back(alert);
    return found;
  };
  // Nothing answers on port 9: the form's save is refused.
  ASSERT_TRUE(fillAndConnect(form, "Nowhere", "127.0.0.1:9", "admin", "x"));
  ASSERT_TRUE(waitUntil([&] { return refusals().size() == 1; }, kWait));
  QPointer<AlertView> formsAlert = refusals().front();

  // Three links to ports on which nothing listens.
  const std::vector<quint16> ports = portsNoOneListensOn(3);
  ASSERT_EQ(ports.size(), 3u);
  int answered = 0;
  for (const quint16 port : ports)
    app->handleOpenURL(QString("parvaneplus://127.0.0.1:%1").arg(port), [&](bool ok) {
      ++answered;
      EXPECT_FALSE(ok);
    });
  ASSERT_TRUE(waitUntil([&] { return answered == 3; }, kWait));
  const auto shown = refusals();
  ASSERT_EQ(shown.size(), 2u) << "the form's alert and one of the links'";
  QPointer<AlertView> linksAlert = shown.back();
  EXPECT_EQ(shown.front(), formsAlert.data());

  // On screen: the links' alert above the form's, in the window.
  auto alertAtCentre = [&]() -> AlertView* {
    QWidget* window = app->window();
    for (QWidget* at = window->childAt(window->rect().center()); at; at = at->parentWidget())
      if (auto* alert = qobject_cast<AlertView*>(at)) return alert;
    return nullptr;
  };
  EXPECT_TRUE(formsAlert->isVisible());
  EXPECT_TRUE(linksAlert->isVisible());
  EXPECT_EQ(alertAtCentre(), linksAlert.data());
  QTest::mouseClick(linksAlert->buttonAtIndex(0), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !linksAlert || !linksAlert->isVisible(); }, kWait));
  ASSERT_TRUE(formsAlert);
  EXPECT_TRUE(formsAlert->isVisible());
  EXPECT_EQ(alertAtCentre(), formsAlert.data());
  QTest::mouseClick(formsAlert->buttonAtIndex(0), Qt::LeftButton);
  EXPECT_TRUE(refusals().empty());
  EXPECT_TRUE(items().empty());
}

TEST_F(ShellTest, AUrlOpenedTwiceWhileItsProbeRunsAddsOneConnectionWithoutItsCredentials) {
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  // The recorder holds its answer until the test lets it go: the GUI thread
  // stays free meanwhile.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  recorder.setCommandHandler("common/info.cgi", [released](const auto&) {
    released.wait_for(20s);
    return std::optional<std::string>("model=RYX-Axo\r\n");
  });
  launch();
  const QString url = QString::fromStdString("parvaneplus://admin:1234@" + recorder.hostPort());
  std::vector<bool> answers;
  app->handleOpenURL(url, [&](bool ok) { answers.push_back(ok); });
  app->handleOpenURL(url, [&](bool ok) { answers.push_back(ok); });
  EXPECT_TRUE(answers.empty());
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, kWait));
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  ASSERT_EQ(items().size(), 1u);
  const auto profile = items()[0];
  EXPECT_EQ(profile->Name(), recorder.hostPort());
  const auto device = profile->Item();
  EXPECT_EQ(device->Type(), "RYX-Axo");
  EXPECT_EQ(device->HostString(), recorder.hostPort());
  EXPECT_NE(device->PasswordString(), "1234");
  // Now a saved connection (the URL without its credentials names it).
  std::optional<bool> again;
  app->handleOpenURL(QString::fromStdString("parvaneplus://" + recorder.hostPort()),
                     [&](bool ok) { again = ok; });
  ASSERT_TRUE(again);
  EXPECT_EQ(items().size(), 1u);
}

// The same recorder opened again and again with its user and password, and a
// stored host opened with credentials: one connection each.
TEST_F(ShellTest, ALinkToAStoredHostAndPortIsThatConnectionWhateverItsCredentials) {
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  auto device = std::make_shared<core::Device>();
  device->setHostString(std::string("http://cam.example:8080/video"));
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(device);
  store->Items().push_back(profile);
  launch();
  for (const char* link : {"parvaneplus://admin:pw@cam.example:8080", "parvaneplus:///CAM.example:8080"}) {
    std::optional<bool> answer;
    app->handleOpenURL(link, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(answer) << link << ": no probe";
    EXPECT_TRUE(*answer) << link;
  }
  const QString url = QString::fromStdString("parvaneplus://admin:1234@" + recorder.hostPort());
  for (int i = 0; i < 3; ++i) {
    std::optional<bool> answer;
    app->handleOpenURL(url, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, kWait));
    EXPECT_TRUE(*answer);
  }
  ASSERT_EQ(store->Items().size(), 2u);
  EXPECT_EQ(store->Items()[1]->Item()->HostString(), recorder.hostPort());
}

TEST_F(ShellTest, ALinkWithABadPortIsRefusedSayingSo) {
  launch();
  for (const char* link : {"parvaneplus://127.0.0.1:99999", "parvaneplus://admin:pw@127.0.0.1:-1"}) {
    SCOPED_TRACE(link);
    std::optional<bool> answer;
    app->handleOpenURL(link, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, kWait));
    EXPECT_FALSE(*answer);
    ASSERT_TRUE(AlertView::topmostAlert());
    EXPECT_EQ(AlertView::topmostAlert()->message(), ui::localized("LinkBadPort"));
    AlertView::topmostAlert()->pressButton(0);
  }
  EXPECT_TRUE(store->Items().empty());
}

// A raw "/" in a password ends the link's authority there, so the link is
// refused for its port; its password stays out of the log, "://" in it too.
TEST_F(ShellTest, ALinkWhosePasswordEndsItsAuthorityIsRefusedAndStaysOutOfTheLog) {
  launch();
  struct Case {
    const char* link;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"parvaneplus://admin:S3c://r3t@127.0.0.1:9", {"S3c", "r3t"}},
      {"parvaneplus://admin:pa/ss@127.0.0.1:9", {"pa/ss", "/ss"}},
      {"parvaneplus:///admin:a?b#c@127.0.0.1:9", {"a?b", "b#c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    testing::internal::CaptureStderr();
    std::optional<bool> answer;
    app->handleOpenURL(c.link, [&](bool ok) { answer = ok; });
    const bool answered = waitUntil([&] { return answer.has_value(); }, kWait);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(*answer);
    ASSERT_TRUE(AlertView::topmostAlert());
    EXPECT_EQ(AlertView::topmostAlert()->message(), ui::localized("LinkBadPort"));
    AlertView::topmostAlert()->pressButton(0);
    EXPECT_NE(log.find("***:***@127.0.0.1:9\n"), std::string::npos) << log;
    for (const std::string& secret : c.secrets) EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_TRUE(store->Items().empty());
}

// Passwords holding "/", "?" and "#" (percent-encoded, as inside an authority
// they must be), an "@" and a blank, a ":", behind one to four slashes or none:
// the probe goes to the host with the whole password, and the line that names
// the link shows its host with all of its user information hidden, as the
// link was read (the log's general redaction, which ends a URL at a blank,
// showed "c r3t"); no log line shows any part of the password.
TEST_F(ShellTest, OddLinksReachTheirHostAndTheirPasswordsStayOutOfTheLog) {
  launch();
  struct Case {
    const char* prefix;  // then the user information, "@" and the recorder's host and port
    const char* written;
    const char* password;
    std::vector<std::string> parts;  // of the password, none of which may be logged
  };
  const Case cases[] = {
      {"parvaneplus:///", "admin:pa%2Fss", "pa/ss", {"pa/ss", "pa%2Fss", "/ss"}},
      {"parvaneplus:////", "admin:se%2Fcr%3Fet%231", "se/cr?et#1", {"se/cr?et#1", "se%2Fcr", "cr?et#1"}},
      {"parvaneplus://", "admin:S@c r3t", "S@c r3t", {"S@c", "c r3t", "r3t"}},
      {"parvaneplus://", "admin:S3c r3t", "S3c r3t", {"S3c", "r3t"}},
      {"parvaneplus:", "admin:a:b@c d", "a:b@c d", {"a:b", "b@c", "c d"}},
      {"parvaneplus:///", "admin:p%40ss%20w%3Ard", "p@ss w:rd", {"p@ss", "p%40ss", "w%3Ard", "w:rd", "ss w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
    // It answers the probe only for the whole password.
    recorder.setCredentials("admin", c.password);
    recorder.setCommandHandler("common/info.cgi",
                               [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
    const size_t before = store->Items().size();
    testing::internal::CaptureStderr();
    std::optional<bool> answer;
    app->handleOpenURL(QString::fromStdString(c.prefix + std::string(c.written) + "@" + recorder.hostPort()),
                       [&](bool ok) { answer = ok; });
    const bool answered = waitUntil([&] { return answer.has_value(); }, kWait);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(*answer) << "the password did not reach the device whole: " << log;
    ASSERT_EQ(store->Items().size(), before + 1);
    EXPECT_EQ(store->Items().back()->Item()->HostString(), recorder.hostPort());
    EXPECT_NE(log.find("Handling " + std::string(c.prefix) + "***:***@" + recorder.hostPort() + "\n"),
              std::string::npos)
        << log;
    for (const std::string& part : c.parts)
      EXPECT_EQ(log.find(part), std::string::npos) << part << ": " << log;
  }
}

// A link without slashes whose password holds a blank and a ":": the probe
// goes to the host with the whole password, and the log line that names the
// link shows none of it.
TEST_F(ShellTest, ALinkWithoutSlashesKeepsItsWholePasswordOutOfTheLog) {
  launch();
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCredentials("admin", "S3c r:3t");
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  testing::internal::CaptureStderr();
  std::optional<bool> answer;
  app->handleOpenURL(QString::fromStdString("parvaneplus:admin:S3c r:3t@" + recorder.hostPort()),
                     [&](bool ok) { answer = ok; });
  const bool answered = waitUntil([&] { return answer.has_value(); }, kWait);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(*answer) << log;
  EXPECT_NE(log.find("Handling parvaneplus:***:***@" + recorder.hostPort() + "\n"), std::string::npos) << log;
  for (const char* secret : {"S3c", "r:3t", "3t"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// An "@" in a link's path, query or fragment does not name the host: the probe
// and the new connection go to the host before it, with the link's own user
// and password, and the device named after the "@" hears nothing. Without the
// recorder's user and password nothing is added, but the probe still goes
// there alone.
TEST_F(ShellTest, AnAtPastTheAuthorityNeverChoosesTheHost) {
  testpeers::FakeMakerRecorder elsewhere(testpeers::MakerFamily::Axo);
  elsewhere.setCommandHandler("common/info.cgi",
                              [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  launch();
  struct Case {
    const char* before;  // then the recorder's host and port
    const char* after;   // then the other device's host and port
    const char* password;
    bool added;
  };
  const Case cases[] = {
      {"parvaneplus://", "/a@", "", false},
      {"parvaneplus://admin:1234@", "/a@", "1234", true},
      {"parvaneplus://admin:1234@", "?a@", "1234", true},
      {"parvaneplus://admin:1234@", "#a@", "1234", true},
      {"parvaneplus:///admin:1234@", "/x:y@", "1234", true},
      {"parvaneplus://admin:p@ss@", "/x@", "p@ss", true},
      {"parvaneplus://admin:p%2Fss@", "?u=a:b@", "p/ss", true},
  };
  for (const auto& c : cases) {
    testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
    if (*c.password) recorder.setCredentials("admin", c.password);
    recorder.setCommandHandler("common/info.cgi",
                               [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
    const std::string link = c.before + recorder.hostPort() + c.after + elsewhere.hostPort();
    SCOPED_TRACE(link);
    const size_t before = store->Items().size();
    testing::internal::CaptureStderr();
    std::optional<bool> answer;
    app->handleOpenURL(QString::fromStdString(link), [&](bool ok) { answer = ok; });
    const bool answered = waitUntil([&] { return answer.has_value(); }, kWait);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answer, c.added) << log;
    EXPECT_GE(recorder.requestCount("common/info.cgi"), 1u) << "the link's host was not probed";
    EXPECT_TRUE(elsewhere.requests().empty()) << "the device after the \"@\" was asked";
    if (c.added) {
      ASSERT_EQ(store->Items().size(), before + 1);
      EXPECT_EQ(store->Items().back()->Item()->HostString(), recorder.hostPort());
    } else {
      EXPECT_EQ(store->Items().size(), before);
      ASSERT_TRUE(AlertView::topmostAlert());
      AlertView::topmostAlert()->pressButton(0);
    }
    const std::string check =
        std::string("CHECK http://") + (*c.password ? "***:***@" : "") + recorder.hostPort() + "\n";
    EXPECT_NE(log.find(check), std::string::npos) << log;
    if (*c.password) {
      EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    }
  }
}

// A host written as a number in any of the forms the system reads ("0177.0.0.01",
// "0x7f.1", "2130706433", "127.1") is probed, stored and listed as the address
// it connects to, so a person reads where it goes; the other forms of the same
// address are then that connection. A number that names no address is refused
// before any probe.
TEST_F(ShellTest, ANumericHostIsStoredAndShownAsTheAddressItConnectsTo) {
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  const std::string port = recorder.hostPort().substr(recorder.hostPort().rfind(':'));
  ASSERT_EQ(recorder.hostPort(), "127.0.0.1" + port);
  launch();
  for (const char* host : {"0177.0.0.01", "0x7f.1", "2130706433", "127.1"}) {
    SCOPED_TRACE(host);
    std::optional<bool> answer;
    app->handleOpenURL(QString::fromStdString("parvaneplus://admin:1234@" + std::string(host) + port),
                       [&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, kWait));
    EXPECT_TRUE(*answer);
  }
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0]->Name(), "127.0.0.1" + port);
  EXPECT_EQ(items()[0]->Item()->HostString(), "127.0.0.1" + port);

  testing::internal::CaptureStderr();
  std::optional<bool> answer;
  app->handleOpenURL("parvaneplus://127.0.0.256:9", [&](bool ok) { answer = ok; });
  const bool answered = waitUntil([&] { return answer.has_value(); }, kWait);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(log.find("CHECK"), std::string::npos) << log;
  ASSERT_TRUE(AlertView::topmostAlert());
  EXPECT_EQ(AlertView::topmostAlert()->message(), ui::localized("Unable to detect device type."));
  AlertView::topmostAlert()->pressButton(0);
  EXPECT_EQ(items().size(), 1u);
}

// A bracketed IPv6 host is probed as written (nothing answers there).
TEST_F(ShellTest, ABracketedIPv6HostIsProbedAsWritten) {
  launch();
  testing::internal::CaptureStderr();
  std::optional<bool> answer;
  app->handleOpenURL("parvaneplus://[::1]:9", [&](bool ok) { answer = ok; });
  const bool answered = waitUntil([&] { return answer.has_value(); }, kWait);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  EXPECT_NE(log.find("CHECK http://[::1]:9"), std::string::npos) << log;
  EXPECT_EQ(log.find("not a host name or address"), std::string::npos) << log;
  ASSERT_TRUE(AlertView::topmostAlert());
  EXPECT_EQ(AlertView::topmostAlert()->message(), ui::localized("Unable to detect device type."));
  AlertView::topmostAlert()->pressButton(0);
}

TEST_F(ShellTest, TheBackgroundOrAMinimisedWindowStopsEveryChannelAndBecomingActiveRestartsThem) {
  auto device = std::make_shared<testui::FakeDevice>();
  std::vector<std::shared_ptr<core::Channel>> channels;
  for (int i = 0; i < 3; ++i) {
    auto channel = core::create<testui::FakeCameraChannel>();
    device->add(channel);
    channels.push_back(channel);
  }
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(device);
  store->Items().push_back(profile);
  auto view = std::make_shared<NoView>();
  int key = 0;
  channels[0]->addViewer(view);
  channels[1]->addViewer(view);
  channels[1]->focus(&key);
  for (const auto& channel : channels) channel->activate();
  const std::vector<std::string> watched = {"St:2", "St:3", "St:1"};
  auto states = [&] {
    std::vector<std::string> result;
    for (const auto& channel : channels) result.push_back(stateOf(channel));
    return result;
  };
  ASSERT_EQ(states(), watched);
  launch();
  // The life cycle's first report (active, when an earlier window left the
  // application active) comes on a later turn; it goes first.
  spinFor(50ms);
  drainMainQueue();
  app->applicationDidEnterBackground();
  drainMainQueue();
  EXPECT_EQ(states(), (std::vector<std::string>{"St:0", "St:0", "St:0"}));
  app->applicationWillEnterForeground();
  app->applicationDidBecomeActive();
  drainMainQueue();
  EXPECT_EQ(states(), watched);

  // The real window: minimising it is going to the background, and showing
  // it again coming back.
  QWidget* window = app->window();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto settlesOn = [&](const std::vector<std::string>& expected) {
    return waitUntil(
        [&] {
          drainMainQueue();
          return states() == expected;
        },
        kWait);
  };
  window->showMinimized();
  EXPECT_TRUE(settlesOn({"St:0", "St:0", "St:0"})) << testing::PrintToString(states());
  window->showNormal();
  window->activateWindow();
  EXPECT_TRUE(settlesOn(watched)) << testing::PrintToString(states());
  channels[0]->removeViewer(view.get());
  channels[1]->removeViewer(view.get());
  channels[1]->blur(&key);
}
