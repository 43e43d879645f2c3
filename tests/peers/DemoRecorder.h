#pragma once
// The maker recorder of the demo (`scripts/run --demo`): a fake recorder of the
// Axo family (9 channels) set up as a person without a camera should meet it.
// - Each channel looks like itself: its pictures are filled with a colour of
//   its own and carry its number in large white figures, below a strip that
//   moves from picture to picture, so tiles can be told apart and paging shows.
// - Every channel has recorded since midnight of yesterday, up to now and not
//   beyond: what it records goes on growing as time passes, and past midnight
//   the new day is recorded from its start (the days follow the clock).
// - Channel 3 has a pan-tilt-zoom head (eight directions, zoom, home, moves
//   that go on until stopped), so the viewer shows its arrows and zoom
//   buttons there; what they send shows in the recorder's event log. (Not
//   channel 1, where the viewer opens and the real-program runs look at the
//   picture's lower part, nor channel 2, the next page.)
// - Recorded pictures come at their own pace: one picture every 40 ms covers
//   40 ms of recording at 1X, and the speeds multiply what a picture covers,
//   as a recorder plays back.
//
// Threads: plain functions, callable from any thread.
#include <cstdint>
#include <ctime>
#include <functional>

#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/FixtureEncoder.h"

namespace testpeers {

// The size of the demo's pictures.
constexpr int kDemoPictureWidth = 320;
constexpr int kDemoPictureHeight = 240;
// The channel with a pan-tilt-zoom head (1-based).
constexpr int kDemoPtzChannel = 3;

// Credentials, model text, recordings, the head, pacing and pictures of the demo. The
// recordings follow `clock` (seconds since 1970); none: the system clock.
void setUpDemoRecorder(FakeMakerRecorder& recorder, std::function<std::time_t()> clock = {});

// The fill colour of a channel's pictures (1-based channel).
testsupport::Rgb demoChannelColour(int channel);

// The number drawn into a decoded demo picture (RGBA rows, the fourth byte
// ignored, of the demo's size): -1 when the figures are not there.
int demoChannelNumberOf(const uint8_t* rgba, int bytesPerRow, int width, int height);

// A point of a demo picture that shows the channel's colour.
testsupport::Point demoColourPoint();

}  // namespace testpeers
