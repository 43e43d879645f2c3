// Every column of a converted picture is written, at every width. FFmpeg's
// colour conversion writes whole blocks of pixels: a row with no room for the
// block that holds its last columns keeps those columns as the buffer had them,
// and a buffer is reused for later pictures (or was never written). Each case
// converts a picture into a buffer filled with a marker colour first and looks
// at every pixel of the visible width and at the colours of the right edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/AVCodecAdapter.h"
#include "core/DecodedFrame.h"
#include "tests/support/FixtureEncoder.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

using testsupport::FixtureCodec;
using testsupport::Rgb;

namespace {

[[maybe_unused]] const int quietFFmpeg = (av_log_set_level(AV_LOG_QUIET), 0);

// Widths on both sides of each multiple of 16 up to 48 and of the common
// picture widths a camera may crop to.
std::vector<int> widths() {
  std::vector<int> all;
  for (int w = 16; w <= 48; ++w) all.push_back(w);
  for (int w = 705; w <= 711; ++w) all.push_back(w);
  for (int w = 1921; w <= 1927; ++w) all.push_back(w);
  return all;
}

const char* nameOf(platform::PixelOrder order) {
  return order == platform::PixelOrder::Rgbx ? "RGBx" : "native 32-bit";
}

// A pixel the conversion never makes: its fourth byte is 0x5A where FFmpeg
// writes 0xFF.
constexpr uint8_t kMarker[4] = {0xFF, 0x00, 0xFF, 0x5A};

void fillWithMarker(const platform::Image& picture) {
  // The picture is the test's alone here: it is dropped right after.
  auto* bytes = const_cast<uint8_t*>(picture.pixels());
  const size_t size = size_t(picture.bytesPerRow()) * size_t(picture.height());
  for (size_t i = 0; i < size; ++i) bytes[i] = kMarker[i % 4];
}

// `make` twice: the first picture's buffer filled with the marker and handed
// back, the second picture made over that same buffer.
platform::ImageRef madeOverMarker(const std::function<platform::ImageRef()>& make) {
  platform::ImageRef first = make();
  if (!first) return nullptr;
  const uint8_t* buffer = first->pixels();
  fillWithMarker(*first);
  first.reset();
  platform::ImageRef second = make();
  EXPECT_TRUE(second && second->pixels() == buffer) << "the marked buffer was not taken again";
  return second;
}

// No marker pixel in the visible width, and the last 8 columns of every row in
// the colour `expected` gives for each.
::testing::AssertionResult wholeRows(const platform::ImageRef& picture, int width, int height,
                                     const std::function<Rgb(int x)>& expected, int tolerance) {
  if (!picture) return ::testing::AssertionFailure() << "no picture";
  if (picture->width() != width || picture->height() != height)
    return ::testing::AssertionFailure() << "size " << picture->width() << "x" << picture->height();
  if (picture->bytesPerRow() < width * 4)
    return ::testing::AssertionFailure() << "row of " << picture->bytesPerRow() << " bytes";
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = picture->pixels() + size_t(y) * size_t(picture->bytesPerRow());
    for (int x = 0; x < width; ++x)
      if (std::memcmp(row + size_t(x) * 4, kMarker, 4) == 0)
        return ::testing::AssertionFailure() << "the marker at (" << x << ", " << y << "): columns " << x
                                             << " to " << width - 1 << " unwritten?";
  }
  for (int y = 0; y < height; ++y)
    for (int x = width - 8; x < width; ++x) {
      const auto p = picture->pixel(x, y);
      const Rgb got{p.r, p.g, p.b};
      const Rgb want = expected(x);
      if (!testsupport::closeTo(got, want, tolerance))
        return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") " << testsupport::describe(got)
                                             << ", expected " << testsupport::describe(want);
    }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Decoded pictures made here, in each planar format a decoder gives.

struct Yuv {
  uint8_t y, u, v;
};

// BT.601, as FFmpeg converts pictures that say nothing of their colours.
Rgb rgbOf(Yuv c, bool fullRange) {
  const double y = fullRange ? c.y : (c.y - 16) * 255.0 / 219.0;
  const double chroma = fullRange ? 1.0 : 255.0 / 224.0;
  const double u = (c.u - 128) * chroma, v = (c.v - 128) * chroma;
  auto clamp = [](double value) { return uint8_t(std::clamp(value + 0.5, 0.0, 255.0)); };
  return {clamp(y + 1.402 * v), clamp(y - 0.344136 * u - 0.714136 * v), clamp(y + 1.772 * u)};
}

// The left quarter in `left`, the rest in `rest`.
std::shared_ptr<const core::DecodedFrame> twoColourFrame(AVPixelFormat format, int width, int height,
                                                         Yuv left, Yuv rest) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < 3; ++plane) {
    const int shiftX = plane ? described->log2_chroma_w : 0;
    const int shiftY = plane ? described->log2_chroma_h : 0;
    const int planeWidth = AV_CEIL_RSHIFT(width, shiftX);
    const int planeHeight = AV_CEIL_RSHIFT(height, shiftY);
    for (int y = 0; y < planeHeight; ++y)
      for (int x = 0; x < planeWidth; ++x) {
        const Yuv& c = (x << shiftX) < width / 4 ? left : rest;
        frame->data[plane][size_t(y) * size_t(frame->linesize[plane]) + size_t(x)] = plane == 0   ? c.y
                                                                                     : plane == 1 ? c.u
                                                                                                  : c.v;
      }
  }
  auto decoded = core::DecodedFrame::take(frame);
  av_frame_free(&frame);
  return decoded;
}

struct SourceFormat {
  AVPixelFormat format;
  bool fullRange;
};

const SourceFormat kFormats[] = {{AV_PIX_FMT_YUV420P, false},
                                 {AV_PIX_FMT_YUV422P, false},
                                 {AV_PIX_FMT_YUVJ420P, true},
                                 {AV_PIX_FMT_YUVJ422P, true}};

// Red rising and blue falling from the left edge to the right one.
Rgb rampAt(int x, int width) {
  const int red = 30 + 190 * x / (width - 1);
  return {uint8_t(red), 120, uint8_t(250 - red)};
}

const platform::PixelOrder kOrders[] = {platform::PixelOrder::Rgbx, platform::PixelOrder::Xrgb32};

}  // namespace

TEST(PictureRows, AConvertedPictureHasEveryColumnAtEveryWidthInEveryFormatAndOrder) {
  const Yuv left{81, 90, 240};  // red
  const Yuv rest{145, 54, 34};  // green
  // FFmpeg converts pictures of an even height with its block-writing code,
  // odd ones with its general scaler.
  for (int height : {10, 11}) {
    for (const auto& source : kFormats)
      for (platform::PixelOrder order : kOrders)
        for (int width : widths()) {
          SCOPED_TRACE(std::string(av_get_pix_fmt_name(source.format)) + " to " + nameOf(order) + ", " +
                       std::to_string(width) + "x" + std::to_string(height));
          auto frame = twoColourFrame(source.format, width, height, left, rest);
          ASSERT_TRUE(frame);
          core::FrameConverter converter(1);
          auto picture = madeOverMarker([&] { return converter.convert(*frame, {}, order); });
          const Rgb edge = rgbOf(rest, source.fullRange);
          EXPECT_TRUE(wholeRows(
              picture, width, height, [&](int) { return edge; }, 6));
        }
  }
}

TEST(PictureRows, ADecodedRealPictureHasEveryColumnAtEveryWidth) {
  // JPEG takes any width (full-range formats), H.264 even ones (video range).
  struct Case {
    FixtureCodec codec;
    bool chroma422;
    AVPixelFormat decoded;
  };
  const Case cases[] = {{FixtureCodec::Mjpeg, false, AV_PIX_FMT_YUVJ420P},
                        {FixtureCodec::Mjpeg, true, AV_PIX_FMT_YUVJ422P},
                        {FixtureCodec::H264, false, AV_PIX_FMT_YUV420P},
                        {FixtureCodec::H264, true, AV_PIX_FMT_YUV422P}};
  constexpr int kHeight = 32;
  for (const auto& c : cases)
    for (int width : widths()) {
      if (c.codec == FixtureCodec::H264 && width % 2) continue;
      SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.decoded)) + ", " + std::to_string(width) + " wide");
      testsupport::FixtureOptions options;
      options.codec = c.codec;
      options.chroma422 = c.chroma422;
      options.width = width;
      options.height = kHeight;
      options.frameCount = 1;
      // A smooth ramp (the codecs keep it), so each column has a colour of its own.
      const auto colourAt = [width](int x) { return rampAt(x, width); };
      const auto bytes = testsupport::encodePictures(options,
                                                     [&](uint8_t* rgb, int w, int h, int) {
                                                       for (int i = 0; i < w * h; ++i) {
                                                         const Rgb colour = colourAt(i % w);
                                                         rgb[i * 3] = colour.r;
                                                         rgb[i * 3 + 1] = colour.g;
                                                         rgb[i * 3 + 2] = colour.b;
                                                       }
                                                     })
                             .front()
                             .bytes;
      const core::StreamCodecType type =
          c.codec == FixtureCodec::H264 ? core::StreamCodecType::H264 : core::StreamCodecType::Jpeg;

      // The decoder's own full-size picture.
      core::AVCodecAdapter decoder(type);
      auto picture = madeOverMarker([&] { return decoder.decode(bytes); });
      EXPECT_TRUE(wholeRows(picture, width, kHeight, colourAt, 24)) << "AVCodecAdapter::decode";

      // The decoded picture converted at its full size in either order, as a
      // channel does for `currentFrame` and for a view as large as the picture.
      core::AVCodecAdapter frames(type);
      auto frame = frames.decodeFrame(bytes);
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->frame()->format, c.decoded);
      for (platform::PixelOrder order : kOrders) {
        core::FrameConverter converter(1);
        auto converted = madeOverMarker([&] { return converter.convert(*frame, {}, order); });
        EXPECT_TRUE(wholeRows(converted, width, kHeight, colourAt, 24)) << nameOf(order);
      }
    }
}
