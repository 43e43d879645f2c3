#pragma once
// Base of every channel: one camera picture of a device. It decides from its
// activation, viewers and focus keys which stream source runs, turns segments
// into pictures, keeps the latest picture for its views, keeps its error text
// and answers the credential challenges of its sources.
//
// Threads:
// - The state computation runs on the thread that calls activate, deactivate,
//   focus, blur, addViewer, removeViewer, addObserver, removeObserver or seekTo
//   (the main thread for views; a recorder activates its channels from the
//   global queue); concurrent computations are serialised.
// - Segments and pictures handed in by the device arrive on the thread that
//   delivers them (the main thread for sockets): there the response headers are
//   read and the encoded frame is copied into the channel's decode queue
//   (core/DecodeQueue), which returns at once. The frames are decoded in order
//   on a decoding-pool thread; the picture is stored there and
//   `didUpdateFrameOfChannel` reaches the delegate, the viewers and the
//   observers on that decoding thread (one at a time per channel, different
//   channels at once), while the viewer (observer) list lock is held: a view
//   that removes itself from another thread waits until the notification in
//   progress has finished, and is not called afterwards. A view must not wait
//   for the main thread inside the callback.
// - A picture clears the lost-signal text only when its frame arrived after
//   the last lost signal, so a late decoding never hides a newer loss.
// - `destroy` discards the frames still waiting and waits for a decoding in
//   progress; nothing is decoded or notified after it returns.
// - Pictures: each decoded picture is converted once, on the decoding thread,
//   to the largest size any viewer shows it at (`ChannelDelegate::sizeShown`,
//   asked for every picture, so a viewer's change of size takes effect from
//   the next picture; never more than the picture's own size; its own size
//   while no viewer says), in the pixel order the viewers paint
//   (`ChannelDelegate::orderShown`). That picture is `shownFrame`. The channel also keeps
//   the decoded picture itself (the decoder's planes, by reference), so
//   `currentFrame` makes the full-size picture from it when asked, on the
//   caller's thread: any thread may ask (the GUI thread for snapshots and
//   mail); it waits at most for another caller making the same picture, never
//   for a decoding, and the picture made is kept until the next one arrives.
// - `shownFrame`, the texts, the lists and the decode counters may be read
//   from any thread.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/CodecTypes.h"
#include "core/DecodeQueue.h"
#include "core/DecodedFrame.h"
#include "core/Device.h"
#include "core/StreamSource.h"
#include "core/Text.h"
#include "platform/AuthenticationChallenge.h"
#include "platform/Image.h"
#include "platform/Timing.h"

struct AVBufferRef;

namespace core {

class AVCodecAdapter;
class Channel;

// Every callback is optional.
class ChannelDelegate {
 public:
  virtual ~ChannelDelegate() = default;
  virtual void didUpdateFrameOfChannel(const std::shared_ptr<Channel>& channel) { (void)channel; }
  // For viewers: the size in pixels at which this view shows a picture of
  // `picture`'s size (its box times its zoom, after its content mode); asked on
  // the decoding thread before each picture is converted, while the channel's
  // viewer list is locked. An empty size says nothing. Default: the picture's
  // own size.
  virtual PictureSize sizeShown(PictureSize picture) const { return picture; }
  // For viewers: the order of the pixels this view paints without converting
  // them (asked as `sizeShown` is). The picture is converted in the native
  // order when any viewer asks for it; `currentFrame` stays RGBA.
  virtual platform::PixelOrder orderShown() const { return platform::PixelOrder::Rgbx; }
};

// Capability, section and command names.
inline constexpr const char* kCapOpticalPanTiltSupport = "CAP_OPTICAL_PANTILT_SUPPORT";
inline constexpr const char* kCapOpticalZoomSupport = "CAP_OPTICAL_ZOOM_SUPPORT";
inline constexpr const char* kCapScaleBasePlaybackSupport = "CAP_SCALEBASE_PLAYBACK_SUPPORT";
inline constexpr const char* kCapDoSupport = "CAP_DO_SUPPORT";
inline constexpr const char* kCapTimeBasePlaybackSupport = "CAP_TIMEBASE_PLAYBACK_SUPPORT";
inline constexpr const char* kSectionDio = "SECTION_DIO";
inline constexpr const char* kSectionSwitchs = "SECTION_SWITCHS";
inline constexpr const char* kSwitchDo = "SWH_DO";
inline constexpr const char* kCommandPatrolOnce = "CMD_PATROL_ONCE";
inline constexpr const char* kCommandPresetTourOnce = "CMD_PRESET_TOUR_ONCE";
inline constexpr const char* kCommandPtzReset = "CMD_PTZ_RESET";

// Section name to the names in that section.
using CommandSections = std::map<std::string, std::vector<std::string>>;
// The parameters of a switch ("value": the new state); commands take none.
using CommandParams = std::map<std::string, bool>;

class Channel : public StreamSourceDelegate,
                public DeviceStreamDelegate,
                public std::enable_shared_from_this<Channel> {
 public:
  // Operating modes.
  static constexpr int32_t kModeInactive = 0;
  static constexpr int32_t kModeLive = 2;
  static constexpr int32_t kModeNoViewers = 3;
  static constexpr int32_t kModePlayback = 4;

  Channel();
  ~Channel() override;
  // Makes the four sources through the factories; call once after construction
  // (`core::create` does).
  virtual void init();

  // The present moment in live view; the sought time in playback.
  platform::TimePoint CurrentTime() const;
  virtual CommandSections AvailableCommands() { return {}; }
  virtual void sync() {}
  virtual bool CapableOf(const std::string& capability) {
    (void)capability;
    return false;
  }
  virtual bool StateOf(const std::string& name) {
    (void)name;
    return false;
  }
  // The newest picture at full size (made on demand; see Threads above).
  platform::ImageRef currentFrame() const;
  // The newest picture at the size and in the order the viewers show it.
  platform::ImageRef shownFrame() const;
  virtual void releaseBuffer() {}
  void activate();
  void deactivate();
  void focus(const void* key);
  void blur(const void* key);
  void clearFocus();
  void addViewer(const std::shared_ptr<ChannelDelegate>& view);
  void removeViewer(const ChannelDelegate* view);
  void removeAllViewer();
  void addObserver(const std::shared_ptr<ChannelDelegate>& view);
  void removeObserver(const ChannelDelegate* view);
  void removeAllObserver();
  virtual void resetPanTiltZoom(bool reset) { (void)reset; }
  virtual void relativePan(float pan, float tilt, float zoom) { (void)pan, (void)tilt, (void)zoom; }
  virtual void executeCommand(const std::string& name, const CommandParams* params) {
    (void)name, (void)params;
  }
  // A time more than 5 seconds in the past switches the watched channel to its
  // playback source; none (or a time near the present) returns it to live view.
  virtual void seekTo(std::optional<platform::TimePoint> time);

  // StreamSourceDelegate
  // A challenge is answered with, in turn: the proposed credential; the
  // channel's own account (when it has a user name); the credential store's
  // other entries for that space. None is offered twice in the channel's life;
  // when all are used the reply goes on without a credential.
  void streamSourceDidReceiveAuthenticationChallenge(
      const std::shared_ptr<StreamSource>& source,
      const platform::AuthenticationChallenge& challenge) override;
  void streamSourceDidReceiveSegment(const std::shared_ptr<StreamSource>& source,
                                     std::span<const uint8_t> data,
                                     const platform::HttpResponse* response) override;
  void streamSourceDidLostSignal(const std::shared_ptr<StreamSource>& source, const OptString& text) override;
  // DeviceStreamDelegate
  void didReceiveDeviceStream(std::span<const uint8_t> data, const platform::HttpResponse* response) override;

  virtual void destroy();

  // Accessors.
  std::shared_ptr<StreamSource> VideoStream() const;
  std::shared_ptr<StreamSource> SecondaryVideoStream() const;
  std::shared_ptr<StreamSource> AudioStream() const;
  std::shared_ptr<StreamSource> PlaybackVideoStream() const;
  bool IsActivated() const;
  bool focused() const { return _focused.load(); }
  void setFocused(bool focused) { _focused.store(focused); }
  int32_t OperatingMode() const;
  std::shared_ptr<core::Device> Device() const;
  void setDevice(const std::shared_ptr<core::Device>& device);
  std::shared_ptr<ChannelDelegate> Delegate() const;
  void setDelegate(const std::shared_ptr<ChannelDelegate>& delegate);
  std::shared_ptr<void> Defination() const;
  virtual void setDefination(const std::shared_ptr<void>& definition);
  OptString Name() const;
  virtual void setName(const OptString& name);
  OptString HostString() const;
  virtual void setHostString(const OptString& host);
  OptString UserString() const;
  virtual void setUserString(const OptString& user);
  OptString PasswordString() const;
  virtual void setPasswordString(const OptString& password);
  OptString ConfigString() const;
  virtual void setConfigString(const OptString& config);
  OptString ErrorMessage() const;
  std::string Description() const;
  std::optional<platform::TimePoint> currentFrameTime() const;
  // The stored time to show; none while the channel is live.
  std::optional<platform::TimePoint> soughtTime() const;
  // Lazy mode of the secondary source's decoder; none while there is no decoder.
  std::optional<bool> secondaryDecoderLazyMode() const;
  // The decode queue's counts (all 0 before the first frame): for tests and
  // benchmarks.
  DecodeQueue::Counters decodeCounters() const;
  // Whether every frame received so far has been decoded or dropped.
  bool decodingIdle() const;
  size_t viewerCount() const;
  size_t observerCount() const;
  size_t focusCount() const;

  // The JPEG path: FF D8 wholly within the first 10 bytes, then the last FF D9
  // after it; the bytes between (markers included) go to the image decoder.
  static platform::ImageRef decodeJpegSegment(std::span<const uint8_t> data);

 protected:
  // Source factories for the drivers; the base makes none.
  virtual std::shared_ptr<StreamSource> _OverrideToCreatePrimaryVideoSource() { return nullptr; }
  virtual std::shared_ptr<StreamSource> _OverrideToCreatePlaybackVideoSource() { return nullptr; }
  virtual std::shared_ptr<StreamSource> _OverrideToCreateSecondaryVideoSoure() { return nullptr; }
  virtual std::shared_ptr<StreamSource> _OverrideToCreateAudioSource() { return nullptr; }

  // For drivers that hand in shared sources: stores the source and makes this
  // channel its delegate.
  void setVideoStream(const std::shared_ptr<StreamSource>& source);
  void setSecondaryVideoStream(const std::shared_ptr<StreamSource>& source);
  void setPlaybackVideoStream(const std::shared_ptr<StreamSource>& source);
  void setAudioStream(const std::shared_ptr<StreamSource>& source);

  // Which decoder takes a frame. Drivers that decode frames of their own use
  // road numbers from kFirstDriverRoad on.
  enum class DecoderSlot : int32_t { Primary, Secondary, Playback, DeviceStream };
  static constexpr int32_t kFirstDriverRoad = 100;

  // Copies an encoded frame into the decode queue and returns at once;
  // `decodeQueuedFrame` gets it later on a decoding thread.
  void enqueueFrame(std::span<const uint8_t> data, VideoCodecKind kind, int32_t road, int32_t codec);
  // Decodes one queued frame, on the decoding thread; drivers with roads of
  // their own take those and pass the others on.
  virtual void decodeQueuedFrame(const QueuedFrame& frame);

  // Stores a picture (under the frame lock), clears the error texts (when the
  // frame arrived after the last lost signal; `stamp` is the frame's) and notifies.
  void deliverPicture(const platform::ImageRef& picture, uint64_t stamp);
  // The same for a picture of the present moment (it always clears the texts).
  void deliverPicture(const platform::ImageRef& picture);
  // After a picture: clears the channel's and the device's error texts when
  // the frame (`stamp`) arrived after the last lost signal.
  void clearErrorAfterPicture(uint64_t stamp);
  // Replaces the current picture (none included) without notifying anyone.
  void setCurrentFrame(const platform::ImageRef& picture);
  // The same for a decoded picture, converted here at the size the viewers
  // show it; answers that picture (none when `frame` is none or memory runs out,
  // which also clears the current picture). On the decoding thread.
  platform::ImageRef setCurrentFrame(const std::shared_ptr<const DecodedFrame>& frame);
  // Stores a decoded picture (as `setCurrentFrame`), clears the error texts as
  // `deliverPicture` does and notifies.
  void deliverFrame(const std::shared_ptr<const DecodedFrame>& frame, uint64_t stamp);
  void setErrorMessage(const OptString& message);

  void fnUpdateState();
  void fnNotifyFrameUpdated();
  platform::ImageRef fnDecodeMJPEG(std::span<const uint8_t> data);
  // `owner`, when given, is the reference-counted buffer holding `data`.
  std::shared_ptr<const DecodedFrame> fnDecodeFFMPEG(std::span<const uint8_t> data, DecoderSlot slot,
                                                     StreamCodecType codec, AVBufferRef* owner = nullptr);

 private:
  struct Sources {
    std::shared_ptr<StreamSource> primary, secondary, audio, playback;
  };
  Sources sources() const;
  void handleSegment(std::span<const uint8_t> data, const platform::HttpResponse* response,
                     const std::shared_ptr<StreamSource>& source, bool fromDevice);
  std::shared_ptr<AVCodecAdapter>& decoderSlot(DecoderSlot slot);
  DecoderSlot slotOf(const std::shared_ptr<StreamSource>& source) const;
  std::shared_ptr<DecodeQueue> decodeQueue();
  // The largest size the viewers show a picture of `picture`'s size at, at
  // most that size (that size itself when no viewer says), and the order they
  // paint.
  struct ShownForm {
    PictureSize size;
    platform::PixelOrder order = platform::PixelOrder::Rgbx;
  };
  ShownForm shownFormFor(PictureSize picture) const;
  void storeFrame(const platform::ImageRef& shown, const std::shared_ptr<const DecodedFrame>& frame);
  void closeDecodeQueue();

  static void addTo(std::vector<std::weak_ptr<ChannelDelegate>>& list,
                    const std::shared_ptr<ChannelDelegate>& view, bool& added);
  static void removeFrom(std::vector<std::weak_ptr<ChannelDelegate>>& list, const ChannelDelegate* view);

  // Fields, sources, decoders, texts, focus keys, times.
  mutable std::mutex _mutex;
  // Serialises the state computations; recursive because a source may report
  // back into the channel while being connected.
  std::recursive_mutex _stateMutex;
  mutable std::recursive_mutex _viewersMutex;
  mutable std::recursive_mutex _observersMutex;
  mutable std::mutex _frameMutex;
  // Keeps a lost signal and a picture's clearing in one order for the channel
  // and its device.
  std::recursive_mutex _errorMutex;

  // Under `_frameMutex`: the picture at the viewers' size, the decoded picture
  // it came from (none for pictures decoded whole, such as JPEG), and the
  // full-size picture made from it on demand.
  platform::ImageRef _shownFrame;
  std::shared_ptr<const DecodedFrame> _lastFrame;
  mutable platform::ImageRef _fullFrame;
  // Converts at the viewers' size, on the decoding thread; keeps two spare
  // buffers, as views hold the pictures they paint.
  std::mutex _shownConverterMutex;
  FrameConverter _shownConverter{2};
  // Makes full-size pictures on demand; keeps no spare buffer.
  mutable std::mutex _fullConverterMutex;
  mutable FrameConverter _fullConverter{0};
  std::vector<std::weak_ptr<ChannelDelegate>> _viewers;
  std::shared_ptr<StreamSource> _videoStream;
  std::shared_ptr<StreamSource> _videoStream2nd;
  std::shared_ptr<StreamSource> _audioStream;
  bool _IsActivated = false;
  std::vector<std::weak_ptr<ChannelDelegate>> _observers;
  std::vector<platform::Credential> _usedCred;
  std::shared_ptr<AVCodecAdapter> _avcodec1st, _avcodec2nd, _avcodecPlayback, _deviceCodec;
  std::vector<const void*> _focusContext;
  std::atomic<StreamCodecType> _codecType{StreamCodecType::Jpeg};
  std::atomic<bool> _focused{false};
  int32_t _operatingMode = kModeInactive;
  int _state = 0;  // the last computed state, 0 to 3
  std::weak_ptr<core::Device> _device;
  std::weak_ptr<ChannelDelegate> _delegate;
  std::shared_ptr<void> _defination;
  OptString _name, _hostString, _userString, _passwordString, _configString;
  OptString _errorMessage;
  std::string _description;
  std::shared_ptr<StreamSource> _videoPlaybackStream;
  std::optional<platform::TimePoint> _currentTime;  // none: live
  std::optional<platform::TimePoint> _currentFrameTime;
  // Counts the lost signals; a queued frame carries the count at its arrival.
  uint64_t _lossCount = 0;
  mutable std::mutex _queueMutex;
  std::shared_ptr<DecodeQueue> _decodeQueue;
};

}  // namespace core
