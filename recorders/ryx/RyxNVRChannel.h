#pragma once
// A channel of a maker recorder (`ZorvelAxoNVRChannel`, `ZorvelBexoNVRChannel`,
// `ZorvelCirroNVRChannel` are this class fixed to one family,
// ZorvelRecorders.h): one input of the recorder, "1" to "16" ("1" to "9" on
// Axo). It makes no sources of its own: the device hands in its three shared
// sources and pushes every frame of this input into `inputVideoData` and
// `inputAudioData`. The channel decodes the pictures with its own decoder (never
// lazy) and calls its viewers; it plays the sound while it is focused and sound
// is on; it moves the recorder's pan-tilt-zoom head for its input with the
// recorder's command requests ("config/ptzinfo", "config/ptzdirection",
// "config/ptzhome"); and it passes the questions about recordings and the
// recording mode on to its secondary source.
//
// The pan-tilt-zoom capabilities are asked once, the first time the channel
// gets its host; the device gives the channel its user name and password
// before its host, so that query carries the real credentials.
//
// Threads:
// - Frames arrive on the thread of the device's sources (the main thread) and
//   go into the channel's decode queue; they are decoded in order on a
//   decoding-pool thread, where the picture is stored and the viewers are
//   called, under the viewer-list lock (see core/Channel). The sound path runs
//   on the arriving thread, serialised by the channel's sound lock.
// - `setHostString` (from the device's set-up on the global queue), the movement
//   operations and the command requests block their calling thread (up to
//   "recorder.request", 30 s, per request, plus "recorder.ptzStepWait", 1 s, in
//   continuous movement): the user interface calls them from a worker, never
//   from the model's main queue.
// - The playback, recording-list and recording-mode operations run on their
//   caller's thread as the source says.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/AacDecoder.h"
#include "core/AudioPlayer.h"
#include "core/VideoDecoder.h"
#include "recorders/RecorderChannel.h"
#include "recorders/ryx/RyxFamily.h"

namespace recorders {

class RyxLiveVideoHttpStreamSource;

class RyxNVRChannel : public RecorderChannel {
 public:
  // Pan-tilt-zoom capabilities as the recorder reported them (0 until read).
  struct PtzCapabilities {
    int32_t focus = 0, preset = 0, patrol = 0, home = 0, autopan = 0, zoom = 0;
    int32_t directionways = 0, oneshotdiretion = 0, continuousdiretion = 0;
    int32_t movespeedMin = 0, movespeedMax = 0;
    bool PTZ = false;        // the recorder reported a head for this input
    bool checkFlag = false;  // the capabilities have been asked
  };
  // The sound last handed to the player, for tests and diagnostics.
  struct PlayedSound {
    int32_t audioType = 0;
    int32_t bytes = 0;
    int32_t samplingRate = 0;
    int32_t samplingBits = 0;
    int32_t channels = 0;
    uint64_t count = 0;  // packets played so far
  };

  explicit RyxNVRChannel(RyxFamily family);
  ~RyxNVRChannel() override;

  RyxFamily family() const { return _family; }

  void init() override;
  void setHostString(const core::OptString& host) override;
  void resetPanTiltZoom(bool) override { ptz_Home(); }
  void relativePan(float pan, float tilt, float zoom) override;

  // One picture of this input: decoder type 1 JPEG, 2 MPEG-4, 3 H.264. The
  // frame is queued for decoding (returns at once); a frame that yields no
  // picture clears the current picture and notifies nobody.
  void inputVideoData(std::span<const uint8_t> data, int32_t videoType);
  // Calls `didUpdateFrameOfChannel` on every viewer.
  void fnNotifyVideoFrameUpdated();
  // One sound packet: audio type 1 PCM, 3 AAC, 5 G.711 mu-law, 6 A-law (others
  // are dropped); played only while focused with `needPlayAudio` set.
  void inputAudioData(std::span<const uint8_t> data, int32_t audioType, int32_t samplingRate,
                      int32_t samplingBits, int32_t channel);
  // Grows the sample buffer to hold `size` bytes (8192, 65536 or 262144 bytes).
  void allocAudioBuffer(uint64_t size);

  // The playback commands go to the playback source; a stop goes only while a
  // playback runs (after a start, pause or resume).
  std::optional<std::vector<std::string>> getRecordedDays(int32_t channel, int32_t year, int32_t month);
  std::optional<std::vector<std::string>> getRecordedMins(int32_t channel, int32_t year, int32_t month,
                                                          int32_t day);
  void setRecordingOff(int32_t channel);
  void setRecordingAlways(int32_t channel);
  void checkRecordingMode(int32_t channel);

  // The channel's command request "http://host:port/<path>" with Basic
  // authorisation; the body, none without a reply.
  std::optional<std::string> httpRequest(const std::string& path);
  static core::OptString getDataInKey(std::string_view data, std::string_view key);

  bool isSupportPtz();
  bool isSupportPT();
  bool isSupportZoom();
  bool checkPTZAvailable();
  void ptz_Home();
  void ptz_Up() { move(4, 1); }
  void ptz_UpRight() { move(8, 2); }
  void ptz_Right() { move(4, 3); }
  void ptz_DownRight() { move(8, 4); }
  void ptz_Down() { move(4, 5); }
  void ptz_DownLeft() { move(8, 6); }
  void ptz_Left() { move(4, 7); }
  void ptz_UpLeft() { move(8, 8); }
  void ptz_ZoomIn() { zoom(9); }
  void ptz_ZoomOut() { zoom(10); }
  void ptzStepCommand(int32_t direction);
  // The speed of a movement: the minimum when minimum + maximum is -1, 0 or 1,
  // else half the sum rounded towards zero.
  static int32_t ptzSpeed(int32_t minimum, int32_t maximum);

  bool needDecode() const;
  void setNeedDecode(bool decode);
  bool needPlayAudio() const;
  void setNeedPlayAudio(bool play);
  bool isPlayback() const;

  // State, for tests.
  int32_t inputNumber() const;
  PtzCapabilities ptzCapabilities() const;
  int32_t lastVideoMediaType() const;
  bool hasAudioPlayer() const;
  int32_t allocAudioBufferSize() const;
  PlayedSound playedSound() const;

 protected:
  void decodeQueuedFrame(const core::QueuedFrame& frame) override;
  std::shared_ptr<RecorderPlaybackSource> playbackSource() const override;
  bool shouldSendPlayback(PlaybackCommand command) override;
  // The sources and the command requests spell an absent text "(null)".
  core::OptString sourceCredential(const core::OptString& value) const override;

 private:
  // The decode-queue road of the frames the device routes here.
  static constexpr int32_t kRoutedRoad = kFirstDriverRoad;

  std::shared_ptr<RyxLiveVideoHttpStreamSource> secondary() const;
  void move(int32_t needDirections, int32_t direction);
  void zoom(int32_t direction);
  void play(const uint8_t* buffer, int32_t length, int32_t rate, int32_t bits, int32_t channels,
            int32_t type);

  const RyxFamily _family;
  mutable std::mutex _fieldsMutex;
  std::string _host;
  int64_t _port = 80;
  int32_t _ch = 0;
  PtzCapabilities _ptz;
  bool _needDecode = true;
  bool _needPlayAudio = false;
  bool _isPlayback = false;

  // The video path.
  mutable std::mutex _videoMutex;
  std::unique_ptr<core::VideoDecoder> _myVideoDecoder;
  int32_t _lastVideoMediaType = 0;

  // The sound path.
  mutable std::recursive_mutex _audioMutex;
  std::unique_ptr<core::AudioPlayer> _audioPlayer;
  std::vector<int16_t> _audioTempBuf;
  int32_t _allocAudioBufferSize = 0;
  std::unique_ptr<core::AacDecoder> _aacDecoder;
  std::vector<int16_t> _aacSamples;
  PlayedSound _played;
};

}  // namespace recorders
