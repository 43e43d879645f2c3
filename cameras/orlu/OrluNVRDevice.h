#pragma once
// The Orlu recorder (type text "NVR"). `sync` fetches the permission document
// and, when the login user is not found in it, the device-group document, then
// builds one `OrluNVRChannel` per channel, in order, activates each and
// announces the new channel list.
//
// Channel choice: the login user is the user part of the host text
// ("user[:password]@host"); every user of the permission document whose
// deciphered name begins with it matches, and the channels of the last match
// (in name order) are shown, ordered by identifier text. Without a match, the
// channels of the group document's group "0" are shown, in number order. A
// matching user without channels gives none, and the group document is not
// asked for. Documents that cannot be fetched or parsed give no channels.
//
// A resync deactivates and destroys the channels it replaces.
//
// Errors: a channel's error reaches the device only while every channel has
// one (the device's message is cleared as soon as one channel has none).
//
// Threads: `sync` returns at once; the document fetches ("orlu.documentTimeout",
// 30 s each) run on the global queue, and the channels are then built and
// activated on the main queue (nothing, when the device is gone by then). The
// channel list is announced from a later main-queue task. `Channels` may be
// read from any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cameras/orlu/OrluDeviceInfo.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Device.h"

namespace cameras {

class OrluNVRDevice : public core::Device {
 public:
  static constexpr const char* kTypeText = "NVR";

  void init() override;
  core::OptString Type() const override { return std::string(kTypeText); }
  std::vector<std::shared_ptr<core::Channel>> Channels() const override;
  void setName(const core::OptString& name) override;
  void setErrorMessage(const core::OptString& message) override;
  void sync() override;

  // The load that `sync` queues, run wholly on the calling thread (the main
  // thread): `loadChannelInfos`, then `buildChannels`.
  void fnLoadChannels();
  // The documents' channels, in order; blocks the calling thread for the fetches.
  std::vector<std::shared_ptr<OrluDeviceInfo>> loadChannelInfos() const;
  // Makes, activates and announces one channel per info, replacing the old ones
  // (main thread).
  void buildChannels(const std::vector<std::shared_ptr<OrluDeviceInfo>>& ordered);

  // The user part of "user[:password]@host..."; none without an at sign.
  static core::OptString loginUser(const std::string& hostText);

 private:
  mutable std::mutex _channelsMutex;
  std::vector<std::shared_ptr<OrluNVRChannel>> _channels;
};

}  // namespace cameras
