/*
 * Holds one MJPEGChannel made in init and copies the host, account, name and definition onto it
 * after storing them on the device; sync only activates that channel.
 */
#include "cameras/mjpeg/MJPEGDevice.h"

#include "core/Create.h"

namespace cameras {

void MJPEGDevice::init() {
  core::Device::init();
  _channel = core::create<MJPEGChannel>();
  _channels = {_channel};
}

void MJPEGDevice::setHostString(const core::OptString& host) {
  core::Device::setHostString(host);
  // Before init the value reaches only the device, not the channel.
  if (_channel) _channel->setHostString(host);
}

void MJPEGDevice::setUserString(const core::OptString& user) {
  core::Device::setUserString(user);
  if (_channel) _channel->setUserString(user);
}

void MJPEGDevice::setPasswordString(const core::OptString& password) {
  core::Device::setPasswordString(password);
  if (_channel) _channel->setPasswordString(password);
}

void MJPEGDevice::setName(const core::OptString& name) {
  core::Device::setName(name);
  if (_channel) _channel->setName(name);
}

std::vector<std::shared_ptr<core::Channel>> MJPEGDevice::Channels() const {
  return _channels;
}

void MJPEGDevice::setDefination(const std::shared_ptr<void>& definition) {
  core::Device::setDefination(definition);
  if (_channel) _channel->setDefination(definition);
}

void MJPEGDevice::sync() {
  // Before init there is no channel and sync does nothing.
  if (_channel) _channel->activate();
}

}  // namespace cameras
