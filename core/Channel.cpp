/*
 * Ties a channel's stream sources, decoders and viewers together. Sources call back with segments.
 * `handleSegment` records the frame time and codec and queues the bytes. The decode queue's worker
 * then decodes them with the decoder of the source's slot, converts the picture to the size
 * viewers show, stores it, and notifies the delegate, viewers and observers. Activation, focus
 * keys, viewers and the sought time feed `fnUpdateState`, which derives a state and mode and
 * connects or disconnects sources to match. `_mutex` guards most fields; frames, viewers,
 * observers, the queue, errors and state updates have their own locks.
 */
#include "core/Channel.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/AVCodecAdapter.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"

namespace core {
namespace {

// A channel sought further back than this plays back; nearer the present it is live.
constexpr double kLiveWindowSeconds = 5.0;

// The leading decimal number of a text, as the platform reads a number from a
// header value: leading spaces, an optional sign, digits, an optional fraction;
// a text that is no number counts as 0.
double leadingNumber(const std::string& text) {
  // Example: '  42.5ms' reads 42.5, and ' -x' has no digits and gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  }
  // A sign or dot with no digits, such as '+.', counts as no number.
  if (!digits) return 0;
  try {
    // `stod` may still throw on an out-of-range value, such as hundreds of digits; that case also
    // gives 0.
    return std::stod(text.substr(start, i - start));
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<StreamCodecType> codecOfContentType(const std::string& contentType) {
  // Compared whole and case-insensitively. Parameters such as '; charset' make the type unknown,
  // which leaves the codec unchanged.
  std::string lower = platform::toLower(contentType);
  if (lower == "image/jpeg") return StreamCodecType::Jpeg;
  if (lower == "video/mpeg4") return StreamCodecType::Mpeg4;
  if (lower == "video/h264") return StreamCodecType::H264;
  return std::nullopt;
}

}  // namespace

Channel::Channel() = default;

Channel::~Channel() {
  // The queue is closed before the decoders are destroyed, including the device-stream decoder
  // that `destroy` leaves alone.
  closeDecodeQueue();
  for (auto* decoder : {&_avcodec1st, &_avcodec2nd, &_avcodecPlayback, &_deviceCodec})
    if (*decoder) (*decoder)->destroy();
}

void Channel::init() {
  // The channel must already be owned by a shared_ptr, since `shared_from_this` throws otherwise.
  // The sources are created and given their delegate before the lock, then stored together.
  auto self = shared_from_this();
  auto primary = _OverrideToCreatePrimaryVideoSource();
  auto playback = _OverrideToCreatePlaybackVideoSource();
  auto secondary = _OverrideToCreateSecondaryVideoSoure();
  auto audio = _OverrideToCreateAudioSource();
  for (const auto& source : {primary, playback, secondary, audio})
    if (source) source->setDelegate(self);
  std::lock_guard lock(_mutex);
  _videoStream = primary;
  _videoPlaybackStream = playback;
  _videoStream2nd = secondary;
  _audioStream = audio;
}

platform::TimePoint Channel::CurrentTime() const {
  std::lock_guard lock(_mutex);
  // The clock follows the seek only in playback mode with a sought time; otherwise it is the wall
  // clock.
  if (_operatingMode == kModePlayback && _currentTime) return *_currentTime;
  return platform::now();
}

// Answers the full-size RGBX picture. That is the cached full conversion when one exists, or the
// shown picture when it already has full size and RGBX order, or else a new conversion of the last
// decoded frame.
platform::ImageRef Channel::currentFrame() const {
  std::shared_ptr<const DecodedFrame> frame;
  {
    std::lock_guard lock(_frameMutex);
    // Without a decoded frame (a JPEG picture, or nothing yet) the shown picture is all there is.
    if (!_lastFrame) return _shownFrame;
    if (_fullFrame) return _fullFrame;
    const PictureSize full = _lastFrame->size();
    if (_shownFrame && _shownFrame->width() == full.width && _shownFrame->height() == full.height &&
        _shownFrame->order() == platform::PixelOrder::Rgbx)
      return _shownFrame;
    frame = _lastFrame;
  }
  // One caller makes it; one asking meanwhile waits for it and takes it.
  std::lock_guard convert(_fullConverterMutex);
  {
    std::lock_guard lock(_frameMutex);
    // Another caller may have finished the conversion while this one waited for the converter
    // lock.
    if (_lastFrame == frame && _fullFrame) return _fullFrame;
  }
  platform::ImageRef full = _fullConverter.convert(*frame);
  std::lock_guard lock(_frameMutex);
  // The result is cached only if no newer frame arrived during the conversion; otherwise it is
  // returned but not kept.
  if (_lastFrame == frame) _fullFrame = full;
  return full;
}

platform::ImageRef Channel::shownFrame() const {
  std::lock_guard lock(_frameMutex);
  return _shownFrame;
}

void Channel::activate() {
  {
    std::lock_guard lock(_mutex);
    // A repeated activation does nothing and does not rerun the state update.
    if (_IsActivated) return;
    _IsActivated = true;
  }
  fnUpdateState();
}

void Channel::deactivate() {
  {
    std::lock_guard lock(_mutex);
    // Deactivation always updates, and it sets the mode at once so readers see the channel
    // inactive before the update runs.
    _IsActivated = false;
    _operatingMode = kModeInactive;
  }
  fnUpdateState();
}

void Channel::focus(const void* key) {
  {
    std::lock_guard lock(_mutex);
    // Keys are compared by address. A key added twice counts once, and one `blur` removes it.
    if (std::find(_focusContext.begin(), _focusContext.end(), key) == _focusContext.end())
      _focusContext.push_back(key);
  }
  fnUpdateState();
}

void Channel::blur(const void* key) {
  {
    std::lock_guard lock(_mutex);
    std::erase(_focusContext, key);
  }
  fnUpdateState();
}

void Channel::clearFocus() {
  {
    std::lock_guard lock(_mutex);
    _focusContext.clear();
  }
  fnUpdateState();
}

void Channel::addTo(std::vector<std::weak_ptr<ChannelDelegate>>& list,
                    const std::shared_ptr<ChannelDelegate>& view, bool& added) {
  added = false;
  if (!view) return;
  // Expired entries are pruned first, so dead views neither block a re-add nor count. `added`
  // stays false for a null or duplicate view, which spares the caller a state update.
  std::erase_if(list, [](const std::weak_ptr<ChannelDelegate>& entry) { return entry.expired(); });
  for (const auto& entry : list)
    if (entry.lock() == view) return;
  list.push_back(view);
  added = true;
}

void Channel::removeFrom(std::vector<std::weak_ptr<ChannelDelegate>>& list, const ChannelDelegate* view) {
  std::erase_if(list, [view](const std::weak_ptr<ChannelDelegate>& entry) {
    auto alive = entry.lock();
    // Expired entries are dropped along with the given view.
    return !alive || alive.get() == view;
  });
}

void Channel::addViewer(const std::shared_ptr<ChannelDelegate>& view) {
  bool added;
  {
    std::lock_guard lock(_viewersMutex);
    addTo(_viewers, view, added);
  }
  if (added) fnUpdateState();
}

void Channel::removeViewer(const ChannelDelegate* view) {
  {
    std::lock_guard lock(_viewersMutex);
    removeFrom(_viewers, view);
  }
  fnUpdateState();
}

void Channel::removeAllViewer() {
  // Unlike `removeViewer`, this does not run a state update.
  std::lock_guard lock(_viewersMutex);
  _viewers.clear();
}

void Channel::addObserver(const std::shared_ptr<ChannelDelegate>& view) {
  bool added;
  {
    std::lock_guard lock(_observersMutex);
    addTo(_observers, view, added);
  }
  if (added) fnUpdateState();
}

void Channel::removeObserver(const ChannelDelegate* view) {
  {
    std::lock_guard lock(_observersMutex);
    removeFrom(_observers, view);
  }
  fnUpdateState();
}

void Channel::removeAllObserver() {
  std::lock_guard lock(_observersMutex);
  _observers.clear();
}

void Channel::seekTo(std::optional<platform::TimePoint> time) {
  {
    std::lock_guard lock(_mutex);
    // A null time returns the channel to live on the update below.
    _currentTime = time;
  }
  fnUpdateState();
}

Channel::Sources Channel::sources() const {
  std::lock_guard lock(_mutex);
  return Sources{_videoStream, _videoStream2nd, _audioStream, _videoPlaybackStream};
}

void Channel::fnUpdateState() {
  // `_stateMutex` serialises whole updates so the connects and disconnects of two callers do not
  // interleave. The viewer count is read before `_mutex` is taken, so the two locks are not held
  // together here.
  std::lock_guard stateLock(_stateMutex);
  const size_t viewers = viewerCount();
  int state;
  std::optional<platform::TimePoint> currentTime;
  std::shared_ptr<AVCodecAdapter> secondaryDecoder;
  {
    std::lock_guard lock(_mutex);
    const size_t focusKeys = _focusContext.size();
    // State 0 is inactive, 1 is active with no live viewer, 2 is watched without focus, and 3 is
    // watched with focus. Example: activated with 2 viewers and no focus keys gives 'ON V:2 F:0
    // St:2'.
    if (!_IsActivated)
      state = 0;
    else if (viewers < 1)
      state = 1;
    else if (focusKeys > 0)
      state = 3;
    else
      state = 2;
    char description[96];
    std::snprintf(description, sizeof description, "%s V:%i F:%i St:%i", _IsActivated ? "ON" : "OFF",
                  static_cast<int>(viewers), static_cast<int>(focusKeys), state);
    _description = description;
    _state = state;
    currentTime = _currentTime;
    secondaryDecoder = _avcodec2nd;
  }
  // Read after `_mutex` is released, because `sources` takes that lock itself.
  const Sources s = sources();
  auto disconnect = [](const std::shared_ptr<StreamSource>& source) {
    if (source) source->disconnect();
  };
  auto setMode = [this](int32_t mode) {
    std::lock_guard lock(_mutex);
    _operatingMode = mode;
  };

  switch (state) {
    case 1:
      setMode(kModeNoViewers);
      disconnect(s.primary);
      disconnect(s.audio);
      disconnect(s.secondary);
      disconnect(s.playback);
      break;
    case 2:
    case 3: {
      // Pictures watched without focus are shown small: decode large streams
      // only at key pictures.
      if (secondaryDecoder) secondaryDecoder->setLazyMode(state == 2);
      // Example: a sought time 10 s ago is older than now minus 5 s, so the channel plays back;
      // one sought 2 s ago stays live.
      const auto liveLimit = platform::now() - std::chrono::duration_cast<platform::Clock::duration>(
                                                   std::chrono::duration<double>(kLiveWindowSeconds));
      if (currentTime && *currentTime < liveLimit) {
        setMode(kModePlayback);
        // The sought time is passed to the playback source before it is connected.
        if (s.playback) {
          s.playback->seekTo(*currentTime);
          s.playback->connect();
        }
        disconnect(s.secondary);
        disconnect(s.primary);
        disconnect(s.audio);
      } else {
        setMode(kModeLive);
        // Live pictures come only from the secondary source; the primary and audio sources are
        // disconnected in every state.
        if (s.secondary) s.secondary->connect();
        disconnect(s.playback);
        disconnect(s.primary);
        disconnect(s.audio);
      }
      break;
    }
    default:
      // State 0, after deactivation or before activation.
      setMode(kModeInactive);
      disconnect(s.primary);
      disconnect(s.audio);
      disconnect(s.secondary);
      disconnect(s.playback);
      // A recorder's shared connection stops only when its channels are deactivated.
      for (const auto& source : {s.primary, s.secondary, s.playback})
        if (source) source->DisconnectRYXDuvo();
      for (const auto& source : {s.primary, s.secondary, s.playback})
        if (source) source->DisconnectRYXAxo();
      break;
  }
}

void Channel::streamSourceDidReceiveSegment(const std::shared_ptr<StreamSource>& source,
                                            std::span<const uint8_t> data,
                                            const platform::HttpResponse* response) {
  handleSegment(data, response, source, false);
}

void Channel::didReceiveDeviceStream(std::span<const uint8_t> data, const platform::HttpResponse* response) {
  handleSegment(data, response, nullptr, true);
}

void Channel::handleSegment(std::span<const uint8_t> data, const platform::HttpResponse* response,
                            const std::shared_ptr<StreamSource>& source, bool fromDevice) {
  auto setCodec = [&](StreamCodecType codec) {
    // Device-stream segments keep their codec in the channel's atomic; source segments keep it on
    // their source.
    if (fromDevice)
      _codecType.store(codec);
    else if (source)
      source->setCodecType(codec);
  };
  if (response) {
    platform::TimePoint frameTime = platform::now();
    // Local-Time is read as milliseconds since 1970: '1500' becomes 1.5 s after the epoch.
    if (auto localTime = response->header("Local-Time"))
      frameTime = platform::fromSecondsSince1970(leadingNumber(*localTime) * 0.001);
    {
      std::lock_guard lock(_mutex);
      _currentFrameTime = frameTime;
    }
    if (auto contentType = response->headerCaseInsensitive("Content-Type"))
      if (auto codec = codecOfContentType(*contentType)) setCodec(*codec);
  } else {
    // A segment without a response is taken as JPEG.
    setCodec(StreamCodecType::Jpeg);
  }
  // An empty segment still updates the frame time and codec.
  if (data.empty()) return;

  // The codec and the decoder are chosen now, in the order the segments came.
  const StreamCodecType codec =
      fromDevice ? _codecType.load() : (source ? source->CodecType() : StreamCodecType::Jpeg);
  const DecoderSlot slot = fromDevice ? DecoderSlot::DeviceStream : slotOf(source);
  // JPEG maps to the MJPEG kind; other codecs map through `codecKindOf`.
  const VideoCodecKind kind = codec == StreamCodecType::Jpeg ? VideoCodecKind::Mjpeg : codecKindOf(codec);
  enqueueFrame(data, kind, static_cast<int32_t>(slot), static_cast<int32_t>(codec));
}

std::shared_ptr<DecodeQueue> Channel::decodeQueue() {
  std::lock_guard lock(_queueMutex);
  // Created on the first queued frame.
  if (!_decodeQueue) {
    std::weak_ptr<Channel> weak = weak_from_this();
    // The worker holds only a weak pointer, so queued work cannot keep the channel alive, and
    // frames for a channel already gone are dropped.
    _decodeQueue = DecodeQueue::make([weak](const QueuedFrame& frame) {
      if (auto self = weak.lock()) self->decodeQueuedFrame(frame);
    });
  }
  return _decodeQueue;
}

void Channel::closeDecodeQueue() {
  std::shared_ptr<DecodeQueue> queue;
  {
    std::lock_guard lock(_queueMutex);
    queue = _decodeQueue;
  }
  if (queue) queue->close();
}

void Channel::enqueueFrame(std::span<const uint8_t> data, VideoCodecKind kind, int32_t road, int32_t codec) {
  uint64_t stamp;
  {
    std::lock_guard lock(_mutex);
    // Each frame is stamped with the loss count at arrival. `clearErrorAfterPicture` later
    // compares the stamp to tell whether a signal loss came in between.
    stamp = _lossCount;
  }
  decodeQueue()->push(data, kind, road, codec, stamp);
}

void Channel::decodeQueuedFrame(const QueuedFrame& frame) {
  const auto codec = static_cast<StreamCodecType>(frame.codec);
  if (codec != StreamCodecType::Jpeg) {
    // Non-JPEG frames go through `fnDecodeFFMPEG` with the slot recorded at enqueue time and the
    // queued buffer as owner. A null result delivers nothing.
    if (auto decoded =
            fnDecodeFFMPEG(frame.bytes, static_cast<DecoderSlot>(frame.road), codec, frame.bytes.buffer()))
      deliverFrame(decoded, frame.stamp);
    return;
  }
  if (auto picture = fnDecodeMJPEG(frame.bytes)) deliverPicture(picture, frame.stamp);
}

DecodeQueue::Counters Channel::decodeCounters() const {
  std::lock_guard lock(_queueMutex);
  return _decodeQueue ? _decodeQueue->counters() : DecodeQueue::Counters{};
}

bool Channel::decodingIdle() const {
  std::lock_guard lock(_queueMutex);
  // A channel that never queued a frame counts as idle.
  return !_decodeQueue || _decodeQueue->idle();
}

void Channel::setCurrentFrame(const platform::ImageRef& picture) {
  // Stores a picture without a decoded frame, so `currentFrame` returns it as it is.
  storeFrame(picture, nullptr);
}

void Channel::storeFrame(const platform::ImageRef& shown, const std::shared_ptr<const DecodedFrame>& frame) {
  platform::ImageRef old, oldFull;
  std::shared_ptr<const DecodedFrame> oldFrame;
  {
    std::lock_guard lock(_frameMutex);
    // The shown picture, its decoded frame and any cached full-size conversion are replaced
    // together, so `currentFrame` never pairs a new frame with an old conversion.
    old = std::exchange(_shownFrame, shown);
    oldFrame = std::exchange(_lastFrame, frame);
    oldFull = std::exchange(_fullFrame, nullptr);
  }
  // The old pictures go here, outside the lock.
}

Channel::ShownForm Channel::shownFormFor(PictureSize picture) const {
  PictureSize largest;
  platform::PixelOrder order = platform::PixelOrder::Rgbx;
  {
    std::lock_guard lock(_viewersMutex);
    for (const auto& entry : _viewers) {
      auto view = entry.lock();
      if (!view) continue;
      // One viewer wanting XRGB32 switches the order for everyone.
      if (view->orderShown() == platform::PixelOrder::Xrgb32) order = platform::PixelOrder::Xrgb32;
      const PictureSize shown = view->sizeShown(picture);
      // Viewers that report an empty size do not shape the picture.
      if (shown.empty()) continue;
      largest.width = std::max(largest.width, shown.width);
      largest.height = std::max(largest.height, shown.height);
    }
  }
  if (largest.empty()) return {picture, order};
  // Example: viewers at 640x360 and 320x480 on a 1920x1080 picture ask for 640x480; with no viewer
  // sizes the full picture size is kept.
  return {{std::min(largest.width, picture.width), std::min(largest.height, picture.height)}, order};
}

platform::ImageRef Channel::setCurrentFrame(const std::shared_ptr<const DecodedFrame>& frame) {
  platform::ImageRef shown;
  if (frame) {
    const ShownForm form = shownFormFor(frame->size());
    std::lock_guard lock(_shownConverterMutex);
    // `_shownConverter` is shared by all callers, so it runs under its own lock; the viewer sizes
    // are gathered before that lock is taken.
    shown = _shownConverter.convert(*frame, form.size, form.order);
  }
  // When the conversion gives nothing, no decoded frame is kept either, so the channel then holds
  // no picture at all.
  storeFrame(shown, shown ? frame : nullptr);
  return shown;
}

void Channel::deliverFrame(const std::shared_ptr<const DecodedFrame>& frame, uint64_t stamp) {
  // A frame that could not be converted neither clears the error nor notifies anyone.
  if (!setCurrentFrame(frame)) return;
  clearErrorAfterPicture(stamp);
  fnNotifyFrameUpdated();
}

void Channel::clearErrorAfterPicture(uint64_t stamp) {
  // `_errorMutex` keeps this and a loss report from interleaving, so the device's message ends up
  // matching the channel's.
  std::lock_guard errorLock(_errorMutex);
  {
    std::lock_guard lock(_mutex);
    // A frame from before the last loss says nothing about the connection now.
    if (stamp != _lossCount) return;
    _errorMessage.reset();
  }
  // The device is updated outside `_mutex`, but still under the error lock.
  if (auto device = Device()) device->setErrorMessage(std::nullopt);
}

void Channel::deliverPicture(const platform::ImageRef& picture) {
  uint64_t now;
  {
    std::lock_guard lock(_mutex);
    // A picture delivered directly is stamped with the current loss count, so it can clear the
    // present error.
    now = _lossCount;
  }
  deliverPicture(picture, now);
}

void Channel::deliverPicture(const platform::ImageRef& picture, uint64_t stamp) {
  storeFrame(picture, nullptr);
  clearErrorAfterPicture(stamp);
  fnNotifyFrameUpdated();
}

platform::ImageRef Channel::decodeJpegSegment(std::span<const uint8_t> data) {
  // The start marker FF D8 must begin within the first 10 bytes, so a short prefix before the
  // picture is skipped.
  const size_t window = std::min<size_t>(data.size(), 10);
  size_t start = window;
  for (size_t i = 0; i + 1 < window; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xD8) {
      start = i;
      break;
    }
  }
  if (start >= window) return nullptr;
  // The last end marker after the start marker: a JPEG that carries a thumbnail
  // has an earlier one inside.
  size_t end = 0;
  // Scans back from the end, and `end` becomes the index just past FF D9. The bound start + 4
  // keeps the end marker after the start marker, so the smallest picture is FF D8 FF D9. Example:
  // 100 bytes ending FF D9 00 give end 99.
  for (size_t i = data.size(); i >= start + 4; --i) {
    if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) {
      end = i;
      break;
    }
  }
  if (end == 0) return nullptr;
  return platform::Image::decodeJpeg(data.data() + start, end - start);
}

platform::ImageRef Channel::fnDecodeMJPEG(std::span<const uint8_t> data) {
  try {
    return decodeJpegSegment(data);
  } catch (const std::exception& e) {
    platform::log(std::string("Channel\r\nEXCEPTION: ") + e.what());
    return nullptr;
  }
}

std::shared_ptr<AVCodecAdapter>& Channel::decoderSlot(DecoderSlot slot) {
  switch (slot) {
    case DecoderSlot::Primary:
      return _avcodec1st;
    case DecoderSlot::Secondary:
      return _avcodec2nd;
    case DecoderSlot::Playback:
      return _avcodecPlayback;
    case DecoderSlot::DeviceStream:
      break;
  }
  // DeviceStream, and any value outside the enum, falls to the device decoder.
  return _deviceCodec;
}

Channel::DecoderSlot Channel::slotOf(const std::shared_ptr<StreamSource>& source) const {
  std::lock_guard lock(_mutex);
  if (source && source == _videoStream) return DecoderSlot::Primary;
  if (source && source == _videoStream2nd) return DecoderSlot::Secondary;
  if (source && source == _videoPlaybackStream) return DecoderSlot::Playback;
  // A source the channel no longer holds, or none at all, decodes in the device slot.
  return DecoderSlot::DeviceStream;
}

std::shared_ptr<const DecodedFrame> Channel::fnDecodeFFMPEG(std::span<const uint8_t> data, DecoderSlot slot,
                                                            StreamCodecType codec, AVBufferRef* owner) {
  std::shared_ptr<AVCodecAdapter> decoder;
  {
    std::lock_guard lock(_mutex);
    auto& held = decoderSlot(slot);
    if (held && held->CodecType() != codec) {
      // The source changed its codec: its old decoder cannot read the new stream.
      held->destroy();
      held.reset();
    }
    // A missing decoder is built on the slot's first frame, or after a codec change or a reset.
    if (!held) {
      held = std::make_shared<AVCodecAdapter>(codec);
      if (slot == DecoderSlot::Secondary) {
        // Start in the lazy mode of the channel's present state (lazy only while
        // watched without focus).
        held->setLazyMode(_state == 2);
      }
    }
    // A copy is taken so decoding runs outside `_mutex`; the slot may be replaced meanwhile
    // without freeing the adapter in use.
    decoder = held;
  }

  std::shared_ptr<const DecodedFrame> picture = decoder->decodeFrame(data, owner);
  // A decoder that failed and asks to be re-initialised is dropped, so the next frame builds a
  // fresh one.
  if (!picture && decoder->needReInitial()) {
    std::lock_guard lock(_mutex);
    auto& held = decoderSlot(slot);
    // Only if the slot still holds this adapter; a codec change in between has already replaced
    // it.
    if (held == decoder) {
      held->destroy();
      held.reset();
    }
  }
  return picture;
}

void Channel::fnNotifyFrameUpdated() {
  auto self = shared_from_this();
  // The delegate hears first, then viewers, then observers; expired views are skipped.
  if (auto delegate = Delegate()) delegate->didUpdateFrameOfChannel(self);
  {
    std::lock_guard lock(_viewersMutex);
    auto viewers = _viewers;  // a view may change the list from inside the callback
    for (const auto& entry : viewers)
      if (auto view = entry.lock()) view->didUpdateFrameOfChannel(self);
  }
  {
    std::lock_guard lock(_observersMutex);
    auto observers = _observers;
    for (const auto& entry : observers)
      if (auto view = entry.lock()) view->didUpdateFrameOfChannel(self);
  }
}

void Channel::streamSourceDidLostSignal(const std::shared_ptr<StreamSource>& source, const OptString& text) {
  (void)source;
  std::lock_guard errorLock(_errorMutex);
  {
    std::lock_guard lock(_mutex);
    // Each loss raises the count, so frames queued before it can no longer clear this error.
    ++_lossCount;
    _errorMessage = text;
  }
  if (auto device = Device()) device->setErrorMessage(text);
}

void Channel::streamSourceDidReceiveAuthenticationChallenge(
    const std::shared_ptr<StreamSource>& source, const platform::AuthenticationChallenge& challenge) {
  (void)source;
  const auto& proposed = challenge.proposedCredential();
  const OptString user = UserString();
  // The channel's own account is offered only with a non-empty user; a missing password becomes
  // empty.
  std::optional<platform::Credential> own;
  if (user && !user->empty())
    own = platform::Credential{*user, PasswordString().value_or(""),
                               platform::Credential::Persistence::ForSession};
  std::optional<platform::Credential> answer;
  {
    std::lock_guard lock(_mutex);
    // `_usedCred` records every credential offered since the last `destroy`, so none is offered
    // twice.
    auto used = [this](const platform::Credential& c) {
      return std::find(_usedCred.begin(), _usedCred.end(), c) != _usedCred.end();
    };
    // After a failed answer the proposed credential is the one that failed
    // (offered by the source or by us): it counts as offered.
    if (proposed && challenge.previousFailureCount() > 0 && !used(*proposed)) _usedCred.push_back(*proposed);
    if (proposed && !used(*proposed)) {
      answer = *proposed;
    } else if (own && !used(*own)) {
      // The channel's own account, once, before the credential store's entries.
      answer = *own;
    } else if (proposed) {
      // Stored entries are tried only when a proposed credential exists, and never one for the
      // proposed user.
      for (const auto& stored :
           platform::CredentialStore::shared().credentialsForProtectionSpace(challenge.protectionSpace())) {
        if (stored.user != proposed->user && !used(stored)) {
          answer = stored;
          break;
        }
      }
    }
    if (answer) _usedCred.push_back(*answer);
  }
  // Once every candidate has been used, the challenge continues without a credential.
  if (answer)
    challenge.useCredential(*answer);
  else
    challenge.continueWithoutCredential();
}

void Channel::destroy() {
  // Frames still waiting are discarded; a decoding in progress ends first.
  closeDecodeQueue();
  storeFrame(nullptr, nullptr);
  Sources s;
  {
    std::lock_guard lock(_mutex);
    // The sources are taken out under the lock and disconnected outside it.
    s = Sources{_videoStream, _videoStream2nd, _audioStream, _videoPlaybackStream};
    _videoStream.reset();
    _videoStream2nd.reset();
    _audioStream.reset();
    _videoPlaybackStream.reset();
  }
  for (const auto& source : {s.primary, s.secondary, s.audio, s.playback})
    if (source) source->disconnect();
  {
    // Viewers are dropped; observers stay registered.
    std::lock_guard lock(_viewersMutex);
    _viewers.clear();
  }
  {
    std::lock_guard lock(_mutex);
    _usedCred.clear();
  }
  setDelegate(nullptr);
  setDefination(nullptr);
  setName(std::nullopt);
  setHostString(std::nullopt);
  setUserString(std::nullopt);
  setPasswordString(std::nullopt);
  setConfigString(std::nullopt);
  // Only the three source decoders are destroyed here; the device-stream decoder stays until the
  // destructor.
  std::shared_ptr<AVCodecAdapter> decoders[3];
  {
    std::lock_guard lock(_mutex);
    decoders[0] = std::move(_avcodec1st);
    decoders[1] = std::move(_avcodec2nd);
    decoders[2] = std::move(_avcodecPlayback);
    _currentTime.reset();
    _currentFrameTime.reset();
  }
  for (const auto& decoder : decoders)
    if (decoder) decoder->destroy();
}

std::shared_ptr<StreamSource> Channel::VideoStream() const {
  std::lock_guard lock(_mutex);
  return _videoStream;
}
std::shared_ptr<StreamSource> Channel::SecondaryVideoStream() const {
  std::lock_guard lock(_mutex);
  return _videoStream2nd;
}
std::shared_ptr<StreamSource> Channel::AudioStream() const {
  std::lock_guard lock(_mutex);
  return _audioStream;
}
std::shared_ptr<StreamSource> Channel::PlaybackVideoStream() const {
  std::lock_guard lock(_mutex);
  return _videoPlaybackStream;
}

void Channel::setVideoStream(const std::shared_ptr<StreamSource>& source) {
  // Needs shared ownership of the channel, as `init` does. The replaced source is neither
  // disconnected nor given another delegate.
  if (source) source->setDelegate(shared_from_this());
  std::lock_guard lock(_mutex);
  _videoStream = source;
}
void Channel::setSecondaryVideoStream(const std::shared_ptr<StreamSource>& source) {
  if (source) source->setDelegate(shared_from_this());
  std::lock_guard lock(_mutex);
  _videoStream2nd = source;
}
void Channel::setPlaybackVideoStream(const std::shared_ptr<StreamSource>& source) {
  if (source) source->setDelegate(shared_from_this());
  std::lock_guard lock(_mutex);
  _videoPlaybackStream = source;
}
void Channel::setAudioStream(const std::shared_ptr<StreamSource>& source) {
  if (source) source->setDelegate(shared_from_this());
  std::lock_guard lock(_mutex);
  _audioStream = source;
}

bool Channel::IsActivated() const {
  std::lock_guard lock(_mutex);
  return _IsActivated;
}

int32_t Channel::OperatingMode() const {
  std::lock_guard lock(_mutex);
  return _operatingMode;
}

std::shared_ptr<core::Device> Channel::Device() const {
  std::lock_guard lock(_mutex);
  return _device.lock();
}
void Channel::setDevice(const std::shared_ptr<core::Device>& device) {
  std::lock_guard lock(_mutex);
  _device = device;
}

std::shared_ptr<ChannelDelegate> Channel::Delegate() const {
  std::lock_guard lock(_mutex);
  return _delegate.lock();
}
void Channel::setDelegate(const std::shared_ptr<ChannelDelegate>& delegate) {
  std::lock_guard lock(_mutex);
  _delegate = delegate;
}

// Each expansion defines a getter and a setter that copy the field under `_mutex`.
#define CHANNEL_FIELD(Type_, Getter, Setter, field) \
  Type_ Channel::Getter() const {                   \
    std::lock_guard lock(_mutex);                   \
    return field;                                   \
  }                                                 \
  void Channel::Setter(const Type_& value) {        \
    std::lock_guard lock(_mutex);                   \
    field = value;                                  \
  }

CHANNEL_FIELD(std::shared_ptr<void>, Defination, setDefination, _defination)
CHANNEL_FIELD(OptString, Name, setName, _name)
CHANNEL_FIELD(OptString, HostString, setHostString, _hostString)
CHANNEL_FIELD(OptString, UserString, setUserString, _userString)
CHANNEL_FIELD(OptString, PasswordString, setPasswordString, _passwordString)
CHANNEL_FIELD(OptString, ConfigString, setConfigString, _configString)
CHANNEL_FIELD(OptString, ErrorMessage, setErrorMessage, _errorMessage)

#undef CHANNEL_FIELD

std::string Channel::Description() const {
  std::lock_guard lock(_mutex);
  return _description;
}

// The time of the last segment that came with a response: its Local-Time header, or else the
// arrival time.
std::optional<platform::TimePoint> Channel::currentFrameTime() const {
  std::lock_guard lock(_mutex);
  return _currentFrameTime;
}

std::optional<platform::TimePoint> Channel::soughtTime() const {
  std::lock_guard lock(_mutex);
  return _currentTime;
}

// None until the secondary decoder exists, which happens with its first frame.
std::optional<bool> Channel::secondaryDecoderLazyMode() const {
  std::lock_guard lock(_mutex);
  if (!_avcodec2nd) return std::nullopt;
  return _avcodec2nd->LazyMode();
}

size_t Channel::viewerCount() const {
  std::lock_guard lock(_viewersMutex);
  // Counts only viewers still alive, whereas `observerCount` below counts expired entries too.
  return static_cast<size_t>(
      std::count_if(_viewers.begin(), _viewers.end(),
                    [](const std::weak_ptr<ChannelDelegate>& v) { return !v.expired(); }));
}

size_t Channel::observerCount() const {
  std::lock_guard lock(_observersMutex);
  return _observers.size();
}

size_t Channel::focusCount() const {
  std::lock_guard lock(_mutex);
  return _focusContext.size();
}

}  // namespace core
