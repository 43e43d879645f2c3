// The stand-alone recording strip with fake Orlu channels, driven through a
// real window: a child view per recorded span at its exact place, the notch cut
// out of the shape, a pan that moves the views with the finger and seeks, the
// glide on release, and the records loader (merged reloads, once per hour of
// movement, late answers dropped).
#include "ui/timeline/UITimeTrackView.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/PlaybackFakes.h"
#include "ui/playback/LocalTime.h"
#include "ui/timeline/UITimelineController.h"

using namespace std::chrono_literals;
using namespace testui;
using testsupport::waitUntil;

namespace {

class UITimeTrackViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::LocalTime::setZone(QTimeZone("Europe/Berlin"));
    timing->setNow(at(kT0));
    window.resize(200, 100);
    strip = new ui::UITimeTrackView(QRect(0, 0, 200, 40), &window);
    strip->setCurrentTime(at(kT0));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override {
    delete strip;
    ui::LocalTime::useSystemZone();
  }

  // Two spans: half an hour to a quarter before the notch (type 1), and six to
  // twelve minutes after it (type 3).
  void loadTwoSpans() {
    channel->setAnswer({core::Record::recordFrom(at(kT0 - 1800), at(kT0 - 900), 1),
                        core::Record::recordFrom(at(kT0 + 360), at(kT0 + 720), 3)});
    strip->setChannel(channel);
    ASSERT_TRUE(waitUntil([&] { return strip->recordViews().size() == 2; }));
  }
  std::vector<QRect> viewFrames() const {
    std::vector<QRect> frames;
    for (QWidget* view : strip->recordViews()) frames.push_back(view->geometry());
    return frames;
  }
  // The finger, in the strip's coordinates; the clock moves by `after` first.
  void press(QPoint at) { QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at); }
  void moveTo(QPoint at, double after) {
    timing->advance(platform::Duration(after));
    QTest::mouseMove(window.windowHandle(), at);
  }
  void release(QPoint at, double after) {
    timing->advance(platform::Duration(after));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
  }
  std::vector<double> seeksWhenSettled(size_t count) {
    EXPECT_TRUE(waitUntil([&] { return !strip->isOffsetting() && channel->seeks().size() >= count; }));
    testsupport::spinFor(20ms);
    return channel->seeks();
  }

  testsupport::TestTiming::Installed timing;
  QWidget window;
  ui::UITimeTrackView* strip = nullptr;
  std::shared_ptr<FakeOrluChannel> channel = core::create<FakeOrluChannel>();
};

TEST_F(UITimeTrackViewTest, EachSpanIsAChildViewAtItsPlaceUnderTheImageAndText) {
  EXPECT_DOUBLE_EQ(strip->fnDurationFromLength(1), 36);
  EXPECT_FLOAT_EQ(strip->fnPointOfTrack(strip->CurrentTime()), 100);
  EXPECT_EQ(strip->timeLabel()->text().toStdString(), "2014/05/13 18:53:20");
  loadTwoSpans();
  // 1800 s before the notch is 50 points left of it; 900 s is 25 points.
  EXPECT_EQ(viewFrames(), (std::vector<QRect>{QRect(50, 0, 25, 40), QRect(110, 0, 10, 40)}));
  const auto views = strip->recordViews();
  EXPECT_EQ(views[0]->palette().color(QPalette::Window), QColor::fromRgbF(0, 1, 0, 0.5));
  EXPECT_EQ(views[1]->palette().color(QPalette::Window), QColor::fromRgbF(1, 0, 0, 0.5));
  // The image and the text lie over the spans and cover the strip.
  const auto children = strip->children();
  EXPECT_GT(children.indexOf(strip->overlayView()), children.indexOf(views[1]));
  EXPECT_GT(children.indexOf(strip->timeLabel()), children.indexOf(strip->overlayView()));
  EXPECT_EQ(strip->overlayView()->geometry(), QRect(0, 0, 200, 40));
  EXPECT_EQ(strip->timeLabel()->geometry(), QRect(0, 0, 200, 40));
  EXPECT_FALSE(strip->overlayView()->pixmap().isNull());
  // The green span shows through the image: less red than where nothing is recorded.
  const QImage picture = window.grab(QRect(0, 0, 200, 40)).toImage();
  EXPECT_LT(picture.pixelColor(60, 5).red() + 40, picture.pixelColor(20, 5).red());
}

TEST_F(UITimeTrackViewTest, TheNotchIsCutOutOfTheLowerEdgeAtTheMiddle) {
  struct Case {
    int width;
    QPoint point;
    bool shown;
  };
  // The triangle's tip is 10 points above the lower edge; one row above the
  // edge it is 9 points wide.
  const Case cases[] = {
      {200, {100, 39}, false}, {200, {97, 39}, false},  {200, {103, 39}, false}, {200, {100, 32}, false},
      {200, {94, 39}, true},   {200, {106, 39}, true},  {200, {100, 28}, true},  {200, {0, 39}, true},
      {200, {199, 0}, true},   {300, {150, 39}, false}, {300, {100, 39}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.point.x() << "," << c.point.y());
    strip->setFrame(QRect(0, 0, c.width, 40));
    EXPECT_EQ(strip->mask().contains(c.point), c.shown);
    EXPECT_EQ(strip->timeLabel()->geometry(), QRect(0, 0, c.width, 40));
  }
}

TEST_F(UITimeTrackViewTest, APanMovesTheViewsWithTheFingerAndSeeksBack) {
  loadTwoSpans();
  press({50, 20});
  moveTo({65, 20}, 0.05);  // past the slop: the pan begins here, nothing moves
  EXPECT_EQ(viewFrames(), (std::vector<QRect>{QRect(50, 0, 25, 40), QRect(110, 0, 10, 40)}));
  moveTo({75, 20}, 0.05);  // 10 points right, applied at once
  EXPECT_EQ(viewFrames(), (std::vector<QRect>{QRect(60, 0, 25, 40), QRect(120, 0, 10, 40)}));
  EXPECT_DOUBLE_EQ(secondsOf(strip->CurrentTime()), kT0 - 360);
  // The label shows the time before each step.
  EXPECT_EQ(strip->timeLabel()->text().toStdString(), "2014/05/13 18:53:20");
  release({75, 20}, 0.5);  // the finger rested: no glide
  // A seek after the pan began, after the move, and after the release.
  EXPECT_EQ(seeksWhenSettled(3), (std::vector<double>{kT0, kT0 - 360, kT0 - 360}));
  EXPECT_EQ(viewFrames(), (std::vector<QRect>{QRect(60, 0, 25, 40), QRect(120, 0, 10, 40)}));
  EXPECT_EQ(strip->timeLabel()->text().toStdString(), "2014/05/13 18:47:20");

  // A press that never leaves the slop is no pan.
  press({100, 20});
  moveTo({105, 20}, 0.05);
  release({105, 20}, 0.05);
  testsupport::spinFor(20ms);
  EXPECT_EQ(channel->seeks().size(), 3u);
  EXPECT_DOUBLE_EQ(secondsOf(strip->CurrentTime()), kT0 - 360);
}

TEST_F(UITimeTrackViewTest, AReleaseGlidesFurtherAndLongerTheFasterTheFlick) {
  struct Case {
    const char* name;
    bool secondMoveAtTheSameInstant;
    double restBeforeRelease;
    double glide;  // points
  };
  // 30 and 40 points in 0.1 s is (300, 400) points a second: m = 500 / 200 * 0.1
  // = 0.25, so 75 points over 0.5 s.
  const Case cases[] = {
      {"a flick", false, 0, 75},
      {"a second move stamped at the same instant keeps the speed", true, 0, 75},
      {"a rest before the release", false, 0.2, 0},
  };
  loadTwoSpans();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    strip->setCurrentTime(at(kT0));
    const int start = strip->recordViews()[0]->x();
    press({20, 20});
    moveTo({20, 35}, 0.05);  // begins (upwards, so that only the flick moves the views)
    moveTo({50, 75}, 0.1);
    int moved = 30;
    if (c.secondMoveAtTheSameInstant) {
      moveTo({55, 75}, 0);
      moved += 5;
    }
    release(c.secondMoveAtTheSameInstant ? QPoint(55, 75) : QPoint(50, 75), c.restBeforeRelease);
    ASSERT_TRUE(waitUntil([&] { return !strip->isOffsetting(); }));
    EXPECT_EQ(strip->recordViews()[0]->x(), start + moved + int(c.glide));
    EXPECT_NEAR(secondsOf(strip->CurrentTime()), kT0 - (moved + c.glide) * 36, 1e-3);
    ASSERT_TRUE(waitUntil([&] {
      return !channel->seeks().empty() && channel->seeks().back() == secondsOf(strip->CurrentTime());
    }));
  }
}

TEST_F(UITimeTrackViewTest, ANewPanEndsAGlideWhereItWasGoing) {
  loadTwoSpans();
  press({20, 20});
  moveTo({20, 35}, 0.05);
  moveTo({320, 435}, 0.1);  // (3000, 4000) points a second: 7500 points over 5 s
  release({320, 435}, 0);
  ASSERT_TRUE(strip->isOffsetting());
  press({20, 20});
  moveTo({20, 35}, 0.05);  // the glide's 7500 points are counted at once
  EXPECT_EQ(strip->recordViews()[0]->x(), 50 + 300 + 7500);
  EXPECT_NEAR(secondsOf(strip->CurrentTime()), kT0 - 7800 * 36, 1e-3);
  release({20, 35}, 0.5);
}

TEST_F(UITimeTrackViewTest, WithoutAChannelAPanStillMovesTheTime) {
  press({50, 20});
  moveTo({65, 20}, 0.05);
  moveTo({75, 20}, 0.05);
  release({75, 20}, 0.5);
  ASSERT_TRUE(waitUntil([&] { return !strip->isOffsetting(); }));
  EXPECT_DOUBLE_EQ(secondsOf(strip->CurrentTime()), kT0 - 360);
  EXPECT_TRUE(strip->recordViews().empty());
}

TEST_F(UITimeTrackViewTest, WithoutAChannelTheTextIsTheClockAndWithOneTheTimeUnderTheNotch) {
  auto text = [&] { return strip->timeLabel()->text().toStdString(); };
  auto picture = [&] { return strip->grab().toImage(); };
  EXPECT_EQ(text(), "2014/05/13 18:53:20");
  const QImage opened = picture();

  // The clock moves on: so does the text the strip paints.
  timing->advance(95s);
  EXPECT_TRUE(waitUntil([&] { return text() == "2014/05/13 18:54:55"; })) << text();
  EXPECT_NE(picture(), opened);

  // With a channel the text is the time under the notch, whatever the clock
  // does; a strip without one beside it shows that the clock has been read.
  loadTwoSpans();
  EXPECT_EQ(text(), "2014/05/13 18:53:20");
  const QImage withChannel = picture();
  ui::UITimeTrackView witness(QRect(0, 50, 200, 40), &window);
  timing->advance(60s);
  ASSERT_TRUE(waitUntil([&] { return witness.timeLabel()->text() == "2014/05/13 18:55:55"; }));
  testsupport::spinFor(20ms);
  EXPECT_EQ(text(), "2014/05/13 18:53:20");
  EXPECT_EQ(picture(), withChannel);

  // Without its channel again, the strip is a clock again.
  strip->setChannel(nullptr);
  EXPECT_EQ(text(), "2014/05/13 18:55:55");
  timing->advance(1s);
  EXPECT_TRUE(waitUntil([&] { return text() == "2014/05/13 18:55:56"; })) << text();
}

TEST_F(UITimeTrackViewTest, ReloadsAreMergedAndMadeOncePerHourOfMovementOrAtEverySetChannel) {
  channel->setName("Gate");
  channel->gate.close();
  testing::internal::CaptureStderr();
  strip->setChannel(channel);
  ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 1; }));
  for (int i = 0; i < 50; ++i) strip->reloadData();
  testsupport::spinFor(20ms);
  channel->gate.open();
  ASSERT_TRUE(waitUntil([&] { return !strip->model()->trackLoading(); }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(channel->counter.asked(), 1);
  EXPECT_EQ(channel->counter.maxRunning(), 1);
  EXPECT_NE(log.find("Loading Track: Gate"), std::string::npos) << log;
  const auto first = channel->requests().at(0);
  EXPECT_DOUBLE_EQ(first.from, kT0 - 3600 - 7200);
  EXPECT_DOUBLE_EQ(first.to, kT0 + 3600 + 7200);
  EXPECT_EQ(first.parts, 3600);

  auto reloadAt = [&](double time) {
    strip->setCurrentTime(at(time));
    strip->reloadData();
    EXPECT_TRUE(waitUntil([&] { return !strip->model()->trackLoading(); }));
  };
  reloadAt(kT0 + 59 * 60);
  EXPECT_EQ(channel->counter.asked(), 1);
  reloadAt(kT0 - 59 * 60);
  EXPECT_EQ(channel->counter.asked(), 1);
  reloadAt(kT0 + 60 * 60);
  EXPECT_EQ(channel->counter.asked(), 2);
  // Giving the strip its channel again loads at once, without an hour's movement.
  strip->setChannel(channel);
  EXPECT_TRUE(waitUntil([&] { return channel->counter.asked() == 3 && !strip->model()->trackLoading(); }));
}

TEST_F(UITimeTrackViewTest, AnAnswerAfterAChangeOfChannelOrClosingIsDropped) {
  channel->setAnswer({core::Record::recordFrom(at(kT0 - 1800), at(kT0 - 900), 1)});
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  auto other = core::create<FakeOrluChannel>();  // answers nothing, at once
  const Case cases[] = {
      {"another channel", [&] { strip->setChannel(other); }},
      {"no channel", [&] { strip->setChannel(nullptr); }},
      {"closed", [&] { strip->destory(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->gate.close();
    strip->setChannel(channel);
    ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 1; }));
    c.leave();
    channel->gate.open();
    ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 0; }));
    testsupport::spinFor(50ms);
    EXPECT_TRUE(strip->recordViews().empty());
    EXPECT_TRUE(strip->model()->records().empty());
  }

  // The strip itself deleted while its request waits.
  auto* doomed = new ui::UITimeTrackView(QRect(0, 0, 200, 40), &window);
  channel->gate.close();
  doomed->setChannel(channel);
  ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 1; }));
  delete doomed;
  channel->gate.open();
  ASSERT_TRUE(waitUntil([&] { return channel->counter.running() == 0; }));
  testsupport::spinFor(50ms);
}

}  // namespace
