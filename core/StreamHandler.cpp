/*
 * Builds devices from configuration texts or parsed fields, and probes an address over HTTP to
 * learn what it is. A device comes from the driver registered under its type text in capitals,
 * else from the camera maker when the type is not a named one, else it is a plain device that
 * keeps the type. The driver table, the camera maker and the lazily made search share one mutex,
 * and makers run only after it is released. The probe tries its three requests in order, and the
 * first useful body decides the answer.
 */
#include "core/StreamHandler.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/Base64.h"
#include "core/Create.h"
#include "platform/Log.h"
#include "platform/Timing.h"
#include "platform/UrlAuthority.h"
#include "platform/UrlLoader.h"

namespace core {
namespace {

// The device made for a type no driver has registered: it does nothing, but
// answers its type text, so the connection is saved back as it was restored.
class UndrivenDevice : public Device {
 public:
  explicit UndrivenDevice(OptString type) : _type(std::move(type)) {}
  OptString Type() const override { return _type; }

 private:
  OptString _type;
};

}  // namespace

namespace {

// Only ASCII a to z change; other bytes, UTF-8 sequences included, stay as they are.
std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The type texts that name a driver of their own (in capitals). Any other text
// is a camera model.
constexpr std::array<std::string_view, 6> kNamedTypes = {"UNKNOWN",   "NVR",     "RYX-DUVO",
                                                         "RYX-CIRRO", "RYX-AXO", "RYX-BEXO"};

bool isNamedType(const std::string& upper) {
  for (auto named : kNamedTypes)
    if (upper == named) return true;
  return false;
}

// Empty text gives one empty part, and adjacent separators give an empty part between them: "a..b"
// split at "." is "a", "", "b", which the host check then refuses.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

// A body counts only when the transfer succeeded with status 200 and its bytes are valid UTF-8;
// any other case answers none, which the probe takes as no answer.
OptString bodyText(const platform::UrlReply& reply) {
  if (!reply.ok || reply.response.statusCode != 200) return std::nullopt;
  std::string text(reply.body.begin(), reply.body.end());
  if (!StreamHandler::isValidUtf8(text)) return std::nullopt;
  return text;
}

// The probe's time-outs are the most each of its requests may take: a device
// that trickles a byte now and then must not hold it past them.
platform::UrlLoadOptions wholeRequestWithin(const platform::UrlRequest& request) {
  platform::UrlLoadOptions options;
  options.deadline = request.effectiveTimeout();
  return options;
}

}  // namespace

StreamHandler& StreamHandler::sharedHandler() {
  static StreamHandler* handler = new StreamHandler();
  return *handler;
}

bool StreamHandler::isValidUtf8(std::string_view text) { return platform::isValidUtf8(text); }

DeviceConfig StreamHandler::ParseConfig(const std::string& text) {
  DeviceConfig config;
  if (text.size() > kMaxConfigText || !isValidUtf8(text)) return config;
  size_t start = 0;
  // Example: "type=NVR;host=a=b" gives type "NVR" and host "a=b". The loop runs while start is at
  // most the size, so an empty text or a trailing separator reads one last empty item, which has
  // no "=" and is dropped.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view item(text.data() + start, end - start);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos)
      config[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    start = end + 1;
  }
  return config;
}

std::shared_ptr<Device> StreamHandler::createDevice(const std::string& configText) {
  return createDevice(ParseConfig(configText), configText);
}

std::shared_ptr<Device> StreamHandler::createDevice(const DeviceConfig& config,
                                                    const std::string& nameFallback) {
  auto value = [&](const char* key) -> OptString {
    auto it = config.find(key);
    return it == config.end() ? OptString() : OptString(it->second);
  };

  // The driver: by the type text in capitals; a named type's own driver, else
  // the camera driver with the type text as its model.
  const OptString type = value("type");
  const std::string upper = type ? upperAscii(*type) : std::string();
  DeviceMaker maker;
  CameraMaker cameraMaker;
  {
    // The lock covers only the lookup, so a maker that registers a driver or creates another
    // device does not deadlock on this mutex.
    std::lock_guard lock(_mutex);
    // A missing type gives the empty key, which is not named and so goes to the camera maker with
    // an empty model. A named type without its driver gets no camera maker: "nvr" before the NVR
    // driver registers ends as the plain device, not a camera of model "NVR".
    if (auto it = _drivers.find(upper); type && it != _drivers.end())
      maker = it->second;
    else if (!isNamedType(upper))
      cameraMaker = _cameraMaker;
  }
  std::shared_ptr<Device> device;
  if (maker) {
    device = maker();
  } else if (cameraMaker) {
    // Without a type the camera has no model: it gets the empty text.
    device = cameraMaker(upper);
  }
  if (!device) {
    // No driver is registered for this type yet (the driver layers register
    // theirs at start-up), or it made nothing: a plain device keeps the fields,
    // so the connection is listed and saved as it was.
    device = create<UndrivenDevice>(type);
  }

  const OptString name = value("name");
  // Only an absent name takes the fallback; "name=" gives the empty name.
  device->setName(name ? name : OptString(nameFallback));
  device->setHostString(value("host"));
  device->setUserString(value("user"));
  device->setPasswordString(value("pass"));
  device->setConfigString(value("configs"));
  device->setUniqueId(value("UniqueId"));
  // Sync comes last, so the driver starts its set-up with every field in place.
  device->sync();
  return device;
}

DeviceSearch& StreamHandler::search() {
  std::lock_guard lock(_mutex);
  // Made under the lock on first use; the search then lives as long as the handler.
  if (!_search) _search = std::make_unique<DeviceSearch>();
  return *_search;
}

void StreamHandler::find(const OptString& key) { search().find(key); }
bool StreamHandler::isSearchingDevice() { return search().isSearchingDevice(); }
std::map<std::string, DeviceDictionary> StreamHandler::foundDevices() { return search().foundDevices(); }
std::shared_ptr<StreamHandlerDelegate> StreamHandler::delegate() { return search().delegate(); }
void StreamHandler::setDelegate(std::shared_ptr<StreamHandlerDelegate> delegate) {
  search().setDelegate(std::move(delegate));
}

void StreamHandler::registerDriver(const std::string& typeText, DeviceMaker maker) {
  std::lock_guard lock(_mutex);
  _drivers[upperAscii(typeText)] = std::move(maker);
}

void StreamHandler::registerCameraDriver(CameraMaker maker) {
  std::lock_guard lock(_mutex);
  _cameraMaker = std::move(maker);
}

bool StreamHandler::isValidHost(const platform::UrlAuthority& authority) {
  if (!authority.wellFormed) return false;
  const std::string& host = authority.host;
  if (authority.form == platform::UrlAuthority::HostForm::Ipv6)
    return authority.hasPlainHost() && std::count(host.begin(), host.end(), ':') >= 2;
  if (host.empty() || host.size() > 253) return false;
  // Each label is 1 to 63 letters, digits or hyphens, with no hyphen at either end; "cam." has an
  // empty last label and is refused.
  for (const auto& label : split(host, ".")) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
        return false;
  }
  return true;
}

bool StreamHandler::isValidHostText(std::string_view host) {
  if (host.empty() || host.size() > 300) return false;
  const auto authority = platform::UrlAuthority::read(host);
  // The reader must consume the whole text and find no user part, so a user prefix or a trailing
  // path is refused; a port, when present, must read as a number.
  if (authority.length != host.size() || authority.userInformation) return false;
  return isValidHost(authority) && (!authority.port || authority.portNumber());
}

OptString StreamHandler::fnLoadContentsOfURLString(const std::string& url) {
  platform::UrlRequest request(url);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalAndRemoteCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("StreamHandler.loadContents", platform::Duration(10.0));
  // The deadline equals the request's time-out, so the whole transfer is bounded, not only each
  // wait.
  return bodyText(platform::UrlLoader::sendSynchronousRequest(request, wholeRequestWithin(request)));
}

OptString StreamHandler::fnLoadContentsOfURLStringByPost(const std::string& url, const OptString& user,
                                                         const OptString& password) {
  platform::UrlRequest request(url);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("StreamHandler.loadContentsByPost", platform::Duration(5.0));
  request.setHeader("Authorization", "Basic " + Base64::encodeText(orNull(user) + ":" + orNull(password)));
  return bodyText(platform::UrlLoader::sendSynchronousRequest(request, wholeRequestWithin(request)));
}

std::string StreamHandler::cameraTypeFromInfo(const std::string& body) {
  std::string text;
  text.reserve(body.size());
  // Dropping carriage returns makes CRLF and LF bodies split into the same lines; a later line
  // with the same key replaces an earlier one, and text after a second "=" is lost.
  for (char c : body)
    if (c != '\r') text += c;
  std::map<std::string, std::string> values;
  for (const auto& line : split(text, "\n")) {
    auto parts = split(line, "=");
    if (parts.size() >= 2) values[parts[0]] = parts[1];
  }
  auto model = values.find("model");
  // Example: model "X2" with hw_version "B" gives "X2B"; model "X2B" is answered as it is.
  if (model != values.end() && model->second.find('B') != std::string::npos) return model->second;
  auto hardware = values.find("hw_version");
  const bool hardwareB = hardware != values.end() && hardware->second == "B";
  return (model != values.end() ? model->second : std::string("(null)")) + (hardwareB ? "B" : "");
}

bool StreamHandler::isDynacolorDeviceInfo(const std::string& body) {
  // Lines are split only at CRLF and must split into exactly two parts, so a body with LF-only
  // line ends does not match.
  for (const auto& line : split(body, "\r\n")) {
    auto parts = split(line, "=");
    if (parts.size() == 2 && parts[0] == "<p>MODEL_ID" && parts[1] == "[144]</p>") return true;
  }
  return false;
}

std::string StreamHandler::checkDeviceType(const std::string& host, const OptString& user,
                                           const OptString& password) {
  if (!isValidHostText(host)) {
    platform::log("StreamHandler: not a host name or address; the device type stays unknown");
    return "UNKNOWN";
  }
  // Only the camera request carries the credentials.
  if (auto info = fnLoadContentsOfURLStringByPost("http://" + host + "/common/info.cgi", user, password))
    return cameraTypeFromInfo(*info);
  if (auto info = fnLoadContentsOfURLString("http://" + host + "/info.get?DeviceInfo"))
    if (isDynacolorDeviceInfo(*info)) return "RYX-Duvo";
  // The body is not read: any valid answer with status 200 means the recorder.
  if (fnLoadContentsOfURLString("http://" + host + "/cgi-bin/permission?action=load")) return "NVR";
  return "UNKNOWN";
}

}  // namespace core
