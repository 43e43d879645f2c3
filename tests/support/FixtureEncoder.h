#pragma once
// Video fixtures made at test time with FFmpeg's encoders: sequences of encoded
// pictures (MPEG-4 Part 2, H.264 in Annex-B form, or JPEG) of a test picture
// whose colours a test can check after decoding.
//
// The test picture has four flat quadrants of distinct colours (see
// `fixtureColourAt`), so a swapped colour order or a wrong row size shows; a
// strip along the top edge changes from picture to picture (plain or textured),
// so that the encoders make real predicted pictures.
//
// Threads: plain functions, callable from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

enum class FixtureCodec { Mpeg4, H264, Mjpeg };

struct EncodedFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
};

struct FixtureOptions {
  FixtureCodec codec = FixtureCodec::H264;
  int width = 320;
  int height = 240;
  int frameCount = 10;
  int gopLength = 25;  // a key picture every gopLength pictures, the first one included
  // H.264: leave out supplemental-information units (type 6); x264 puts one
  // into its first picture.
  bool dropSei = false;
  // A noisy moving strip at the top instead of a plain one: costlier to decode,
  // for benchmarks.
  bool textured = false;
  // The quadrant colours in reverse order (as `thumbnailColourAt`).
  bool reversed = false;
  // Every second group of pictures (the second, fourth, ...) shows the other
  // quadrant colours, so a predicted picture decoded over a picture of another
  // group shows the wrong colours.
  bool alternateGroups = false;
  // Each picture carries its number (modulo 256) as 8 black or white blocks of
  // 16 x 16 pixels at the top left of the strip (`frameMarkOf` reads it);
  // needs a width of 128 and a height of 64 at least.
  bool markFrames = false;
  // Chroma at half the width and the whole height (4:2:2: yuv422p in H.264,
  // yuvj422p in JPEG) instead of half of each (4:2:0). H.264 takes even widths
  // alone; JPEG any width.
  bool chroma422 = false;
};

// Encodes `frameCount` pictures; every H.264 key picture carries its sequence
// and picture parameter sets in front (as recorders send them). Throws
// std::runtime_error when the encoder cannot be opened or fails.
std::vector<EncodedFrame> encodeFixture(const FixtureOptions& options);

// Encodes `frameCount` pictures of the codec, size and group length of
// `options` that `painter` draws: picture `index` into `rgb`, rows of width x 3
// bytes (red, green, blue). Throws as `encodeFixture`.
using FixturePainter = std::function<void(uint8_t* rgb, int width, int height, int index)>;
std::vector<EncodedFrame> encodePictures(const FixtureOptions& options, const FixturePainter& painter);

// One encoded picture of the given size.
std::vector<uint8_t> encodeJpeg(int width, int height);

// A JPEG of width x height that carries, in an APP1 "Exif" segment, a complete
// thumbnail JPEG of thumbWidth x thumbHeight (with its own FF D8 ... FF D9).
// The thumbnail shows the test picture's colours in reverse order.
std::vector<uint8_t> encodeJpegWithThumbnail(int width, int height, int thumbWidth, int thumbHeight);

struct Rgb {
  uint8_t r, g, b;
};

// The colour the test picture has at (x, y) in its flat part: quadrants
// top-left red, top-right green, bottom-left blue, bottom-right yellow.
Rgb fixtureColourAt(int x, int y, int width, int height);
// The same for the thumbnail picture (the quadrant colours reversed).
Rgb thumbnailColourAt(int x, int y, int width, int height);

// Points well inside the flat quadrants (away from edges and from the moving
// strip), for colour checks after decoding.
struct Point {
  int x, y;
};
std::vector<Point> fixtureCheckPoints(int width, int height);

// The number a picture made with `markFrames` carries, read from RGBA rows
// (the fourth byte ignored); -1 when a block is neither black nor white (a
// broken picture).
int frameMarkOf(const uint8_t* rgba, int bytesPerRow, int width, int height);

// Whether two colours agree within `tolerance` in every component.
bool closeTo(Rgb a, Rgb b, int tolerance = 24);
std::string describe(Rgb colour);

// H.264 helpers for Annex-B data.
// The unit types (byte after a start code, masked with 1F) in order.
std::vector<int> h264UnitTypes(const std::vector<uint8_t>& annexB);
// The data without the units of the given type (start codes included).
std::vector<uint8_t> withoutH264Units(const std::vector<uint8_t>& annexB, int unitType);

}  // namespace testsupport
