// The video decoders (AVCodecAdapter, VideoDecoder) on real encoded pictures
// made at test time, the key-picture test, lazy mode, size changes, life time
// of pictures, bad data, and the channel's JPEG cut.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/AVCodecAdapter.h"
#include "core/Channel.h"
#include "core/PictureDecoder.h"
#include "core/VideoDecoder.h"
#include "tests/support/FixtureEncoder.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace core;
using testsupport::EncodedFrame;
using testsupport::FixtureCodec;
using testsupport::FixtureOptions;

namespace {

// FFmpeg's complaints about the bad data fed on purpose would drown the output.
[[maybe_unused]] const int quietFFmpeg = (av_log_set_level(AV_LOG_QUIET), 0);

// Either decoder class behind one face, so that tables can run over both.
class AnyDecoder {
 public:
  virtual ~AnyDecoder() = default;
  virtual platform::ImageRef decode(const std::vector<uint8_t>& data) = 0;
  virtual bool needReInitial() const = 0;
  virtual void setLazyMode(bool lazy) = 0;
  virtual void destroy() = 0;
};

class Adapter : public AnyDecoder {
 public:
  explicit Adapter(StreamCodecType type) : _d(type) {}
  platform::ImageRef decode(const std::vector<uint8_t>& data) override { return _d.decode(data); }
  bool needReInitial() const override { return _d.needReInitial(); }
  void setLazyMode(bool lazy) override { _d.setLazyMode(lazy); }
  void destroy() override { _d.destroy(); }

 private:
  AVCodecAdapter _d;
};

class Recorder : public AnyDecoder {
 public:
  explicit Recorder(int32_t mediaType) : _d(mediaType) {}
  platform::ImageRef decode(const std::vector<uint8_t>& data) override { return _d.decodeVideo(data); }
  bool needReInitial() const override { return _d.needReInitial(); }
  void setLazyMode(bool lazy) override { _d.setLazyMode(lazy); }
  void destroy() override { _d.destroy(); }

 private:
  VideoDecoder _d;
};

enum class Numbering { Stream, Recorder };

std::unique_ptr<AnyDecoder> makeDecoder(Numbering numbering, int32_t number) {
  if (numbering == Numbering::Stream) return std::make_unique<Adapter>(static_cast<StreamCodecType>(number));
  return std::make_unique<Recorder>(number);
}

// The number each class uses for a codec.
int32_t numberOf(Numbering numbering, FixtureCodec codec) {
  switch (codec) {
    case FixtureCodec::Mpeg4:
      return numbering == Numbering::Stream ? 3 : 2;
    case FixtureCodec::H264:
      return numbering == Numbering::Stream ? 4 : 3;
    case FixtureCodec::Mjpeg:
      break;
  }
  return 1;
}

const char* nameOf(FixtureCodec codec) {
  switch (codec) {
    case FixtureCodec::Mpeg4:
      return "MPEG-4";
    case FixtureCodec::H264:
      return "H.264";
    case FixtureCodec::Mjpeg:
      break;
  }
  return "JPEG";
}

// Encoded streams are made once per set of options.
const std::vector<EncodedFrame>& fixture(FixtureCodec codec, int width, int height, int frames = 12,
                                         int gop = 5) {
  static std::map<std::tuple<int, int, int, int, int>, std::vector<EncodedFrame>> cache;
  auto key = std::make_tuple(static_cast<int>(codec), width, height, frames, gop);
  auto it = cache.find(key);
  if (it == cache.end()) {
    FixtureOptions options;
    options.codec = codec;
    options.width = width;
    options.height = height;
    options.frameCount = frames;
    options.gopLength = gop;
    options.dropSei = true;
    it = cache.emplace(key, testsupport::encodeFixture(options)).first;
  }
  return it->second;
}

using ColourAt = testsupport::Rgb (*)(int, int, int, int);

// The picture has the size and the colours of the test picture.
::testing::AssertionResult showsPicture(const platform::ImageRef& picture, int width, int height,
                                        ColourAt colourAt = testsupport::fixtureColourAt) {
  if (!picture) return ::testing::AssertionFailure() << "no picture";
  if (picture->width() != width || picture->height() != height)
    return ::testing::AssertionFailure() << "size " << picture->width() << "x" << picture->height()
                                         << ", expected " << width << "x" << height;
  if (picture->bytesPerRow() < width * 4)
    return ::testing::AssertionFailure() << "row of " << picture->bytesPerRow() << " bytes";
  if (!picture->pixels()) return ::testing::AssertionFailure() << "no pixels";
  for (auto point : testsupport::fixtureCheckPoints(width, height)) {
    auto p = picture->pixel(point.x, point.y);
    testsupport::Rgb got{p.r, p.g, p.b};
    testsupport::Rgb want = colourAt(point.x, point.y, width, height);
    if (!testsupport::closeTo(got, want))
      return ::testing::AssertionFailure()
             << "at (" << point.x << ", " << point.y << ") " << testsupport::describe(got) << ", expected "
             << testsupport::describe(want);
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Real streams through both numberings.

struct StreamCase {
  Numbering numbering;
  int32_t number;
  FixtureCodec codec;
  int width, height;
};

TEST(VideoDecoder, DecodesEveryPictureOfRealStreamsIntoOneBuffer) {
  const StreamCase cases[] = {
      {Numbering::Stream, 4, FixtureCodec::H264, 320, 240},
      {Numbering::Stream, 4, FixtureCodec::H264, 360, 202},  // height not a multiple of 16: cropped
      {Numbering::Stream, 3, FixtureCodec::Mpeg4, 320, 240},
      {Numbering::Stream, 3, FixtureCodec::Mpeg4, 176, 144},
      {Numbering::Stream, 1, FixtureCodec::Mjpeg, 320, 240},
      {Numbering::Stream, 0, FixtureCodec::Mjpeg, 200, 150},  // any other number is JPEG
      {Numbering::Stream, 2, FixtureCodec::Mjpeg, 320, 240},
      {Numbering::Recorder, 3, FixtureCodec::H264, 320, 240},
      {Numbering::Recorder, 2, FixtureCodec::Mpeg4, 320, 240},
      {Numbering::Recorder, 4, FixtureCodec::Mjpeg, 320, 240},  // 4 is H.264 only for stream sources
      {Numbering::Recorder, 1, FixtureCodec::Mjpeg, 176, 144},
      {Numbering::Recorder, 0, FixtureCodec::Mjpeg, 200, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.numbering == Numbering::Stream ? "AVCodecAdapter " : "VideoDecoder ") +
                 std::to_string(c.number) + " " + nameOf(c.codec) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    auto decoder = makeDecoder(c.numbering, c.number);
    const auto& frames = fixture(c.codec, c.width, c.height);
    const uint8_t* buffer = nullptr;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      auto picture = decoder->decode(frames[i].bytes);
      ASSERT_TRUE(showsPicture(picture, c.width, c.height));
      // Rows padded to whole blocks of 16 pixels, no more.
      EXPECT_EQ(picture->bytesPerRow() % 64, 0);
      EXPECT_LT(picture->bytesPerRow(), c.width * 4 + 64);
      if (!buffer) buffer = picture->pixels();
      EXPECT_EQ(picture->pixels(), buffer) << "each picture should reuse the decoder's one RGBA buffer";
    }
    EXPECT_FALSE(decoder->needReInitial());
  }
}

TEST(VideoDecoder, RgbaBufferLeavesRoomForTheScalersBlockWrites) {
  // FFmpeg's vector colour conversion writes up to 60 bytes past the last pixel
  // when the width is not a multiple of 16; those writes are invisible to the
  // sanitizers, so the buffer's size is checked instead.
  struct Case {
    FixtureCodec codec;
    int width, height;
  };
  const Case cases[] = {{FixtureCodec::H264, 360, 202},
                        {FixtureCodec::Mjpeg, 200, 150},
                        {FixtureCodec::Mpeg4, 176, 144},
                        {FixtureCodec::Mjpeg, 100, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.codec)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    AVCodecAdapter decoder(c.codec == FixtureCodec::H264    ? StreamCodecType::H264
                           : c.codec == FixtureCodec::Mpeg4 ? StreamCodecType::Mpeg4
                                                            : StreamCodecType::Jpeg);
    auto picture = decoder.decode(fixture(c.codec, c.width, c.height)[0].bytes);
    ASSERT_TRUE(showsPicture(picture, c.width, c.height));
    const size_t pixels = static_cast<size_t>(picture->bytesPerRow()) * picture->height();
    EXPECT_GE(malloc_usable_size(const_cast<uint8_t*>(picture->pixels())), pixels + 60);
  }
}

TEST(VideoDecoder, AHeldPictureKeepsItsPixelsWhileLaterOnesAreDecoded) {
  // Pictures go to viewers on other threads: a buffer is reused only once no
  // picture made over it remains, so a held picture never changes.
  FixtureOptions options;
  options.codec = FixtureCodec::Mjpeg;
  options.width = 128;
  options.height = 96;
  options.frameCount = 1;
  const auto plain = testsupport::encodeFixture(options).front().bytes;
  options.reversed = true;
  const auto reversed = testsupport::encodeFixture(options).front().bytes;

  AVCodecAdapter decoder(StreamCodecType::Jpeg);
  auto first = decoder.decode(plain);
  ASSERT_TRUE(showsPicture(first, 128, 96));
  auto second = decoder.decode(reversed);
  ASSERT_TRUE(showsPicture(second, 128, 96, testsupport::thumbnailColourAt));
  EXPECT_NE(first->pixels(), second->pixels());
  EXPECT_TRUE(showsPicture(first, 128, 96)) << "the held picture was overwritten";

  // Released buffers are taken again: no new buffer per picture.
  const std::set<const uint8_t*> earlier = {first->pixels(), second->pixels()};
  first.reset();
  second.reset();
  for (int i = 0; i < 6; ++i) {
    auto picture = decoder.decode(i % 2 ? reversed : plain);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(earlier.count(picture->pixels())) << "picture " << i << " got a new buffer";
  }
}

// ---------------------------------------------------------------------------
// Key-picture test.

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// `tail` behind `count` filler bytes.
std::vector<uint8_t> padded(size_t count, const std::vector<uint8_t>& tail, uint8_t fill = 0xAA) {
  std::vector<uint8_t> out(count, fill);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(VideoDecoder, KeyPictureTest) {
  struct Case {
    const char* name;
    VideoCodecKind kind;
    std::vector<uint8_t> data;
    bool key;
  };
  const Case cases[] = {
      // H.264: the first unit after a start code decides.
      {"H.264 SPS first", VideoCodecKind::H264, bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65}), true},
      {"H.264 PPS first", VideoCodecKind::H264, bytes({0, 0, 1, 0x68, 0xCE}), true},
      {"H.264 IDR slice", VideoCodecKind::H264, bytes({0, 0, 1, 0x65, 0x88}), true},
      {"H.264 IDR, other reference bits", VideoCodecKind::H264, bytes({0, 0, 1, 0x25, 0x88}), true},
      {"H.264 partition A", VideoCodecKind::H264, bytes({0, 0, 1, 0x02, 0}), true},
      {"H.264 partition B", VideoCodecKind::H264, bytes({0, 0, 1, 0x03, 0}), true},
      {"H.264 partition C", VideoCodecKind::H264, bytes({0, 0, 1, 0x04, 0}), true},
      {"H.264 non-IDR slice", VideoCodecKind::H264, bytes({0, 0, 0, 1, 0x41, 0x9A}), false},
      {"H.264 SEI then SPS", VideoCodecKind::H264, bytes({0, 0, 1, 0x06, 5, 0, 0, 1, 0x67, 0x42}), false},
      {"H.264 SEI then IDR", VideoCodecKind::H264, bytes({0, 0, 1, 0x06, 5, 0, 0, 1, 0x65, 0x88}), false},
      {"H.264 access unit delimiter", VideoCodecKind::H264, bytes({0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65}),
       false},
      {"H.264 type 0", VideoCodecKind::H264, bytes({0, 0, 1, 0x00, 0}), false},
      {"H.264 empty", VideoCodecKind::H264, {}, false},
      {"H.264 three bytes", VideoCodecKind::H264, bytes({0, 0, 1}), false},
      {"H.264 four bytes", VideoCodecKind::H264, bytes({0, 0, 1, 0x67}), true},
      {"H.264 no start code", VideoCodecKind::H264, bytes({0x67, 0x42, 0x00, 0x1E, 0x65, 0x88}), false},
      {"H.264 start code at 196", VideoCodecKind::H264, padded(196, bytes({0, 0, 1, 0x65})), true},
      {"H.264 start code at 197", VideoCodecKind::H264, padded(197, bytes({0, 0, 1, 0x65})), false},
      {"H.264 start code past 200", VideoCodecKind::H264, padded(300, bytes({0, 0, 1, 0x65})), false},
      // MPEG-4: the first picture start code (00 00 01 B6) whose coding type is I or P decides.
      {"MPEG-4 I VOP", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6, 0x10}), true},
      {"MPEG-4 I VOP, low bits set", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6, 0x3F}), true},
      {"MPEG-4 P VOP", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6, 0x40}), false},
      {"MPEG-4 B VOP then I VOP", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6, 0x80, 0, 0, 1, 0xB6, 0x00}),
       true},
      {"MPEG-4 S VOP then P VOP", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6, 0xC0, 0, 0, 1, 0xB6, 0x50}),
       false},
      {"MPEG-4 B VOP alone", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6, 0x80}), false},
      {"MPEG-4 headers then I VOP", VideoCodecKind::Mpeg4,
       bytes({0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0, 0, 0, 1, 0x20, 8, 0, 0, 1, 0xB6, 0x00}), true},
      {"MPEG-4 start code without coding type", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB6}), false},
      {"MPEG-4 other start code", VideoCodecKind::Mpeg4, bytes({0, 0, 1, 0xB3, 0x00}), false},
      {"MPEG-4 empty", VideoCodecKind::Mpeg4, {}, false},
      // The coding type may lie just past the 200-byte window.
      {"MPEG-4 start code at 196", VideoCodecKind::Mpeg4, padded(196, bytes({0, 0, 1, 0xB6, 0x00})), true},
      {"MPEG-4 start code at 197", VideoCodecKind::Mpeg4, padded(197, bytes({0, 0, 1, 0xB6, 0x00})), false},
      {"MPEG-4 B VOP inside, I VOP past 200", VideoCodecKind::Mpeg4,
       padded(0, bytes({0, 0, 1, 0xB6, 0x80})) + padded(250, bytes({0, 0, 1, 0xB6, 0x00})), false},
      // JPEG: every picture is a key picture.
      {"JPEG anything", VideoCodecKind::Mjpeg, bytes({0x12, 0x34}), true},
      {"JPEG empty", VideoCodecKind::Mjpeg, {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(PictureDecoder::isKeyPicture(c.kind, c.data), c.key) << c.name;
}

TEST(VideoDecoder, KeyTestAgreesWithTheEncodersKeyFlags) {
  for (FixtureCodec codec : {FixtureCodec::H264, FixtureCodec::Mpeg4}) {
    const VideoCodecKind kind = codec == FixtureCodec::H264 ? VideoCodecKind::H264 : VideoCodecKind::Mpeg4;
    const auto& frames = fixture(codec, 320, 240);
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(PictureDecoder::isKeyPicture(kind, frames[i].bytes), frames[i].key)
          << nameOf(codec) << " " << i;
  }
  // x264 puts supplemental information into its first picture, after the
  // parameter sets: still a key picture.
  FixtureOptions withSei;
  withSei.frameCount = 1;
  auto first = testsupport::encodeFixture(withSei).front().bytes;
  auto types = testsupport::h264UnitTypes(first);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), 7);
  EXPECT_NE(std::find(types.begin(), types.end(), 6), types.end());
  EXPECT_TRUE(PictureDecoder::isKeyPicture(VideoCodecKind::H264, first));
  // The same picture led by its supplemental information is not.
  auto sei = testsupport::withoutH264Units(first, 7);
  sei = testsupport::withoutH264Units(sei, 8);
  ASSERT_EQ(testsupport::h264UnitTypes(sei).front(), 6);
  EXPECT_FALSE(PictureDecoder::isKeyPicture(VideoCodecKind::H264, sei));
}

// ---------------------------------------------------------------------------
// Lazy mode and the wait for a key picture.
//
// A walk is a list of steps: "L1" / "L0" switch lazy mode on / off; "n+"
// decodes picture n of the stream and expects a picture, "n-" expects none.
// Streams have a key picture every 5 pictures (0, 5, 10, 15).

struct Walk {
  const char* name;
  bool large;
  const char* steps;
};

void walk(AnyDecoder& decoder, const std::vector<EncodedFrame>& frames, int width, int height,
          const char* steps) {
  std::istringstream in(steps);
  std::string step;
  while (in >> step) {
    SCOPED_TRACE("step " + step);
    if (step == "L1" || step == "L0") {
      decoder.setLazyMode(step == "L1");
      continue;
    }
    const bool expectPicture = step.back() == '+';
    ASSERT_TRUE(step.back() == '+' || step.back() == '-') << "bad step";
    const size_t index = std::stoul(step.substr(0, step.size() - 1));
    ASSERT_LT(index, frames.size());
    auto picture = decoder.decode(frames[index].bytes);
    if (expectPicture)
      ASSERT_TRUE(showsPicture(picture, width, height));
    else
      ASSERT_EQ(picture, nullptr);
    ASSERT_FALSE(decoder.needReInitial());
  }
}

TEST(VideoDecoder, LazyModeAndWaitForKeyPicture) {
  const Walk walks[] = {
      {"lazy off decodes everything", true, "0+ 1+ 2+ 3+ 4+ 5+ 6+"},
      {"lazy off decodes everything, small", false, "0+ 1+ 2+ 3+ 4+ 5+ 6+"},
      // From the start (the channel switches a new secondary decoder to lazy at once).
      {"lazy from the start, large", true, "L1 0+ 1- 2- 3- 4- 5+ 6- 7- 9- 10+ 11- 15+"},
      {"lazy from the start, small", false, "L1 0+ 1- 2- 3- 4- 5+ 6+ 7+ 8+ 9+ 10+ 11+"},
      // Switched on at a picture that is not a key picture.
      {"lazy on mid-stream, large", true, "0+ 1+ L1 2- 3- 4- 5+ 6- 9- 10+ 11- 12- 15+"},
      {"lazy on mid-stream, small", false, "0+ 1+ L1 2- 3- 4- 5+ 6+ 7+"},
      // Switched on at a key picture: it is decoded, but does not end the wait.
      {"lazy on at a key picture, large", true, "0+ 1+ 2+ 3+ 4+ L1 5+ 6- 7- 10+ 11- 15+"},
      {"lazy on at a key picture, small", false, "0+ 1+ 2+ 3+ 4+ L1 5+ 6- 7- 9- 10+ 11+ 12+"},
      // Switched off while a large stream runs: the next picture is decoded,
      // then pictures other than key pictures wait for a key picture.
      {"lazy off while a large stream runs", true, "L1 0+ 1- 4- 5+ L0 6+ 7- 8- 9- 10+ 11+ 12+"},
      {"lazy off while a small stream runs", false, "L1 0+ 1- 5+ 6+ 7+ L0 8+ 9- 10+ 11+"},
      // Switched on and off again before any picture: no change applied.
      {"lazy on and off at once", true, "0+ L1 L0 1+ 2+"},
      // Switched off while still waiting: the wait goes on, and the key picture
      // that ends it applies the change and starts a new wait.
      {"lazy off while waiting", true, "0+ L1 1- 5+ 6- L0 7- 8- 10+ 11- 14- 15+"},
      {"lazy off while waiting, small", false, "0+ L1 1- 2- L0 3- 5+ 6- 10+ 11+"},
  };
  struct Target {
    Numbering numbering;
    FixtureCodec codec;
  };
  const Target targets[] = {{Numbering::Stream, FixtureCodec::H264},
                            {Numbering::Stream, FixtureCodec::Mpeg4},
                            {Numbering::Recorder, FixtureCodec::H264},
                            {Numbering::Recorder, FixtureCodec::Mpeg4}};
  for (const auto& target : targets) {
    for (const auto& w : walks) {
      const int width = w.large ? 1280 : 320;
      const int height = w.large ? 720 : 240;
      SCOPED_TRACE(std::string(target.numbering == Numbering::Stream ? "AVCodecAdapter " : "VideoDecoder ") +
                   nameOf(target.codec) + ": " + w.name);
      const auto& frames = fixture(target.codec, width, height, 16, 5);
      auto decoder = makeDecoder(target.numbering, numberOf(target.numbering, target.codec));
      walk(*decoder, frames, width, height, w.steps);
    }
  }
}

TEST(VideoDecoder, LazyModeDecodesEveryJpeg) {
  AVCodecAdapter decoder(StreamCodecType::Jpeg);
  decoder.setLazyMode(true);
  const auto& frames = fixture(FixtureCodec::Mjpeg, 1280, 720, 4, 1);
  for (const auto& frame : frames) EXPECT_TRUE(showsPicture(decoder.decode(frame.bytes), 1280, 720));
  decoder.setLazyMode(false);
  for (const auto& frame : frames) EXPECT_TRUE(showsPicture(decoder.decode(frame.bytes), 1280, 720));
}

TEST(VideoDecoder, LargePictureMeansWidthPlusHeightAbove1200) {
  // With lazy mode on and the wait over, a picture other than a key picture is
  // skipped only when the last decoded picture was large.
  struct Case {
    int width, height;
    bool large;
  };
  const Case cases[] = {
      {600, 600, false}, {601, 600, true}, {600, 601, true}, {704, 496, false}, {704, 498, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto& frames = fixture(FixtureCodec::Mpeg4, c.width, c.height, 4, 2);
    AVCodecAdapter decoder(StreamCodecType::Mpeg4);
    decoder.setLazyMode(true);
    EXPECT_TRUE(showsPicture(decoder.decode(frames[0].bytes), c.width, c.height));
    EXPECT_EQ(decoder.decode(frames[1].bytes), nullptr);  // waiting after the change
    EXPECT_TRUE(showsPicture(decoder.decode(frames[2].bytes), c.width, c.height));  // ends the wait
    auto picture = decoder.decode(frames[3].bytes);
    if (c.large)
      EXPECT_EQ(picture, nullptr);
    else
      EXPECT_TRUE(showsPicture(picture, c.width, c.height));
  }
}

// ---------------------------------------------------------------------------
// Size change, destroy, bad data.

TEST(VideoDecoder, SizeChangeNeedsReInitialAndEveryLaterCallAnswersNone) {
  for (auto numbering : {Numbering::Stream, Numbering::Recorder}) {
    for (FixtureCodec codec : {FixtureCodec::H264, FixtureCodec::Mpeg4, FixtureCodec::Mjpeg}) {
      SCOPED_TRACE(std::string(numbering == Numbering::Stream ? "AVCodecAdapter " : "VideoDecoder ") +
                   nameOf(codec));
      const auto& small = fixture(codec, 640, 480, 6, 5);
      const auto& large = fixture(codec, 1280, 720, 6, 5);
      auto decoder = makeDecoder(numbering, numberOf(numbering, codec));
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(showsPicture(decoder->decode(small[i].bytes), 640, 480));
      EXPECT_FALSE(decoder->needReInitial());
      EXPECT_EQ(decoder->decode(large[0].bytes), nullptr);
      EXPECT_TRUE(decoder->needReInitial());
      EXPECT_EQ(decoder->decode(large[1].bytes), nullptr);
      EXPECT_EQ(decoder->decode(large[5].bytes), nullptr);
      EXPECT_EQ(decoder->decode(small[5].bytes), nullptr);
      EXPECT_TRUE(decoder->needReInitial());
      // The owner replaces it; the new one decodes the new size.
      decoder->destroy();
      decoder = makeDecoder(numbering, numberOf(numbering, codec));
      EXPECT_TRUE(showsPicture(decoder->decode(large[0].bytes), 1280, 720));
    }
  }
}

TEST(VideoDecoder, PictureOutlivesItsDecoderAndDecodingAfterDestroyGivesNone) {
  for (auto numbering : {Numbering::Stream, Numbering::Recorder}) {
    for (FixtureCodec codec : {FixtureCodec::H264, FixtureCodec::Mpeg4, FixtureCodec::Mjpeg}) {
      SCOPED_TRACE(std::string(numbering == Numbering::Stream ? "AVCodecAdapter " : "VideoDecoder ") +
                   nameOf(codec));
      const auto& frames = fixture(codec, 320, 240);
      auto decoder = makeDecoder(numbering, numberOf(numbering, codec));
      auto kept = decoder->decode(frames[0].bytes);
      ASSERT_TRUE(showsPicture(kept, 320, 240));
      decoder->destroy();
      EXPECT_EQ(decoder->decode(frames[1].bytes), nullptr);
      EXPECT_EQ(decoder->decode(frames[5].bytes), nullptr);
      decoder->destroy();  // a second destroy is harmless
      decoder.reset();
      EXPECT_TRUE(showsPicture(kept, 320, 240)) << "the picture keeps the decoder's buffer alive";
    }
  }
}

TEST(VideoDecoder, PictureOutlivesADecoderDroppedWithoutDestroy) {
  platform::ImageRef kept;
  {
    VideoDecoder decoder(3);
    kept = decoder.decodeVideo(fixture(FixtureCodec::H264, 320, 240)[0].bytes);
  }
  EXPECT_TRUE(showsPicture(kept, 320, 240));
}

std::vector<uint8_t> noise(size_t size, uint32_t seed, bool allowStartCodes) {
  std::vector<uint8_t> out(size);
  uint32_t state = seed;
  for (auto& b : out) {
    state = state * 1664525U + 1013904223U;
    b = static_cast<uint8_t>(state >> 24);
    if (!allowStartCodes && b < 2) b = 0x5A;  // no 00 00 01, no FF D8 / FF D9 pairs matter here
  }
  return out;
}

TEST(VideoDecoder, BadDataGivesNoneAndLeavesTheDecoderUsable) {
  auto firstBytes = [](const std::vector<uint8_t>& data, size_t n) {
    return std::vector<uint8_t>(data.begin(), data.begin() + std::min(n, data.size()));
  };
  for (auto numbering : {Numbering::Stream, Numbering::Recorder}) {
    for (FixtureCodec codec : {FixtureCodec::H264, FixtureCodec::Mpeg4, FixtureCodec::Mjpeg}) {
      SCOPED_TRACE(std::string(numbering == Numbering::Stream ? "AVCodecAdapter " : "VideoDecoder ") +
                   nameOf(codec));
      const auto& frames = fixture(codec, 320, 240);
      const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
          {"empty", {}},
          {"one byte", bytes({0})},
          {"a start code alone", bytes({0, 0, 1})},
          {"JPEG markers alone", bytes({0xFF, 0xD8, 0xFF, 0xD9})},
          {"noise", noise(3000, 7, false)},
          {"the key picture's first bytes", firstBytes(frames[0].bytes, 12)},
      };
      auto decoder = makeDecoder(numbering, numberOf(numbering, codec));
      ASSERT_TRUE(showsPicture(decoder->decode(frames[0].bytes), 320, 240));
      for (const auto& [name, data] : bad) {
        EXPECT_EQ(decoder->decode(data), nullptr) << name;
        EXPECT_FALSE(decoder->needReInitial()) << name;
      }
      // Decoding goes on at the next key picture, and with the pictures after it.
      EXPECT_TRUE(showsPicture(decoder->decode(frames[5].bytes), 320, 240));
      EXPECT_TRUE(showsPicture(decoder->decode(frames[6].bytes), 320, 240));
    }
  }
}

TEST(VideoDecoder, ArbitraryBytesNeverCrash) {
  // Noise with start codes and markers, and real pictures with bytes flipped,
  // in every codec; the result does not matter, only that nothing breaks.
  for (int number : {1, 3, 4}) {
    AVCodecAdapter decoder(static_cast<StreamCodecType>(number));
    for (uint32_t seed = 1; seed <= 30; ++seed) decoder.decode(noise(64 + seed * 37, seed, true));
    for (FixtureCodec codec : {FixtureCodec::H264, FixtureCodec::Mpeg4, FixtureCodec::Mjpeg}) {
      auto damaged = fixture(codec, 320, 240)[0].bytes;
      for (size_t i = 40; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
      if (auto picture = decoder.decode(damaged)) {
        EXPECT_GE(picture->width(), 1);
        EXPECT_GE(picture->bytesPerRow(), picture->width() * 4);
      }
    }
  }
}

TEST(VideoDecoder, DecodingDestroyAndLazySwitchesFromSeveralThreads) {
  // Serialised by the decoder's lock: no race, no use after free, and once
  // destroyed it answers none.
  const auto& frames = fixture(FixtureCodec::H264, 320, 240, 16, 5);
  auto decoder = std::make_shared<AVCodecAdapter>(StreamCodecType::H264);
  std::atomic<int> decoded{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> workerDone{false};
  std::vector<platform::ImageRef> kept;
  std::thread worker([&] {
    for (int pass = 0; pass < 20 && !stop; ++pass)
      for (const auto& frame : frames) {
        if (auto picture = decoder->decode(frame.bytes)) {
          if (kept.size() < 4) kept.push_back(picture);
          ++decoded;
        }
      }
    workerDone = true;
  });
  std::thread switcher([&] {
    for (int i = 0; i < 2000 && !stop; ++i) decoder->setLazyMode(i % 2 == 0);
  });
  // Destroy while decoding is under way (or once the worker has run out of pictures).
  while (decoded < 10 && !workerDone) std::this_thread::yield();
  decoder->destroy();
  EXPECT_EQ(decoder->decode(frames[0].bytes), nullptr);
  stop = true;
  worker.join();
  switcher.join();
  EXPECT_EQ(decoder->decode(frames[0].bytes), nullptr);
  ASSERT_FALSE(kept.empty());
  for (const auto& picture : kept) {
    EXPECT_EQ(picture->width(), 320);
    volatile uint8_t last =
        picture->pixels()[static_cast<size_t>(picture->bytesPerRow()) * 239 + 319 * 4 + 2];
    (void)last;
  }
}

// ---------------------------------------------------------------------------
// The channel's JPEG cut: FF D8 wholly within the first 10 bytes, then the
// last FF D9 after it.

TEST(VideoDecoder, ChannelJpegCut) {
  const std::vector<uint8_t> jpeg = testsupport::encodeJpeg(160, 120);
  const std::vector<uint8_t> withThumbnail = testsupport::encodeJpegWithThumbnail(320, 240, 64, 48);
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<uint8_t> body(jpeg.begin(), jpeg.end() - 2);  // without its FF D9
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool picture;
  };
  const Case cases[] = {
      {"plain", jpeg, true},
      {"start marker at offset 8", join(std::vector<uint8_t>(8, 0x00), jpeg), true},
      {"start marker at offset 9", join(std::vector<uint8_t>(9, 0x00), jpeg), false},
      {"start marker at offset 12", join(std::vector<uint8_t>(12, 0x00), jpeg), false},
      {"FF at 9, D8 at 10",
       join(bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}), std::vector<uint8_t>(jpeg.begin() + 1, jpeg.end())),
       false},
      {"bytes after the end marker", join(jpeg, bytes({0x00, 0x11, 0x22, 0x33})), true},
      {"no end marker", body, false},
      {"end marker before the start marker", join(bytes({0xFF, 0xD9, 0x00}), body), false},
      {"empty", {}, false},
      {"one byte", bytes({0xFF}), false},
      {"markers only", bytes({0xFF, 0xD8, 0xFF, 0xD9}), false},
      {"start marker overlapping the end marker", bytes({0xFF, 0xD8, 0xD9}), false},
      {"noise", noise(500, 3, true), false},
  };
  for (const auto& c : cases) {
    auto picture = Channel::decodeJpegSegment(c.data);
    if (c.picture)
      EXPECT_TRUE(showsPicture(picture, 160, 120)) << c.name;
    else
      EXPECT_EQ(picture, nullptr) << c.name;
  }

  // A JPEG that carries a thumbnail in its Exif segment is decoded whole, with
  // the main picture's size and colours.
  auto picture = Channel::decodeJpegSegment(withThumbnail);
  EXPECT_TRUE(showsPicture(picture, 320, 240));
  picture = Channel::decodeJpegSegment(join(std::vector<uint8_t>(5, 0x00), withThumbnail));
  EXPECT_TRUE(showsPicture(picture, 320, 240));
  // The thumbnail is a complete JPEG of its own.
  auto at = std::search(withThumbnail.begin() + 2, withThumbnail.end(), jpeg.begin(), jpeg.begin() + 2);
  ASSERT_NE(at, withThumbnail.end());
  auto thumbEnd = std::search(at, withThumbnail.end(), jpeg.end() - 2, jpeg.end());
  std::vector<uint8_t> thumbnail(at, thumbEnd + 2);
  EXPECT_TRUE(showsPicture(Channel::decodeJpegSegment(thumbnail), 64, 48, testsupport::thumbnailColourAt));
}

TEST(VideoDecoder, ThumbnailJpegThroughTheFFmpegDecoder) {
  // A recorder's JPEG frame with a thumbnail: FFmpeg's decoder shows the main picture.
  VideoDecoder decoder(1);
  EXPECT_TRUE(
      showsPicture(decoder.decodeVideo(testsupport::encodeJpegWithThumbnail(320, 240, 64, 48)), 320, 240));
}

}  // namespace
