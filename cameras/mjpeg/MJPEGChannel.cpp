/*
 * Turns the channel's host text into the stream URL and hands it, with the user name and password,
 * to whichever of the primary and secondary sources exist; both sources are HttpMJPGVideoSource
 * objects.
 */
#include "cameras/mjpeg/MJPEGChannel.h"

#include "cameras/http/HttpMJPGVideoSource.h"
#include "cameras/http/HttpUrl.h"
#include "core/Create.h"
#include "platform/UrlAuthority.h"

namespace cameras {

std::string MJPEGChannel::streamUrl(const core::OptString& host) {
  return "http://" + std::string(platform::withoutHttpPrefix(core::orNull(host)));
}

void MJPEGChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  const std::string url = streamUrl(host);
  // A source not made yet is skipped and gets no URL here.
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
