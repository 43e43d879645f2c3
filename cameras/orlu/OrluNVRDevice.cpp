/*
 * A recorder device that learns its channel list from the recorder and keeps one OrluNVRChannel
 * per entry. `loadChannelInfos` reads the permission document and falls back to the device-group
 * document when no user matches. `buildChannels` swaps the new, activated channels in under
 * `_channelsMutex` and retires the old ones. `sync` hands both steps to `requestThenMain` through
 * a weak reference.
 */
#include "cameras/orlu/OrluNVRDevice.h"

#include "cameras/orlu/OrluDeviceDocumentParser.h"
#include "cameras/orlu/OrluPermissionDocumentParser.h"
#include "cameras/orlu/OrluUrl.h"
#include "core/Create.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UrlAuthority.h"

namespace cameras {

void OrluNVRDevice::init() {
  core::Device::init();
}

std::vector<std::shared_ptr<core::Channel>> OrluNVRDevice::Channels() const {
  std::lock_guard lock(_channelsMutex);
  return {_channels.begin(), _channels.end()};
}

void OrluNVRDevice::setName(const core::OptString& name) {
  core::Device::setName(name);
  // Every current channel takes the device's name, over the per-channel name buildChannels set.
  for (const auto& channel : Channels()) channel->setName(name);
}

void OrluNVRDevice::setErrorMessage(const core::OptString& message) {
  setErrorMessageFromChannels(message);
}

void OrluNVRDevice::sync() {
  std::weak_ptr<core::Device> weak = weak_from_this();
  platform::requestThenMain(
      [weak] {
        auto self = std::static_pointer_cast<OrluNVRDevice>(weak.lock());
        // A device gone before the load runs gives an empty list.
        return self ? self->loadChannelInfos() : std::vector<std::shared_ptr<OrluDeviceInfo>>();
      },
      [weak](std::vector<std::shared_ptr<OrluDeviceInfo>> ordered) {
        if (auto self = std::static_pointer_cast<OrluNVRDevice>(weak.lock())) self->buildChannels(ordered);
      });
}

core::OptString OrluNVRDevice::loginUser(const std::string& hostText) {
  // Only the URL is parsed to pick out its user; no request is made here.
  auto url = OrluUrl::parse("http://" + hostText + "/cgi-bin/permission?action=load");
  if (!url) return std::nullopt;
  return url->user;
}

void OrluNVRDevice::fnLoadChannels() {
  buildChannels(loadChannelInfos());
}

std::vector<std::shared_ptr<OrluDeviceInfo>> OrluNVRDevice::loadChannelInfos() const {
  platform::log("SYNCING Orlu NVR");
  const std::string host(platform::withoutHttpPrefix(core::orNull(HostString())));

  std::vector<std::shared_ptr<OrluDeviceInfo>> ordered;
  bool matched = false;
  OrluPermissionDocumentParser permissionParser;
  if (auto users = permissionParser.parse("http://" + host + "/cgi-bin/permission?action=load")) {
    if (auto user = loginUser(host); user && !user->empty()) {
      const OrluUserInfo* match = nullptr;
      for (const auto& [name, info] : *users)
        if (name.compare(0, user->size(), *user) == 0) match = info.get();
      if (match) {
        // A matched user with no related devices still counts, so the group document is not read
        // and the list comes out empty.
        matched = true;
        // The map is ordered by identifier text already.
        for (const auto& [id, info] : match->RelatedDevices()) ordered.push_back(info);
      }
    }
  }
  if (!matched) {
    OrluDeviceDocumentParser groupParser;
    if (auto devices = groupParser.parse("http://" + host + "/cgi-bin/deviceconfig?action=loadgroup"))
      for (const auto& [position, info] : *devices) ordered.push_back(info);
  }
  return ordered;
}

void OrluNVRDevice::buildChannels(const std::vector<std::shared_ptr<OrluDeviceInfo>>& ordered) {
  std::vector<std::shared_ptr<OrluNVRChannel>> channels;
  auto self = shared_from_this();
  for (const auto& info : ordered) {
    auto channel = core::create<OrluNVRChannel>();
    // The identifier goes in before the host, since setHostString builds the URLs from it.
    channel->setChannelID(info->Identifier());
    channel->setHostString(HostString());
    channel->setUserString(UserString());
    channel->setPasswordString(PasswordString());
    channel->setName(info->Name());
    channel->setDefination(Defination());
    channel->setDevice(self);
    channel->activate();
    channels.push_back(channel);
  }
  std::vector<std::shared_ptr<OrluNVRChannel>> replaced;
  {
    std::lock_guard lock(_channelsMutex);
    // Only the swap is under the lock; creating the new channels and destroying the old ones stay
    // outside it.
    replaced.swap(_channels);
    _channels = channels;
  }
  for (const auto& channel : replaced) {
    channel->deactivate();
    channel->destroy();
  }
  std::weak_ptr<core::Device> weak = self;
  platform::mainQueue().async([weak] {
    if (auto device = weak.lock()) device->notifyChannelListUpdated();
  });
}

}  // namespace cameras
