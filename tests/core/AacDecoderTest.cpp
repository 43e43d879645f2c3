#include "core/AacDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/AudioFixture.h"
#include "tests/support/TestTiming.h"

using namespace core;
using namespace testsupport;

namespace {

constexpr size_t kFrame = 1024;  // sample frames per AAC-LC frame

uint32_t decodeAll(AacDecoder& decoder, const std::vector<uint8_t>& bytes, std::vector<int16_t>& out) {
  return decoder.decode(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
}

// Zero crossings a tone of `hz` makes over one AAC frame at `rate`.
double expectedCrossings(double hz, int rate) {
  return 2.0 * hz * kFrame / rate;
}

}  // namespace

// Whole packets of AAC made by FFmpeg at the rates and channel counts recorders
// send: every frame comes out, in order, as the first channel's samples. FAAD2
// reports mono as two like channels, and takes AAC at 24 kHz and below for
// HE-AAC and doubles its rate, so such a frame comes out as 2048 samples.
TEST(AacDecoderTest, DecodesEveryFrameOfAPacketAsFirstChannelSamples) {
  struct Case {
    int rate;
    int channels;
    int frames;
    uint32_t decodedRate;
    uint32_t decodedChannels;
  };
  // The first channel carries 440 Hz, a second one 1000 Hz.
  const Case cases[] = {
      {8000, 1, 5, 16000, 2},  {16000, 1, 5, 32000, 2}, {44100, 1, 4, 44100, 2},
      {44100, 2, 5, 44100, 2}, {48000, 2, 3, 48000, 2}, {48000, 2, 6, 48000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.frames) + " frames");
    const AacClip clip = encodeAacTone(c.rate, c.channels, c.frames, {440, 1000});
    ASSERT_EQ(clip.frames.size(), static_cast<size_t>(c.frames));

    AacDecoder decoder;
    std::vector<int16_t> out;
    const uint32_t written = decodeAll(decoder, clip.all(), out);
    EXPECT_EQ(decoder.samplerate(), c.decodedRate);
    EXPECT_EQ(decoder.channels(), c.decodedChannels);
    // As long as what was encoded: three frames of 1024 stereo sample frames
    // at 48 kHz answer 6144.
    const size_t perFrame = kFrame * c.decodedRate / c.rate;
    EXPECT_EQ(written, 2 * perFrame * c.frames);
    ASSERT_EQ(out.size(), perFrame * c.frames);
    EXPECT_EQ(decoder.samples(), perFrame * c.decodedChannels);

    // Past the encoder's start-up frame every frame is the loud 440 Hz tone of
    // the first channel, not the second channel's 1000 Hz.
    for (size_t f = 1; f < static_cast<size_t>(c.frames); ++f) {
      std::span<const int16_t> frame(out.data() + f * perFrame, perFrame);
      EXPECT_GT(rms(frame), 5000) << "frame " << f;
      EXPECT_NEAR(zeroCrossings(frame), expectedCrossings(440, c.rate), expectedCrossings(440, c.rate) * 0.2)
          << "frame " << f;
    }
  }
}

TEST(AacDecoderTest, PacketByPacketGivesTheSameSamplesAsOneBuffer) {
  const AacClip clip = encodeAacTone(44100, 2, 6, {440, 1000});
  AacDecoder whole;
  std::vector<int16_t> expected;
  ASSERT_GT(decodeAll(whole, clip.all(), expected), 0u);

  // Packets of one, two and three frames.
  AacDecoder pieces;
  std::vector<int16_t> joined;
  const size_t sizes[] = {1, 2, 3};
  size_t first = 0;
  for (size_t n : sizes) {
    std::vector<int16_t> out;
    EXPECT_EQ(decodeAll(pieces, clip.joined(first, n), out), 2 * kFrame * n);
    joined.insert(joined.end(), out.begin(), out.end());
    first += n;
  }
  EXPECT_EQ(joined, expected);
}

// A packet of more frames than the recorder channel's 8192-byte buffer holds is
// decoded whole: the output grows, and what it held before is replaced.
TEST(AacDecoderTest, OutputGrowsToHoldEveryFrame) {
  const AacClip clip = encodeAacTone(48000, 2, 12, {440, 1000});
  AacDecoder decoder;
  std::vector<int16_t> out(10, int16_t{0x5A5A});
  EXPECT_EQ(decodeAll(decoder, clip.all(), out), 2 * kFrame * 12);
  EXPECT_EQ(out.size(), kFrame * 12);
  EXPECT_GT(rms(std::span<const int16_t>(out).subspan(kFrame)), 5000);
}

// A bad frame anywhere makes the whole call answer 0 with nothing written; the
// decoder goes on with the next good packet.
TEST(AacDecoderTest, ABadFrameAnswersZeroAndTheNextPacketDecodes) {
  const AacClip clip = encodeAacTone(48000, 2, 5, {440, 1000});
  const std::vector<uint8_t> good = clip.joined(0, 3);
  const size_t lastStart = good.size() - clip.frames[2].size();

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto cut = good;
    cut.resize(cut.size() - 20);
    cases.push_back({"last frame cut short", cut});
  }
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    auto spoilt = good;
    for (size_t i = lastStart + 7; i < spoilt.size(); ++i) spoilt[i] = fill;
    cases.push_back({fill ? "last payload all ones" : "last payload all zeros", spoilt});
  }
  {
    auto header = good;
    header.resize(lastStart + 7);  // a header whose frame never comes
    cases.push_back({"a header alone at the end", header});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AacDecoder decoder;
    std::vector<int16_t> out(4, 1);
    EXPECT_EQ(decodeAll(decoder, c.bytes, out), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(decodeAll(decoder, clip.joined(3, 2), out), 2 * kFrame * 2);
    EXPECT_EQ(out.size(), 2 * kFrame);
  }
}

// FAAD2 holds back the very first frame (no samples, no error); the same bytes
// are tried again, but only "aac.sameBytesAttempts" times, then the rest of the
// packet is dropped.
TEST(AacDecoderTest, RetriesAtOnePositionAreBounded) {
  const AacClip clip = encodeAacTone(48000, 2, 3, {440, 1000});
  struct Case {
    int attempts;
    uint32_t expected;
  };
  const Case cases[] = {{1, 0}, {2, 2 * kFrame * 3}, {100, 2 * kFrame * 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    TestTiming::Installed timing;
    timing->setCount("aac.sameBytesAttempts", c.attempts);
    AacDecoder decoder;
    std::vector<int16_t> out;
    EXPECT_EQ(decodeAll(decoder, clip.all(), out), c.expected);
    EXPECT_EQ(out.size() * 2, c.expected);
  }
}

TEST(AacDecoderTest, RateAndChannelsComeFromTheFirstPacketFaad2CanStartFrom) {
  AacDecoder decoder;
  std::vector<int16_t> out;
  // Nothing at all, and an ADTS header with a reserved sampling index.
  EXPECT_EQ(decoder.decode(nullptr, 0, out), 0u);
  std::vector<uint8_t> reserved = adtsHeader(48000, 2, 13);
  reserved[2] = static_cast<uint8_t>((reserved[2] & ~0x3C) | (15 << 2));
  reserved.resize(20, 0);
  EXPECT_EQ(decodeAll(decoder, reserved, out), 0u);
  EXPECT_EQ(decoder.samplerate(), 0u);

  const AacClip mono = encodeAacTone(44100, 1, 3, {440});
  EXPECT_EQ(decodeAll(decoder, mono.all(), out), 2 * kFrame * 3);
  EXPECT_EQ(decoder.samplerate(), 44100u);
  EXPECT_EQ(decoder.channels(), 2u);

  // A later stream of another rate and layout does not change what was learnt.
  const AacClip stereo = encodeAacTone(48000, 2, 3, {440, 1000});
  decodeAll(decoder, stereo.all(), out);
  EXPECT_EQ(decoder.samplerate(), 44100u);
  EXPECT_EQ(decoder.channels(), 2u);
}
