// A process whose OpenAL Soft is told to use a back end that does not exist, so
// no audio device can be opened. OpenAL reads ALSOFT_DRIVERS once, at its first
// call, so this runs as a program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/AudioPlayer.h"

using namespace core;

namespace {

// Before main, so before any OpenAL call (the test main leaves it as set here).
const bool kNoBackEnd = [] {
  setenv("ALSOFT_DRIVERS", "no-such-back-end", 1);
  return true;
}();

}  // namespace

TEST(AudioPlayerNoDeviceTest, ReportsTheMissingDeviceAndPlaysNothing) {
  ASSERT_TRUE(kNoBackEnd);
  testing::internal::CaptureStderr();
  {
    AudioPlayer player;
    AudioPlayer another;  // shares the failed output: no second report
    EXPECT_FALSE(player.outputAvailable());
    EXPECT_FALSE(another.outputAvailable());

    const std::vector<uint8_t> bytes(16000, 0x10);
    for (int i = 0; i < 3; ++i) {
      player.playSoundBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 8000, 16, 1);
      another.playSoundBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 8000, 8, 2);
      player.playSoundBuffer(nullptr, -1, 0, 0, 0);
    }
    EXPECT_EQ(player.lastSourceID(), 0u);
    EXPECT_EQ(player.lastBufferID(), 0u);
    EXPECT_EQ(another.lastSourceID(), 0u);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "AudioPlayer: no audio output device could be opened; sound is off";
  const size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "reported more than once:\n" << log;

  // Once every player is gone, a new one tries the device again.
  testing::internal::CaptureStderr();
  {
    AudioPlayer later;
    EXPECT_FALSE(later.outputAvailable());
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find(line), std::string::npos);
}
