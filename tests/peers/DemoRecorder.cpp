/*
 * Paints the demo recorder's pictures, reads their channel number back and sets up the fake
 * recorder. paintChannel fills an RGB picture with the channel colour, a grey strip whose bright
 * 32-pixel bar moves 8 pixels per picture index, and the channel number in white figures of 3 x 5
 * cells. figureAt and demoChannelNumberOf sample the centre of each cell in a decoded RGBA picture
 * and match the samples against the same figure table. setUpDemoRecorder configures credentials,
 * records, the head and pacing, then encodes 25 such pictures for each channel.
 */
#include "tests/peers/DemoRecorder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace testpeers {
namespace {

using testsupport::Rgb;

// Figures of 3 x 5 cells, rows from the top, the leftmost cell the highest bit.
constexpr std::array<std::array<uint8_t, 5>, 10> kFigures{{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};
constexpr int kCell = 20;                 // pixels per cell of a figure
constexpr int kFigureWidth = 3 * kCell;   // 60
constexpr int kFigureHeight = 5 * kCell;  // 100
constexpr int kFigureGap = kCell;
constexpr int kStrip = 40;  // the moving strip at the top
// With a height of 240 this is 40 + (240 - 40 - 100) / 2 = 90, which centres the figures in the
// area below the strip.
constexpr int kFiguresTop = kStrip + (kDemoPictureHeight - kStrip - kFigureHeight) / 2;
constexpr Rgb kWhite{255, 255, 255};

int figuresLeft(int digits) {
  // Centres `digits` figures with one gap between neighbours. Two digits span 60 + 20 + 60 = 140
  // pixels, so left = (320 - 140) / 2 = 90; one digit gives (320 - 60) / 2 = 130.
  return (kDemoPictureWidth - (digits * kFigureWidth + (digits - 1) * kFigureGap)) / 2;
}

void put(uint8_t* rgb, int x, int y, Rgb c) {
  // Three bytes per pixel, in rows of kDemoPictureWidth pixels with no padding. x and y are not
  // checked against the picture's size.
  uint8_t* px = rgb + (size_t(y) * kDemoPictureWidth + size_t(x)) * 3;
  px[0] = c.r;
  px[1] = c.g;
  px[2] = c.b;
}

void paintChannel(uint8_t* rgb, int channel, int index) {
  const Rgb fill = demoChannelColour(channel);
  // The bar position wraps so that its 32 pixels stay inside the width. Index 36 gives 288 % 288 =
  // 0, back at the left edge.
  const int bar = (index * 8) % (kDemoPictureWidth - 32);
  for (int y = 0; y < kDemoPictureHeight; ++y)
    for (int x = 0; x < kDemoPictureWidth; ++x) {
      const uint8_t level = x >= bar && x < bar + 32 ? 240 : 60;
      put(rgb, x, y, y < kStrip ? Rgb{level, level, level} : fill);
    }
  const std::string number = std::to_string(channel);
  const int left = figuresLeft(int(number.size()));
  for (size_t d = 0; d < number.size(); ++d) {
    // `number` holds only the decimal digits of the channel, so the index is always 0 to 9.
    const auto& figure = kFigures[size_t(number[d] - '0')];
    const int x0 = left + int(d) * (kFigureWidth + kFigureGap);
    for (int row = 0; row < 5; ++row)
      for (int column = 0; column < 3; ++column) {
        // Bit 2 is the leftmost column, following the table's rule that the leftmost cell is the
        // highest bit.
        if (!((figure[size_t(row)] >> (2 - column)) & 1)) continue;
        for (int y = 0; y < kCell; ++y)
          for (int x = 0; x < kCell; ++x)
            put(rgb, x0 + column * kCell + x, kFiguresTop + row * kCell + y, kWhite);
      }
  }
}

// The figure at `x0` in a decoded picture: 0 to 9, or -1.
int figureAt(const uint8_t* rgba, int bytesPerRow, int x0) {
  std::array<uint8_t, 5> rows{};
  for (int row = 0; row < 5; ++row)
    for (int column = 0; column < 3; ++column) {
      // Samples one pixel at the cell's centre, 10 pixels in from its edges. RGBA takes 4 bytes
      // per pixel, and bytesPerRow allows for any row padding of the decoder.
      const uint8_t* px = rgba + size_t(kFiguresTop + row * kCell + kCell / 2) * size_t(bytesPerRow) +
                          size_t(x0 + column * kCell + kCell / 2) * 4;
      // A pixel counts as white only when all three channels exceed 200. Every palette colour has
      // at least one channel at or below 200, so fill pixels read as empty cells.
      const bool white = px[0] > 200 && px[1] > 200 && px[2] > 200;
      if (white) rows[size_t(row)] = uint8_t(rows[size_t(row)] | (1 << (2 - column)));
    }
  for (size_t n = 0; n < kFigures.size(); ++n)
    if (kFigures[n] == rows) return int(n);
  return -1;
}

MakerRecord wholeDay(const std::tm& day) {
  MakerRecord record;
  record.year = day.tm_year + 1900;
  record.month = day.tm_mon + 1;
  record.day = day.tm_mday;
  // The record ends at 23:59:59 of that day. Its start fields are left as MakerRecord sets them.
  record.endHour = 23;
  record.endMinute = 59;
  record.endSecond = 59;
  return record;
}

}  // namespace

Rgb demoChannelColour(int channel) {
  // Nine colours far apart (and from the white of the figures); further
  // channels take them darker.
  static constexpr Rgb kPalette[] = {{200, 40, 40},  {40, 160, 60},  {40, 70, 210},
                                     {230, 140, 20}, {130, 50, 190}, {20, 160, 170},
                                     {220, 80, 160}, {130, 130, 20}, {120, 70, 30}};
  // Channels 1 to 9 take the palette in order, and channel 0 or below takes the first entry. From
  // channel 10 on, the palette repeats at 60 percent: channel 10 gives index 9, so {200, 40, 40}
  // becomes {120, 24, 24}.
  const int index = std::max(0, channel - 1);
  const Rgb c = kPalette[index % 9];
  if (index < 9) return c;
  return Rgb{uint8_t(c.r * 6 / 10), uint8_t(c.g * 6 / 10), uint8_t(c.b * 6 / 10)};
}

int demoChannelNumberOf(const uint8_t* rgba, int bytesPerRow, int width, int height) {
  if (!rgba || width != kDemoPictureWidth || height != kDemoPictureHeight) return -1;
  // Tries the one-digit layout first, then the two-digit one. A figure that matches no table entry
  // sets number to -1, which stops that layout.
  for (int digits = 1; digits <= 2; ++digits) {
    const int left = figuresLeft(digits);
    int number = 0;
    for (int d = 0; d < digits && number >= 0; ++d) {
      const int figure = figureAt(rgba, bytesPerRow, left + d * (kFigureWidth + kFigureGap));
      number = figure < 0 ? -1 : number * 10 + figure;
    }
    // Zero is refused as well as -1, so a picture whose single figure reads 0 gives -1.
    if (number > 0) return number;
  }
  return -1;
}

testsupport::Point demoColourPoint() {
  // Twenty pixels from the left and bottom edges. That is below the figures, which end at y = 190,
  // and away from the strip, so only the fill colour shows there.
  return {kCell, kDemoPictureHeight - kCell};
}

void setUpDemoRecorder(FakeMakerRecorder& recorder, std::function<std::time_t()> clock) {
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are no use here
  recorder.setCredentials("admin", "demo");
  recorder.setCommandHandler("common/info.cgi",
                             [](const auto&) { return std::optional<std::string>("model=RYX-Axo\r\n"); });

  // Yesterday and today as the clock has them at each request, so the days
  // move on at midnight while the demo runs.
  if (clock) recorder.setClock(std::move(clock));
  recorder.setRecordsAt([](int, std::time_t now) {
    // Subtracting 24 hours and converting in local time gives yesterday's date. localtime_r keeps
    // the conversion usable from any thread.
    const std::time_t dayBefore = now - 24 * 60 * 60;
    std::tm today{}, yesterday{};
    localtime_r(&now, &today);
    localtime_r(&dayBefore, &yesterday);
    return std::vector<MakerRecord>{wholeDay(yesterday), wholeDay(today)};
  });
  recorder.setRecordsEndNow(true);

  recorder.setPtzHead(kDemoPtzChannel, MakerPtzHead{});

  // One picture every 40 ms covers 40 ms of recording.
  using namespace std::chrono_literals;
  recorder.setFrameInterval(40ms);
  recorder.setPlaybackStep(40ms);

  testsupport::FixtureOptions options;
  options.codec = testsupport::FixtureCodec::H264;
  options.width = kDemoPictureWidth;
  options.height = kDemoPictureHeight;
  // 25 pictures at 40 ms each make one second of pictures, with a key picture every fifth picture.
  options.frameCount = 25;
  options.gopLength = 5;
  options.dropSei = true;
  // Each channel is encoded separately because every picture carries the channel's colour and
  // number. The paint callback also gets the picture index, which moves the bar.
  for (int channel = 1; channel <= recorder.channelCount(); ++channel) {
    std::vector<std::vector<uint8_t>> pictures;
    for (auto& frame : testsupport::encodePictures(
             options, [channel](uint8_t*rgb, int, int, int index) { paintChannel(rgb, channel, index); }))
      pictures.push_back(std::move(frame.bytes));
    recorder.setPictures(channel, MakerVideoCodec::H264, std::move(pictures));
  }
}

}  // namespace testpeers
