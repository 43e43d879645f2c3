#pragma once
// The shared device factory and device-type probe.
//
// Factory: a device configuration text (or its parsed fields) becomes a running
// `Device` of the driver that its `type` names. Drivers register themselves from
// the driver layers at start-up (`registerDriver`, `registerCameraDriver`).
//
// Probe: asks the device at an address, over HTTP, what it is: a maker camera
// ("/common/info.cgi", with Basic credentials), the Dynacolor-platform recorder
// ("/info.get?DeviceInfo"), or the Orlu recorder ("/cgi-bin/permission?action=load"),
// in this order, and answers a type text, a camera model text or "UNKNOWN".
//
// Threads: `createDevice` runs on its caller's thread (the driver's `sync` decides
// where set-up continues). `checkDeviceType` and the two load operations block
// the calling thread without running its event loop (the synchronous URL request
// runs on the platform's network thread): call them from a worker, never from
// the model's main queue.
// Registration and the factory are safe from any thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Device.h"
#include "core/DeviceSearch.h"
#include "core/Text.h"
#include "platform/UrlAuthority.h"

namespace core {

// Parsed device configuration: key texts to value texts.
using DeviceConfig = std::map<std::string, std::string>;

class StreamHandler {
 public:
  // The most a configuration text may hold; a longer one parses to nothing.
  static constexpr size_t kMaxConfigText = 64u << 10;

  static StreamHandler& sharedHandler();

  // The configuration-text grammar: items separated by ",", ";", CR or LF, each
  // split at its first "=" into key and value (the value may hold more "=");
  // items without "=" are ignored; a later item replaces an earlier one with the
  // same key; no escaping, trimming or quoting. A text that is not valid UTF-8 or
  // is longer than `kMaxConfigText` gives an empty result.
  static DeviceConfig ParseConfig(const std::string& text);

  // A device from a configuration text (texts from outside: the opened URL);
  // its name is the whole text when the text names none.
  std::shared_ptr<Device> createDevice(const std::string& configText);
  // A device from already parsed fields (restored connections, the settings
  // form), so a ";" or "," inside a value is kept. `nameFallback` is the name
  // when the fields hold none. Fields are set in the order name, host, user,
  // password, configs, UniqueId, then the device gets `sync`.
  std::shared_ptr<Device> createDevice(const DeviceConfig& config, const std::string& nameFallback = "");

  // Driver registration, by the driver layers at start-up. `typeText` is compared
  // without regard to letter case. The camera maker gets the model text in capitals.
  using DeviceMaker = std::function<std::shared_ptr<Device>()>;
  using CameraMaker = std::function<std::shared_ptr<Device>(const std::string& model)>;
  void registerDriver(const std::string& typeText, DeviceMaker maker);
  void registerCameraDriver(CameraMaker maker);

  // The type probe: a type text, a camera model text or "UNKNOWN". `host` is a
  // host name or address with an optional ":port"; anything else (a path, a user
  // part, spaces, control characters) answers "UNKNOWN" without a request.
  std::string checkDeviceType(const std::string& host, const OptString& user, const OptString& password);

  // The probe's requests. Both answer the body as text on status 200, and none
  // after a failure, a time-out, another status or a body that is not valid UTF-8.
  // A GET that ignores local and remote caches, without credentials; time-out
  // "StreamHandler.loadContents" (10 s), which also bounds the whole request, so
  // a device that trickles its answer holds the probe no longer.
  OptString fnLoadContentsOfURLString(const std::string& url);
  // A GET (despite its name) that ignores the local cache, with "Authorization:
  // Basic" and the Base64 of the UTF-8 bytes of user ":" password (an absent
  // text written "(null)"); time-out "StreamHandler.loadContentsByPost" (5 s),
  // for the whole request as above.
  OptString fnLoadContentsOfURLStringByPost(const std::string& url, const OptString& user,
                                            const OptString& password);

  // The answer to a camera's "/common/info.cgi" body: the "model" value when it
  // holds a "B", otherwise the model ("(null)" when missing) followed by "B" when
  // "hw_version" is exactly "B".
  static std::string cameraTypeFromInfo(const std::string& body);
  // Whether a "/info.get?DeviceInfo" body names the Dynacolor-platform recorder
  // (a CRLF-separated line "<p>MODEL_ID=[144]</p>").
  static bool isDynacolorDeviceInfo(const std::string& body);
  // Whether the host the one reader found (platform/UrlAuthority.h) is a host
  // name (labels of letters, digits and "-", not at either end, joined by
  // dots; an IPv4 address is such a name too) or an IPv6 literal. Its port and
  // user part are not looked at.
  static bool isValidHost(const platform::UrlAuthority& authority);
  // A host text as the probe takes it: a valid host with an optional ":port"
  // (1 to 65535), and nothing else (no user part, no path).
  static bool isValidHostText(std::string_view host);
  static bool isValidUtf8(std::string_view text);

  // The local-network search; made on first use, used on the main thread.
  void find(const OptString& key);
  bool isSearchingDevice();
  std::map<std::string, DeviceDictionary> foundDevices();
  std::shared_ptr<StreamHandlerDelegate> delegate();
  void setDelegate(std::shared_ptr<StreamHandlerDelegate> delegate);
  DeviceSearch& search();

 private:
  std::mutex _mutex;
  std::unique_ptr<DeviceSearch> _search;
  std::map<std::string, DeviceMaker> _drivers;  // by type text in capitals
  CameraMaker _cameraMaker;
};

}  // namespace core
