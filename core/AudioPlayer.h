#pragma once
// Plays one buffer of samples at a time through OpenAL: each new buffer stops
// and deletes the sound before it, so nothing is queued and the latency stays at
// one packet.
//
// Every player in the process shares one OpenAL device and context, opened with
// the first player and closed with the last one, so the sources and buffers of
// one player always live in the same context as everyone else's and a player
// never deletes another's sound by its number. When no device can be opened the
// player logs it once, answers false to `outputAvailable`, and plays nothing;
// its calls return at once.
//
// Threads: any. Every OpenAL call of every player is serialised by one
// process-wide lock, and the shared context is made current before each call.
// The recorder channel feeds its player from the thread that delivers its
// stream (the main thread as a rule). A player must not be destroyed while
// another thread is inside one of its calls.
#include <cstdint>
#include <memory>

namespace core {

class AudioOutput;

class AudioPlayer {
 public:
  AudioPlayer();  // init
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Stops the last sound and plays `bufferLength` bytes at `buffer`: samples of
  // `samplingBit` bits (16, or 8 unsigned) in `channel` interleaved channels at
  // `samplingRate` Hz. Any other width, or 8 bits in more than two channels, is
  // played as 16-bit mono. A trailing partial sample frame is left out; a buffer
  // OpenAL refuses (no whole frame, a rate of 0) only stops the last sound.
  void playSoundBuffer(const uint8_t* buffer, int32_t bufferLength, int32_t samplingRate, int32_t samplingBit,
                       int32_t channel);

  // Whether an audio device was opened.
  bool outputAvailable() const;

  // The OpenAL source and buffer of the sound last started (0 for none).
  uint32_t lastSourceID() const;
  uint32_t lastBufferID() const;

 private:
  void deleteLastLocked();

  std::shared_ptr<AudioOutput> _output;  // mDevice and mContext live here, shared
  uint32_t _lastSourceID = 0;
  uint32_t _lastBufferID = 0;
  bool _failureReported = false;  // one log line per run of refused buffers
};

}  // namespace core
