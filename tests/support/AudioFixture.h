#pragma once
// Sound made at test time: AAC frames from FFmpeg's AAC encoder, each with an
// ADTS header written here, and small helpers to look at decoded samples.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace testsupport {

struct AacClip {
  int sampleRate = 0;
  int channels = 0;
  // One ADTS frame (header and raw AAC frame) per element, 1024 sample frames each.
  std::vector<std::vector<uint8_t>> frames;

  // Frames [first, first + count) one after the other.
  std::vector<uint8_t> joined(size_t first, size_t count) const;
  std::vector<uint8_t> all() const { return joined(0, frames.size()); }
};

// Encodes `frameCount` AAC-LC frames; channel c carries a sine of `toneHz[c]`
// (0 for silence) at `amplitude` of full scale. Fails the running test (and
// answers an empty clip) when FFmpeg cannot encode.
AacClip encodeAacTone(int sampleRate, int channels, int frameCount, const std::vector<double>& toneHz,
                      double amplitude = 0.5);

// The 7-byte ADTS header (no CRC) of an AAC-LC frame of `payloadSize` bytes.
std::vector<uint8_t> adtsHeader(int sampleRate, int channels, size_t payloadSize);

// Root mean square of the samples, in sample units.
double rms(std::span<const int16_t> samples);
// Sign changes between neighbouring samples, ignoring samples within
// `deadBand` of zero.
int zeroCrossings(std::span<const int16_t> samples, int deadBand = 64);

}  // namespace testsupport
