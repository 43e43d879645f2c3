#pragma once
// The plain MJPEG device: a generic HTTP picture stream at the host's root, with
// one `MJPEGChannel`. The device factory makes it for the type text "UNKNOWN"
// (only a configuration text that names that type does so: the settings form
// and the opened-URL handler stop on "UNKNOWN"); it answers the type "MJPEG".
//
// The channel's `Device` is not set, so its error messages are not offered to
// this device. `sync` activates the channel; nothing is fetched.
//
// Threads: the setters, `Channels` and `sync` run on their caller's thread; the
// channel's source connects on the main queue.
#include <memory>
#include <vector>

#include "cameras/mjpeg/MJPEGChannel.h"
#include "core/Device.h"

namespace cameras {

class MJPEGDevice : public core::Device {
 public:
  // The type text the factory makes this device for, and the one it answers.
  static constexpr const char* kFactoryTypeText = "UNKNOWN";
  static constexpr const char* kTypeText = "MJPEG";

  void init() override;
  core::OptString Type() const override { return std::string(kTypeText); }
  void setHostString(const core::OptString& host) override;
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;
  void setName(const core::OptString& name) override;
  std::vector<std::shared_ptr<core::Channel>> Channels() const override;
  void setDefination(const std::shared_ptr<void>& definition) override;
  void sync() override;

  std::shared_ptr<MJPEGChannel> channel() const { return _channel; }

 private:
  // Made by `init` and never replaced.
  std::shared_ptr<MJPEGChannel> _channel;
  std::vector<std::shared_ptr<core::Channel>> _channels;
};

}  // namespace cameras
