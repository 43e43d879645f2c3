/*
 * Shares one OpenAL device and context among all players through a weak pointer in
 * `AudioOutput::acquire`, so the output opens with the first live player and closes when the last
 * shared pointer goes. Every OpenAL call runs under `openAlMutex()` after the shared context is
 * made current. Each player keeps at most one source and buffer. `playSoundBuffer` deletes the
 * previous pair, builds a new one, and records it only when OpenAL reports no error. The
 * destructor uses `deleteLastLocked` too.
 */
#include "core/AudioPlayer.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "platform/Log.h"

namespace core {
namespace {

// Serialises every OpenAL call in the process: the current context is global.
std::mutex& openAlMutex() {
  static std::mutex mutex;
  return mutex;
}

// An OpenAL sample format and the bytes one frame of it takes across all channels; used to trim
// partial frames.
struct Format {
  ALenum format;
  int frameBytes;
};

Format formatFor(int32_t bits, int32_t channels) {
  // At 16 bits, any channel count other than 2 falls back to mono.
  if (bits == 16) return channels == 2 ? Format{AL_FORMAT_STEREO16, 4} : Format{AL_FORMAT_MONO16, 2};
  if (bits == 8) {
    if (channels == 1) return {AL_FORMAT_MONO8, 1};
    if (channels == 2) return {AL_FORMAT_STEREO8, 2};
  }
  return {AL_FORMAT_MONO16, 2};
}

}  // namespace

// The one OpenAL device and context every player uses.
class AudioOutput {
 public:
  // Called with openAlMutex() held.
  AudioOutput() {
    mDevice = alcOpenDevice(nullptr);
    if (!mDevice) {
      platform::log("AudioPlayer: no audio output device could be opened; sound is off");
      return;
    }
    mContext = alcCreateContext(mDevice, nullptr);
    // A context that exists but cannot be made current is torn down as well. Both pointers are
    // left null, so `available` answers false.
    if (!mContext || alcMakeContextCurrent(mContext) != ALC_TRUE) {
      platform::log("AudioPlayer: cannot create an OpenAL context; sound is off");
      if (mContext) alcDestroyContext(mContext);
      mContext = nullptr;
      alcCloseDevice(mDevice);
      mDevice = nullptr;
    }
  }

  // Runs without openAlMutex() held (the last player lets go outside the lock).
  ~AudioOutput() {
    std::lock_guard lock(openAlMutex());
    if (mContext) {
      if (alcGetCurrentContext() == mContext) alcMakeContextCurrent(nullptr);
      alcDestroyContext(mContext);
    }
    if (mDevice) alcCloseDevice(mDevice);
  }

  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The shared output, opened when no player holds it.
  static std::shared_ptr<AudioOutput> acquire() {
    std::shared_ptr<AudioOutput> output;  // released after the lock below
    std::lock_guard lock(openAlMutex());
    // Holds no ownership, so the output dies with its last player. A null lock result means no
    // output is alive, and a new device is opened.
    static std::weak_ptr<AudioOutput> shared;
    output = shared.lock();
    if (!output) {
      output = std::make_shared<AudioOutput>();
      shared = output;
    }
    return output;
  }

  bool available() const { return mContext != nullptr; }

  // With openAlMutex() held: makes the shared context current if it is not.
  bool makeCurrentLocked() const {
    if (!mContext) return false;
    if (alcGetCurrentContext() == mContext) return true;
    return alcMakeContextCurrent(mContext) == ALC_TRUE;
  }

 private:
  ALCcontext* mContext = nullptr;
  ALCdevice* mDevice = nullptr;
};

AudioPlayer::AudioPlayer() {
  try {
    // If `acquire` throws, the player has no output and each of its calls returns at once.
    _output = AudioOutput::acquire();
  } catch (const std::exception& e) {
    platform::log(std::string("AudioPlayer: ") + e.what());
  }
}

AudioPlayer::~AudioPlayer() {
  {
    std::lock_guard lock(openAlMutex());
    // This player's source and buffer are deleted only when the context can be made current;
    // otherwise the IDs are left as they are.
    if (_output && _output->makeCurrentLocked()) deleteLastLocked();
  }
  // Reset outside the lock, because `~AudioOutput` takes `openAlMutex()` itself and the mutex is
  // not recursive.
  _output.reset();
}

bool AudioPlayer::outputAvailable() const {
  return _output && _output->available();
}

uint32_t AudioPlayer::lastSourceID() const {
  std::lock_guard lock(openAlMutex());
  return _lastSourceID;
}

uint32_t AudioPlayer::lastBufferID() const {
  std::lock_guard lock(openAlMutex());
  return _lastBufferID;
}

void AudioPlayer::deleteLastLocked() {
  // Deleting the source stops it and lets go of its buffer.
  if (_lastSourceID) {
    ALuint source = _lastSourceID;
    alDeleteSources(1, &source);
  }
  if (_lastBufferID) {
    ALuint buffer = _lastBufferID;
    alDeleteBuffers(1, &buffer);
  }
  _lastSourceID = 0;
  _lastBufferID = 0;
}

void AudioPlayer::playSoundBuffer(const uint8_t* buffer, int32_t bufferLength, int32_t samplingRate,
                                  int32_t samplingBit, int32_t channel) {
  std::lock_guard lock(openAlMutex());
  if (!_output || !_output->makeCurrentLocked()) return;
  // Clears any error left by earlier calls, so each check below sees only errors from this call.
  alGetError();
  // The previous sound is stopped before the new buffer is checked, so a refused buffer still
  // silences it.
  deleteLastLocked();

  const Format format = formatFor(samplingBit, channel);
  // Example: 1001 bytes of 16-bit stereo (4-byte frames) become 1000; a negative length becomes 0.
  const int32_t length = bufferLength > 0 ? bufferLength - bufferLength % format.frameBytes : 0;
  ALuint bufferID = 0;
  ALuint sourceID = 0;
  ALenum error = AL_NO_ERROR;
  if (buffer && length > 0 && samplingRate > 0) {
    alGenBuffers(1, &bufferID);
    if ((error = alGetError()) == AL_NO_ERROR) {
      alBufferData(bufferID, format.format, buffer, length, samplingRate);
      error = alGetError();
    }
    if (error == AL_NO_ERROR) {
      alGenSources(1, &sourceID);
      error = alGetError();
    }
    if (error == AL_NO_ERROR) {
      alSourcei(sourceID, AL_BUFFER, static_cast<ALint>(bufferID));
      alSourcef(sourceID, AL_PITCH, 1.0f);
      alSourcef(sourceID, AL_GAIN, 1.0f);
      alSourcePlay(sourceID);
      error = alGetError();
    }
    // Only a fully started sound is recorded, and only then is the failure log re-armed.
    if (error == AL_NO_ERROR) {
      _lastSourceID = sourceID;
      _lastBufferID = bufferID;
      _failureReported = false;
      return;
    }
  }

  // Nothing plays: undo what was made and say so once.
  if (sourceID) alDeleteSources(1, &sourceID);
  if (bufferID) alDeleteBuffers(1, &bufferID);
  if (!_failureReported) {
    _failureReported = true;
    char line[160];
    std::snprintf(line, sizeof line, "AudioPlayer: cannot play %d bytes at %d Hz, %d bits, %d channels",
                  bufferLength, samplingRate, samplingBit, channel);
    std::string text = line;
    // The OpenAL code is added only when OpenAL refused the buffer, rather than the input checks
    // above.
    if (error != AL_NO_ERROR) {
      std::snprintf(line, sizeof line, " (OpenAL error 0x%x)", static_cast<unsigned>(error));
      text += line;
    }
    platform::log(text);
  }
}

}  // namespace core
