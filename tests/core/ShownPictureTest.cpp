// A channel converts each decoded picture once, at the largest size its
// viewers show it, and makes the full-size picture from the decoded one only
// when asked: `currentFrame` is still the whole picture, pixel for pixel what a
// plain FFmpeg decode-and-convert loop gives for the same frame, and a viewer's
// change of size takes effect from the next picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BareDecoder.h"
#include "core/Channel.h"
#include "core/Create.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/ZorvelRecorders.h"
#include "tests/support/Decoding.h"
#include "tests/support/FixtureEncoder.h"

using namespace testsupport;

namespace {

// A viewer that shows pictures at a size the test sets, and notes the size of
// each picture it is shown.
class SizedViewer : public core::ChannelDelegate {
 public:
  explicit SizedViewer(core::PictureSize size) { setSize(size); }
  void setSize(core::PictureSize size) {
    _width.store(size.width);
    _height.store(size.height);
  }
  core::PictureSize sizeShown(core::PictureSize) const override { return {_width.load(), _height.load()}; }
  platform::PixelOrder orderShown() const override { return order; }
  platform::PixelOrder order = platform::PixelOrder::Rgbx;
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    auto picture = channel->shownFrame();
    std::lock_guard lock(_mutex);
    _seen.push_back(picture ? core::PictureSize{picture->width(), picture->height()} : core::PictureSize{});
  }
  std::vector<core::PictureSize> seen() const {
    std::lock_guard lock(_mutex);
    return _seen;
  }

 private:
  std::atomic<int> _width{0}, _height{0};
  mutable std::mutex _mutex;
  std::vector<core::PictureSize> _seen;
};

// The ways decoded frames reach a channel: a device's stream through the
// channel's own decoders, and frames a maker recorder routes to its channel.
struct Road {
  std::string name;
  FixtureCodec codec;
  AVCodecID id;
  std::function<std::shared_ptr<core::Channel>()> make;
  std::function<void(core::Channel&, const std::vector<uint8_t>&)> feed;
};

std::vector<Road> roads() {
  auto plain = [] { return core::create<core::Channel>(); };
  auto deviceStream = [](const char* type) {
    return [type](core::Channel& channel, const std::vector<uint8_t>& bytes) {
      handDeviceStream(channel, bytes, type);
    };
  };
  auto recorderChannel = [] {
    auto channel = core::create<recorders::ZorvelBexoNVRChannel>();
    return std::static_pointer_cast<core::Channel>(channel);
  };
  return {
      {"device stream H.264", FixtureCodec::H264, AV_CODEC_ID_H264, plain, deviceStream("video/h264")},
      {"device stream MPEG-4", FixtureCodec::Mpeg4, AV_CODEC_ID_MPEG4, plain, deviceStream("video/mpeg4")},
      {"recorder H.264", FixtureCodec::H264, AV_CODEC_ID_H264, recorderChannel,
       [](core::Channel& channel, const std::vector<uint8_t>& bytes) {
         static_cast<recorders::RyxNVRChannel&>(channel).inputVideoData(bytes, 3);
       }},
  };
}

std::vector<EncodedFrame> framesOf(FixtureCodec codec, int count) {
  FixtureOptions options;
  options.codec = codec;
  options.width = 320;
  options.height = 240;
  options.frameCount = count;
  options.gopLength = 5;
  options.textured = true;
  return encodeFixture(options);
}

// Every byte of every row (the fourth byte of a pixel included) is the same.
bool samePixels(const platform::Image& picture, const uint8_t* expected, int width, int height) {
  if (picture.width() != width || picture.height() != height) return false;
  for (int y = 0; y < height; ++y)
    if (std::memcmp(picture.pixels() + size_t(y) * size_t(picture.bytesPerRow()),
                    expected + size_t(y) * size_t(width) * 4, size_t(width) * 4) != 0)
      return false;
  return true;
}

// Hands the channel a frame and waits for its decoding; the plain loop's
// picture of the same frame (none when either gives none).
const uint8_t* showFrame(const Road& road, core::Channel& channel, BareDecoder& reference,
                         const std::vector<uint8_t>& bytes) {
  road.feed(channel, bytes);
  if (!waitForDecoding(channel)) return nullptr;
  return reference.decode(bytes);
}

bool operator==(const std::vector<core::PictureSize>& a, const std::vector<core::PictureSize>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

TEST(ShownPicture, CurrentFrameIsTheWholePictureOfTheNewestFrameWhateverSizeTheViewersShowIt) {
  for (const auto& road : roads()) {
    SCOPED_TRACE(road.name);
    const auto frames = framesOf(road.codec, 7);
    auto channel = road.make();
    auto small = std::make_shared<SizedViewer>(core::PictureSize{80, 60});
    auto larger = std::make_shared<SizedViewer>(core::PictureSize{160, 100});
    channel->addViewer(small);
    channel->addViewer(larger);
    BareDecoder reference(road.id);
    const uint8_t* expected = nullptr;
    for (const auto& frame : frames) {
      expected = showFrame(road, *channel, reference, frame.bytes);
      ASSERT_NE(expected, nullptr);

      // Converted once, at the largest size shown (per side).
      auto shown = channel->shownFrame();
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->width(), 160);
      EXPECT_EQ(shown->height(), 100);
      // Asked twice, made once: the same whole picture, as the plain loop makes it.
      auto whole = channel->currentFrame();
      ASSERT_NE(whole, nullptr);
      EXPECT_EQ(channel->currentFrame(), whole);
      EXPECT_TRUE(samePixels(*whole, expected, 320, 240));
      // A snapshot's copy is the same picture.
      EXPECT_TRUE(samePixels(*whole->copy(), expected, 320, 240));
    }
    // A picture kept from before stays as it was once newer ones arrive.
    auto kept = channel->currentFrame();
    std::vector<uint8_t> keptPixels(kept->pixels(), kept->pixels() + size_t(kept->bytesPerRow()) * 240);
    road.feed(*channel, frames[0].bytes);
    ASSERT_TRUE(waitForDecoding(*channel));
    EXPECT_EQ(std::memcmp(kept->pixels(), keptPixels.data(), keptPixels.size()), 0);

    // Without viewers that say a size, pictures are converted whole.
    channel->removeViewer(small.get());
    channel->removeViewer(larger.get());
    road.feed(*channel, frames[1].bytes);
    ASSERT_TRUE(waitForDecoding(*channel));
    ASSERT_NE(channel->shownFrame(), nullptr);
    EXPECT_EQ(channel->shownFrame()->width(), 320);
    EXPECT_EQ(channel->currentFrame(), channel->shownFrame());
    channel->destroy();
    EXPECT_EQ(channel->currentFrame(), nullptr);
  }
}

TEST(ShownPicture, AViewersNewSizeTakesEffectFromTheNextPicture) {
  for (const auto& road : roads()) {
    SCOPED_TRACE(road.name);
    const auto frames = framesOf(road.codec, 5);
    auto channel = road.make();
    auto viewer = std::make_shared<SizedViewer>(core::PictureSize{160, 120});
    channel->addViewer(viewer);
    auto show = [&](size_t i) {
      road.feed(*channel, frames[i].bytes);
      ASSERT_TRUE(waitForDecoding(*channel));
    };
    show(0);
    viewer->setSize({64, 48});                       // a smaller tile
    EXPECT_EQ(channel->shownFrame()->width(), 160);  // the picture already made stays
    show(1);
    viewer->setSize({1280, 960});  // zoomed in: never more than the picture's own size
    show(2);
    viewer->setSize({0, 0});  // says nothing: the whole picture
    show(3);
    viewer->setSize({200, 40});  // each side on its own (a stretched picture)
    show(4);
    const std::vector<core::PictureSize> expected = {{160, 120}, {64, 48}, {320, 240}, {320, 240}, {200, 40}};
    EXPECT_TRUE(viewer->seen() == expected);
    channel->destroy();
  }
}

// A view that paints the native order gets its picture in that order with the
// same colours, while `currentFrame` stays the RGBA picture of the plain loop,
// also when the view shows the picture at its whole size.
TEST(ShownPicture, AViewPaintingTheNativeOrderGetsItAndCurrentFrameStaysRgba) {
  for (const auto& road : roads()) {
    SCOPED_TRACE(road.name);
    const auto frames = framesOf(road.codec, 3);
    auto channel = road.make();
    auto viewer = std::make_shared<SizedViewer>(core::PictureSize{320, 240});
    viewer->order = platform::PixelOrder::Xrgb32;
    channel->addViewer(viewer);
    BareDecoder reference(road.id);
    for (const auto& frame : frames) {
      const uint8_t* expected = showFrame(road, *channel, reference, frame.bytes);
      ASSERT_NE(expected, nullptr);
      auto shown = channel->shownFrame();
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->order(), platform::PixelOrder::Xrgb32);
      auto whole = channel->currentFrame();
      ASSERT_NE(whole, nullptr);
      EXPECT_EQ(whole->order(), platform::PixelOrder::Rgbx);
      EXPECT_TRUE(samePixels(*whole, expected, 320, 240));
      int unlike = 0;
      for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 5) {
          const auto a = shown->pixel(x, y), b = whole->pixel(x, y);
          unlike += a.r != b.r || a.g != b.g || a.b != b.b;
        }
      EXPECT_EQ(unlike, 0);
    }
    channel->destroy();
  }
}
