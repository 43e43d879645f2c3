// Runs on OpenAL Soft's null back end (ALSOFT_DRIVERS=null, set by the test main
// and by ctest), which mixes in real time without a sound card.
#include "core/AudioPlayer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace core;

namespace {

// Seconds of 8 kHz 16-bit mono: long enough to be still playing when the test
// looks at it. Tests tell sounds apart by their length.
std::vector<uint8_t> longSound(size_t bytes = 160000) {
  return std::vector<uint8_t>(bytes, 0x10);
}

void play(AudioPlayer& player, const std::vector<uint8_t>& bytes, int rate = 8000, int bits = 16,
          int channels = 1) {
  player.playSoundBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), rate, bits, channels);
}

ALint sourceState(uint32_t source) {
  ALint state = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

// OpenAL hands out small numbers and reuses deleted ones, so what plays is
// found by looking at every number in a range well above what a test makes.
constexpr ALuint kHighestName = 1024;

// The byte sizes of the sounds that play now in the current context.
std::multiset<int> playingSounds() {
  std::multiset<int> sizes;
  for (ALuint source = 1; source <= kHighestName; ++source) {
    if (!alIsSource(source) || sourceState(source) != AL_PLAYING) continue;
    ALint buffer = 0, size = 0;
    alGetSourcei(source, AL_BUFFER, &buffer);
    alGetBufferi(static_cast<ALuint>(buffer), AL_SIZE, &size);
    sizes.insert(size);
  }
  return sizes;
}

int bufferCount() {
  int count = 0;
  for (ALuint buffer = 1; buffer <= kHighestName; ++buffer) count += alIsBuffer(buffer) ? 1 : 0;
  return count;
}

}  // namespace

TEST(AudioPlayerTest, OpensTheOutputOfTheNullBackEnd) {
  AudioPlayer player;
  EXPECT_TRUE(player.outputAvailable());
  EXPECT_EQ(player.lastSourceID(), 0u);
  EXPECT_EQ(player.lastBufferID(), 0u);
}

// The OpenAL format each width and channel count is played in, read back from
// the buffer OpenAL made.
TEST(AudioPlayerTest, PlaysEachWidthAndChannelCountInItsFormat) {
  struct Case {
    int bits;
    int channels;
    int alBits;
    int alChannels;
  };
  const Case cases[] = {
      {16, 2, 16, 2}, {16, 1, 16, 1}, {16, 0, 16, 1}, {16, 3, 16, 1}, {16, 6, 16, 1},
      {8, 1, 8, 1},   {8, 2, 8, 2},   {8, 0, 16, 1},  {8, 3, 16, 1},  {24, 2, 16, 1},
      {32, 1, 16, 1}, {0, 2, 16, 1},  {-8, 1, 16, 1},
  };
  AudioPlayer player;
  ASSERT_TRUE(player.outputAvailable());
  const std::vector<uint8_t> bytes(4800, 0x80);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
    play(player, bytes, 11025, c.bits, c.channels);
    const ALuint buffer = player.lastBufferID();
    ASSERT_NE(buffer, 0u);
    ALint bits = 0, channels = 0, frequency = 0, size = 0;
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    alGetBufferi(buffer, AL_SIZE, &size);
    EXPECT_EQ(bits, c.alBits);
    EXPECT_EQ(channels, c.alChannels);
    EXPECT_EQ(frequency, 11025);
    EXPECT_EQ(size, 4800);
  }
}

// A sample frame cut short at the end is left out rather than refusing the
// whole buffer.
TEST(AudioPlayerTest, LeavesOutATrailingPartialFrame) {
  struct Case {
    int bits;
    int channels;
    int length;
    int played;
  };
  const Case cases[] = {{16, 2, 4803, 4800}, {16, 1, 4801, 4800}, {8, 2, 4801, 4800}, {8, 1, 4801, 4801}};
  AudioPlayer player;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
    play(player, std::vector<uint8_t>(c.length, 0x80), 8000, c.bits, c.channels);
    ALint size = 0;
    alGetBufferi(player.lastBufferID(), AL_SIZE, &size);
    EXPECT_EQ(size, c.played);
  }
}

// Each buffer cuts off the one before: it alone plays, its buffer is the only
// one left, and it plays at once with pitch and gain 1.
TEST(AudioPlayerTest, PlaysOnePacketAtATime) {
  AudioPlayer player;
  play(player, longSound(160000));
  EXPECT_EQ(playingSounds(), (std::multiset<int>{160000}));

  play(player, longSound(120000));
  EXPECT_EQ(playingSounds(), (std::multiset<int>{120000}));
  EXPECT_EQ(bufferCount(), 1);
  const uint32_t source = player.lastSourceID();
  ALint attached = 0;
  alGetSourcei(source, AL_BUFFER, &attached);
  EXPECT_EQ(static_cast<uint32_t>(attached), player.lastBufferID());
  ALfloat pitch = 0, gain = 0;
  alGetSourcef(source, AL_PITCH, &pitch);
  alGetSourcef(source, AL_GAIN, &gain);
  EXPECT_EQ(pitch, 1.0f);
  EXPECT_EQ(gain, 1.0f);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// A buffer OpenAL cannot take still stops the sound before it, and the next
// good buffer plays.
TEST(AudioPlayerTest, ARefusedBufferOnlyStopsTheLastSound) {
  struct Case {
    const char* name;
    bool data;
    int length;
    int rate;
    int bits;
  };
  const Case cases[] = {
      {"no data", false, 100, 8000, 16},
      {"no bytes", true, 0, 8000, 16},
      {"negative length", true, -4, 8000, 16},
      {"no whole sample", true, 1, 8000, 16},
      {"rate 0", true, 100, 0, 16},
      {"negative rate", true, 100, -8000, 8},
  };
  AudioPlayer player;
  const std::vector<uint8_t> bytes(100, 0x80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    play(player, longSound());
    player.playSoundBuffer(c.data ? bytes.data() : nullptr, c.length, c.rate, c.bits, 1);
    EXPECT_TRUE(playingSounds().empty());
    EXPECT_EQ(bufferCount(), 0);
    EXPECT_EQ(player.lastSourceID(), 0u);
    EXPECT_EQ(player.lastBufferID(), 0u);
  }
  play(player, longSound(150000));
  EXPECT_EQ(playingSounds(), (std::multiset<int>{150000}));
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Players share one context: a player's next buffer cuts off its own sound,
// never another player's, and players that come and go leave the others
// playing and able to play on.
TEST(AudioPlayerTest, PlayersShareOneContextAndKeepTheirOwnSounds) {
  AudioPlayer first;
  AudioPlayer second;
  play(first, longSound(160000));
  play(second, longSound(150000));
  play(first, longSound(140000));
  EXPECT_EQ(playingSounds(), (std::multiset<int>{150000, 140000}));

  {
    AudioPlayer later;
    play(later, longSound(130000));
    EXPECT_EQ(playingSounds(), (std::multiset<int>{150000, 140000, 130000}));
  }
  EXPECT_EQ(playingSounds(), (std::multiset<int>{150000, 140000}));

  play(first, longSound(120000));
  play(second, longSound(110000));
  EXPECT_EQ(playingSounds(), (std::multiset<int>{120000, 110000}));
  EXPECT_EQ(bufferCount(), 2);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST(AudioPlayerTest, ADestroyedPlayerStopsItsSound) {
  AudioPlayer keeper;  // keeps the shared context open for the look below
  play(keeper, longSound(100000));
  {
    AudioPlayer player;
    play(player, longSound(160000));
    EXPECT_EQ(playingSounds(), (std::multiset<int>{100000, 160000}));
  }
  EXPECT_EQ(playingSounds(), (std::multiset<int>{100000}));
  EXPECT_EQ(bufferCount(), 1);
}

// Channels may feed their players from different threads at once; in the end
// each player plays its own last packet and nothing else is left.
TEST(AudioPlayerTest, PlayersFedFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kPackets = 50;
  std::vector<std::unique_ptr<AudioPlayer>> players;
  for (int i = 0; i < kThreads; ++i) players.push_back(std::make_unique<AudioPlayer>());
  auto lastLength = [](int i) { return static_cast<size_t>(160000 - 2000 * i); };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::vector<uint8_t> packet(3200, static_cast<uint8_t>(i));
      for (int p = 0; p + 1 < kPackets; ++p) play(*players[i], packet);
      play(*players[i], longSound(lastLength(i)));
    });
  }
  for (auto& t : threads) t.join();
  std::multiset<int> expected;
  for (int i = 0; i < kThreads; ++i) expected.insert(static_cast<int>(lastLength(i)));
  EXPECT_EQ(playingSounds(), expected);
  EXPECT_EQ(bufferCount(), kThreads);
}
