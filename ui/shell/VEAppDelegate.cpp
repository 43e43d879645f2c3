#include "ui/shell/VEAppDelegate.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "core/Channel.h"
#include "core/StreamHandler.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/ApplicationLifeCycle.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/MailAttachments.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/ScreenAwake.h"
#include "ui/kit/SplitView.h"
#include "ui/kit/StringTable.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/ModelQueue.h"
#include "ui/settings/SaveOutcome.h"
#include "ui/shell/FirstWindowPlacement.h"
#include "ui/shell/OpenedLink.h"
#include "ui/shell/OpenedUrlServer.h"
#include "ui/shell/UIWrapNavigationBar.h"
#include "ui/viewer/VEIntroViewController.h"

namespace ui {

VEAppDelegate::VEAppDelegate(std::shared_ptr<core::VECore> store, QObject* parent)
    : QObject(parent), _store(std::move(store)) {}

VEAppDelegate::~VEAppDelegate() {
  shutDown();
}

QString VEAppDelegate::versionText() {
  return QString("%1 (%2)").arg(VEMasterViewController::appVersion(), VEMasterViewController::build());
}

bool VEAppDelegate::didFinishLaunching() {
  platform::UserDefaults::standardUserDefaults().setObject(versionText().toStdString(), "VERSION");
  // Mail attachments the last run left for a mail program.
  MailAttachments::removeLeftovers();
  // The store is made on the model's queue: restoring starts every device there.
  if (!_store) _store = onModelSync([] { return core::VECore::System(); });

  _master = new VEMasterViewController(_store);
  auto* masterStack = new NavigationStack(_master);
  UIWrapNavigationBar::wrap(*masterStack->bar());
  // A list shown again reloads its rows.
  connect(masterStack, &NavigationStack::didShowScreen, this, [this](Screen* screen) {
    if (screen == _master) _master->reloadData();
  });
  if (isTablet()) {
    auto* intro = new VEIntroViewController(_store);
    auto* split = new SplitView(masterStack, new NavigationStack(intro));
    split->setDelegate(intro);
    _master->setDetailViewController(intro);
    _window = split;
    FirstWindowPlacement::place(*_window, QSize(1024, 768));
  } else {
    _window = masterStack;
    FirstWindowPlacement::place(*_window, QSize(375, 667));
  }
  _window->setWindowTitle(QApplication::applicationDisplayName());

  _screenAwake = new ScreenAwake(this);
  _lifeCycle = new ApplicationLifeCycle(this);
  connect(_lifeCycle, &ApplicationLifeCycle::didEnterBackground, this,
          [this] { applicationDidEnterBackground(); });
  connect(_lifeCycle, &ApplicationLifeCycle::willEnterForeground, this,
          [this] { applicationWillEnterForeground(); });
  connect(_lifeCycle, &ApplicationLifeCycle::didBecomeActive, this, [this] { applicationDidBecomeActive(); });
  connect(_lifeCycle, &ApplicationLifeCycle::willTerminate, this, [this] { applicationWillTerminate(); });
  // Desktops report only active or inactive: the window minimised or hidden is
  // what sends the application to the background. The native window is made
  // now, so its visibility is followed from the first show on.
  _window->winId();
  _lifeCycle->watchWindow(_window->windowHandle());
  disablePowerSave();
  showArchiveNotice();
  return true;
}

QString VEAppDelegate::archiveNotice(const core::ArchiveReport& report) {
  using Outcome = core::ArchiveReport::Outcome;
  const QString keptAt = QString::fromStdString(report.keptAt);
  switch (report.outcome) {
    case Outcome::Read:
      return {};
    case Outcome::SomeUnreadable:
      return StringTable::format(localized("ArchivePartlyRead"), {QString::number(report.unreadable),
                                                                  QString::number(report.entries), keptAt});
    case Outcome::NoneReadable:
      return StringTable::format(localized("ArchiveNotRead"), {keptAt});
    case Outcome::CannotOpen:
      return StringTable::format(localized("ArchiveCannotOpen"), {keptAt});
    case Outcome::FolderRefused:
      return StringTable::format(localized("DataFolderRefused"), {keptAt, folderRefusalText(report.folder)});
  }
  return {};
}

void VEAppDelegate::showArchiveNotice() {
  auto store = _store;
  if (!store || !_window) return;
  const QString notice = archiveNotice(onModelSync([store] { return store->archiveReport(); }));
  if (!notice.isEmpty())
    AlertView::showMessage(*_window, localized("Saved Connections"), notice, localized("OK"));
}

void VEAppDelegate::forEachChannel(std::function<void(const std::shared_ptr<core::Channel>&)> action) {
  auto store = _store;
  if (!store) return;
  platform::mainQueue().async([store, action] {
    for (const auto& profile : store->Items()) {
      const auto device = profile->Item();
      if (!device) continue;
      for (const auto& channel : device->Channels()) action(channel);
    }
  });
}

void VEAppDelegate::applicationDidEnterBackground() {
  forEachChannel([](const std::shared_ptr<core::Channel>& channel) {
    channel->deactivate();
    channel->releaseBuffer();
  });
  enablePowerSave();
}

void VEAppDelegate::applicationWillEnterForeground() {
  disablePowerSave();
}

void VEAppDelegate::applicationDidBecomeActive() {
  forEachChannel([](const std::shared_ptr<core::Channel>& channel) { channel->activate(); });
}

void VEAppDelegate::applicationWillTerminate() {
  enablePowerSave();
}

void VEAppDelegate::disablePowerSave() {
  if (_screenAwake) _screenAwake->keepAwake(true);
}

void VEAppDelegate::enablePowerSave() {
  if (_screenAwake) _screenAwake->keepAwake(false);
}

// Links that fail alike (thirty links to devices that do not answer) show one
// alert: while the links' own alert with that message is up, no other is
// stacked on it. An alert of another part with the same text (the settings
// form's refusal) does not tell of the link.
void VEAppDelegate::tellLinkRefused(const QString& message) {
  if (!_window) return;
  std::erase_if(_linkAlerts, [](const QPointer<AlertView>& alert) { return !alert || !alert->isShown(); });
  for (const auto& alert : _linkAlerts)
    if (alert->message() == message) return;
  _linkAlerts.emplace_back(
      AlertView::showMessage(*_window, localized("Add Connection"), message, localized("OK")));
}

void VEAppDelegate::handleOpenURL(const QString& text, std::function<void(bool)> done) {
  auto answer = [done](bool ok) {
    if (done) done(ok);
  };
  auto store = _store;
  const core::Url url{text.toStdString()};
  const bool known = store && onModelSync([store, url] { return store->searchProfile(url) != nullptr; });
  // The line shows the link as it is read, its whole user information hidden
  // (a password with a blank and an "@" included).
  const OpenedLink link = OpenedLink::parse(url.absoluteString);
  platform::log("Handling " + link.loggedText());
  if (known) return answer(true);

  if (link.problem() != OpenedLink::Problem::None) {
    tellLinkRefused(localized(
        link.problem() == OpenedLink::Problem::BadPort ? "LinkBadPort" : "Unable to detect device type."));
    return answer(false);
  }
  // A link to a host and port already stored is that connection, whatever
  // user and password it carries.
  const bool stored = store && onModelSync([store, link] {
                        for (const auto& profile : store->Items()) {
                          const auto device = profile ? profile->Item() : nullptr;
                          if (device && link.sameEndpoint(core::orNull(device->HostString()))) return true;
                        }
                        return false;
                      });
  if (stored) return answer(true);

  const std::string hostText = link.hostPort();
  const bool credentials = !link.user().empty() || !link.password().empty();
  platform::log("CHECK http://" + std::string(credentials ? "***:***@" : "") + hostText);
  // One probe per host and port: a second opening waits for the first one's answer.
  const QString key = QString::fromStdString(hostText).toLower();
  auto& waiting = _probing[key];
  waiting.push_back(answer);
  if (waiting.size() > 1) return;
  const core::OptString user = link.user().empty() ? std::nullopt : core::OptString(link.user());
  const core::OptString password = link.password().empty() ? std::nullopt : core::OptString(link.password());
  requestThenGui(
      this,
      [hostText, user, password] {
        return core::StreamHandler::sharedHandler().checkDeviceType(hostText, user, password);
      },
      [this, key, hostText](std::string type) { probed(key, type, hostText); });
}

void VEAppDelegate::openLinksHandedTo(OpenedUrlServer& server) {
  connect(&server, &OpenedUrlServer::urlReceived, this, [this](const QString& url) {
    bringWindowToUser();
    handleOpenURL(url);
  });
}

// The user who opened a link sees the window it went to (whatever it then
// tells of the link), in the state it had before it was minimised.
void VEAppDelegate::bringWindowToUser() {
  if (!_window) return;
  if (_window->isMinimized()) _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
  if (!_window->isVisible()) _window->show();
  _window->raise();
  _window->activateWindow();
}

void VEAppDelegate::probed(const QString& key, const std::string& type, const std::string& host) {
  auto waiting = std::move(_probing[key]);
  _probing.erase(key);
  bool added = false;
  if (type == "UNKNOWN") {
    tellLinkRefused(localized("Unable to detect device type."));
  } else if (auto store = _store) {
    const core::DeviceConfig config = {{"type", type}, {"name", host}, {"host", host}};
    const auto saved = tryOnModelSync([store, config, host] {
      auto device = core::StreamHandler::sharedHandler().createDevice(config, host);
      auto profile = std::make_shared<core::VEProfile>();
      profile->setName(host);
      profile->setItem(device);
      SaveOutcome outcome = SaveOutcome::ofAdded(*store, profile);
      if (outcome.saved()) store->notifyItemChanged();
      return outcome;
    });
    added = !saved.value_or(SaveOutcome::notTaken())
                 .tell(_window, localized("Add Connection"), localized("ConnectionNotSaved"));
  }
  for (const auto& answer : waiting) answer(added);
}

void VEAppDelegate::shutDown() {
  if (_shutDown) return;
  _shutDown = true;
  delete _window.data();
  auto store = _store;
  if (!store) return;
  onModelSync([store] {
    for (const auto& profile : store->Items())
      if (auto device = profile->Item()) device->destroy();
  });
}

}  // namespace ui
