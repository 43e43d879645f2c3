/*
 * Passes host changes to its sources and finds its playback source among them.
 */
#include "recorders/duvo/DynaDuvoNVRChannel.h"

namespace recorders {

void DynaDuvoNVRChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  setHostAddress(host);
  for (const auto& source : sources()) source->setConnectionString(host);
}

std::shared_ptr<RecorderPlaybackSource> DynaDuvoNVRChannel::playbackSource() const {
  // Null unless the secondary stream is a playback source.
  return std::dynamic_pointer_cast<RecorderPlaybackSource>(SecondaryVideoStream());
}

}  // namespace recorders
