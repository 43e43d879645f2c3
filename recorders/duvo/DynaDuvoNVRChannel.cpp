#include "recorders/duvo/DynaDuvoNVRChannel.h"

#include <algorithm>

#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"

namespace recorders {

void DynaDuvoNVRChannel::init() {
  core::Channel::init();
  std::lock_guard lock(_fieldsMutex);
  _availableCommands = core::CommandSections{
      {core::kSectionDio, {core::kSwitchDo}},
      {core::kSectionSwitchs,
       {core::kCommandPatrolOnce, core::kCommandPresetTourOnce, core::kCommandPtzReset}},
  };
  _capabilities.clear();
}

void DynaDuvoNVRChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  setHostAddress(host);
  for (const auto& source : {VideoStream(), SecondaryVideoStream(), PlaybackVideoStream()})
    if (source) source->setConnectionString(host);
}

void DynaDuvoNVRChannel::setUserString(const core::OptString& user) {
  core::Channel::setUserString(user);
  for (const auto& source : {VideoStream(), SecondaryVideoStream(), PlaybackVideoStream()})
    if (source) source->setUserString(user);
}

void DynaDuvoNVRChannel::setPasswordString(const core::OptString& password) {
  core::Channel::setPasswordString(password);
  for (const auto& source : {VideoStream(), SecondaryVideoStream(), PlaybackVideoStream()})
    if (source) source->setPasswordString(password);
}

bool DynaDuvoNVRChannel::CapableOf(const std::string& capability) {
  std::lock_guard lock(_fieldsMutex);
  return std::find(_capabilities.begin(), _capabilities.end(), capability) != _capabilities.end();
}

core::CommandSections DynaDuvoNVRChannel::AvailableCommands() {
  std::lock_guard lock(_fieldsMutex);
  return _availableCommands;
}

void DynaDuvoNVRChannel::updateCapability(const std::vector<std::string>& capabilities) {
  std::lock_guard lock(_fieldsMutex);
  _capabilities.insert(_capabilities.end(), capabilities.begin(), capabilities.end());
}

std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> DynaDuvoNVRChannel::secondary() const {
  return std::dynamic_pointer_cast<DynacolorDuvoLiveVideoHttpStreamSource>(SecondaryVideoStream());
}

void DynaDuvoNVRChannel::startPlayback(int32_t channel, platform::TimePoint startTime,
                                       platform::TimePoint endTime) {
  if (auto source = secondary()) source->startPlayback(channel, startTime, endTime);
}

void DynaDuvoNVRChannel::stopPlayback(int32_t channel) {
  if (auto source = secondary()) source->stopPlayback(channel);
}

void DynaDuvoNVRChannel::pausePlayback(int32_t channel) {
  if (auto source = secondary()) source->pausePlayback(channel);
}

void DynaDuvoNVRChannel::resumePlayback(int32_t channel) {
  if (auto source = secondary()) source->resumePlayback(channel);
}

core::OptString DynaDuvoNVRChannel::ffPlayback(int32_t channel) {
  if (auto source = secondary()) return source->ffPlayback(channel);
  return std::nullopt;
}

core::OptString DynaDuvoNVRChannel::rfPlayback(int32_t channel) {
  if (auto source = secondary()) return source->rfPlayback(channel);
  return std::nullopt;
}

core::OptString DynaDuvoNVRChannel::ChannelID() const {
  std::lock_guard lock(_fieldsMutex);
  return _channelID;
}

void DynaDuvoNVRChannel::setChannelID(const core::OptString& channelID) {
  std::lock_guard lock(_fieldsMutex);
  _channelID = channelID;
}

core::OptString DynaDuvoNVRChannel::HostAddress() const {
  std::lock_guard lock(_fieldsMutex);
  return _hostAddress;
}

void DynaDuvoNVRChannel::setHostAddress(const core::OptString& host) {
  std::lock_guard lock(_fieldsMutex);
  _hostAddress = host;
}

}  // namespace recorders
