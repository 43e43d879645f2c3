#pragma once
// AAC (ADTS) to 16-bit samples through FAAD2, for the sound of the maker
// recorders. The first buffer starts the decoder and fixes the sample rate and
// channel count for the decoder's whole life; each call then decodes every frame
// of its buffer and keeps the first channel of each, so the result is mono.
//
// Threads: any. Calls are serialised by the decoder's own lock, so one decoder
// may be used from several threads, one call at a time.
#include <cstdint>
#include <mutex>
#include <vector>

namespace core {

class AacDecoder {
 public:
  AacDecoder();  // init
  ~AacDecoder();
  AacDecoder(const AacDecoder&) = delete;
  AacDecoder& operator=(const AacDecoder&) = delete;

  // Decodes the `len` bytes at `input`. `output` is replaced by the first-channel
  // samples of every frame, one after the other, and grows to hold them all.
  // Answers the bytes written (2 x output.size()); 0, with `output` empty, when
  // FAAD2 reports an error in any frame or the decoder cannot start.
  //
  // A frame that yields no samples is tried again at the same position; after
  // "aac.sameBytesAttempts" tries (a Timing count) the rest of the buffer is
  // dropped. At most kMaxOutputSamples are written; frames beyond are dropped.
  uint32_t decode(const uint8_t* input, uint32_t len, std::vector<int16_t>& output);

  uint32_t samplerate() const;
  uint32_t channels() const;
  // Sample count (all channels) of the last decoded frame.
  uint32_t samples() const;

  // About 21 seconds of 48 kHz sound: far more than a stream packet holds.
  static constexpr size_t kMaxOutputSamples = size_t{1} << 20;

 private:
  uint32_t decodeLocked(const uint8_t* input, uint32_t len, std::vector<int16_t>& output);
  void reportError(const char* what);

  mutable std::mutex _mutex;
  void* _aac = nullptr;        // NeAACDecHandle
  void* _aacConfig = nullptr;  // NeAACDecConfigurationPtr, owned by the handle
  int32_t _initFlag = 0;
  uint32_t _samplerate = 0;
  uint32_t _channels = 0;
  uint32_t _samples = 0;
  bool _errorReported = false;  // one log line per run of failing calls
};

}  // namespace core
