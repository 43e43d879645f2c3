// The timeline overlay of an Orlu tile with fake channels: its geometry, the
// drag that seeks, the glide that does not, the grid, the records it draws,
// and the records loader (once per hour of movement, one request at a time,
// late answers dropped).
#include "ui/timeline/UITimelineController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <thread>

#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/PlaybackFakes.h"
#include "ui/playback/LocalTime.h"

using testsupport::waitUntil;
using testui::at;
using testui::FakeOrluChannel;
using testui::kT0;
using testui::secondsOf;
using namespace std::chrono_literals;

namespace {

// Fixture with a strip 200 px wide and 40 tall, a fake clock installed for each test, and a fake
// channel that each test attaches only when it needs one.
class UITimelineControllerTest : public ::testing::Test {
 protected:
  // The zone is pinned so that the label text and the grid lines come out the same on any machine.
  // The clock and the strip both start at kT0, so the strip is centred on it.
  void SetUp() override {
    ui::LocalTime::setZone(QTimeZone("Europe/Berlin"));
    timing->setNow(at(kT0));
    strip.setCurrentTime(at(kT0));
  }
  // Closes the strip and gives the following tests the system zone back.
  void TearDown() override {
    strip.destory();
    ui::LocalTime::useSystemZone();
  }

  // Builds one mouse touch at x in strip coordinates, at y 20, the strip's vertical middle. It is
  // mapped to global coordinates because a touch carries a global position.
  ui::Touches touchAt(double x) {
    ui::Touch touch;
    touch.id = ui::Touch::kMouseId;
    touch.globalPosition = strip.mapToGlobal(QPointF(x, 20));
    return {touch};
  }
  void begin(double x) { strip.onTouchesBegin(touchAt(x), nullptr); }
  // The clock advances before the move is delivered, so the strip measures the time since the last
  // touch and derives a speed from it.
  void move(double x, double afterSeconds) {
    timing->advance(platform::Duration(afterSeconds));
    strip.onTouchesMoved(touchAt(x), nullptr);
  }
  void end() { strip.onTouchesEnded({}, nullptr); }

  // Members are built in declaration order, so the fake clock exists before the strip is
  // constructed.
  testsupport::TestTiming::Installed timing;
  ui::UITimelineController strip{QRect(0, 0, 200, 40)};
  std::shared_ptr<FakeOrluChannel> channel = core::create<FakeOrluChannel>();
};

// Two hours over 200 px gives 7200 / 200 = 36 s a point. 300 s is 300 / 36 = 8.333 px, the current
// time sits at the centre (100), the period is kT0 ± 3600, and point 50 lies 50 × 36 = 1800 s
// before the centre.
TEST_F(UITimelineControllerTest, APointIsThirtySixSecondsOnAStripOfTwoHundred) {
  EXPECT_DOUBLE_EQ(strip.fnDurationFromLength(1), 36);
  EXPECT_NEAR(strip.fnLengthOfTrack(300), 8.333, 0.001);
  EXPECT_FLOAT_EQ(strip.fnPointOfTrack(strip.CurrentTime()), 100);
  EXPECT_DOUBLE_EQ(secondsOf(strip.PeriodBegin()), kT0 - 3600);
  EXPECT_DOUBLE_EQ(secondsOf(strip.PeriodEnd()), kT0 + 3600);
  EXPECT_DOUBLE_EQ(secondsOf(strip.fnDateFromPoint(50)), kT0 - 1800);
}

// Time follows the distance from where the touch began, not from the last move. At 110 the
// distance is 10 px, or 360 s back. At 105 it is 5 px, or 180 s back. Seeks arrive asynchronously,
// hence the wait.
TEST_F(UITimelineControllerTest, DraggingRightMovesTheTimeBackAndSeeksOnEveryMove) {
  strip.setChannel(channel);
  begin(100);
  move(110, 0.1);
  EXPECT_DOUBLE_EQ(secondsOf(strip.CurrentTime()), kT0 - 360);
  move(105, 0.1);
  EXPECT_DOUBLE_EQ(secondsOf(strip.CurrentTime()), kT0 - 180);
  ASSERT_TRUE(waitUntil([&] { return channel->seeks().size() == 2; }));
  EXPECT_EQ(channel->seeks(), (std::vector<double>{kT0 - 360, kT0 - 180}));
  // The label text is kT0 − 180 s in the pinned zone.
  strip.grab();  // the label follows the time as the strip is drawn
  EXPECT_EQ(strip.timeLabel()->text().toStdString(), "2014/05/13 18:50:20");
}

// 30 px in 1/30 s gives a step of −30 px per tick. On release the pending step becomes the glide
// step and the pending one is cleared. Each tick moves the time by the step times 36 s, here 30 ×
// 36 = 1080 s, then keeps 0.9 of the step: −27, then 27 × 36 = 972 s and −24.3.
TEST_F(UITimelineControllerTest, ReleasingGlidesWithDecayingStepsWithoutSeeking) {
  strip.setChannel(channel);
  begin(100);
  move(130, 1.0 / 30);
  EXPECT_NEAR(strip.pxOffsetPerInvervalTmp(), -30, 1e-3);
  const double released = secondsOf(strip.CurrentTime());
  end();
  EXPECT_TRUE(strip.isGliding());
  EXPECT_NEAR(strip.pxOffsetPerInverval(), -30, 1e-3);
  EXPECT_EQ(strip.pxOffsetPerInvervalTmp(), 0);

  strip.offsetAutomatically();
  EXPECT_NEAR(secondsOf(strip.CurrentTime()), released - 1080, 0.1);
  EXPECT_NEAR(strip.pxOffsetPerInverval(), -27, 1e-3);
  strip.offsetAutomatically();
  EXPECT_NEAR(secondsOf(strip.CurrentTime()), released - 1080 - 972, 0.1);
  EXPECT_NEAR(strip.pxOffsetPerInverval(), -24.3, 1e-3);

  int ticks = 2;
  while (strip.isGliding() && ticks < 1000) {
    strip.offsetAutomatically();
    ++ticks;
  }
  EXPECT_FALSE(strip.isGliding());
  EXPECT_EQ(strip.pxOffsetPerInverval(), 0);
  // The steps decay geometrically, so the glide must stop well before 100 ticks.
  EXPECT_LT(ticks, 100);
  // Only the drag's move sought.
  ASSERT_TRUE(waitUntil([&] { return channel->seeks().size() == 1; }));
  // Waiting a little longer makes sure no late seek comes from the glide.
  testsupport::spinFor(50ms);
  EXPECT_EQ(channel->seeks().size(), 1u);
}

// The second move has zero elapsed time. The speed stays at the last finite value instead of being
// divided by zero, while the time still follows the position: 35 px × 36 = 1260 s back.
TEST_F(UITimelineControllerTest, TwoMovesAtTheSameInstantKeepTheLastSpeed) {
  begin(100);
  move(130, 1.0 / 30);
  move(135, 0);  // stamped at the same instant
  EXPECT_NEAR(strip.pxOffsetPerInvervalTmp(), -30, 1e-3);
  EXPECT_NEAR(secondsOf(strip.CurrentTime()), kT0 - 35 * 36, 1e-6);
  end();
  int ticks = 0;
  while (strip.isGliding() && ticks < 1000) {
    strip.offsetAutomatically();
    ++ticks;
  }
  EXPECT_FALSE(strip.isGliding());
  EXPECT_TRUE(std::isfinite(secondsOf(strip.CurrentTime())));
}

// Seconds are dropped, then the time is rounded up to a whole five minutes. 10:02:30 gives 10:05,
// 10:05:30 gives 10:05, 10:56:01 gives 11:00, and 23:57:10 rolls over to midnight of the next day.
TEST_F(UITimelineControllerTest, TheFirstGridLineIsTheNextWholeFiveMinutes) {
  struct Case {
    QDate date;
    QTime begin, line;
    QDate lineDate;
  };
  const Case cases[] = {
      {{2014, 5, 13}, {10, 2, 30}, {10, 5}, {2014, 5, 13}},
      {{2014, 5, 13}, {10, 5, 30}, {10, 5}, {2014, 5, 13}},
      {{2014, 5, 13}, {10, 0, 0}, {10, 0}, {2014, 5, 13}},
      {{2014, 5, 13}, {10, 56, 1}, {11, 0}, {2014, 5, 13}},
      {{2014, 5, 13}, {23, 57, 10}, {0, 0}, {2014, 5, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin.toString().toStdString());
    const auto begin = ui::LocalTime::resolve(c.date, c.begin);
    EXPECT_DOUBLE_EQ(secondsOf(ui::UITimelineController::firstGridLine(begin)),
                     secondsOf(ui::LocalTime::resolve(c.lineDate, c.line)));
  }
  // On the strip: 10:05:30 at the left edge puts the first line half a minute left of it.
  strip.setCurrentTime(ui::LocalTime::resolve({2014, 5, 13}, {11, 5, 30}));
  // A current time of 11:05:30 puts the left edge at 10:05:30. The line at 10:05:00 is 30 s
  // earlier, at −30 / 36 ≈ −0.833 px.
  EXPECT_NEAR(strip.fnPointOfTrack(ui::UITimelineController::firstGridLine(strip.PeriodBegin())), -30.0 / 36,
              1e-4);
}

// Types 0 and 1 are green, 3 is red, 4 and 5 are the same blue, and 6 is orange, all at half
// opacity.
TEST_F(UITimelineControllerTest, RecordsAreDrawnInTheColourOfTheirType) {
  EXPECT_EQ(ui::UITimelineController::colorOfRecordType(1), QColor::fromRgbF(0, 1, 0, 0.5));
  EXPECT_EQ(ui::UITimelineController::colorOfRecordType(3), QColor::fromRgbF(1, 0, 0, 0.5));
  EXPECT_EQ(ui::UITimelineController::colorOfRecordType(4), QColor::fromRgbF(0.2f, 0.2f, 1, 0.5));
  EXPECT_EQ(ui::UITimelineController::colorOfRecordType(5), QColor::fromRgbF(0.2f, 0.2f, 1, 0.5));
  EXPECT_EQ(ui::UITimelineController::colorOfRecordType(6), QColor::fromRgbF(1, 0.5f, 0.2f, 0.5));
  EXPECT_EQ(ui::UITimelineController::colorOfRecordType(0), QColor::fromRgbF(0, 1, 0, 0.5));

  // A recorded first half (type 1) and an unrecorded second half.
  channel->setAnswer({core::Record::recordFrom(at(kT0 - 3600), at(kT0), 1)});
  strip.setChannel(channel);
  strip.show();
  channel->setFrameTime(kT0);
  strip.didUpdateFrameOfChannel(channel);
  // The load runs off the calling thread, so the records appear later.
  ASSERT_TRUE(waitUntil([&] { return strip.model()->records().size() == 1; }));
  // Drawn over black, as over a dark picture.
  QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  static_cast<QWidget&>(strip).render(&image);
  auto green = [&](int x) { return image.pixelColor(x, 20).green(); };
  auto red = [&](int x) { return image.pixelColor(x, 20).red(); };
  EXPECT_GT(green(15), green(185) + 40);  // left and right of the text
  EXPECT_LT(red(15), 80);
}

// The first load covers the visible period plus two hours on each side: kT0 − 10800 to kT0 +
// 10800, in 3600 parts. lastLoad keeps the frame time that caused the load, and each picture also
// moves the strip's time.
TEST_F(UITimelineControllerTest, PicturesReloadTheRecordsOncePerHourOfMovement) {
  strip.setChannel(channel);
  strip.show();
  auto picture = [&](double time) {
    channel->setFrameTime(time);
    strip.didUpdateFrameOfChannel(channel);
    // The check runs on the strip's queue; wait until it is done.
    EXPECT_TRUE(waitUntil([&] { return !strip.model()->trackLoading(); }));
  };
  picture(kT0);
  ASSERT_EQ(channel->requests().size(), 1u);
  const auto first = channel->requests()[0];
  EXPECT_DOUBLE_EQ(first.from, kT0 - 3600 - 7200);
  EXPECT_DOUBLE_EQ(first.to, kT0 + 3600 + 7200);
  EXPECT_EQ(first.parts, 3600);
  EXPECT_DOUBLE_EQ(strip.model()->lastLoad(), kT0);
  EXPECT_DOUBLE_EQ(secondsOf(strip.CurrentTime()), kT0);

  // Moves of 59 minutes either way stay under an hour and reuse the loaded records. Exactly 60
  // minutes reloads, so the limit includes one hour.
  picture(kT0 + 59 * 60);
  EXPECT_EQ(channel->requests().size(), 1u);
  picture(kT0 - 59 * 60);
  EXPECT_EQ(channel->requests().size(), 1u);
  picture(kT0 + 60 * 60);
  EXPECT_EQ(channel->requests().size(), 2u);
  EXPECT_DOUBLE_EQ(strip.model()->lastLoad(), kT0 + 3600);

  // A hidden strip does not follow the pictures.
  strip.hide();
  channel->setFrameTime(kT0 + 5 * 3600);
  strip.didUpdateFrameOfChannel(channel);
  testsupport::spinFor(50ms);
  EXPECT_EQ(channel->requests().size(), 2u);
  // The time still shows the last picture seen while the strip was visible.
  EXPECT_DOUBLE_EQ(secondsOf(strip.CurrentTime()), kT0 + 3600);
}

// The real clock is used because the picture thread really sleeps. The closed gate holds the first
// request, and every picture is two hours on, so each would want a load. Over 500 ms only one
// request is asked, at most one ever runs, and no more than one is asked per picture.
TEST_F(UITimelineControllerTest, PicturesAtTwentyFivePerSecondKeepOneRequestInFlight) {
  timing->useRealClock();
  strip.setChannel(channel);
  strip.show();
  channel->gate.close();
  std::atomic<bool> stop{false};
  // Each picture two hours after the one before, so each one would call for a load.
  std::thread pictures([&] {
    double time = kT0;
    for (int i = 0; i < 50 && !stop; ++i) {
      channel->setFrameTime(time += 7200);
      strip.didUpdateFrameOfChannel(channel);
      std::this_thread::sleep_for(40ms);
    }
  });
  ASSERT_TRUE(waitUntil([&] { return channel->counter.asked() >= 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(channel->counter.asked(), 1);
  channel->gate.open();
  pictures.join();
  EXPECT_TRUE(waitUntil([&] { return channel->counter.running() == 0 && !strip.model()->trackLoading(); }));
  EXPECT_EQ(channel->counter.maxRunning(), 1);
  EXPECT_LE(channel->counter.asked(), 50);
}

// The first channel answers only after the strip has switched to another one, so nothing is stored
// and lastLoad stays 0.
TEST_F(UITimelineControllerTest, AnAnswerAfterAChangeOfChannelOrClosingIsDropped) {
  channel->setAnswer({core::Record::recordFrom(at(kT0 - 600), at(kT0), 1)});
  strip.setChannel(channel);
  strip.show();
  channel->gate.close();
  channel->setFrameTime(kT0);
  strip.didUpdateFrameOfChannel(channel);
  ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 1; }));

  auto other = core::create<FakeOrluChannel>();
  strip.setChannel(other);
  channel->gate.open();
  ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 0; }));
  testsupport::spinFor(50ms);
  EXPECT_TRUE(strip.model()->records().empty());
  EXPECT_EQ(strip.model()->lastLoad(), 0);

  // The same after closing.
  other->setAnswer({core::Record::recordFrom(at(kT0 - 600), at(kT0), 1)});
  other->gate.close();
  other->setFrameTime(kT0);
  strip.didUpdateFrameOfChannel(other);
  ASSERT_TRUE(waitUntil([&] { return other->counter.running() == 1; }));
  // The strip is closed while the second request is still held, so its answer is dropped too.
  strip.destory();
  other->gate.open();
  ASSERT_TRUE(waitUntil([&] { return other->counter.running() == 0; }));
  testsupport::spinFor(50ms);
  EXPECT_TRUE(strip.model()->records().empty());
}

// A channel of another type never starts a load, so loading stays off and lastLoad stays 0.
TEST_F(UITimelineControllerTest, OtherChannelsGetNoRecords) {
  auto maker = core::create<recorders::ZorvelAxoNVRChannel>();
  strip.setChannel(maker);
  strip.show();
  strip.didUpdateFrameOfChannel(maker);
  testsupport::spinFor(50ms);
  EXPECT_FALSE(strip.model()->trackLoading());
  EXPECT_EQ(strip.model()->lastLoad(), 0);
}

}  // namespace
