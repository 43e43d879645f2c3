#pragma once
// The recording-mode control of the maker recorders (`ZorvelAxoControl`,
// `ZorvelBexoControl`, `ZorvelCirroControl` are this class for one family each,
// ZorvelFamilies.h): reads "config/manrecord" ("record" 1: the recorder records
// all the time, 0: it does not) and switches it with "config/manrecord?record=".
//
// Threads: `checkRecordingMode` returns at once; its request runs on the global
// queue and its report arrives on that background thread. At most one check
// per recorder (host and port) is in flight: a check asked for while another
// is under way is dropped. `setRecordingMode` blocks its calling thread (any
// thread) until the reply has arrived. The control must be owned by a
// std::shared_ptr (a check keeps it alive until it ends).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxFamily.h"

namespace recorders {

class RyxControl;

class RyxControlDelegate {
 public:
  virtual ~RyxControlDelegate() = default;
  // The mode the recorder reported (whatever number it sent), on a background thread.
  virtual void controlRecordingModeChanged(RyxControl& control, int32_t mode) = 0;
};

class RyxControl : public std::enable_shared_from_this<RyxControl> {
 public:
  // A port of 0 means 80.
  RyxControl(RyxFamily family, std::string host, int port, core::OptString user, core::OptString password,
             std::weak_ptr<RyxControlDelegate> delegate);
  virtual ~RyxControl() = default;

  RyxFamily family() const { return _family; }
  const std::string& host() const { return _command.host(); }
  int port() const { return _command.port(); }

  static core::OptString getDataInKey(std::string_view data, std::string_view key);
  std::optional<std::string> httpRequest(std::string_view command);

  // Asks the recorder for its mode on the global queue and reports the number
  // in "record"; nothing without a reply or without that key. The channel is
  // not used.
  void checkRecordingMode(int32_t channel);
  // Sends "config/manrecord?record=<mode>" and returns when the reply has
  // arrived; the reply is not read and nothing is reported.
  void setRecordingMode(int32_t channel, int32_t mode);
  // Forgets the delegate: no report after this.
  void destroy();

 private:
  std::shared_ptr<RyxControlDelegate> delegate() const;
  void runCheck();

  const RyxFamily _family;
  const RyxCommand _command;
  mutable std::mutex _mutex;
  std::weak_ptr<RyxControlDelegate> _delegate;
};

}  // namespace recorders
