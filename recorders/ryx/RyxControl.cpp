/*
 * Implements the recording-mode control: one RyxCommand carries every request, and a weak delegate
 * receives the mode a check reads. A check claims its "host:port" key in a process-wide set, so
 * another check for that recorder is dropped while it runs. The queued task keeps the control
 * alive through shared_from_this, makes the request, reports, then frees the key.
 */
#include "recorders/ryx/RyxControl.h"

#include <set>

#include "platform/Dispatch.h"

namespace recorders {
namespace {

// The recorders ("host:port") with a check in flight, over every control.
// Never destroyed: a check still running on the global queue when the
// program ends must not meet them torn down by the exit handlers.
std::mutex& checksMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<std::string>& checksInFlight() {
  static auto* recorders = new std::set<std::string>;
  return *recorders;
}

}  // namespace

RyxControl::RyxControl(RyxFamily family, std::string host, int port, core::OptString user,
                       core::OptString password, std::weak_ptr<RyxControlDelegate> delegate)
    : _family(family),
      _command(std::move(host), port, std::move(user), std::move(password)),
      _delegate(std::move(delegate)) {}

core::OptString RyxControl::getDataInKey(std::string_view data, std::string_view key) {
  return RyxCommand::getDataInKey(data, key);
}

std::optional<std::string> RyxControl::httpRequest(std::string_view command) {
  return _command.request(command);
}

std::shared_ptr<RyxControlDelegate> RyxControl::delegate() const {
  // The lock keeps this lock() from racing with the reset in destroy, which may run on another
  // thread while a check is reporting.
  std::lock_guard lock(_mutex);
  return _delegate.lock();
}

void RyxControl::destroy() {
  std::lock_guard lock(_mutex);
  _delegate.reset();
}

void RyxControl::checkRecordingMode(int32_t channel) {
  (void)channel;
  // The port is used as given, so a control made with port 0 and one made with 80 count as
  // different recorders.
  const std::string key = _command.host() + ":" + std::to_string(_command.port());
  {
    std::lock_guard lock(checksMutex());
    if (!checksInFlight().insert(key).second) return;
  }
  platform::globalQueue().async([self = shared_from_this(), key] {
    self->runCheck();
    std::lock_guard lock(checksMutex());
    // The key is freed only after the report returns, so a check asked for from inside
    // controlRecordingModeChanged is dropped.
    checksInFlight().erase(key);
  });
}

void RyxControl::runCheck() {
  const std::optional<std::string> body = httpRequest("config/manrecord");
  if (!body) return;
  const core::OptString record = RyxCommand::getDataInKey(*body, "record");
  if (!record) return;
  // Any number is passed on: "record=2" reports 2, and "record=" reports 0, as intValue reads 0
  // when no digits follow.
  if (auto d = delegate()) d->controlRecordingModeChanged(*this, RyxCommand::intValue(*record));
}

void RyxControl::setRecordingMode(int32_t channel, int32_t mode) {
  (void)channel;
  httpRequest("config/manrecord?record=" + std::to_string(mode));
}

}  // namespace recorders
