/*
 * Carries out what every recorder channel shares: `init` sets the fixed command sections, the
 * credential setters pass the kind's version of each text to every set source, and the capability
 * and field accessors work under one mutex, returning copies. Start, stop, pause and resume pass
 * the kind's gate before reaching its playback source; fast forward and rewind go straight to that
 * source.
 */
#include "recorders/RecorderChannel.h"

#include <algorithm>

namespace recorders {

void RecorderChannel::init() {
  core::Channel::init();
  // The base `init` runs before the lock is taken. Running `init` again resets the command
  // sections and drops every capability appended so far.
  std::lock_guard lock(_recorderFieldsMutex);
  _availableCommands = core::CommandSections{
      {core::kSectionDio, {core::kSwitchDo}},
      {core::kSectionSwitchs,
       {core::kCommandPatrolOnce, core::kCommandPresetTourOnce, core::kCommandPtzReset}},
  };
  _capabilities.clear();
}

std::vector<std::shared_ptr<core::StreamSource>> RecorderChannel::sources() const {
  std::vector<std::shared_ptr<core::StreamSource>> set;
  // Unset streams are skipped, so the list holds zero to three sources.
  for (auto& source : {VideoStream(), SecondaryVideoStream(), PlaybackVideoStream()})
    if (source) set.push_back(source);
  return set;
}

void RecorderChannel::setUserString(const core::OptString& user) {
  core::Channel::setUserString(user);
  // The base keeps the channel's own text, and the sources get the kind's version of it. The
  // device hands every channel the same sources, so the channel whose setter ran last decides what
  // they hold.
  const core::OptString value = sourceCredential(user);
  for (const auto& source : sources()) source->setUserString(value);
}

void RecorderChannel::setPasswordString(const core::OptString& password) {
  core::Channel::setPasswordString(password);
  const core::OptString value = sourceCredential(password);
  for (const auto& source : sources()) source->setPasswordString(value);
}

bool RecorderChannel::CapableOf(const std::string& capability) {
  std::lock_guard lock(_recorderFieldsMutex);
  // This is a linear search. `updateCapability` appends duplicates as they come, which does not
  // change the answer.
  return std::find(_capabilities.begin(), _capabilities.end(), capability) != _capabilities.end();
}

core::CommandSections RecorderChannel::AvailableCommands() {
  std::lock_guard lock(_recorderFieldsMutex);
  return _availableCommands;
}

void RecorderChannel::updateCapability(const std::vector<std::string>& capabilities) {
  std::lock_guard lock(_recorderFieldsMutex);
  _capabilities.insert(_capabilities.end(), capabilities.begin(), capabilities.end());
}

// ---- playback -------------------------------------------------------------------

void RecorderChannel::startPlayback(int32_t channel, platform::TimePoint startTime,
                                    platform::TimePoint endTime) {
  // The kind's gate runs first. When it refuses, or there is no playback source, the command is
  // dropped without a word.
  if (!shouldSendPlayback(PlaybackCommand::Start)) return;
  if (auto source = playbackSource()) source->startPlayback(channel, startTime, endTime);
}

void RecorderChannel::stopPlayback(int32_t channel) {
  if (!shouldSendPlayback(PlaybackCommand::Stop)) return;
  if (auto source = playbackSource()) source->stopPlayback(channel);
}

void RecorderChannel::pausePlayback(int32_t channel) {
  if (!shouldSendPlayback(PlaybackCommand::Pause)) return;
  if (auto source = playbackSource()) source->pausePlayback(channel);
}

void RecorderChannel::resumePlayback(int32_t channel) {
  if (!shouldSendPlayback(PlaybackCommand::Resume)) return;
  if (auto source = playbackSource()) source->resumePlayback(channel);
}

core::OptString RecorderChannel::ffPlayback(int32_t channel) {
  // Fast forward and rewind skip the gate; without a source the answer is none.
  if (auto source = playbackSource()) return source->ffPlayback(channel);
  return std::nullopt;
}

core::OptString RecorderChannel::rfPlayback(int32_t channel) {
  if (auto source = playbackSource()) return source->rfPlayback(channel);
  return std::nullopt;
}

// ---- fields ---------------------------------------------------------------------

core::OptString RecorderChannel::ChannelID() const {
  std::lock_guard lock(_recorderFieldsMutex);
  return _channelID;
}

void RecorderChannel::setChannelID(const core::OptString& channelID) {
  std::lock_guard lock(_recorderFieldsMutex);
  _channelID = channelID;
}

core::OptString RecorderChannel::HostAddress() const {
  std::lock_guard lock(_recorderFieldsMutex);
  return _hostAddress;
}

void RecorderChannel::setHostAddress(const core::OptString& host) {
  std::lock_guard lock(_recorderFieldsMutex);
  _hostAddress = host;
}

}  // namespace recorders
