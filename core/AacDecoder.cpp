/*
 * Wraps one FAAD2 handle per decoder. The constructor opens and configures the handle. Each
 * `decode` takes the lock and hands off to `decodeLocked`, which starts the stream on the first
 * buffer FAAD2 accepts and then walks the buffer frame by frame. Failures go through
 * `reportError`, which writes one log line until a later call produces samples and clears its
 * flag. The samplerate, channel and sample getters read fields that only `decodeLocked` sets,
 * under the same lock.
 */
#include "core/AacDecoder.h"

#include <neaacdec.h>

#include <algorithm>
#include <string>

#include "platform/Log.h"
#include "platform/Timing.h"

namespace core {
namespace {

// FAAD2 reads the buffer without changing it; its interface just lacks const.
unsigned char* bytesOf(const uint8_t* p) {
  return const_cast<unsigned char*>(p);
}

}  // namespace

AacDecoder::AacDecoder() {
  // When FAAD2 cannot open a handle, `_aac` stays null and every later decode returns 0 at once.
  NeAACDecHandle handle = NeAACDecOpen();
  if (!handle) {
    platform::log("AacDecoder: cannot open the FAAD2 decoder");
    return;
  }
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
  // FAAD2's defaults apply unchanged; they give 16-bit samples, which `decode`
  // relies on.
  if (config && config->outputFormat != FAAD_FMT_16BIT) config->outputFormat = FAAD_FMT_16BIT;
  if (config) NeAACDecSetConfiguration(handle, config);
  _aac = handle;
  _aacConfig = config;
}

AacDecoder::~AacDecoder() {
  // The configuration belongs to the handle, so closing the handle is the only cleanup.
  if (_aac) NeAACDecClose(static_cast<NeAACDecHandle>(_aac));
}

uint32_t AacDecoder::samplerate() const {
  std::lock_guard lock(_mutex);
  return _samplerate;
}

uint32_t AacDecoder::channels() const {
  std::lock_guard lock(_mutex);
  return _channels;
}

uint32_t AacDecoder::samples() const {
  std::lock_guard lock(_mutex);
  return _samples;
}

uint32_t AacDecoder::decode(const uint8_t* input, uint32_t len, std::vector<int16_t>& output) {
  std::lock_guard lock(_mutex);
  // A return of 0 also empties `output`, so a caller never sees samples from a call that failed
  // partway. Any successful call lets the next failure be logged again.
  const uint32_t written = decodeLocked(input, len, output);
  if (written == 0) {
    output.clear();
  } else {
    _errorReported = false;
  }
  return written;
}

void AacDecoder::reportError(const char* what) {
  if (_errorReported) return;
  _errorReported = true;
  platform::log(std::string("AacDecoder: ") + what);
}

uint32_t AacDecoder::decodeLocked(const uint8_t* input, uint32_t len, std::vector<int16_t>& output) {
  // Cleared first so samples from a previous call never lead this call's output.
  output.clear();
  if (!_aac || !input || len == 0) return 0;
  auto* handle = static_cast<NeAACDecHandle>(_aac);

  // `_initFlag` is set only once NeAACDecInit succeeds, so a refused first buffer leaves the
  // stream unstarted.
  if (!_initFlag) {
    unsigned long rate = 0;
    unsigned char channels = 0;
    // A buffer FAAD2 cannot start from is not taken as the first one: the next
    // buffer tries again.
    if (NeAACDecInit(handle, bytesOf(input), len, &rate, &channels) < 0) {
      reportError("cannot start decoding this stream");
      return 0;
    }
    _initFlag = 1;
    _samplerate = static_cast<uint32_t>(rate);
    _channels = channels;
  }

  const uint8_t* p = input;
  uint32_t remaining = len;
  int attempts = 0;
  int attemptLimit = 0;  // read from Timing on the first stall only
  do {
    NeAACDecFrameInfo info{};
    void* decoded = NeAACDecDecode(handle, &info, bytesOf(p), remaining);
    if (info.error != 0) {
      const char* message = NeAACDecGetErrorMessage(info.error);
      reportError(message ? message : "FAAD2 reports an error");
      return 0;
    }
    // Clamped so that a `bytesconsumed` larger than what is left cannot move `p` past the end or
    // wrap `remaining`.
    const unsigned long consumed = std::min<unsigned long>(info.bytesconsumed, remaining);
    if (info.samples > 0 && consumed > 0 && decoded) {
      if (info.channels == 0) {
        reportError("a frame without channels");
        return 0;
      }
      _samples = static_cast<uint32_t>(info.samples);
      const size_t step = info.channels;
      // Example: a stereo frame of 2048 samples gives 1024 frames; reading every `step`th sample
      // (indices 0, 2, 4 and so on) keeps the first channel.
      const size_t frames = info.samples / step;
      const auto* samples = static_cast<const int16_t*>(decoded);
      // The cap counts across all frames of the call; the break below ends the loop once it is
      // reached.
      const size_t take = std::min(frames, kMaxOutputSamples - output.size());
      const size_t at = output.size();
      output.resize(at + take);
      for (size_t i = 0; i < take; ++i) output[at + i] = samples[i * step];
      p += consumed;
      remaining -= static_cast<uint32_t>(consumed);
      // Progress resets the stall count, so the try limit applies only to consecutive tries that
      // produce nothing.
      attempts = 0;
      if (output.size() >= kMaxOutputSamples) break;
    } else {
      // No samples (or no progress): the same bytes again, a bounded number of times.
      if (attemptLimit == 0)
        attemptLimit = std::max(1, platform::Timing::current()->count("aac.sameBytesAttempts", 4));
      if (++attempts >= attemptLimit) break;
    }
  } while (remaining > 0);

  // Two bytes per 16-bit sample: 1024 mono samples answer 2048.
  return static_cast<uint32_t>(output.size() * 2);
}

}  // namespace core
