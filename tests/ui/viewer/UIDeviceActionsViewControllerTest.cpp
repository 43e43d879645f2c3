// The device actions panel against a camera of our own: sections and rows from
// the channel's commands, the switch with its state, running a command and
// closing, on phones (pushed) and tablets (in a popover).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <thread>

#include "cameras/CameraDrivers.h"
#include "cameras/ipcam/ZorvelIPCameraDevice.h"
#include "core/StreamHandler.h"
#include "platform/UrlCache.h"
#include "tests/peers/FakeSignedCamera.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/PlainText.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/viewer/ViewerWindowFixture.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/StringTable.h"
#include "ui/viewer/UIDeviceActionsViewController.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using testui::FakeCamera;
using ui::UIDeviceActionsViewController;
using ui::VEDetailViewController;

namespace {

// The longest time any waitUntil in this file polls for its condition before the expectation
// counts as failed.
constexpr auto kWait = 10000ms;

// A camera with a digital output (on) and pan-tilt commands.
std::unique_ptr<FakeCamera> outputCamera() {
  auto camera = std::make_unique<FakeCamera>(
      std::set<std::string>{core::kCapOpticalPanTiltSupport, core::kCapDoSupport});
  // Two sections in this order: the switch section first, which is why the tests below find the
  // switch at section 0, row 0 and CMD_PTZ_RESET at section 1, row 2.
  camera->channel->commands = {
      {core::kSectionDio, {"SWH_DO"}},
      {core::kSectionSwitchs, {"CMD_PATROL_ONCE", "CMD_PRESET_TOUR_ONCE", "CMD_PTZ_RESET"}},
  };
  // The switch starts on, so the first test can see a checked control before it sets the state off
  // and reloads.
  camera->channel->setState("SWH_DO", true);
  return camera;
}

// The commands of a log without the state requests (the tiles ask too).
std::vector<std::string> commandsOnly(const testui::CommandLog& log) {
  // Keeps the log's order, so the switch test checks both which commands went out and in what
  // sequence; only the literal "sync" entries are dropped.
  std::vector<std::string> commands;
  for (const auto& each : log.commands())
    if (each != "sync") commands.push_back(each);
  return commands;
}

// Every test gets the English string table, so labels and titles are compared against
// ui::localized of the same keys.
class ActionsPanelTest : public testui::ViewerWindowFixture {
 protected:
  void SetUp() override { ui::StringTable::setLanguage("en"); }

  // Opens the viewer on the channel's own device with that channel selected, in a window of the
  // given size, and returns the viewer the fixture opened.
  VEDetailViewController* openViewer(const std::shared_ptr<core::Channel>& channel, QSize size) {
    return open(channel->Device(), channel, size);
  }
};

// The panel is checked empty first: with no channel it reports zero sections, zero rows and an
// empty header, even when asked for section 0.
TEST_F(ActionsPanelTest, ListsTheChannelsSectionsAndCommandsWithTheSwitchState) {
  auto camera = outputCamera();
  UIDeviceActionsViewController panel;
  EXPECT_EQ(panel.numberOfSections(), 0);
  EXPECT_EQ(panel.numberOfRowsInSection(0), 0);
  EXPECT_EQ(panel.titleForHeaderInSection(0), "");

  // Selecting a channel makes the panel ask the channel for its states exactly once; the table is
  // read only after that sync is logged, so the switch reflects the state set on the channel.
  panel.setSelectedChannel(camera->channel);
  EXPECT_TRUE(waitUntil([&] { return camera->channel->log.count("sync") == 1; }, kWait));
  ASSERT_EQ(panel.numberOfSections(), 2);
  EXPECT_EQ(panel.titleForHeaderInSection(0), ui::localized("SECTION_DIO"));
  EXPECT_EQ(panel.titleForHeaderInSection(1), ui::localized("SECTION_SWITCHS"));
  EXPECT_EQ(panel.numberOfRowsInSection(0), 1);
  EXPECT_EQ(panel.numberOfRowsInSection(1), 3);

  // Cells are told apart by object name: the switch cell holds a control that switchOf finds, and
  // its label carries kLabelTag as its "tag" property and shows the localized key.
  QWidget* switchCell = panel.cellForRow(0, 0);
  ASSERT_TRUE(switchCell);
  EXPECT_EQ(switchCell->objectName(), UIDeviceActionsViewController::kSwitchCell);
  QAbstractButton* control = UIDeviceActionsViewController::switchOf(switchCell);
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->isChecked());
  QLabel* label = switchCell->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->property("tag").toInt(), UIDeviceActionsViewController::kLabelTag);
  EXPECT_EQ(label->text(), ui::localized("SWH_DO"));

  // Command cells keep the order of the section's command list and have no switch control.
  const char* commands[] = {"CMD_PATROL_ONCE", "CMD_PRESET_TOUR_ONCE", "CMD_PTZ_RESET"};
  for (int row = 0; row < 3; ++row) {
    QWidget* cell = panel.cellForRow(1, row);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->objectName(), UIDeviceActionsViewController::kCommandCell);
    EXPECT_FALSE(UIDeviceActionsViewController::switchOf(cell));
    EXPECT_EQ(cell->findChild<QLabel*>()->text(), ui::localized(commands[row]));
  }

  // A switch that is off shows off.
  camera->channel->setState("SWH_DO", false);
  // The cell is fetched again after reloadData, which reads the channel's state anew, so the
  // switch now shows off.
  panel.reloadData();
  EXPECT_FALSE(UIDeviceActionsViewController::switchOf(panel.cellForRow(0, 0))->isChecked());
  // Only the orientation values 1 and 3 are checked: the panel allows the first and refuses the
  // second.
  EXPECT_TRUE(UIDeviceActionsViewController::shouldAutorotateToInterfaceOrientation(1));
  EXPECT_FALSE(UIDeviceActionsViewController::shouldAutorotateToInterfaceOrientation(3));
}

TEST_F(ActionsPanelTest, SectionAndCommandNamesFromTheDeviceAreShownAsTheirCharacters) {
  auto camera = outputCamera();
  const std::string marked = testsupport::markupName().toStdString();
  // A single section titled with the marked name, holding the marked name and the same name
  // prefixed with SWH_, which gives three labels carrying the markup.
  camera->channel->commands = {{marked, {marked, "SWH_" + marked}}};
  UIDeviceActionsViewController panel;
  panel.resize(320, 480);
  panel.setSelectedChannel(camera->channel);
  ASSERT_TRUE(waitUntil([&] { return camera->channel->log.count("sync") == 1; }, kWait));
  // Collects each label whose text contains the markup; each must render as its literal characters
  // rather than as formatted text, and its text is printed on failure.
  const auto labels = testsupport::labelsShowingMarkup(panel);
  EXPECT_EQ(labels.size(), 3);  // the section's title and its two rows
  for (auto* label : labels)
    EXPECT_TRUE(testsupport::rendersAsPlainText(*label)) << label->text().toStdString();
}

// On a phone the action button pushes the panel onto the navigation stack, and the panel receives
// the viewer's selected channel.
TEST_F(ActionsPanelTest, TheSwitchSendsItsNewStateAndThePanelStaysOpen) {
  ui::setIdiom(ui::Idiom::Phone);
  auto camera = outputCamera();
  auto* viewer = openViewer(camera->channel, QSize(375, 667));
  viewer->actionButton()->trigger();
  auto* panel = qobject_cast<UIDeviceActionsViewController*>(stack->topScreen());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->selectedChannel(), camera->channel);
  // At least one sync is awaited, since more than one may arrive; the log is then cleared so only
  // the switch's requests remain.
  ASSERT_TRUE(waitUntil([&] { return camera->channel->log.count("sync") >= 1; }, kWait));
  camera->channel->log.clear();

  QAbstractButton* control = UIDeviceActionsViewController::switchOf(panel->cellForRow(0, 0));
  ASSERT_TRUE(control);
  // Two clicks give two commands whose value follows the new check state, 0 then 1, in the order
  // clicked.
  control->click();  // on -> off
  control->click();  // off -> on
  EXPECT_TRUE(waitUntil(
      [&] {
        return commandsOnly(camera->channel->log) ==
               std::vector<std::string>{"executeCommand SWH_DO value=0", "executeCommand SWH_DO value=1"};
      },
      kWait));
  // No logged command ran on the test's own thread: the switch hands its work off the GUI thread.
  EXPECT_FALSE(camera->channel->log.anyOn(std::this_thread::get_id()));
  // Unlike a command row, the switch leaves the panel on top of the stack.
  EXPECT_EQ(stack->topScreen(), panel);
}

// Each case makes its own camera and viewer and deletes the window at its end, so the tablet case
// starts from a fresh window.
TEST_F(ActionsPanelTest, ACommandRunsWithoutAParameterAndClosesThePanelOnPhonesAndTablets) {
  struct Case {
    const char* name;
    ui::Idiom idiom;
    QSize size;
  } cases[] = {{"phone", ui::Idiom::Phone, QSize(375, 667)}, {"tablet", ui::Idiom::Tablet, QSize(1024, 768)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::setIdiom(c.idiom);
    auto camera = outputCamera();
    auto* viewer = openViewer(camera->channel, c.size);
    viewer->actionButton()->trigger();
    UIDeviceActionsViewController* panel = nullptr;
    // On a tablet the panel is the content of a popover that the viewer records and that the panel
    // points back to; on a phone the panel is the stack's top screen.
    QPointer<ui::Popover> popover = viewer->lastPopoverViewController();
    if (c.idiom == ui::Idiom::Tablet) {
      ASSERT_TRUE(popover);
      EXPECT_TRUE(popover->isPresented());
      panel = qobject_cast<UIDeviceActionsViewController*>(popover->content());
      ASSERT_TRUE(panel);
      EXPECT_EQ(panel->popoverController(), popover.data());
    } else {
      panel = qobject_cast<UIDeviceActionsViewController*>(stack->topScreen());
      ASSERT_TRUE(panel);
    }
    ASSERT_TRUE(waitUntil([&] { return camera->channel->log.count("sync") >= 1; }, kWait));
    camera->channel->log.clear();

    // Taken right after clearing, so any sync counted later in the phone case came after the
    // command.
    const size_t syncs = camera->channel->log.count("sync");
    // Section 1, row 2 is CMD_PTZ_RESET; its logged command carries no value part, unlike the
    // switch's.
    panel->didSelectRow(1, 2);
    EXPECT_TRUE(
        waitUntil([&] { return camera->channel->log.count("executeCommand CMD_PTZ_RESET") == 1; }, kWait));
    if (c.idiom == ui::Idiom::Tablet) {
      // The popover is either destroyed or no longer presented, and the viewer no longer holds it.
      EXPECT_TRUE(!popover || !popover->isPresented());
      EXPECT_FALSE(viewer->lastPopoverViewController());
    } else {
      EXPECT_EQ(stack->topScreen(), viewer);
      // Leaving asks the camera for its switch states again.
      EXPECT_TRUE(waitUntil([&] { return camera->channel->log.count("sync") > syncs; }, kWait));
    }
    // The window is deleted and the main queue drained before the next case sets its idiom.
    delete window;
    window = nullptr;
    drainMainQueue();
  }
}

// The maker's camera made by the device factory against the camera fake: the
// panel shows the output state the camera answered, the switch and a command
// reach the camera as its own requests.
TEST_F(ActionsPanelTest, AgainstTheCameraTheSwitchAndACommandBecomeItsRequests) {
  testsupport::TestTiming::Installed timing;
  timing->setDelay("socket.connect", 10s);
  timing->setDelay("socket.read", 10s);
  timing->setDelay("socket.write", 10s);
  timing->setDelay("url.defaultTimeout", 10s);
  timing->setDelay("ZorvelIPCameraDevice.information", 10s);
  timing->setDelay("ZorvelIPCameraChannel.outputState", 10s);
  // Clearing the shared URL cache keeps answers from earlier runs out of the requests this test
  // counts.
  platform::UrlCache::shared().removeAll();
  // Registers the device types so the handler can build a device from the type=ZIC-3100 config
  // string.
  cameras::registerDrivers();
  ui::setIdiom(ui::Idiom::Phone);
  testpeers::FakeSignedCamera camera;
  // The fake reports output1 off, so here the switch must start unchecked, the opposite of
  // outputCamera.
  camera.pages().setInfo(testpeers::FakeCameraPages::infoFields("ZIC-3100", "ptz", "1"));
  camera.pages().setNotifyBody("output1=off\r\n");
  // The cast yields null, and the assert stops the test, if the handler builds any other device
  // type.
  auto device = std::dynamic_pointer_cast<cameras::ZorvelIPCameraDevice>(
      core::StreamHandler::sharedHandler().createDevice("type=ZIC-3100;host=" + camera.hostPort()));
  ASSERT_TRUE(device);
  ASSERT_TRUE(waitUntil([&] { return device->informationReads() >= 1; }, kWait));
  auto channel = device->channel();
  // The output state is read before the panel opens, so the switch shows the camera's answer at
  // once.
  channel->sync();
  ASSERT_TRUE(waitUntil([&] { return channel->outputStateAnswers() >= 1; }, kWait));
  // targets lists request paths in arrival order; sent counts exact matches, so each click and the
  // command must produce exactly one request of its own.
  auto targets = [&] {
    std::vector<std::string> seen;
    for (const auto& request : camera.requests()) seen.push_back(request.target);
    return seen;
  };
  auto sent = [&](const std::string& target) {
    const auto seen = targets();
    return size_t(std::count(seen.begin(), seen.end(), target));
  };

  auto* viewer = openViewer(channel, QSize(375, 667));
  viewer->actionButton()->trigger();
  auto* panel = qobject_cast<UIDeviceActionsViewController*>(stack->topScreen());
  ASSERT_TRUE(panel);
  ASSERT_EQ(panel->numberOfSections(), 2);
  EXPECT_EQ(panel->numberOfRowsInSection(1), 3);
  QAbstractButton* control = UIDeviceActionsViewController::switchOf(panel->cellForRow(0, 0));
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->isChecked());

  control->click();  // off -> on
  ASSERT_TRUE(waitUntil([&] { return sent("/config/io.cgi?out1=on") == 1; }, kWait));
  control->click();  // on -> off
  ASSERT_TRUE(waitUntil([&] { return sent("/config/io.cgi?out1=off") == 1; }, kWait));
  EXPECT_EQ(stack->topScreen(), panel);

  // Reads of the state page so far; leaving the panel must add at least one more.
  const size_t stateReads = sent("/config/notify.cgi");
  panel->didSelectRow(1, 2);  // CMD_PTZ_RESET: the home position
  ASSERT_TRUE(waitUntil([&] { return sent("/config/ptz_home.cgi") == 1; }, kWait));
  EXPECT_EQ(stack->topScreen(), viewer);
  // Leaving the panel reads the output state again.
  EXPECT_TRUE(waitUntil([&] { return sent("/config/notify.cgi") > stateReads; }, kWait));

  // The window goes first and the queue is drained before destroy, so no screen still uses the
  // device while it is torn down.
  delete window;
  window = nullptr;
  drainMainQueue();
  device->destroy();
  drainMainQueue();
}

// With no channel, a null sender to the switch handler and a row selection both have no effect,
// and the table holds no items.
TEST_F(ActionsPanelTest, WithoutAChannelTheTableIsEmptyAndTheSwitchDoesNothing) {
  UIDeviceActionsViewController panel;
  QAbstractButton* none = nullptr;
  panel.onSwitchValueChanged(none);
  panel.didSelectRow(0, 0);
  EXPECT_EQ(panel.tableView()->topLevelItemCount(), 0);
}

}  // namespace
