#include "cameras/mjpeg/MJPEGChannel.h"

#include "cameras/http/HttpMJPGVideoSource.h"
#include "cameras/http/HttpUrl.h"
#include "core/Create.h"

namespace cameras {

std::string MJPEGChannel::streamUrl(const core::OptString& host) {
  std::string text = core::orNull(host);
  constexpr std::string_view kPrefix = "http://";
  if (text.size() >= kPrefix.size() && sameHost(std::string_view(text).substr(0, kPrefix.size()), kPrefix))
    text.erase(0, kPrefix.size());
  return "http://" + text;
}

void MJPEGChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  const std::string url = streamUrl(host);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setConnectionString(url);
}

void MJPEGChannel::setUserString(const core::OptString& user) {
  core::Channel::setUserString(user);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setUserString(user);
}

void MJPEGChannel::setPasswordString(const core::OptString& password) {
  core::Channel::setPasswordString(password);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setPasswordString(password);
}

std::shared_ptr<core::StreamSource> MJPEGChannel::_OverrideToCreatePrimaryVideoSource() {
  return core::create<HttpMJPGVideoSource>();
}

std::shared_ptr<core::StreamSource> MJPEGChannel::_OverrideToCreateSecondaryVideoSoure() {
  return core::create<HttpMJPGVideoSource>();
}

}  // namespace cameras
