/*
 * Builds the stream URL and picks the video source for each camera type, and forwards host,
 * account and configuration changes to the primary and secondary sources. Sends camera commands
 * (home position, patrol, preset tour, digital output and relative pan/tilt/zoom) as
 * fire-and-forget HTTP requests. When the camera model is unknown, a command tries every known
 * interface path in turn. The capability list, available command sections, switch states and
 * output-state answer count are shared under `_tablesMutex`. `sync` polls the output state, and
 * its reply arrives later through `storeOutputState`.
 */
#include "cameras/ipcam/ZorvelIPCameraChannel.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cameras/http/HttpMJPGVideoSource.h"
#include "cameras/http/HttpUrl.h"
#include "cameras/http/HttpVideoStreamSource.h"
#include "cameras/ipcam/HttpACSStreamSource.h"
#include "core/Base64.h"
#include "core/Create.h"
#include "platform/Dispatch.h"
#include "platform/Timing.h"
#include "platform/UrlAuthority.h"
#include "platform/UrlConnection.h"
#include "platform/UrlLoader.h"

namespace cameras {
namespace {

using namespace std::chrono_literals;

// Default time-outs, passed through `Timing::current()->delay` under the names
// "ZorvelIPCameraChannel.outputState" and "ZorvelIPCameraChannel.authorisedCommand" so a different
// `Timing` can change them.
constexpr platform::Duration kOutputStateTimeout = 5s;
constexpr platform::Duration kAuthorisedCommandTimeout = 5s;

// Home position: every known interface in turn.
constexpr const char* kHomeRequests[] = {
    "/config/ptz_home.cgi",
    "/cgi/ptdc.cgi?command=go_home",
    "/cgi-bin/viscahome.cgi?action=gohome",
    "/cgi-bin/gopreset.cgi?num=1",
    "/pantiltcontrol.cgi?PanSingleMoveDegree=5&TiltSingleMoveDegree=5&PanTiltSingleMove=4",
};
// Sent one after another, each as its own request, when the model table has no output row for the
// device type; the off list below is used the same way.
constexpr const char* kOutputOnRequests[] = {
    "/config/io.cgi&out1=on",        "/dev/gpioCtrl.cgi?out1=1", "/vb.htm?language=ie&giooutalwayson=1",
    "/cgi-bin/dido/setdo.cgi?do0=1", "/config/io.cgi?out1=on",
};
constexpr const char* kOutputOffRequests[] = {
    "/config/io.cgi&out1=off",       "/dev/gpioCtrl.cgi?out1=0", "/vb.htm?language=ie&giooutalwayson=0",
    "/cgi-bin/dido/setdo.cgi?do0=0", "/config/io.cgi?out1=off",
};
// Base of the Type2 pan/tilt/zoom requests; `relativePan` appends "&move=..." or "&zoom=..." to
// it.
constexpr const char* kCamctrl = "/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=";

// Keeps empty parts. For example, "a=b=" split on "=" gives {"a", "b", ""}, and an empty text
// gives one empty part.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

// One plain command request: the URL connection's delegate, alive until the
// request has ended.
class PlainCommandRequest : public platform::UrlConnectionDelegate {
 public:
  // The request holds a shared pointer to itself, so it stays alive after `send` returns until it
  // finishes or fails. If the connection does not start, that reference is dropped and the object
  // dies when `send` returns. Credentials come from any user and password written in the URL,
  // otherwise empty strings.
  static void send(const std::string& url) {
    auto request = std::make_shared<PlainCommandRequest>();
    if (auto parsed = HttpUrl::parse(url)) {
      request->_user = parsed->user.value_or("");
      request->_password = parsed->password.value_or("");
    }
    request->_self = request;
    if (!platform::UrlConnection::start(platform::UrlRequest(url), request)) request->_self.reset();
  }

  // Offers the URL's credentials for the session only when the challenge proposes none; otherwise
  // it goes on without a credential.
  void connectionDidReceiveAuthenticationChallenge(
      platform::UrlConnection&, const platform::AuthenticationChallenge& challenge) override {
    if (!challenge.proposedCredential())
      challenge.useCredential({_user, _password, platform::Credential::Persistence::ForSession});
    else
      challenge.continueWithoutCredential();
  }
  void connectionDidReceiveResponse(platform::UrlConnection&, const platform::HttpResponse&) override {}
  void connectionDidReceiveData(platform::UrlConnection&, std::span<const uint8_t>) override {}
  // Moving `_self` into a local drops the self-reference only when the callback returns, so the
  // object is not destroyed while its own method is still running.
  void connectionDidFinishLoading(platform::UrlConnection&) override { auto done = std::move(_self); }
  void connectionDidFailWithError(platform::UrlConnection&, const std::string&) override {
    auto done = std::move(_self);
  }

 private:
  std::shared_ptr<PlainCommandRequest> _self;
  std::string _user;
  std::string _password;
};

// "%1.0f" of a step times 100 in single precision.
std::string hundredfold(float step) {
  char text[64];
  // The step is scaled in single precision and rounded by "%1.0f". For example, 0.257 becomes
  // 25.7, giving "26", and -0.05 gives "-5".
  const float scaled = step * 100.0f;
  std::snprintf(text, sizeof text, "%1.0f", static_cast<double>(scaled));
  return text;
}

}  // namespace

std::string ZorvelIPCameraChannel::hostText(const core::OptString& host) {
  return std::string(platform::withoutHttpPrefix(core::orNull(host)));
}

// Resets the tables: the output switch section and the pan/tilt switch section are listed, the
// output switch starts as on, and no capability is known. `updateCapability` later removes the
// sections whose capability is missing.
void ZorvelIPCameraChannel::init() {
  core::Channel::init();
  std::lock_guard lock(_tablesMutex);
  _availableCommands = {
      {core::kSectionDio, {core::kSwitchDo}},
      {core::kSectionSwitchs,
       {core::kCommandPatrolOnce, core::kCommandPresetTourOnce, core::kCommandPtzReset}},
  };
  _liveStates = {{core::kSwitchDo, true}};
  _capabilities.clear();
}

// --- sources -----------------------------------------------------------------------

std::string ZorvelIPCameraChannel::streamUrl(const core::OptString& host) const {
  return "http://" + hostText(host) + "/video/ACVS-H264.cgi?profileid=2";
}

// Both the primary and the secondary source use this kind; the channel types below return other
// kinds and URLs.
std::shared_ptr<core::StreamSource> ZorvelIPCameraChannel::makeSource() const {
  return core::create<HttpACSStreamSource>();
}

std::shared_ptr<core::StreamSource> ZorvelIPCameraChannel::_OverrideToCreatePrimaryVideoSource() {
  return makeSource();
}

std::shared_ptr<core::StreamSource> ZorvelIPCameraChannel::_OverrideToCreateSecondaryVideoSoure() {
  return makeSource();
}

// Only sources that already exist get the new URL.
void ZorvelIPCameraChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  const std::string url = streamUrl(host);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setConnectionString(url);
}

void ZorvelIPCameraChannel::setUserString(const core::OptString& user) {
  core::Channel::setUserString(user);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setUserString(user);
}

void ZorvelIPCameraChannel::setPasswordString(const core::OptString& password) {
  core::Channel::setPasswordString(password);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setPasswordString(password);
}

// Type2 and Type3 read MJPEG through the generic stream source set to JPEG, differing only in the
// profile number.
std::string ZorvelIPCameraChannelType2::streamUrl(const core::OptString& host) const {
  return "http://" + hostText(host) + "/video/mjpg.cgi?profileid=1";
}

std::shared_ptr<core::StreamSource> ZorvelIPCameraChannelType2::makeSource() const {
  auto source = core::create<HttpVideoStreamSource>();
  source->setCodecType(core::StreamCodecType::Jpeg);
  return source;
}

std::string ZorvelIPCameraChannelType3::streamUrl(const core::OptString& host) const {
  return "http://" + hostText(host) + "/video/mjpg.cgi?profileid=2";
}

std::shared_ptr<core::StreamSource> ZorvelIPCameraChannelType3::makeSource() const {
  auto source = core::create<HttpVideoStreamSource>();
  source->setCodecType(core::StreamCodecType::Jpeg);
  return source;
}

std::string ZorvelIPCameraChannelType4::streamUrl(const core::OptString& host) const {
  return "http://" + hostText(host) + "/cgi-bin/viewer/video.jpg";
}

std::shared_ptr<core::StreamSource> ZorvelIPCameraChannelType4::makeSource() const {
  return core::create<HttpMJPGVideoSource>();
}

// Same H.264 stream as the base channel, but the source first runs the challenge login described
// for `NSACSStreamConnection`.
std::shared_ptr<core::StreamSource> ZorvelIPCameraChannelType5::makeSource() const {
  auto source = core::create<HttpACSStreamSource>();
  source->setNeedAESLogin(true);
  return source;
}

// For this type, the configuration text carries the setting commands that the source sends after
// login.
void ZorvelIPCameraChannelType5::setConfigString(const core::OptString& config) {
  core::Channel::setConfigString(config);
  for (const auto& source : {VideoStream(), SecondaryVideoStream()})
    if (source) source->setConfigString(config);
}

// --- capabilities, commands, states ---------------------------------------------------------

bool ZorvelIPCameraChannel::CapableOf(const std::string& capability) {
  std::lock_guard lock(_tablesMutex);
  return std::find(_capabilities.begin(), _capabilities.end(), capability) != _capabilities.end();
}

std::vector<std::string> ZorvelIPCameraChannel::capabilities() const {
  std::lock_guard lock(_tablesMutex);
  return _capabilities;
}

std::optional<bool> ZorvelIPCameraChannel::storedStateOf(const std::string& name) const {
  std::lock_guard lock(_tablesMutex);
  auto it = _liveStates.find(name);
  if (it == _liveStates.end()) return std::nullopt;
  return it->second;
}

bool ZorvelIPCameraChannel::StateOf(const std::string& name) {
  return storedStateOf(name).value_or(false);
}

core::CommandSections ZorvelIPCameraChannel::AvailableCommands() {
  std::lock_guard lock(_tablesMutex);
  return _availableCommands;
}

// Appends without removing duplicates. A section that is erased here is not restored by a later
// call, even one that brings the capability; only `init` lists it again.
void ZorvelIPCameraChannel::updateCapability(const std::vector<std::string>& capabilities) {
  std::lock_guard lock(_tablesMutex);
  _capabilities.insert(_capabilities.end(), capabilities.begin(), capabilities.end());
  auto holds = [this](const char* word) {
    return std::find(_capabilities.begin(), _capabilities.end(), word) != _capabilities.end();
  };
  if (!holds(core::kCapDoSupport)) _availableCommands.erase(core::kSectionDio);
  if (!holds(core::kCapOpticalPanTiltSupport)) _availableCommands.erase(core::kSectionSwitchs);
}

// Live cameras only: seeking has no effect.
void ZorvelIPCameraChannel::seekTo(std::optional<platform::TimePoint> time) {
  (void)time;
}

int ZorvelIPCameraChannel::outputStateAnswers() const {
  std::lock_guard lock(_tablesMutex);
  return _outputStateAnswers;
}

core::OptString ZorvelIPCameraChannel::deviceType() const {
  auto device = Device();
  return device ? device->Type() : std::nullopt;
}

// --- output state --------------------------------------------------------------------------

void ZorvelIPCameraChannel::sync() {
  // Asks the device's host, or the channel's own when there is no device, for the output state.
  core::Channel::sync();
  auto device = Device();
  const std::string url =
      "http://" + hostText(device ? device->HostString() : HostString()) + "/config/notify.cgi";
  platform::UrlRequest request(url);
  // The state shown after a switch must be the camera's, never a kept answer.
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("ZorvelIPCameraChannel.outputState", kOutputStateTimeout);
  // Credentials written in the host text go with it (to that same host).
  if (auto parsed = HttpUrl::parse(url); parsed && parsed->user)
    request.headers.emplace_back(
        "Authorization",
        "Basic " + core::Base64::encodeText(*parsed->user + ":" + parsed->password.value_or("")));
  // The weak pointer lets a channel dropped before the reply go away; the reply is then ignored.
  std::weak_ptr<core::Channel> weak = weak_from_this();
  platform::UrlLoader::sendAsynchronousRequest(std::move(request), [weak](platform::UrlReply reply) {
    auto self = std::static_pointer_cast<ZorvelIPCameraChannel>(weak.lock());
    if (!self) return;
    // Whatever the outcome: no reply reads as the output being off.
    self->storeOutputState(reply.ok ? std::string(reply.body.begin(), reply.body.end()) : std::string());
  });
}

// The last "output1" line wins, and only the text between the first and second "=" counts.
// "output1=on\r\n" stores true; "output1=off", no such line, or an empty reply stores false. Every
// answer increments the counter, failures included.
void ZorvelIPCameraChannel::storeOutputState(const std::string& reply) {
  std::optional<std::string> output;
  for (const auto& line : split(reply, "\r\n")) {
    auto tokens = split(line, "=");
    if (tokens.size() >= 2 && tokens[0] == "output1") output = tokens[1];
  }
  std::lock_guard lock(_tablesMutex);
  _liveStates[core::kSwitchDo] = output == std::optional<std::string>("on");
  ++_outputStateAnswers;
}

// --- commands ------------------------------------------------------------------------------

std::optional<std::string> ZorvelIPCameraChannel::fnGetExecuteCommand(const std::string& key) {
  // Built once from `cameraModels()`, keyed by model name plus the command ending, such as name +
  // "_PATROL_ONCE". An empty model field leaves no row, so the caller falls back to the generic
  // paths.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> rows;
    for (const auto& model : cameraModels()) {
      const std::string name(model.name);
      if (!model.patrolOnce.empty()) rows[name + "_PATROL_ONCE"] = std::string(model.patrolOnce);
      if (!model.presetTourOnce.empty()) rows[name + "_PRESET_TOUR_ONCE"] = std::string(model.presetTourOnce);
      if (!model.outputOn.empty()) rows[name + "_SWH_DO_ON"] = std::string(model.outputOn);
      if (!model.outputOff.empty()) rows[name + "_SWH_DO_OFF"] = std::string(model.outputOff);
    }
    return rows;
  }();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The connection is always started on the main thread; from any other thread the send is posted
// there.
void ZorvelIPCameraChannel::fnSendURLCommand(const std::string& path) {
  const std::string url = "http://" + hostText(HostString()) + path;
  if (platform::isMainThread())
    PlainCommandRequest::send(url);
  else
    platform::mainQueue().async([url] { PlainCommandRequest::send(url); });
}

// Goes to the device's host with the device's account sent as a Basic header up front. The reply
// and any failure are ignored.
void ZorvelIPCameraChannel::fnSendURLCommandWithAuth(const std::string& path) {
  auto device = Device();
  const core::OptString host = device ? device->HostString() : HostString();
  platform::UrlRequest request("http://" + hostText(host) + path);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval = platform::Timing::current()->delay("ZorvelIPCameraChannel.authorisedCommand",
                                                               kAuthorisedCommandTimeout);
  if (device && device->UserString())
    request.headers.emplace_back("Authorization",
                                 "Basic " + core::Base64::encodeText(*device->UserString() + ":" +
                                                                     device->PasswordString().value_or("")));
  platform::UrlLoader::sendAsynchronousRequest(std::move(request), [](platform::UrlReply) {});
}

// A missing device type still forms a key from `orNull`. For patrol and preset tour, a model row's
// path is sent twice: once plain and once with the device's credentials. The output switch sends
// only the plain request. Unknown command names do nothing.
void ZorvelIPCameraChannel::executeCommand(const std::string& name, const core::CommandParams* params) {
  const std::string type = core::orNull(deviceType());
  auto rowThenAuthorised = [&](const char* ending, std::initializer_list<const char*> fallback) {
    if (auto path = fnGetExecuteCommand(type + ending)) {
      fnSendURLCommand(*path);
      fnSendURLCommandWithAuth(*path);
    } else {
      for (const char* path : fallback) fnSendURLCommand(path);
    }
  };
  if (name == core::kCommandPtzReset) {
    for (const char* path : kHomeRequests) fnSendURLCommand(path);
  } else if (name == core::kCommandPatrolOnce) {
    rowThenAuthorised("_PATROL_ONCE", {"/config/auto_pan.cgi?act=go", "/cgi/ptdc.cgi?command=single_pan"});
  } else if (name == core::kCommandPresetTourOnce) {
    rowThenAuthorised("_PRESET_TOUR_ONCE",
                      {"/config/auto_patrol.cgi?act=go", "/cgi/ptdc.cgi?command=user_patrol"});
  } else if (name == core::kSwitchDo) {
    // A missing "value" parameter switches the output off.
    bool on = false;
    if (params)
      if (auto it = params->find("value"); it != params->end()) on = it->second;
    if (auto path = fnGetExecuteCommand(type + (on ? "_SWH_DO_ON" : "_SWH_DO_OFF"))) {
      fnSendURLCommand(*path);
    } else {
      for (const char* path : on ? kOutputOnRequests : kOutputOffRequests) fnSendURLCommand(path);
    }
  }
}

// The flag is ignored: this always sends the home requests.
void ZorvelIPCameraChannel::resetPanTiltZoom(bool reset) {
  (void)reset;
  executeCommand(core::kCommandPtzReset, nullptr);
}

// The interface comes from the model of the device type. For Type1, pan 0.1, tilt -0.05 and zoom 0
// give "p=10&t=-5&z=0". Type2 sends only a direction, in one request per non-zero axis.
void ZorvelIPCameraChannel::relativePan(float pan, float tilt, float zoom) {
  const auto type = deviceType();
  const CameraModel* model = type ? findCameraModel(*type) : nullptr;
  const auto interface = model ? model->panTiltZoom : std::nullopt;
  if (interface == PanTiltZoomInterface::Type1) {
    fnSendURLCommand("/config/ptz_move_rel.cgi?p=" + hundredfold(pan) + "&t=" + hundredfold(tilt) +
                     "&z=" + hundredfold(zoom));
  } else if (interface == PanTiltZoomInterface::Type2) {
    const std::string base = kCamctrl;
    if (pan != 0) fnSendURLCommand(base + (pan > 0 ? "&move=right" : "&move=left"));
    if (tilt != 0) fnSendURLCommand(base + (tilt > 0 ? "&move=up" : "&move=down"));
    if (zoom != 0) fnSendURLCommand(base + (zoom > 0 ? "&zoom=tele" : "&zoom=wide"));
  } else if (interface == PanTiltZoomInterface::Type3) {
    // This interface takes no steps.
  } else if (pan != 0 || tilt != 0) {
    // Without a known interface, pan and tilt go as a relative position. Zoom is sent only when
    // both are zero.
    fnSendURLCommand("/cgi/ptdc.cgi?command=set_relative_pos&posX=" + hundredfold(pan) +
                     "&posY=" + hundredfold(tilt));
  } else if (zoom != 0) {
    // "%f" writes six decimals, so a zoom of 1.5 gives "zoom_mag=1.500000".
    char text[160];
    std::snprintf(text, sizeof text, "/cgi/ptdc.cgi?command=set_relative_zoom&zoom_mag=%f",
                  static_cast<double>(zoom));
    fnSendURLCommand(text);
  }
}

}  // namespace cameras
