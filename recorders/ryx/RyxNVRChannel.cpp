/*
 * Turns the frames and sound packets that a device routes to one recorder input into pictures and
 * played sound, builds the three shared sources' connection strings from the host, and drives the
 * input's pan-tilt-zoom head through blocking command requests. Three locks split the state:
 * `_fieldsMutex` guards host, port, input number, capabilities and flags; `_videoMutex` guards the
 * decoder on the decoding-pool thread; the recursive `_audioMutex` guards the sound path, where
 * `inputAudioData` calls `allocAudioBuffer` while already holding it. `setHostString` must run
 * before any movement, since `httpRequest` and `inputNumber` read the host, port and input number
 * it stores. Questions about recordings and the recording mode go to the secondary source; without
 * one they answer nothing.
 */
#include "recorders/ryx/RyxNVRChannel.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/G711.h"
#include "platform/Timing.h"
#include "platform/UrlAuthority.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"

namespace recorders {
namespace {

using namespace std::chrono_literals;

// The default pause between starting and stopping a continuous movement, unless the timing
// overrides "recorder.ptzStepWait".
constexpr platform::Duration kPtzStepWait = 1s;

// "1,1,...,1": one entry per channel of the family.
std::string allChannels(RyxFamily family) {
  std::string list;
  // For a family of 4 channels the loop yields "1,1,1,1".
  for (int i = 0; i < channelCountOf(family); ++i) list += i ? ",1" : "1";
  return list;
}

std::string text(const core::OptString& value) {
  // An absent value becomes the literal "(null)" in URLs and credentials.
  return value.value_or("(null)");
}

// The sample buffer size class for `size` bytes.
int32_t bufferSizeFor(uint64_t size) {
  // Sizes go by class: 10000 bytes gives 65536, 8192 also gives 65536, and anything from 65536 up
  // gives 262144, even when it is larger than that.
  if (size < 8192) return 8192;
  if (size < 65536) return 65536;
  return 262144;
}

}  // namespace

RyxNVRChannel::RyxNVRChannel(RyxFamily family) : _family(family) {}

RyxNVRChannel::~RyxNVRChannel() {
  // The lock makes destruction wait for a decode in progress on the pool thread.
  std::lock_guard lock(_videoMutex);
  if (_myVideoDecoder) _myVideoDecoder->destroy();
}

void RyxNVRChannel::init() {
  RecorderChannel::init();
  std::lock_guard lock(_fieldsMutex);
  _needDecode = true;
  _needPlayAudio = false;
  _isPlayback = false;
}

// ---- configuration --------------------------------------------------------------

void RyxNVRChannel::setHostString(const core::OptString& host) {
  core::Channel::setHostString(host);
  setHostAddress(host);
  const std::string h(platform::withoutHttpPrefix(text(host)));
  const std::string id = text(ChannelID());
  const std::string live =
      "http://" + h + "/live/mav/nvrprofilestream?id=" + id + "&avdevid=" + allChannels(_family);
  // Profile 0 goes to the main source and profile 1 to the secondary one; both ask for every input
  // of the family with `avdevid`.
  if (auto source = VideoStream()) source->setConnectionString(live + "&profile=0");
  if (auto source = SecondaryVideoStream()) source->setConnectionString(live + "&profile=1");
  if (auto source = PlaybackVideoStream())
    source->setConnectionString("http://" + h + "/play/rectimelist?id=" + id + "&avdevid=" + id +
                                "&start=0&recyear=2014&recmonth=1&recday=1");
  bool ask = false;
  {
    std::lock_guard lock(_fieldsMutex);
    // ID "3" gives input 2; ID "1" and any result below 1 give input 0.
    const int32_t number = RyxCommand::intValue(id) - 1;
    _ch = number > 0 ? number : 0;
    const auto [hostPart, port] = RyxCommand::hostAndPortOfUrl("http://" + h);
    _host = hostPart;
    _port = port;
    // Asked only for a present host and only once; the query runs after the lock is released
    // because `isSupportPT` blocks on HTTP and takes `_fieldsMutex` itself, which is not
    // recursive.
    ask = host.has_value() && !_ptz.checkFlag;
  }
  if (!ask) return;
  // The first host asks the recorder for the head of this input.
  std::vector<std::string> found;
  if (isSupportPT()) found.push_back(core::kCapOpticalPanTiltSupport);
  if (isSupportZoom()) found.push_back(core::kCapOpticalZoomSupport);
  updateCapability(found);
}

core::OptString RyxNVRChannel::sourceCredential(const core::OptString& value) const {
  return text(value);
}

// ---- pictures -----------------------------------------------------------------

void RyxNVRChannel::inputVideoData(std::span<const uint8_t> data, int32_t videoType) {
  // `decodeQueuedFrame` reads the raw decoder type back from the frame's codec field.
  enqueueFrame(data, core::codecKindOf(static_cast<core::RecorderMediaType>(videoType)), kRoutedRoad,
               videoType);
}

void RyxNVRChannel::decodeQueuedFrame(const core::QueuedFrame& frame) {
  // Frames on any other road keep the base channel's decoding.
  if (frame.road != kRoutedRoad) {
    core::Channel::decodeQueuedFrame(frame);
    return;
  }
  const int32_t videoType = frame.codec;
  platform::ImageRef picture;
  {
    std::lock_guard lock(_videoMutex);
    // A change of type, say 1 after 3, drops the decoder so a fresh one of the new type is made.
    if (_myVideoDecoder && videoType != _lastVideoMediaType) {
      _myVideoDecoder->destroy();
      _myVideoDecoder.reset();
    }
    if (!_myVideoDecoder) {
      _lastVideoMediaType = videoType;
      _myVideoDecoder = std::make_unique<core::VideoDecoder>(videoType);
    }
    // The frames a device routes are decoded at every picture.
    _myVideoDecoder->setLazyMode(false);
    std::shared_ptr<const core::DecodedFrame> decoded;
    // With decoding switched off `decoded` stays empty, so the current picture is cleared.
    if (needDecode()) decoded = _myVideoDecoder->decodeFrame(frame.bytes, frame.bytes.buffer());
    // After a failed decode that asks for it, the decoder is dropped and the next frame builds a
    // new one of the same type.
    if (!decoded && _myVideoDecoder->needReInitial()) {
      _myVideoDecoder->destroy();
      _myVideoDecoder.reset();
    }
    // Converted at the size the viewers show it; none clears the picture.
    picture = setCurrentFrame(decoded);
  }
  // No picture: viewers are not called and the error stays.
  if (!picture) return;
  // Pictures are back: the lost-signal text goes (and the device's with it).
  if (ErrorMessage()) clearErrorAfterPicture(frame.stamp);
  fnNotifyVideoFrameUpdated();
}

void RyxNVRChannel::fnNotifyVideoFrameUpdated() {
  fnNotifyFrameUpdated();
}

// ---- sound --------------------------------------------------------------------

void RyxNVRChannel::allocAudioBuffer(uint64_t size) {
  std::lock_guard lock(_audioMutex);
  // The buffer only grows: a request no larger than the current size keeps it.
  if (_allocAudioBufferSize > 0 && static_cast<uint64_t>(_allocAudioBufferSize) >= size) return;
  _allocAudioBufferSize = bufferSizeFor(size);
  // Half the byte size, since the buffer holds 16-bit samples.
  _audioTempBuf.assign(static_cast<size_t>(_allocAudioBufferSize) / 2, 0);
}

void RyxNVRChannel::play(const uint8_t* buffer, int32_t length, int32_t rate, int32_t bits, int32_t channels,
                         int32_t type) {
  // Called under the sound lock, so `_played` always describes the last packet handed to the
  // player.
  _audioPlayer->playSoundBuffer(buffer, length, rate, bits, channels);
  _played.audioType = type;
  _played.bytes = length;
  _played.samplingRate = rate;
  _played.samplingBits = bits;
  _played.channels = channels;
  ++_played.count;
}

void RyxNVRChannel::inputAudioData(std::span<const uint8_t> data, int32_t audioType, int32_t samplingRate,
                                   int32_t samplingBits, int32_t channel) {
  std::lock_guard lock(_audioMutex);
  // The player is made on the first packet even when unfocused or muted.
  if (!_audioPlayer) _audioPlayer = std::make_unique<core::AudioPlayer>();
  if (!focused() || !needPlayAudio() || data.empty()) return;
  const uint64_t length = data.size();
  // Each G.711 byte expands to one 16-bit sample: 5000 bytes ask for 10000, giving 65536 bytes, or
  // 32768 samples.
  allocAudioBuffer(2 * length);
  // Lengths beyond 32 bits are clamped for the decoders' counts.
  const auto len32 = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  switch (audioType) {
    case 1:
      play(data.data(), static_cast<int32_t>(len32), samplingRate, samplingBits, channel, audioType);
      break;
    case 3: {
      if (!_aacDecoder) _aacDecoder = std::make_unique<core::AacDecoder>();
      // AAC takes its rate and channel count from the decoder, and 0 is passed as the bit depth.
      const uint32_t written = _aacDecoder->decode(data.data(), len32, _aacSamples);
      if (written >= 1)
        play(reinterpret_cast<const uint8_t*>(_aacSamples.data()), static_cast<int32_t>(written),
             static_cast<int32_t>(_aacDecoder->samplerate()), 0,
             static_cast<int32_t>(_aacDecoder->channels()), audioType);
      break;
    }
    case 5:
    case 6: {
      // The expander refuses more than kG711MaxCount bytes, which the largest
      // buffer holds; a smaller buffer than the samples is never written.
      if (_audioTempBuf.size() < length) break;
      const uint32_t written = audioType == 5
                                   ? core::G711DecodeMuLaw(_audioTempBuf.data(), data.data(), len32)
                                   : core::G711DecodeALaw(_audioTempBuf.data(), data.data(), len32);
      if (written >= 1)
        play(reinterpret_cast<const uint8_t*>(_audioTempBuf.data()), static_cast<int32_t>(written),
             samplingRate, 16, channel, audioType);
      break;
    }
    default:
      break;
  }
}

// ---- playback and recordings ------------------------------------------------------

std::shared_ptr<RyxLiveVideoHttpStreamSource> RyxNVRChannel::secondary() const {
  // Null when the secondary source is not of this type, and callers then return nothing.
  return std::dynamic_pointer_cast<RyxLiveVideoHttpStreamSource>(SecondaryVideoStream());
}

std::shared_ptr<RecorderPlaybackSource> RyxNVRChannel::playbackSource() const {
  return std::dynamic_pointer_cast<RecorderPlaybackSource>(PlaybackVideoStream());
}

bool RyxNVRChannel::shouldSendPlayback(PlaybackCommand command) {
  std::lock_guard lock(_fieldsMutex);
  // Any start, pause or resume marks a playback as running and is sent.
  if (command != PlaybackCommand::Stop) {
    _isPlayback = true;
    return true;
  }
  // A stop is sent once after a running playback; a second stop returns false.
  if (!_isPlayback) return false;
  _isPlayback = false;
  return true;
}

std::optional<std::vector<std::string>> RyxNVRChannel::getRecordedDays(int32_t channel, int32_t year,
                                                                       int32_t month) {
  if (auto source = secondary()) return source->getRecordedDays(channel, year, month);
  return std::nullopt;
}

std::optional<std::vector<std::string>> RyxNVRChannel::getRecordedMins(int32_t channel, int32_t year,
                                                                       int32_t month, int32_t day) {
  if (auto source = secondary()) return source->getRecordedMins(channel, year, month, day);
  return std::nullopt;
}

void RyxNVRChannel::setRecordingOff(int32_t channel) {
  if (auto source = secondary()) source->setRecordingOff(channel);
}

void RyxNVRChannel::setRecordingAlways(int32_t channel) {
  if (auto source = secondary()) source->setRecordingAlways(channel);
}

void RyxNVRChannel::checkRecordingMode(int32_t channel) {
  if (auto source = secondary()) source->checkRecordingMode(channel);
}

// ---- commands and pan-tilt-zoom ---------------------------------------------------

std::optional<std::string> RyxNVRChannel::httpRequest(const std::string& path) {
  std::string host;
  int64_t port;
  {
    // Host and port are copied under the lock, and the blocking request runs without it.
    std::lock_guard lock(_fieldsMutex);
    host = _host;
    port = _port;
  }
  const std::string user = text(UserString()), password = text(PasswordString());
  // An out-of-range port fails before any connection, e.g. 0 or 70000.
  if (port < 1 || port > 65535) return std::nullopt;
  return RyxCommand(host, static_cast<int>(port), user, password).request(path);
}

core::OptString RyxNVRChannel::getDataInKey(std::string_view data, std::string_view key) {
  return RyxCommand::getDataInKey(data, key);
}

bool RyxNVRChannel::isSupportPtz() {
  const int32_t ch = inputNumber();
  {
    std::lock_guard lock(_fieldsMutex);
    // Set before asking, so a failed or mismatched query is never repeated by the lazy checks.
    _ptz.checkFlag = true;
  }
  const auto reply = httpRequest("config/ptzinfo?avdevid=" + std::to_string(ch));
  if (!reply) return false;
  auto value = [&](const char* key) { return getDataInKey(*reply, key); };
  // A reply for another input, or one with no `avdevid` (read as 0), leaves the capabilities
  // untouched.
  if (RyxCommand::intValue(value("avdevid").value_or("0")) != ch) return false;
  std::lock_guard lock(_fieldsMutex);
  const std::pair<const char*, int32_t*> fields[] = {
      {"focus", &_ptz.focus},
      {"preset", &_ptz.preset},
      {"patrol", &_ptz.patrol},
      {"home", &_ptz.home},
      {"autopan", &_ptz.autopan},
      {"zoom", &_ptz.zoom},
      {"directionways", &_ptz.directionways},
      {"oneshotdiretion", &_ptz.oneshotdiretion},
      {"continuousdiretion", &_ptz.continuousdiretion},
  };
  // Only keys present in the reply overwrite their fields.
  for (const auto& [key, field] : fields)
    if (auto v = value(key)) *field = RyxCommand::intValue(*v);
  if (auto speeds = value("movespeed")) {
    const size_t comma = speeds->find(',');
    // Exactly one comma is accepted: "1,8" gives 1 and 8, while "1,4,8" is ignored.
    if (comma != std::string::npos && speeds->find(',', comma + 1) == std::string::npos) {
      _ptz.movespeedMin = RyxCommand::intValue(speeds->substr(0, comma));
      _ptz.movespeedMax = RyxCommand::intValue(speeds->substr(comma + 1));
    }
  }
  // The sum is taken in 64 bits so it cannot overflow; `PTZ` is only ever set, never cleared here.
  if (static_cast<int64_t>(_ptz.directionways) + _ptz.zoom >= 1) {
    _ptz.PTZ = true;
    return true;
  }
  return false;
}

bool RyxNVRChannel::isSupportPT() {
  if (!ptzCapabilities().checkFlag) isSupportPtz();
  return ptzCapabilities().directionways != 0;
}

bool RyxNVRChannel::isSupportZoom() {
  if (!ptzCapabilities().checkFlag) isSupportPtz();
  return ptzCapabilities().zoom != 0;
}

bool RyxNVRChannel::checkPTZAvailable() {
  if (!ptzCapabilities().checkFlag) return isSupportPtz();
  return ptzCapabilities().PTZ;
}

void RyxNVRChannel::move(int32_t needDirections, int32_t direction) {
  // Straight moves need at least 4 directions and diagonals 8.
  if (checkPTZAvailable() && ptzCapabilities().directionways >= needDirections) ptzStepCommand(direction);
}

void RyxNVRChannel::zoom(int32_t direction) {
  if (checkPTZAvailable() && ptzCapabilities().zoom != 0) ptzStepCommand(direction);
}

void RyxNVRChannel::ptz_Home() {
  if (checkPTZAvailable() && ptzCapabilities().directionways >= 4)
    httpRequest("config/ptzhome?avdevid=" + std::to_string(inputNumber()) + "&act=1");
}

int32_t RyxNVRChannel::ptzSpeed(int32_t minimum, int32_t maximum) {
  // The sum wraps in unsigned arithmetic instead of overflowing: 1 and 8 give 4, 0 and 1 give the
  // minimum 0, and -1 and 0 give -1.
  const auto sum = static_cast<int32_t>(static_cast<uint32_t>(minimum) + static_cast<uint32_t>(maximum));
  if (sum >= -1 && sum <= 1) return minimum;
  return sum / 2;
}

void RyxNVRChannel::ptzStepCommand(int32_t direction) {
  const PtzCapabilities ptz = ptzCapabilities();
  // With fewer than 4 directions and no zoom nothing is sent.
  if (ptz.directionways < 4 && ptz.zoom < 1) return;
  const int32_t ch = inputNumber();
  const int32_t speed = ptzSpeed(ptz.movespeedMin, ptz.movespeedMax);
  // Type 1 (continuous) when the recorder reports no one-shot directions, else 0, which sends a
  // single request.
  const int32_t type = ptz.oneshotdiretion == 0 ? 1 : 0;
  auto request = [&](int32_t d) {
    httpRequest("config/ptzdirection?avdevid=" + std::to_string(ch) + "&direction=" + std::to_string(d) +
                "&speed=" + std::to_string(speed) + "&type=" + std::to_string(type));
  };
  request(direction);
  if (type != 1) return;
  // Continuous movement: move for a moment, then stop.
  std::this_thread::sleep_for(platform::Timing::current()->delay("recorder.ptzStepWait", kPtzStepWait));
  // The stop request sends 11 after a zoom (9 or 10) and 0 after any move, with the same speed and
  // type.
  request(direction == 9 || direction == 10 ? 11 : 0);
}

void RyxNVRChannel::relativePan(float pan, float tilt, float zoom) {
  // Zoom takes precedence over pan and tilt, and a NaN zoom counts as a zoom out.
  if (zoom > 0) {
    ptz_ZoomIn();
    return;
  }
  if (zoom < 0 || std::isnan(zoom)) {
    ptz_ZoomOut();
    return;
  }
  // Both axes nonzero give a diagonal: pan 0.5 and tilt -0.2 move down-right.
  if (pan != 0 && tilt != 0) {
    if (tilt > 0)
      pan > 0 ? ptz_UpRight() : ptz_UpLeft();
    else
      pan > 0 ? ptz_DownRight() : ptz_DownLeft();
    return;
  }
  // Here at most one axis is nonzero, so at most one straight move is sent.
  if (tilt > 0)
    ptz_Up();
  else if (tilt < 0)
    ptz_Down();
  if (pan > 0)
    ptz_Right();
  else if (pan < 0)
    ptz_Left();
}

// ---- accessors ----------------------------------------------------------------

bool RyxNVRChannel::needDecode() const {
  std::lock_guard lock(_fieldsMutex);
  return _needDecode;
}

void RyxNVRChannel::setNeedDecode(bool decode) {
  std::lock_guard lock(_fieldsMutex);
  _needDecode = decode;
}

bool RyxNVRChannel::needPlayAudio() const {
  std::lock_guard lock(_fieldsMutex);
  return _needPlayAudio;
}

void RyxNVRChannel::setNeedPlayAudio(bool play) {
  std::lock_guard lock(_fieldsMutex);
  _needPlayAudio = play;
}

bool RyxNVRChannel::isPlayback() const {
  std::lock_guard lock(_fieldsMutex);
  return _isPlayback;
}

int32_t RyxNVRChannel::inputNumber() const {
  std::lock_guard lock(_fieldsMutex);
  return _ch;
}

RyxNVRChannel::PtzCapabilities RyxNVRChannel::ptzCapabilities() const {
  // A copy, so a caller reads one consistent set while `isSupportPtz` may be updating it.
  std::lock_guard lock(_fieldsMutex);
  return _ptz;
}

int32_t RyxNVRChannel::lastVideoMediaType() const {
  std::lock_guard lock(_videoMutex);
  return _lastVideoMediaType;
}

bool RyxNVRChannel::hasAudioPlayer() const {
  std::lock_guard lock(_audioMutex);
  return _audioPlayer != nullptr;
}

int32_t RyxNVRChannel::allocAudioBufferSize() const {
  std::lock_guard lock(_audioMutex);
  return _allocAudioBufferSize;
}

RyxNVRChannel::PlayedSound RyxNVRChannel::playedSound() const {
  std::lock_guard lock(_audioMutex);
  return _played;
}

}  // namespace recorders
