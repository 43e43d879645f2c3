#pragma once
// What the live stream source of every recorder kind does alike. The device
// makes three and hands the same three to each channel; the one connection the
// kind keeps carries every channel, so:
// - `connect` arms the reconnect at once (a loss reported meanwhile is retried)
//   and makes the connection on the main thread, if the source is still armed
//   by then: a deactivation that ran on the main thread first stands, and the
//   connection made for a channel nobody watches any more is never made;
//   `disconnect` does nothing (a channel without viewers leaves the shared
//   connection running); the kind's deactivation (`DisconnectRYXAxo`,
//   `DisconnectRYXDuvo`) disarms at once and drops the connection on the main
//   thread. Only these two change the arming, in the order they are called;
//   the kind's main-thread work reads it and never sets it.
// - A kind that stops or restarts its own clients on purpose (a playback
//   replacing the live stream) holds the reconnect meanwhile
//   (`holdReconnectLocked`, `releaseReconnect`) without touching the arming.
// - Losses are counted over the source's whole life; while the source is armed
//   and below the kind's failure limit (200) the kind makes its connection anew
//   after the kind's reconnect delay (10 s), through `fnReconnectWhileActivated`.
// - Reports go to the device it belongs to through the kind's device delegate;
//   a lost signal goes to every channel through the device (`LoseSignal`), or
//   to the source's own delegate when there is no device delegate.
//
// A recorder kind derives `RecorderLiveStreamSource<Device, DeviceDelegate,
// &DeviceDelegate::lostSignalReport>` and writes its clients: `connectOnMain`,
// `disconnectOnMain`, `fnReconnectWhileActivated`, the playback commands and
// its frame hand-over.
//
// Threads: `connectOnMain`, `disconnectOnMain` and the reconnect run on the main
// thread. The accessors and the state may be read from any thread.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/StreamSource.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Timing.h"
#include "recorders/RecorderPlaybackSource.h"

namespace recorders {

template <class DeviceT, class DeviceDelegateT, auto LoseSignal>
class RecorderLiveStreamSource : public core::StreamSource, public RecorderPlaybackSource {
 public:
  static constexpr int kMaxFailures = 200;

  void connect() override {
    write(_activated, true);
    platform::onMainThread(this, &RecorderLiveStreamSource::connectWhileArmed);
  }
  void disconnect() override {}

  // Makes the connection anew unless the source was disarmed meanwhile.
  virtual void fnReconnectWhileActivated() = 0;

  std::shared_ptr<DeviceT> device() const { return read(_device).lock(); }
  void setDevice(const std::shared_ptr<DeviceT>& device) { write(_device, device); }
  std::shared_ptr<DeviceDelegateT> deviceDelegate() const { return read(_deviceDelegate).lock(); }
  void setDeviceDelegate(const std::shared_ptr<DeviceDelegateT>& delegate) {
    write(_deviceDelegate, delegate);
  }

  // State, for the device and for tests.
  int32_t errorCounter() const { return read(_errorCounter); }
  bool activated() const { return read(_activated); }

 protected:
  // The Timing names of the kind's failure limit and reconnect delay.
  RecorderLiveStreamSource(const char* maxFailuresName, const char* reconnectName)
      : _maxFailuresName(maxFailuresName), _reconnectName(reconnectName) {}

  // Called on the main thread while the source is armed.
  virtual void connectOnMain() = 0;
  virtual void disconnectOnMain() = 0;

  // The kind's deactivation: disarmed at once, so that a loss reported before
  // the main thread drops the connection schedules nothing.
  void disarmThenDisconnect() {
    write(_activated, false);
    platform::onMainThread(this, &RecorderLiveStreamSource::disconnectOnMain);
  }

  // Counts one more loss; whether a reconnect is due. The caller holds `_mutex`,
  // so that dropping its client and counting are one step.
  bool countLossLocked() {
    ++_errorCounter;
    return _activated && _reconnectHeld == 0 &&
           _errorCounter < platform::Timing::current()->count(_maxFailuresName, kMaxFailures);
  }

  // While held (the caller holds `_mutex`), a loss schedules no reconnect; the
  // arming is left alone, so a deactivation meanwhile stands.
  void holdReconnectLocked() { ++_reconnectHeld; }
  void releaseReconnect() {
    std::lock_guard lock(_mutex);
    --_reconnectHeld;
  }

  // A main-queue task that calls `fnReconnectWhileActivated` after the kind's
  // reconnect delay; the kind keeps it to cancel it. The console says so: a
  // picture that comes back only after this line came back by the reconnect,
  // not by the way that should have brought it.
  std::shared_ptr<platform::DispatchTask> reconnectLater() {
    using namespace std::chrono_literals;
    const platform::Duration delay = platform::Timing::current()->delay(_reconnectName, 10s);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", delay.count());
    platform::log(std::string("Recorder live stream lost; connecting again in ") + seconds + " s");
    std::weak_ptr<core::StreamSource> weak = weak_from_this();
    return platform::mainQueue().after(delay, [weak] {
      if (auto source = std::static_pointer_cast<RecorderLiveStreamSource>(weak.lock()))
        source->fnReconnectWhileActivated();
    });
  }

  // `call(delegate, device)` when a device delegate is attached.
  template <class Call>
  void report(Call&& call) {
    if (auto target = deviceDelegate()) call(*target, device());
  }

  // Every channel shares the connection: each gets `text`, through the device
  // (not only the source's delegate, the channel built last).
  void reportSignalLost(const std::string& text) {
    if (auto target = deviceDelegate())
      ((*target).*LoseSignal)(device(), text);
    else
      onSignalLosted(text);
  }

  // A field of this source (or of the kind) read or set under `_mutex`.
  template <class T>
  T read(const T& field) const {
    std::lock_guard lock(_mutex);
    return field;
  }
  template <class T, class V>
  void write(T& field, V&& value) {
    std::lock_guard lock(_mutex);
    field = std::forward<V>(value);
  }

  // Guards the state here and the kind's clients.
  mutable std::mutex _mutex;
  bool _activated = true;

 private:
  void connectWhileArmed() {
    if (read(_activated)) connectOnMain();
  }

  const char* const _maxFailuresName;
  const char* const _reconnectName;
  int32_t _errorCounter = 0;
  int32_t _reconnectHeld = 0;
  std::weak_ptr<DeviceDelegateT> _deviceDelegate;
  std::weak_ptr<DeviceT> _device;
};

}  // namespace recorders
