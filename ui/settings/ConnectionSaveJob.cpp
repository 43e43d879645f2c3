/*
 * Carries one connection save through a chain of GUI-thread steps. `run` probes the device type,
 * `probed` looks the type up in the set-up table and checks the account, and `checked` asks
 * whether to set the camera up. `setUp` and `setUpDone` send the set-up requests, and `store`
 * writes the connection on the model's queue. Each waiting step hands its result back through
 * `requestThenGui`, guarded by the job, so answers that arrive after the job is deleted are
 * dropped. Every path ends in `finish`, and `_type` and `_entry` carry the probe and table results
 * between the steps.
 */
#include "ui/settings/ConnectionSaveJob.h"

#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cctype>

#include "core/Base64.h"
#include "core/Channel.h"
#include "core/StreamHandler.h"
#include "platform/CredentialStore.h"
#include "platform/Timing.h"
#include "platform/UrlConnection.h"
#include "platform/UrlLoader.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/StringTable.h"
#include "ui/settings/CameraSetupTable.h"
#include "ui/settings/ModelQueue.h"
#include "ui/settings/SaveOutcome.h"
#include "ui/settings/ZXAlertView.h"

namespace ui {
namespace {

std::string upper(std::string text) {
  // Goes through unsigned char because `std::toupper` is defined only for unsigned char values and
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Compares uppercased copies, so "nvr" and "NVR" are equal.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return upper(a) == upper(b);
}

platform::UrlRequest authorisedGet(const std::string& url, const std::string& user,
                                   const std::string& password) {
  platform::UrlRequest request(url);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("UIConnectionConfig.request", platform::Duration(30));
  // Basic authentication: the Base64 of "user:password", e.g. of "admin:secret", follows "Basic ".
  request.setHeader("Authorization", "Basic " + core::Base64::encodeText(user + ":" + password));
  return request;
}

// The account check needs the status alone. Many cameras answer their root
// page with a picture stream that never ends, so the check reads the head,
// which must come within the time-out, and closes the connection.
platform::UrlReply checkAccount(const std::string& url, const std::string& user,
                                const std::string& password) {
  const auto request = authorisedGet(url, user, password);
  platform::UrlLoadOptions options;
  options.headOnly = true;
  // The deadline covers the whole head-only load, so a camera that never sends its head ends in a
  // timed-out reply instead of hanging the queue.
  options.deadline = request.effectiveTimeout();
  return platform::UrlLoader::sendSynchronousRequest(request, options);
}

bool passed(const platform::UrlReply& reply) {
  // A 401, any other status and a connection that failed all count as not passed.
  return reply.ok && reply.statusCode() == 200;
}

}  // namespace

bool ConnectionSaveJob::isRecorderType(const std::string& type) {
  for (const char* recorder : {"RYX-Axo", "RYX-Bexo", "RYX-Duvo", "RYX-Cirro", "NVR"})
    if (equalsIgnoringCase(type, recorder)) return true;
  return false;
}

namespace {
// GUI thread only.
std::vector<ConnectionSaveJob*>& runningJobs() {
  // Live jobs in start order; only the GUI thread touches this list, so it has no lock.
  static std::vector<ConnectionSaveJob*> jobs;
  return jobs;
}
void forget(ConnectionSaveJob* job) {
  auto& jobs = runningJobs();
  // Erase-remove drops every copy of `job`; calling it for a job already forgotten does nothing,
  // so `finish` and the destructor can both call it.
  jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
}
}  // namespace

std::vector<ConnectionSaveJob*> ConnectionSaveJob::running() {
  // Returns a copy, so the caller can go through the jobs while some of them finish.
  return runningJobs();
}

ConnectionSaveJob::~ConnectionSaveJob() {
  forget(this);
  // The QPointer turns null once the overlay is deleted, whether by `finish` or with its parent
  // window, so this line never frees it a second time.
  delete _overlay.data();
}

ConnectionSaveJob* ConnectionSaveJob::start(QWidget& window, Input input) {
  // The window is the job's QObject parent, so the job is deleted with the window if it never
  // reaches `finish`.
  auto* job = new ConnectionSaveJob(window, std::move(input));
  job->run();
  return job;
}

ConnectionSaveJob::ConnectionSaveJob(QWidget& window, Input input)
    : QObject(&window), _window(&window), _input(std::move(input)) {
  runningJobs().push_back(this);
  _overlay = new BusyOverlay(&window);
}

void ConnectionSaveJob::busy(bool on) {
  // Does nothing once the overlay is gone, i.e. after `finish` or after the window deleted it.
  if (!_overlay) return;
  if (on)
    _overlay->showBusy();
  else
    _overlay->hideBusy();
}

void ConnectionSaveJob::run() {
  busy(true);
  // The values are copied into the work lambda because it runs on the global queue, where it must
  // not read the job, which the GUI thread may delete meanwhile.
  const std::string address = _input.address, account = _input.account, password = _input.password;
  requestThenGui(
      this,
      [address, account, password] {
        return core::StreamHandler::sharedHandler().checkDeviceType(address, account, password);
      },
      [this](std::string type) { probed(type); });
}

void ConnectionSaveJob::refuse(const QString& message) {
  // Without a window there is no alert, but the job still ends as not stored.
  if (_window)
    AlertView::showMessage(*_window, localized("Add Connection"), localized(message), localized("OK"));
  finish(false);
}

void ConnectionSaveJob::probed(const std::string& type) {
  busy(false);
  _type = type;
  if (type == "UNKNOWN") return refuse("Unable to detect device type.");
  // Table keys are uppercase, so a probed "zic-2100" finds "ZIC-2100".
  const auto entry = CameraSetupTable::fnGetDefaultSettingCommand(upper(type));
  if (!entry) {
    // Recorders have no table entry: they skip the account check and are stored with empty
    // configs.
    if (isRecorderType(type)) return store("", "");
    return refuse("Unable to detect device type.");
  }
  // An empty entry means a camera that needs no set-up; `checked` then stores it directly.
  _entry = *entry;
  busy(true);
  const std::string url = "http://" + _input.address, account = _input.account, password = _input.password;
  requestThenGui(
      this,
      [url, account, password] {
        const auto reply = checkAccount(url, account, password);
        if (reply.timedOut()) return Check::TimedOut;
        if (!passed(reply)) return Check::Failed;
        // Only a check that passed replaces what the store holds for the host.
        eraseCredentials(QUrl(QString::fromStdString(url)).host().toStdString());
        return Check::Passed;
      },
      [this](Check check) { checked(check); });
}

void ConnectionSaveJob::checked(Check check) {
  busy(false);
  // A camera that never finished its answer refused nothing.
  if (check == Check::TimedOut) return refuse(platform::kRequestTimedOut);
  if (check == Check::Failed) return refuse("Unauthorized.");
  if (_entry.empty()) return store("", "");
  // If the window closed during the check, no question can be shown, so the job ends without
  // storing.
  if (!_window) return finish(false);
  auto* question = new ZXAlertView(*_window, localized("SettingAlertTitle"), localized("SettingAlertInfo"),
                                   localized("SettingAlertAgree"), {localized("SettingAlertDisagree")});
  // The answer comes later; until then the job stays in `running()`.
  question->showWthOperation([this](int index) { setUp(index); });
}

void ConnectionSaveJob::setUp(int index) {
  // Index 1 stores without set-up, index 0 goes on, and any other index ends the job without
  // storing.
  if (index == 1) return store("", "");
  if (index != 0) return finish(false);
  const auto requests = CameraSetupTable::split(_entry);
  const std::string firstUrl = "http://" + _input.address + requests.first;
  const std::string secondUrl =
      requests.second ? "http://" + _input.address + *requests.second : std::string();
  const std::string account = _input.account, password = _input.password;
  busy(true);
  struct Results {
    bool firstOk;
    std::optional<bool> secondOk;
  };
  requestThenGui(
      this,
      [firstUrl, secondUrl, account, password] {
        // `sendRequest` returns none on status 200, so the negation is true when the request
        // passed.
        Results results{!sendRequest(firstUrl, account, password), std::nullopt};
        // The second request is sent whatever the first one returned.
        if (!secondUrl.empty()) results.secondOk = !sendRequest(secondUrl, account, password);
        return results;
      },
      [this, firstUrl, secondUrl](Results results) {
        setUpDone(results.firstOk, results.secondOk, firstUrl, secondUrl);
      });
}

void ConnectionSaveJob::setUpDone(bool firstOk, std::optional<bool> secondOk, const std::string& firstUrl,
                                  const std::string& secondUrl) {
  busy(false);
  // Fails only when no request passed: a failed first request with no second is `value_or(false)`,
  // so false; a failed first request and a passed second one go on.
  if (!firstOk && !secondOk.value_or(false)) {
    if (_window)
      AlertView::showMessage(*_window, localized("SettingAlertNotice"), localized("SettingAlertConfigFail"),
                             localized("SettingAlertIGotIt"));
    return finish(false);
  }
  // Matches the probed type as reported, not uppercased, against the reboot list.
  if (CameraSetupTable::fnCheckNeedRebootDevice(_type) && _window)
    AlertView::showMessage(*_window, localized("SettingAlertNotice"), localized("SettingAlertMightReboot"),
                           localized("SettingAlertIGotIt"));
  store(firstUrl, secondUrl);
}

void ConnectionSaveJob::store(const std::string& first, const std::string& second) {
  const core::DeviceConfig config = {{"type", _type},           {"name", _input.name},
                                     {"host", _input.address},  {"user", _input.account},
                                     {"pass", _input.password}, {"configs", first + "|" + second}};
  const auto store = _input.store;
  const auto edited = _input.profile;
  const std::string name = _input.name;
  // The model's queue may not take the task at all: then nothing happened.
  const auto outcome = tryOnModelSync([&]() -> SaveOutcome {
    if (!store) return SaveOutcome::notTaken();
    // Fields, not a joined text: a ";" or "," in a password stays in the password.
    auto device = core::StreamHandler::sharedHandler().createDevice(config, name);
    auto& items = store->Items();
    // A profile being edited that is no longer in the list is added as a new connection.
    if (!edited || std::find(items.begin(), items.end(), edited) == items.end()) {
      auto profile = std::make_shared<core::VEProfile>();
      profile->setName(name);
      profile->setItem(device);
      SaveOutcome added = SaveOutcome::ofAdded(*store, profile);
      if (added.saved()) store->notifyItemChanged();
      return added;
    }
    if (auto old = edited->Item()) {
      // The old device's channels are released before the device is destroyed.
      for (const auto& channel : old->Channels()) {
        channel->clearFocus();
        channel->deactivate();
        channel->releaseBuffer();
      }
      old->destroy();
    }
    edited->setName(name);
    edited->setItem(device);
    // An edit that could not be saved stays in the list until the program ends.
    const SaveOutcome saved = SaveOutcome::of(*store);
    // Listeners are notified even when the save failed, since the profile already holds the new
    // device.
    store->notifyItemChanged();
    return saved;
  });
  // A task the queue never ran arrives as nullopt and is reported as not taken; `tell` returns
  // true on any failure.
  if (outcome.value_or(SaveOutcome::notTaken())
          .tell(_window, localized("Add Connection"), localized("ConnectionNotSaved")))
    return finish(false);
  finish(true);
}

void ConnectionSaveJob::finish(bool stored) {
  forget(this);
  // The overlay is removed here so it leaves at once, not when the deferred deletion runs.
  delete _overlay.data();
  emit finished(stored);
  // Deferred deletion, because `finish` runs inside the job's own callbacks; deleting at once
  // would free the object while its member function is still running.
  deleteLater();
}

std::optional<std::string> ConnectionSaveJob::sendRequest(const std::string& url, const std::string& user,
                                                          const std::string& password) {
  const auto reply = platform::UrlLoader::sendSynchronousRequest(authorisedGet(url, user, password));
  if (passed(reply)) return std::nullopt;
  // The body is copied byte for byte; it is empty when no reply came.
  return std::string(reply.body.begin(), reply.body.end());
}

void ConnectionSaveJob::eraseCredentials(const std::string& host) {
  // Called from the account check's work on the global queue.
  platform::CredentialStore::shared().removeCredentialsForHost(host);
}

}  // namespace ui
