#pragma once
// The one channel of the plain MJPEG device: a picture stream at the root of
// the host ("http://<host>"), read through `HttpMJPGVideoSource` (a primary
// source that is never connected and the secondary, live one).
//
// The host text may begin with "http://" (any letter case); it is written
// once into the URL. The user name and password are handed to both sources
// (which only use the credentials written inside the URL; the channel answers
// further challenges from the credential store). No commands, no
// capabilities; pan-tilt-zoom requests do nothing.
//
// Threads: as `Channel`; the sources report on the main thread.
#include <memory>

#include "core/Channel.h"

namespace cameras {

class MJPEGChannel : public core::Channel {
 public:
  void setHostString(const core::OptString& host) override;
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;

  // "http://" followed by the host text (without an "http://" of its own).
  static std::string streamUrl(const core::OptString& host);

 protected:
  std::shared_ptr<core::StreamSource> _OverrideToCreatePrimaryVideoSource() override;
  std::shared_ptr<core::StreamSource> _OverrideToCreateSecondaryVideoSoure() override;
};

}  // namespace cameras
