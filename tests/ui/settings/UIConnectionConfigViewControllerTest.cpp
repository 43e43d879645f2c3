// The settings form end to end: saving probes the device at the typed address
// (fake recorders and cameras on 127.0.0.1), checks a camera's credentials,
// asks about and sends its stream set-up, and stores the connection in a store
// of the test's own. The local-network search is answered by a responder on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "cameras/CameraDrivers.h"
#include "cameras/ipcam/CameraModels.h"
#include "core/Channel.h"
#include "core/StreamHandler.h"
#include "platform/CredentialStore.h"
#include "platform/KeyedArchive.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeCamera.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/peers/FakeSearchResponder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/PlainText.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/StoreFixture.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/StringTable.h"
#include "ui/settings/CameraSetupTable.h"
#include "ui/settings/ConnectionSaveJob.h"
#include "ui/settings/UIConnectionConfigViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using ui::AlertView;
using ui::UIConnectionConfigViewController;

namespace {

// Every wait in the fixture and its tests is bounded by this, and 30 s is longer than any delay
// the fixture sets: the 10 s request and the 20 s search limit. A wait that runs out therefore
// means its condition never came true, not that the fake peers were slow.
constexpr auto kWait = 30000ms;

// A connection whose device notices being destroyed.
class WatchedDevice : public core::Device {
 public:
  // The flag is set before the base teardown runs, and the device still goes through that
  // teardown. The editing test reads the flag to tell which of its three devices the save
  // replaced.
  void destroy() override {
    destroyed = true;
    core::Device::destroy();
  }
  // Starts false, so only a call to destroy() makes it true.
  bool destroyed = false;
};

}  // namespace

// The fixture takes `timing`, `folder`, `store`, `items()` and `destroyDevices()` from
// StoreFixture. It adds a shown navigation stack and the helpers that open, fill and save the form
// and answer its alerts.
class FormTest : public testui::StoreFixture {
 protected:
  // Each form starts a device search when it opens, so the default target is pointed at 127.0.0.1.
  // Found devices and every stored credential are cleared so that no test sees what an earlier one
  // left. Search tests point the target at their responder and set it back to port 9 afterwards.
  FormTest() {
    timing->setDelay("UIConnectionConfig.request", 10s);
    timing->setDelay("udp.receive", 500ms);
    timing->setDelay("DeviceSearch.searchLimit", 20s);
    cameras::registerDrivers();
    ui::setIdiom(ui::Idiom::Phone);
    core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
    core::StreamHandler::sharedHandler().search().clearFoundDevices();
    platform::CredentialStore::shared().removeAll();
    store = std::make_shared<core::VECore>(folder.path().toStdString());
    stack = new ui::NavigationStack(new ui::Screen);
    stack->resize(375, 667);
    stack->show();
  }
  // The stack is deleted first, so the forms are gone before the devices are destroyed. The store
  // is emptied on the model's queue, where it lives. The search is awaited and the main queue is
  // drained twice, so work posted by this test runs before the next test's constructor.
  ~FormTest() override {
    delete stack;
    destroyDevices();
    testsupport::onModel([&] { store->Items().clear(); });
    drainMainQueue();
    waitUntil([] { return !core::StreamHandler::sharedHandler().isSearchingDevice(); }, kWait);
    spinFor(20ms);
    drainMainQueue();
  }

  // A null profile opens the form for a new connection; a profile opens it to edit that entry.
  // loadViewIfNeeded makes the text fields before fill() or a test reads them.
  UIConnectionConfigViewController* openForm(const std::shared_ptr<core::VEProfile>& profile = nullptr) {
    auto* form = new UIConnectionConfigViewController(store);
    form->setProfile(profile);
    stack->push(form);
    form->loadViewIfNeeded();
    return form;
  }
  // Account and password go in as typed, without trimming. The recorder test relies on this to
  // check that the save trims the account but not the password.
  void fill(UIConnectionConfigViewController* form, const std::string& name, const std::string& address,
            const QString& account, const QString& password) {
    form->tfDeviceName()->setText(QString::fromStdString(name));
    form->tfAddress()->setText(QString::fromStdString(address));
    form->tfAccount()->setText(account);
    form->tfPassword()->setText(password);
  }
  // Saves, then waits until the job has ended or asks a question.
  bool save(UIConnectionConfigViewController* form) {
    // save() leaves a ConnectionSaveJob under the stack. If none is found, this returns false so
    // the caller's ASSERT fails. The QPointer turns null when the job deletes itself, so the wait
    // ends on whichever comes first: the job ending or an alert asking something.
    form->save();
    auto* job = stack->findChild<ui::ConnectionSaveJob*>();
    if (!job) return false;
    QPointer<ui::ConnectionSaveJob> watched(job);
    // Cleared before connecting, so `stored` only ever holds the result of this job.
    stored.reset();
    QObject::connect(job, &ui::ConnectionSaveJob::finished, stack, [this](bool done) { stored = done; });
    return waitUntil([&] { return !watched || AlertView::topmostAlert(); }, kWait);
  }
  // When save() returned because an alert is up, tests answer that alert first; the job reports
  // only after the answer.
  bool finished() {
    return waitUntil([&] { return stored.has_value(); }, kWait);
  }
  // Gives an empty string when no alert is up, so tests can compare it without checking for null
  // first.
  QString topMessage() const {
    auto* alert = AlertView::topmostAlert();
    return alert ? alert->message() : QString();
  }
  void pressTop(int index) {
    auto* alert = AlertView::topmostAlert();
    // In a void helper, a failed ASSERT returns from the helper only; the test goes on and fails
    // at its next check.
    ASSERT_TRUE(alert);
    alert->pressButton(index);
  }
  // Reads the list once. An index past its end gives nullptr rather than throwing.
  std::shared_ptr<core::Device> storedDevice(size_t index = 0) const {
    const auto list = items();
    return index < list.size() ? list[index]->Item() : nullptr;
  }
  void addItem(const std::shared_ptr<core::VEProfile>& profile) {
    // Pushed on the model's queue, as the destructor clears the list there.
    testsupport::onModel([&] { store->Items().push_back(profile); });
  }
  // A camera of `model` on 127.0.0.1 that wants admin / "pass word".
  void serveCamera(testpeers::FakeCamera& camera, const std::string& model) {
    testpeers::FakeCamera::Stream info;
    info.kind = testpeers::FakeCamera::Kind::Status;
    info.body = "model=" + model + "\nhw_version=A\n";
    camera.serve("/common/info.cgi", info);
    testpeers::FakeCamera::Stream ok;
    ok.kind = testpeers::FakeCamera::Kind::Status;
    camera.serve("/", ok);
    camera.requireCredentials("/", "admin", "pass word");
  }

  ui::NavigationStack* stack = nullptr;
  std::optional<bool> stored;
};

TEST_F(FormTest, AnAddressThatAnswersNoProbeIsRefusedAndNothingIsStored) {
  auto* form = openForm();
  fill(form, "Nowhere", "127.0.0.1:9", "admin", "x");
  ASSERT_TRUE(save(form));
  EXPECT_EQ(topMessage(), ui::localized("Unable to detect device type."));
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(stack->topScreen(), stack->rootScreen());  // the form left at once
  pressTop(0);
}

TEST_F(FormTest, SavesLeaveNoBusyOverlayOverTheWindow) {
  // Ten rounds, so an overlay left behind by any one save would show; SCOPED_TRACE labels a
  // failure with its round.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto* form = openForm();
    fill(form, "Nowhere", "127.0.0.1:9", "admin", "x");
    ASSERT_TRUE(save(form));
    EXPECT_EQ(topMessage(), ui::localized("Unable to detect device type."));
    pressTop(0);
    // No save leaves its overlay, and its watch over the window, behind.
    EXPECT_TRUE(stack->findChildren<ui::BusyOverlay*>().empty());
  }
}

TEST_F(FormTest, ARecorderIsStoredWithAnEmptySetUpTheAccountTrimmedAndThePasswordAsTyped) {
  // Both the recorder's password and the typed one have spaces at the start, in the middle and at
  // the end.
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCredentials("admin", " 12 34 ");
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  auto* form = openForm();
  fill(form, "Shop", recorder.hostPort(), "  admin ", " 12 34 ");
  // The password field masks its text.
  EXPECT_EQ(form->tfPassword()->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(save(form));
  ASSERT_TRUE(finished());
  EXPECT_TRUE(*stored);
  ASSERT_EQ(items().size(), 1u);
  const auto device = storedDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Type(), "RYX-Axo");
  // "|" is a set-up with both request slots empty, as a recorder gets.
  EXPECT_EQ(device->ConfigString(), "|");
  // The typed "  admin " is stored trimmed.
  EXPECT_EQ(device->UserString(), "admin");
  EXPECT_EQ(device->PasswordString(), " 12 34 ");
  EXPECT_EQ(items()[0]->Name(), "Shop");
  // Saved at once.
  auto reread = core::VECore::loadFrom(folder.path().toStdString(),
                                       [](const core::DeviceConfig& config, const std::string&) {
                                         // The loader builds a bare Device holding only the "pass"
                                         // value. That is enough to see that the spaces survived
                                         // being written to disk.
                                         auto device = std::make_shared<core::Device>();
                                         device->setPasswordString(config.at("pass"));
                                         return device;
                                       });
  ASSERT_EQ(reread->Items().size(), 1u);
  EXPECT_EQ(reread->Items()[0]->Item()->PasswordString(), " 12 34 ");
}

// Connections with long passwords fill the archive to within a few dozen bytes
// of what a reader accepts; one more would go past it.
TEST_F(FormTest, ASaveThatCannotBeWrittenIsReportedAsFailedAndThePreviousArchiveStays) {
  // Device i gets host 192.0.2.i and a password made of passwordLength copies of one letter ('a' +
  // i). Each call appends one profile to the list.
  auto add = [&](int i, size_t passwordLength) {
    auto device = std::make_shared<core::Device>();
    device->setHostString("192.0.2." + std::to_string(i));
    device->setPasswordString(std::string(passwordLength, char('a' + i)));
    auto profile = std::make_shared<core::VEProfile>();
    profile->setItem(device);
    store->Items().push_back(profile);
  };
  // Ten entries of 100000-byte passwords fill most of the archive.
  for (int i = 0; i < 10; ++i) add(i, 100000);
  ASSERT_TRUE(store->save());
  const auto archive = std::filesystem::path(store->archivePath());
  // Bytes still free under kMaxArchiveBytes after the ten entries.
  const size_t room = platform::kMaxArchiveBytes - std::filesystem::file_size(archive);
  // A first guess leaves 300 bytes spare. The size that results, `filled`, measures what the entry
  // really cost, overhead included.
  add(10, room - 300);
  ASSERT_TRUE(store->save());
  const size_t filled = std::filesystem::file_size(archive);
  store->Items().pop_back();
  // The eleventh password grows by M − 40 − filled bytes, where M is kMaxArchiveBytes. If the
  // archive grows byte for byte with the password, it ends at M − 40; the check below allows 20
  // bytes of slack.
  add(10, room - 300 + (platform::kMaxArchiveBytes - 40 - filled));
  ASSERT_TRUE(store->save());
  ASSERT_GT(std::filesystem::file_size(archive), platform::kMaxArchiveBytes - 60);
  // Time and size before the form's save show that the failed write left the file untouched.
  const auto previous = std::filesystem::last_write_time(archive);
  const auto previousSize = std::filesystem::file_size(archive);
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  auto* form = openForm();
  fill(form, "Shop", recorder.hostPort(), "admin", "1234");
  ASSERT_TRUE(save(form));
  ASSERT_TRUE(finished());
  EXPECT_FALSE(*stored);
  // The first line says what, the next one why.
  const QString why = ui::StringTable::format(ui::localized("SaveWriteFailed"), {"the archive would take "});
  EXPECT_TRUE(topMessage().startsWith(ui::localized("ConnectionNotSaved") + "\n" + why.left(why.size() - 1)))
      << topMessage().toStdString();
  pressTop(0);
  // Afterwards the list and the reread archive both hold eleven entries, the count built above.
  EXPECT_EQ(items().size(), 11u) << "the connection that was not saved is listed";
  EXPECT_EQ(std::filesystem::last_write_time(archive), previous);
  EXPECT_EQ(std::filesystem::file_size(archive), previousSize);
  auto reread = core::VECore::loadFrom(
      folder.path().toStdString(),
      [](const core::DeviceConfig&, const std::string&) { return std::make_shared<core::Device>(); });
  EXPECT_EQ(reread->Items().size(), 11u);
}

// A permanent credential for this camera's host, port and realm is already stored. The check below
// shows that a refused save leaves it in place.
TEST_F(FormTest, ACameraThatRefusesTheCredentialsIsRefusedAndKeepsItsStoredCredentials) {
  testpeers::FakeCamera camera;
  serveCamera(camera, "ZIC-2200");
  platform::ProtectionSpace space{"127.0.0.1", camera.port(), "http", "FakeCamera", "Basic"};
  platform::CredentialStore::shared().setCredential(
      {"admin", "old", platform::Credential::Persistence::Permanent}, space);
  auto* form = openForm();
  fill(form, "Gate", camera.hostPort(), "admin", "wrong");
  ASSERT_TRUE(save(form));
  EXPECT_EQ(topMessage(), ui::localized("Unauthorized."));
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(platform::CredentialStore::shared().credentialsForProtectionSpace(space).size(), 1u);
  pressTop(0);
}

// The account check goes by the status of the root page's head: many cameras
// answer it with a picture stream that never ends, and some refuse an account
// with a challenge and then keep the connection open, silent or streaming.
TEST_F(FormTest, TheAccountCheckGoesByTheStatusOfTheRootPagesHead) {
  // One way a camera's root page can answer, with the password typed and the alert it should
  // bring.
  struct Case {
    const char* name;
    testpeers::FakeCamera::Kind kind;  // what "/" serves to the right account
    bool challenge;                    // served with "401" and a challenge, the connection left open
    const char* password;
    const char* alert;  // none: stored at once
  };
  // Status alone decides the first two: a good status means stored, even though the body never
  // ends. A wrong account is refused, silence times out, and a 401 is refused even while the
  // connection stays open.
  const Case cases[] = {
      {"a picture stream that never ends", testpeers::FakeCamera::Kind::Multipart, false, "pass word",
       nullptr},
      {"a page that trickles a byte every 20 ms for ever", testpeers::FakeCamera::Kind::Plain, false,
       "pass word", nullptr},
      {"a picture stream for another account", testpeers::FakeCamera::Kind::Multipart, false, "wrong",
       "Unauthorized."},
      {"no answer at all", testpeers::FakeCamera::Kind::Stall, false, "pass word", "The request timed out."},
      {"a challenge, then silence on the open connection", testpeers::FakeCamera::Kind::Plain, true,
       "pass word", "Unauthorized."},
      {"a challenge followed by a picture stream", testpeers::FakeCamera::Kind::Multipart, true, "pass word",
       "Unauthorized."},
  };
  // Far more than any head needs; the old wait for the whole page ended at
  // three of them.
  timing->setDelay("UIConnectionConfig.request", 5s);
  // Each case gets a fresh camera on its own port. `before` is counted because stored items build
  // up over the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeers::FakeCamera camera;
    serveCamera(camera, "ZJC-400");  // a model stored without a set-up question
    // By default the body is "x", repeated every 20 ms.
    testpeers::FakeCamera::Stream root;
    root.kind = c.kind;
    root.body = "x";
    root.interval = 20ms;
    // The challenge names the same realm, "FakeCamera", that the other tests use for their
    // protection spaces.
    if (c.challenge) {
      root.statusLine = "HTTP/1.0 401 Unauthorized";
      root.replyFields = {{"WWW-Authenticate", "Basic realm=\"FakeCamera\""}};
      root.body = "Unauthorized";
      // The page once, then silence; a picture stream goes on for ever.
      if (c.kind == testpeers::FakeCamera::Kind::Plain) {
        // One part and then a stall makes "a challenge, then silence".
        root.partCount = 1;
        root.stallAtEnd = true;
      }
    }
    camera.serve("/", root);
    const size_t before = items().size();
    auto* form = openForm();
    fill(form, "Gate", camera.hostPort(), "admin", c.password);
    ASSERT_TRUE(save(form));
    // A stored case has no alert and adds one item. A refused case leaves the count unchanged and
    // dismisses its alert, because the next round's save() stops waiting as soon as any alert is
    // up.
    if (!c.alert) {
      ASSERT_TRUE(finished());
      EXPECT_TRUE(*stored);
      EXPECT_EQ(AlertView::topmostAlert(), nullptr) << topMessage().toStdString();
      EXPECT_EQ(items().size(), before + 1);
    } else {
      EXPECT_EQ(topMessage(), ui::localized(c.alert));
      EXPECT_EQ(items().size(), before);
      pressTop(0);
    }
  }
}

// The camera set-up question and its outcomes, for a camera whose entry holds
// two requests (the first for 640x360, the second for 640x480).
struct SetUpCase {
  // The test-name lambda in INSTANTIATE_TEST_SUITE_P uses this for each instance.
  const char* name;
  int button;       // 0 agree, 1 disagree
  int firstStatus;  // what the camera answers each request
  int secondStatus;
  bool storedExpected;
  const char* notice;  // the alert after the answers, or none
  bool urlsInConfigs;  // configs carry the two URLs (else "|")
};

// The fixture plus one SetUpCase per instance.
class SetUpTest : public FormTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(SetUpTest, StoresOrRefusesAsTheAnswersSay) {
  const auto& c = GetParam();
  testpeers::FakeCamera camera;
  serveCamera(camera, "ZIC-2200");
  // The camera's entry is split into its requests. The case needs two, so a missing second request
  // stops the test.
  const auto entry = ui::CameraSetupTable::fnGetDefaultSettingCommand("ZIC-2200");
  ASSERT_TRUE(entry);
  const auto requests = ui::CameraSetupTable::split(*entry);
  ASSERT_TRUE(requests.second);
  testpeers::FakeCamera::Stream first, second;
  first.kind = second.kind = testpeers::FakeCamera::Kind::Status;
  first.status = c.firstStatus;
  second.status = c.secondStatus;
  // Each request path answers with the status this case chose.
  camera.serve(requests.first, first);
  camera.serve(*requests.second, second);
  platform::ProtectionSpace space{"127.0.0.1", camera.port(), "http", "FakeCamera", "Basic"};
  // An old credential for the camera's space, which the passed check is expected to remove.
  platform::CredentialStore::shared().setCredential(
      {"admin", "old", platform::Credential::Persistence::Permanent}, space);

  auto* form = openForm();
  fill(form, "Gate", camera.hostPort(), "admin", "pass word");
  ASSERT_TRUE(save(form));
  // The question comes before anything is stored.
  ASSERT_EQ(topMessage(), ui::localized("SettingAlertInfo"));
  // The check passed: the host's old credentials are gone.
  EXPECT_TRUE(platform::CredentialStore::shared().credentialsForProtectionSpace(space).empty());
  EXPECT_TRUE(items().empty());  // nothing before the answer
  // Button 0 agrees, button 1 declines.
  pressTop(c.button);
  ASSERT_TRUE(finished());
  EXPECT_EQ(*stored, c.storedExpected);
  if (c.notice) {
    EXPECT_EQ(topMessage(), ui::localized(c.notice));
  } else {
    EXPECT_EQ(AlertView::topmostAlert(), nullptr);
  }
  size_t setUpRequests = 0;
  // Counts the requests the camera saw on "/config/video.cgi". Agreeing sends both, even when the
  // first fails, and declining sends none.
  for (const auto& request : camera.requests()) setUpRequests += request.path == "/config/video.cgi";
  EXPECT_EQ(setUpRequests, c.button == 0 ? 2u : 0u);
  ASSERT_EQ(items().size(), c.storedExpected ? 1u : 0u);
  if (c.storedExpected) {
    const std::string base = "http://" + camera.hostPort();
    EXPECT_EQ(storedDevice()->ConfigString(),
              c.urlsInConfigs ? base + requests.first + "|" + base + *requests.second : "|");
  }
}

// The connection is stored unless both requests fail. One failure still keeps both URLs. When both
// fail (500 and 401), nothing is stored and the config-failure notice is shown.
INSTANTIATE_TEST_SUITE_P(Answers, SetUpTest,
                         ::testing::Values(SetUpCase{"agreed", 0, 200, 200, true, nullptr, true},
                                           SetUpCase{"disagreed", 1, 200, 200, true, nullptr, false},
                                           SetUpCase{"firstFailed", 0, 500, 200, true, nullptr, true},
                                           SetUpCase{"secondFailed", 0, 200, 500, true, nullptr, true},
                                           SetUpCase{"bothFailed", 0, 500, 401, false,
                                                     "SettingAlertConfigFail", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ZPT-3200's entry holds a single request, and the model is on the reboot list.
TEST_F(FormTest, ACameraOfTheRebootListGetsTheNoticeAndACameraWithoutSetUpIsStoredAtOnce) {
  testpeers::FakeCamera rebooting;
  serveCamera(rebooting, "ZPT-3200");
  testpeers::FakeCamera::Stream ok;
  ok.kind = testpeers::FakeCamera::Kind::Status;
  const auto request =
      ui::CameraSetupTable::split(*ui::CameraSetupTable::fnGetDefaultSettingCommand("ZPT-3200"));
  EXPECT_FALSE(request.second);
  // The camera serves only the request's path, cut at the '?'.
  rebooting.serve(request.first.substr(0, request.first.find('?')), ok);
  auto* form = openForm();
  fill(form, "Dome", rebooting.hostPort(), "admin", "pass word");
  ASSERT_TRUE(save(form));
  // Agreeing sends the request; once the job ends, the reboot notice follows.
  pressTop(0);
  ASSERT_TRUE(finished());
  EXPECT_EQ(topMessage(), ui::localized("SettingAlertMightReboot"));
  pressTop(0);
  ASSERT_EQ(items().size(), 1u);
  // The one URL is followed by "|" for the absent second request.
  EXPECT_EQ(storedDevice()->ConfigString(), "http://" + rebooting.hostPort() + request.first + "|");

  // ZJC-400 has no set-up, so no question is asked and its config is "|". It is the second item,
  // at index 1.
  testpeers::FakeCamera pictures;
  serveCamera(pictures, "ZJC-400");
  form = openForm();
  fill(form, "Yard", pictures.hostPort(), "admin", "pass word");
  ASSERT_TRUE(save(form));
  ASSERT_TRUE(finished());
  EXPECT_EQ(AlertView::topmostAlert(), nullptr);  // no question
  ASSERT_EQ(items().size(), 2u);
  EXPECT_EQ(storedDevice(1)->ConfigString(), "|");
}

// The model is neither in the set-up table nor a recorder, so the refusal gives the same message
// as an address with no answer.
TEST_F(FormTest, ATypeOutsideTheTableThatIsNoRecorderIsRefused) {
  testpeers::FakeCamera camera;
  serveCamera(camera, "ZZ-9999");
  auto* form = openForm();
  fill(form, "Odd", camera.hostPort(), "admin", "pass word");
  ASSERT_TRUE(save(form));
  EXPECT_EQ(topMessage(), ui::localized("Unable to detect device type."));
  EXPECT_TRUE(items().empty());
  pressTop(0);
}

// Three entries share one recorder; the middle one is edited.
TEST_F(FormTest, EditingKeepsThePlaceAndTheStoredCredentialsAndDestroysTheOldDevice) {
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  std::vector<std::shared_ptr<WatchedDevice>> devices;
  for (const char* name : {"First", "Second", "Third"}) {
    auto device = std::make_shared<WatchedDevice>();
    device->setName(std::string(name));
    device->setHostString(recorder.hostPort());
    device->setUserString(std::string("admin"));
    device->setPasswordString(std::string("1234"));
    auto profile = std::make_shared<core::VEProfile>();
    profile->setName(std::string(name));
    profile->setItem(device);
    addItem(profile);
    devices.push_back(device);
  }
  // The profile itself is kept, so that its identity can be compared after the save.
  const auto edited = items()[1];
  auto* form = openForm(edited);
  EXPECT_EQ(form->tfDeviceName()->text(), "Second");
  EXPECT_EQ(form->tfAddress()->text(), QString::fromStdString(recorder.hostPort()));
  // Editing shows empty account and password fields. Saving with them empty still keeps admin and
  // 1234 on the new device.
  EXPECT_TRUE(form->tfAccount()->text().isEmpty());
  EXPECT_TRUE(form->tfPassword()->text().isEmpty());
  EXPECT_EQ(form->selectedDeviceType(), 3);
  form->tfDeviceName()->setText("Renamed");
  // Only the name changes, but the save probes the recorder again and builds a new device.
  ASSERT_TRUE(save(form));
  ASSERT_TRUE(finished());
  ASSERT_EQ(items().size(), 3u);
  // Same profile at the same index, with a new device in it. Only the replaced device was
  // destroyed; its neighbour was not.
  EXPECT_EQ(items()[1], edited);
  EXPECT_EQ(edited->Name(), "Renamed");
  EXPECT_TRUE(devices[1]->destroyed);
  EXPECT_FALSE(devices[0]->destroyed);
  ASSERT_NE(edited->Item(), devices[1]);
  EXPECT_EQ(edited->Item()->UserString(), "admin");
  EXPECT_EQ(edited->Item()->PasswordString(), "1234");
}

TEST_F(FormTest, AHostTextWithTwoSchemesLoadsWithoutEither) {
  auto device = std::make_shared<core::Device>();
  device->setHostString(std::string("http://http://cam.example:8080/live?x=1"));
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(device);
  addItem(profile);
  auto* form = openForm(profile);
  EXPECT_EQ(form->tfAddress()->text(), "cam.example:8080/live?x=1");
  // User info and port 0 are dropped, giving "h/". An empty string stays empty.
  EXPECT_EQ(UIConnectionConfigViewController::fnGetURLString("http://u:p@h:0/"), "h/");
  EXPECT_EQ(UIConnectionConfigViewController::fnGetURLString(""), "");
}

TEST_F(FormTest, FoundDevicesFillTheirRowsOnceAndChoosingOneFillsTheFields) {
  testpeers::FakeSearchResponder responder;
  // doorAgain has door's address under a new name, so its reply replaces door's row.
  testpeers::SearchReplyFields door, yard, doorAgain;
  door.name = "Front door";
  door.ip = {10, 1, 1, 20};
  yard.name = "Yard";
  yard.ip = {10, 1, 1, 5};
  yard.port = 8080;
  doorAgain = door;
  doorAgain.name = "Front door 2";
  responder.setReplies({testpeers::FakeSearchResponder::reply(door),
                        testpeers::FakeSearchResponder::reply(yard),
                        testpeers::FakeSearchResponder::reply(doorAgain)});
  core::DeviceSearch::setDefaultTargetForTesting(
      {"127.0.0.1", responder.firstPort(), responder.secondPort()});
  auto* form = openForm();
  // Waits until the search is over, the spinner is hidden and at least one row exists.
  ASSERT_TRUE(waitUntil(
      [&] {
        return !core::StreamHandler::sharedHandler().isSearchingDevice() &&
               !form->actidSearching()->isVisible() && form->foundDevicesView()->count() > 0;
      },
      kWait));
  // Back to port 9, so later forms do not reach this responder.
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  // Two addresses, two rows, in address order; the repeated reply replaced its row.
  ASSERT_EQ(form->foundDevicesView()->count(), 2);
  auto title = [&](int row) {
    return form->foundDevicesView()
        ->itemWidget(form->foundDevicesView()->item(row))
        ->findChild<QLabel*>("title")
        ->text();
  };
  EXPECT_EQ(title(0), "Front door 2");
  EXPECT_EQ(title(1), "Yard");
  EXPECT_EQ(form->lbSearchingStatus()->text(), ui::localized("Nearby Devices"));
  // A password typed before choosing a row must be cleared by the choice.
  form->tfPassword()->setText("secret");
  form->didSelectRow(1, 1);
  EXPECT_EQ(form->tfDeviceName()->text(), "Yard");
  // The address takes the reply's port when one is given, as with 8080 here.
  EXPECT_EQ(form->tfAddress()->text(), "10.1.1.5:8080");
  EXPECT_EQ(form->tfAccount()->text(), "admin");
  EXPECT_TRUE(form->tfPassword()->text().isEmpty());
}

TEST_F(FormTest, TextsOfASearchReplyAreShownAsTheirCharacters) {
  testpeers::FakeSearchResponder responder;
  testpeers::SearchReplyFields marked;
  // Name, brand and model all carry markup, so every row label made from them can be checked.
  marked.name = marked.brand = marked.model = testsupport::markupName().toStdString();
  marked.ip = {10, 1, 1, 30};
  responder.setReplies({testpeers::FakeSearchResponder::reply(marked)});
  core::DeviceSearch::setDefaultTargetForTesting(
      {"127.0.0.1", responder.firstPort(), responder.secondPort()});
  auto* form = openForm();
  ASSERT_TRUE(waitUntil(
      [&] {
        return !core::StreamHandler::sharedHandler().isSearchingDevice() &&
               form->foundDevicesView()->count() > 0;
      },
      kWait));
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  QWidget* row = form->foundDevicesView()->itemWidget(form->foundDevicesView()->item(0));
  ASSERT_TRUE(row);
  const auto labels = testsupport::labelsShowingMarkup(*row);
  // Two labels show the markup: the name, and a description made from brand and model.
  EXPECT_EQ(labels.size(), 2);  // the name, and the description with brand and model
  for (auto* label : labels)
    EXPECT_TRUE(testsupport::rendersAsPlainText(*label)) << label->objectName().toStdString();
}

// No responder answers, so the status turns to "Device Not Found" and the list stays empty.
TEST_F(FormTest, ASearchWithoutAnswersSaysNoDeviceWasFound) {
  auto* form = openForm();
  ASSERT_TRUE(waitUntil(
      [&] { return form->lbSearchingStatus()->text() == ui::localized("Device Not Found"); }, kWait));
  EXPECT_EQ(form->foundDevicesView()->count(), 0);
}

TEST(CameraSetupTableTest, EveryModelIsACatalogueNameAndEntriesSplitIntoAtMostTwoRequests) {
  // Every model in the set-up table must also be a known camera model.
  for (const auto& model : ui::CameraSetupTable::models())
    EXPECT_TRUE(cameras::findCameraModel(model)) << model;
  // Lookups are case-sensitive: the lowercase names find nothing.
  EXPECT_FALSE(ui::CameraSetupTable::fnGetDefaultSettingCommand("zic-2200"));
  EXPECT_TRUE(ui::CameraSetupTable::fnCheckNeedRebootDevice("ZPT-3200"));
  EXPECT_FALSE(ui::CameraSetupTable::fnCheckNeedRebootDevice("zpt-3200"));
  struct Case {
    const char* entry;
    const char* first;
    std::optional<std::string> second;
  };
  // A trailing '|' gives no second request, and anything after the second '|' is dropped.
  for (const Case& c :
       {Case{"/a", "/a", std::nullopt}, Case{"/a|", "/a", std::nullopt}, Case{"/a|/b", "/a", "/b"},
        Case{"/a|/b|", "/a", "/b"}, Case{"/a|/b|/c", "/a", "/b"}}) {
    const auto requests = ui::CameraSetupTable::split(c.entry);
    EXPECT_EQ(requests.first, c.first) << c.entry;
    EXPECT_EQ(requests.second, c.second) << c.entry;
  }
  // Every reboot model has a request to send.
  for (const auto& model : ui::CameraSetupTable::models()) {
    // Every model on the reboot list has a request that is not empty.
    if (ui::CameraSetupTable::fnCheckNeedRebootDevice(model)) {
      EXPECT_FALSE(ui::CameraSetupTable::fnGetDefaultSettingCommand(model)->empty()) << model;
    }
  }
}
