// Runs OpenAL Soft's wave-file back end, which mixes in real time into a WAV
// file, and reads back what was heard. OpenAL reads its configuration once, at
// its first call, so this runs as a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <AL/al.h>

#include "core/AudioPlayer.h"

using namespace core;
using namespace std::chrono_literals;

namespace {

constexpr int kOutputRate = 48000;
constexpr size_t kWindow = kOutputRate / 100;  // 10 ms

// Before main, so before any OpenAL call: the wave back end writing 16-bit mono
// at 48 kHz into a file of a folder of our own, removed when the program ends.
struct WaveBackEnd {
  std::filesystem::path folder;
  std::filesystem::path file;

  WaveBackEnd() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audio-wave-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder = pattern;
    file = folder / "out.wav";
    const std::filesystem::path conf = folder / "alsoft.conf";
    std::ofstream(conf) << "[general]\nfrequency = " << kOutputRate
                        << "\nchannels = mono\nsample-type = int16\n[wave]\nfile = " << file.string() << "\n";
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", conf.c_str(), 1);
  }
  ~WaveBackEnd() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};
const WaveBackEnd kWave;
const std::filesystem::path& kWaveFile = kWave.file;

// A tone as the recorder would send it: 16-bit little-endian signed or 8-bit
// unsigned samples, the same in every channel.
std::vector<uint8_t> tone(double hz, double seconds, int rate, int bits, int channels) {
  std::vector<uint8_t> bytes;
  const int frames = static_cast<int>(seconds * rate);
  for (int i = 0; i < frames; ++i) {
    const double v = 0.4 * std::sin(2 * std::numbers::pi * hz * i / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 16) {
        const auto s = static_cast<int16_t>(v * 32767);
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      } else {
        bytes.push_back(static_cast<uint8_t>(128 + v * 127));
      }
    }
  }
  return bytes;
}

void play(AudioPlayer& player, const std::vector<uint8_t>& bytes, int rate, int bits, int channels) {
  player.playSoundBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), rate, bits, channels);
}

// Waits (bounded) until the player's last sound has played out.
void waitForEnd(const AudioPlayer& player) {
  for (int i = 0; i < 1000; ++i) {
    ALint state = AL_STOPPED;
    alGetSourcei(player.lastSourceID(), AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the sound did not end";
}

// The samples of the 16-bit mono WAV file the back end wrote.
std::vector<int16_t> readWave(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<int16_t> samples;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(&file[8], "WAVE", 4) != 0) {
    ADD_FAILURE() << "not a WAV file: " << path;
    return samples;
  }
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = u32(at + 4);
    if (std::memcmp(&file[at], "fmt ", 4) == 0 && at + 24 <= file.size()) {
      EXPECT_EQ(u16(at + 10), 1u) << "channels";
      EXPECT_EQ(u32(at + 12), static_cast<uint32_t>(kOutputRate)) << "rate";
      EXPECT_EQ(u16(at + 22), 16u) << "bits";
    }
    if (std::memcmp(&file[at], "data", 4) == 0) {
      const size_t end = std::min<size_t>(file.size(), at + 8 + size);
      for (size_t p = at + 8; p + 1 < end; p += 2) samples.push_back(static_cast<int16_t>(u16(p)));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

// Power of one frequency in a window (Goertzel).
double power(const int16_t* x, size_t n, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / kOutputRate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// For each 10 ms window: the index of the tone of `tones` it holds, or -1 for
// silence or no clear tone.
std::vector<int> classify(const std::vector<int16_t>& samples, const std::vector<double>& tones) {
  std::vector<int> windows;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
    double energy = 0;
    for (size_t i = 0; i < kWindow; ++i) energy += static_cast<double>(samples[at + i]) * samples[at + i];
    if (std::sqrt(energy / kWindow) < 500) {
      windows.push_back(-1);
      continue;
    }
    std::vector<double> powers;
    for (double hz : tones) powers.push_back(power(&samples[at], kWindow, hz));
    const auto best = std::max_element(powers.begin(), powers.end()) - powers.begin();
    bool clear = true;
    for (size_t i = 0; i < powers.size(); ++i)
      if (static_cast<long>(i) != best && powers[i] * 10 > powers[best]) clear = false;
    windows.push_back(clear ? static_cast<int>(best) : -1);
  }
  return windows;
}

}  // namespace

// Two buffers in quick succession: the first is cut off, and from the moment
// the second starts only the second is heard.
TEST(AudioPlayerWaveTest, ASecondBufferCutsOffTheFirst) {
  ASSERT_FALSE(kWaveFile.empty());
  {
    AudioPlayer player;
    ASSERT_TRUE(player.outputAvailable());
    play(player, tone(440, 2.0, 8000, 16, 1), 8000, 16, 1);
    play(player, tone(1000, 0.3, 8000, 16, 1), 8000, 16, 1);
    waitForEnd(player);
  }  // the last player closes the device, which completes the file

  const std::vector<int> windows = classify(readWave(kWaveFile), {440, 1000});
  const auto firstSecond = std::find(windows.begin(), windows.end(), 1);
  ASSERT_NE(firstSecond, windows.end()) << "the second buffer was not heard";
  EXPECT_EQ(std::count(firstSecond, windows.end(), 0), 0)
      << "the first buffer heard after the second started";
  // 0.3 s of the second (one window may straddle its start or end).
  EXPECT_NEAR(std::count(windows.begin(), windows.end(), 1), 30, 2);
  // Far less than the first buffer's 2 s.
  EXPECT_LT(std::count(windows.begin(), windows.end(), 0), 100);
}

// Each width, channel count and rate comes out as the tone it carries, for as
// long as it lasts.
TEST(AudioPlayerWaveTest, PlaysEachFormatAtItsRate) {
  struct Case {
    int rate;
    int bits;
    int channels;
    double hz;
  };
  const Case cases[] = {
      {8000, 16, 1, 400}, {16000, 8, 1, 800}, {8000, 16, 2, 1200}, {11025, 8, 2, 1600}, {44100, 16, 1, 2000},
  };
  std::vector<double> tones;
  {
    AudioPlayer player;
    ASSERT_TRUE(player.outputAvailable());
    for (const auto& c : cases) {
      tones.push_back(c.hz);
      play(player, tone(c.hz, 0.25, c.rate, c.bits, c.channels), c.rate, c.bits, c.channels);
      waitForEnd(player);
    }
  }
  const std::vector<int> windows = classify(readWave(kWaveFile), tones);
  int previousFirst = -1;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].rate) + " Hz, " + std::to_string(cases[i].bits) + " bits, " +
                 std::to_string(cases[i].channels) + " channels");
    const int tone = static_cast<int>(i);
    EXPECT_NEAR(std::count(windows.begin(), windows.end(), tone), 25, 2);
    const auto first = std::find(windows.begin(), windows.end(), tone) - windows.begin();
    EXPECT_GT(first, previousFirst) << "out of order";
    previousFirst = static_cast<int>(first);
  }
}
