/*
 * Builds a maker IP camera with exactly one channel, picked from the model table by the
 * upper-cased type, and forwards the device's host, account, config, name and definition to it.
 * init must run first, since the setters use the channel unchecked, and the device must be owned
 * by a shared_ptr for shared_from_this. sync runs fetchInformation, a blocking request, then
 * applyInformation, which parses the key=value text into the unique identifier, the firmware
 * version and, through capabilitiesFromInfo, the channel's capabilities.
 */
#include "cameras/ipcam/ZorvelIPCameraDevice.h"

#include <cstdlib>
#include <map>

#include "core/Base64.h"
#include "core/Create.h"
#include "platform/Dispatch.h"
#include "platform/HttpResponse.h"
#include "platform/Timing.h"
#include "platform/UrlLoader.h"

namespace cameras {
namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kInformationTimeout = 5s;

// Changes only the bytes a to z: "ip-cam_2" becomes "IP-CAM_2".
std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The leading decimal number of a text, as the platform reads one; 0 when none.
double leadingNumber(const std::string& text) {
  // Scans blanks, one sign, digits, one dot and more digits, and passes only that span to strtod:
  // " 1.23beta" gives 1.23, "-.5" gives -0.5, "1.2.3" gives 1.2; no exponent is read.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  }
  // A lone sign or dot, or a text such as "v2", gives 0.
  if (!digits) return 0;
  return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

// One byte above 0x7f rejects the whole body; an empty body passes.
bool isAscii(const std::vector<uint8_t>& bytes) {
  for (uint8_t byte : bytes)
    if (byte > 0x7f) return false;
  return true;
}

}  // namespace

ZorvelIPCameraDevice::ZorvelIPCameraDevice() : _type(std::string(kDefaultType)), _firmwareVersion(0.0) {}

ZorvelIPCameraDevice::ZorvelIPCameraDevice(std::string model) {
  // An empty model leaves _type none, so Type() answers none rather than kDefaultType, and the
  // firmware version stays none until applyInformation sets it.
  if (!model.empty()) _type = std::move(model);
}

void ZorvelIPCameraDevice::init() {
  core::Device::init();
  // (The default type is no model of the table: it gets the plain channel.)
  _channel = CreateChannelWithModel(_type ? core::OptString(upperAscii(*_type)) : std::nullopt);
  _channel->setDevice(shared_from_this());
  _channels = {_channel};
  _channel->activate();
}

std::shared_ptr<ZorvelIPCameraChannel> ZorvelIPCameraDevice::CreateChannelWithModel(
    const core::OptString& model) {
  // An absent or unknown model, a row without a channel kind and the H264 kind all end at the
  // plain channel.
  const CameraModel* entry = model ? findCameraModel(*model) : nullptr;
  if (entry && entry->channel) {
    switch (*entry->channel) {
      case CameraChannelKind::MjpegProfile1:
        return core::create<ZorvelIPCameraChannelType2>();
      case CameraChannelKind::MjpegProfile2:
        return core::create<ZorvelIPCameraChannelType3>();
      case CameraChannelKind::JpegPicture:
        return core::create<ZorvelIPCameraChannelType4>();
      case CameraChannelKind::SignedH264:
        return core::create<ZorvelIPCameraChannelType5>();
      case CameraChannelKind::H264:
        break;
    }
  }
  return core::create<ZorvelIPCameraChannel>();
}

std::vector<std::shared_ptr<core::Channel>> ZorvelIPCameraDevice::Channels() const {
  return _channels;
}

void ZorvelIPCameraDevice::setHostString(const core::OptString& host) {
  core::Device::setHostString(host);
  _channel->setHostString(host);
}

void ZorvelIPCameraDevice::setUserString(const core::OptString& user) {
  core::Device::setUserString(user);
  _channel->setUserString(user);
}

void ZorvelIPCameraDevice::setPasswordString(const core::OptString& password) {
  core::Device::setPasswordString(password);
  _channel->setPasswordString(password);
}

void ZorvelIPCameraDevice::setConfigString(const core::OptString& config) {
  core::Device::setConfigString(config);
  _channel->setConfigString(config);
}

void ZorvelIPCameraDevice::setName(const core::OptString& name) {
  core::Device::setName(name);
  _channel->setName(name);
}

void ZorvelIPCameraDevice::setDefination(const std::shared_ptr<void>& definition) {
  core::Device::setDefination(definition);
  _channel->setDefination(definition);
}

std::optional<double> ZorvelIPCameraDevice::firmwareVersion() const {
  std::lock_guard lock(_firmwareMutex);
  return _firmwareVersion;
}

void ZorvelIPCameraDevice::setFirmwareVersion(std::optional<double> version) {
  std::lock_guard lock(_firmwareMutex);
  _firmwareVersion = version;
}

std::map<std::string, std::string> ZorvelIPCameraDevice::parseInfo(const std::string& infoText) {
  std::string text;
  for (char c : infoText)
    if (c != '\r') text += c;
  std::map<std::string, std::string> values;
  size_t start = 0;
  // The <= also reads a last line without a newline: "a=1\r\nb=2=3\nc" gives a to "1", b to "2"
  // and nothing for c, which has no "="; an empty text gives an empty map.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const size_t next = line.find('=', equals + 1);
      values[line.substr(0, equals)] =
          line.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1);
    }
    start = end + 1;
  }
  return values;
}

std::vector<std::string> ZorvelIPCameraDevice::capabilitiesFromInfo(const std::string& infoText,
                                                                    const core::OptString& model) {
  const auto values = parseInfo(infoText);
  const CameraModel* entry = model ? findCameraModel(*model) : nullptr;
  std::vector<std::string> capabilities;
  // The ptz value is matched case-free by letter: "PT" gives pan-tilt, "pz" pan-tilt and zoom, "z"
  // zoom alone; a panTiltOnly model never gets zoom.
  if (auto ptz = values.find("ptz"); ptz != values.end() && !(entry && entry->ignoresPanTiltZoom)) {
    const std::string lower = platform::toLower(ptz->second);
    if (lower.find('p') != std::string::npos || lower.find('t') != std::string::npos)
      capabilities.emplace_back(core::kCapOpticalPanTiltSupport);
    if (lower.find('z') != std::string::npos && !(entry && entry->panTiltOnly))
      capabilities.emplace_back(core::kCapOpticalZoomSupport);
  }
  // Only the exact text "0" withholds the output: "", "00" and "off" all add it.
  if (auto outputs = values.find("outputs");
      outputs != values.end() && platform::toLower(outputs->second) != "0")
    capabilities.emplace_back(core::kCapDoSupport);
  return capabilities;
}

void ZorvelIPCameraDevice::sync() {
  // Both steps hold the device weakly: gone before the request, the first step yields none; gone
  // after it, the second drops the text; either way nothing is applied.
  std::weak_ptr<core::Device> weak = weak_from_this();
  platform::requestThenMain(
      [weak] {
        auto self = std::static_pointer_cast<ZorvelIPCameraDevice>(weak.lock());
        return self ? std::optional<std::string>(self->fetchInformation()) : std::nullopt;
      },
      [weak](std::optional<std::string> text) {
        auto self = std::static_pointer_cast<ZorvelIPCameraDevice>(weak.lock());
        // An empty text from a failed request is still applied, leaving no unique identifier and
        // version 0.
        if (self && text) self->applyInformation(*text);
      });
}

std::string ZorvelIPCameraDevice::fetchInformation() const {
  const std::string host = ZorvelIPCameraChannel::hostText(HostString());
  platform::UrlRequest request("http://" + host + "/common/info.cgi");
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("ZorvelIPCameraDevice.information", kInformationTimeout);
  request.headers.emplace_back(
      "Authorization",
      "Basic " + core::Base64::encodeText(core::orNull(UserString()) + ":" + core::orNull(PasswordString())));
  const platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  std::string text;
  // Any reply other than a completed 200 with an all-ASCII body leaves the empty text.
  if (reply.ok && reply.response.statusCode == 200 && isAscii(reply.body))
    text.assign(reply.body.begin(), reply.body.end());
  return text;
}

void ZorvelIPCameraDevice::applyInformation(const std::string& text) {
  const auto values = parseInfo(text);
  auto value = [&](const char* key) -> core::OptString {
    auto it = values.find(key);
    return it == values.end() ? core::OptString() : core::OptString(it->second);
  };
  setUniqueId(value("macaddr"));
  const auto version = value("version");
  // A version "2.10b" gives 2.1; a missing one gives 0.
  setFirmwareVersion(version ? leadingNumber(*version) : 0.0);
  _channel->updateCapability(capabilitiesFromInfo(text, _type));
  ++_informationReads;
}

}  // namespace cameras
