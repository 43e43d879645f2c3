/*
 * Tests the playback progress slider through its public getters and real mouse events in a shown
 * window: the default range and value, which values setValue accepts, and where the thumb,
 * highlight and time label end up. Each case builds a fresh SliderHost, so no state carries over
 * between cases. The thumb's x follows from the value's share of the range times the slider's
 * width. The label text is checked under set time zones, both through the static formatter and on
 * a live slider.
 */
#include "ui/grid/PlaybackProgressSlider.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "tests/support/TimeZone.h"

namespace {

using testsupport::TimeZone;
using ui::PlaybackProgressSlider;

// A slider of the given width, 10 high, in a shown window.
struct SliderHost {
  // The window is 100 wider than the slider and the slider sits at (50, 100), so the label drawn
  // in the parent above the thumb has room past either end.
  explicit SliderHost(int width = 100) {
    window.resize(width + 100, 200);
    slider = new PlaybackProgressSlider(QRect(50, 100, width, 10), &window);
    window.show();
    // A failed exposure is recorded, but the case still runs on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QWidget window;
  PlaybackProgressSlider* slider;
};

TEST(PlaybackProgressSlider, StartsWithTheRangeZeroToTenAtZero) {
  SliderHost host;
  EXPECT_EQ(host.slider->minimumValue(), 0u);
  EXPECT_EQ(host.slider->maximumValue(), 10u);
  EXPECT_EQ(host.slider->value(), 0u);
  EXPECT_DOUBLE_EQ(host.slider->thumbFrame().center().x(), 0);
}

TEST(PlaybackProgressSlider, SetValueTakesOnlyValuesInTheRangeAndKeepsTheThumbLeftOnAnEmptyRange) {
  struct Case {
    const char* name;
    uint64_t minimum, maximum, start, set;
    uint64_t value;  // after the set
    double thumbX;   // thumb centre, slider 100 wide
  };
  constexpr uint64_t big = 5'000'000'000;  // beyond 32 bits
  // The thumb's x is (value − minimum) / (maximum − minimum) × 100: 1002 in 1000..1010 gives 20,
  // and big + 25 in big..big + 100 gives 25. On an inverted range neither set lands inside, so the
  // value stays at its initial 0.
  const Case cases[] = {
      {"above the range changes nothing", 1000, 1010, 1002, 1011, 1002, 20},
      {"below the range changes nothing", 1000, 1010, 1002, 999, 1002, 20},
      {"the middle of the range", 1000, 1010, 1002, 1005, 1005, 50},
      {"the maximum", 1000, 1010, 1002, 1010, 1010, 100},
      {"64-bit seconds", big, big + 100, big, big + 25, big + 25, 25},
      {"empty range: its one value, thumb at the left end", 1000, 1000, 1000, 1000, 1000, 0},
      {"inverted range: nothing is in it", 1010, 1000, 1000, 1005, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SliderHost host;
    host.slider->setMinimumValue(c.minimum);
    host.slider->setMaximumValue(c.maximum);
    host.slider->setValue(c.start);
    host.slider->setValue(c.set);
    EXPECT_EQ(host.slider->value(), c.value);
    EXPECT_DOUBLE_EQ(host.slider->thumbFrame().center().x(), c.thumbX);
    // A fresh layout must keep the thumb and highlight where the set put them, so both are derived
    // from the value rather than from the last layout.
    host.slider->layoutSubviews();
    EXPECT_DOUBLE_EQ(host.slider->thumbFrame().center().x(), c.thumbX);
    EXPECT_DOUBLE_EQ(host.slider->highlightWidth(), c.thumbX);
  }
}

TEST(PlaybackProgressSlider, DraggingTheThumbSetsTheValueCutTowardZeroWithinTheRange) {
  struct Case {
    const char* name;
    uint64_t minimum, maximum, start;
    int width;
    double pressX;                // where the touch begins (y on the thumb)
    std::optional<double> moveX;  // where it moves to
    uint64_t value;               // value after release
    double thumbX;                // thumb centre after release
    int events;                   // value-changed events sent
  };
  // The value follows the touch as minimum + x / width × span, cut toward zero and kept in range:
  // 55 of 100 over 1000..1010 gives 1005.5, stored as 1005. A press only takes hold on the thumb,
  // which is 20 wide around its centre, so a press at 60 beside a thumb at 0 sends nothing. A
  // press and a move send two events; a press alone sends one.
  const Case cases[] = {
      {"released at 55: 1005.5 cut to 1005", 1000, 1010, 1000, 100, 0, 55, 1005, 55, 2},
      {"beyond the right end stays at the maximum", 1000, 1010, 1000, 100, 0, 180, 1010, 100, 2},
      {"beyond the left end stays at the minimum", 1000, 1010, 1005, 100, 50, -40, 1000, 0, 2},
      {"a press on the thumb without moving", 1000, 1010, 1005, 100, 50, std::nullopt, 1005, 50, 1},
      {"a touch beside the thumb moves nothing", 1000, 1010, 1000, 100, 60, 80, 1000, 0, 0},
      {"empty range: the thumb stays at the left end", 1000, 1000, 1000, 100, 0, 70, 1000, 0, 2},
      {"inverted range: no division by zero", 1010, 1000, 0, 100, 0, 70, 1010, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SliderHost host(c.width);
    host.slider->setMinimumValue(c.minimum);
    host.slider->setMaximumValue(c.maximum);
    host.slider->setValue(c.start);
    host.slider->layoutSubviews();
    QSignalSpy changed(host.slider, &PlaybackProgressSlider::valueChanged);
    const int y = 5;  // the track's middle, inside the thumb
    QTest::mousePress(host.slider, Qt::LeftButton, {}, QPoint(int(c.pressX), y));
    if (c.moveX) QTest::mouseMove(host.slider, QPoint(int(*c.moveX), y));
    // The release lands where the touch last was: the move's point, or the press point if it never
    // moved.
    QTest::mouseRelease(host.slider, Qt::LeftButton, {}, QPoint(int(c.moveX.value_or(c.pressX)), y));
    EXPECT_EQ(host.slider->value(), c.value);
    EXPECT_DOUBLE_EQ(host.slider->thumbFrame().center().x(), c.thumbX);
    EXPECT_EQ(changed.count(), c.events);
  }
}

TEST(PlaybackProgressSlider, ThumbAndLabelSitAboveTheTrack) {
  SliderHost host;
  const QRectF thumb = host.slider->thumbFrame();
  const QRectF label = host.slider->labelFrame();
  EXPECT_EQ(thumb.size(), QSizeF(20, 20));
  // The thumb's centre sits 2 above the track's middle at y 5, and the label's centre 24 above
  // that.
  EXPECT_DOUBLE_EQ(thumb.center().y(), 5 - 2);
  EXPECT_EQ(label.size(), QSizeF(200, 20));
  EXPECT_DOUBLE_EQ(label.center().x(), thumb.center().x());
  EXPECT_DOUBLE_EQ(label.center().y(), thumb.center().y() - 24);
  // Drawn in the parent, so they are not cut off at the slider's edges.
  ASSERT_NE(host.slider->labelAboveThumb(), nullptr);
  EXPECT_EQ(host.slider->labelAboveThumb()->parentWidget(), &host.window);
  // The label is a child of the window, so its geometry is the slider's label frame moved by the
  // slider's origin (50, 100), and it hides and shows with the slider.
  EXPECT_EQ(host.slider->labelAboveThumb()->geometry(), label.translated(50, 100).toRect());
  host.slider->hide();
  EXPECT_FALSE(host.slider->labelAboveThumb()->isVisible());
  host.slider->show();
  EXPECT_TRUE(host.slider->labelAboveThumb()->isVisible());
}

TEST(PlaybackProgressSlider, TheLabelShowsTheLocalTimeOfDay) {
  struct Case {
    const char* zone;
    uint64_t seconds;
    const char* text;
  };
  // 45296 seconds is 12:34:56 into a day; the zone text "XYZ-2" puts local time two hours ahead of
  // UTC.
  const Case cases[] = {
      {"UTC", 45296, "12:34:56"},
      {"UTC", 0, "00:00:00"},
      {"UTC", 1386000000 + 86399, "15:59:59"},  // the date is not shown
      {"XYZ-2", 45296, "14:34:56"},             // two hours east of UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
    TimeZone zone(c.zone);
    EXPECT_EQ(PlaybackProgressSlider::getStringFormTime(c.seconds).toStdString(), c.text);
  }
  TimeZone utc("UTC");
  SliderHost host;
  host.slider->setMaximumValue(50000);
  host.slider->setValue(45296);
  EXPECT_EQ(host.slider->labelAboveThumb()->text(), "12:34:56");
  // Even the largest 64-bit second count gives some text rather than an empty string.
  EXPECT_FALSE(PlaybackProgressSlider::getStringFormTime(UINT64_MAX).isEmpty());
}

}  // namespace
