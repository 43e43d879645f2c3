/*
 * Drives mouse and synthetic touch input through a window that holds a ContentView under a
 * UIMyGestureRecognizer, with two overlapping RecordingControl overlays above it, and checks where
 * each touch lands. RecordingControl logs every touch call it receives as a string of the call's
 * kind and touch ids. ContentView counts presses and double clicks and accumulates pan and zoom in
 * its own handlers, so any change there proves the input reached the view and not a control.
 * RouterTest::SetUp builds the same window for each test and registers a before b, and that order
 * settles the overlap between them. Two further tests run the router over the kit's scroll view
 * and check UIFloatController's own hit test.
 */
#include "ui/grid/UIMyGestureRecognizer.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QTouchEvent>
#include <cmath>
#include <memory>
#include <string>

#include "tests/support/EventLoop.h"
#include "ui/kit/UIScrollView.h"

namespace {

using ui::Touches;
using ui::UIFloatController;
using ui::UIMyGestureRecognizer;
using State = UIMyGestureRecognizer::State;
using testsupport::spinFor;
using testsupport::waitUntil;
using namespace std::chrono_literals;

// An overlay control that writes down what the router hands it, as "begin 1 2".
class RecordingControl : public UIFloatController {
 public:
  RecordingControl(const QRect& frame, QWidget* parent) : UIFloatController(frame, parent) {}

  // One entry per call, in order of arrival; mouse input shows up with the id -1, as the expected
  // lists in the tests show.
  std::vector<std::string> calls;

  void onTouchesBegin(const Touches& touches, QInputEvent*) override { note("begin", touches); }
  void onTouchesMoved(const Touches& touches, QInputEvent*) override { note("moved", touches); }
  void onTouchesEnded(const Touches& touches, QInputEvent*) override { note("ended", touches); }
  void onTouchesCancelled(const Touches& touches, QInputEvent*) override { note("cancelled", touches); }

 private:
  // Builds the kind followed by each touch id, so a begin with touches 1 and 2 is recorded as
  // "begin 1 2".
  void note(const char* kind, const Touches& touches) {
    std::string line = kind;
    for (const auto& touch : touches) line += " " + std::to_string(touch.id);
    calls.push_back(line);
  }
};

// A zoomable content view as a tile has one: a drag pans it, two fingers zoom
// it, a double tap is counted. It handles these in its own event handlers.
class ContentView : public QWidget {
 public:
  explicit ContentView(QWidget* parent) : QWidget(parent) {}

  // Sum of pointer steps in global coordinates; only differences are used, so the window's screen
  // position cancels out.
  QPointF pan;
  // Ratio of the current two-finger distance to the distance when the pinch began; it stays 1
  // until a two-point update arrives.
  double zoom = 1;
  int doubleTaps = 0;
  // Counts mouse presses; a nonzero count is the tests' evidence that a click reached the view.
  int presses = 0;

 protected:
  // Stores the press position so that the first move adds only its own step.
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    _last = event->globalPosition();
  }
  // A press at (20, 20) followed by a move to (60, 30) adds (40, 10), which is the pan the drag
  // test expects.
  void mouseMoveEvent(QMouseEvent* event) override {
    pan += event->globalPosition() - _last;
    _last = event->globalPosition();
  }
  void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleTaps; }
  // Accepting TouchBegin and returning true keeps the update and end events of that touch coming
  // to this widget.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::TouchBegin || event->type() == QEvent::TouchUpdate ||
        event->type() == QEvent::TouchEnd) {
      auto* touch = static_cast<QTouchEvent*>(event);
      const auto& points = touch->points();
      // With fingers at (20, 20) and (60, 20) the start distance is 40; after they move to (10,
      // 20) and (90, 20) it is 80, so zoom becomes 2.
      if (points.size() == 2) {
        const double now = QLineF(points[0].globalPosition(), points[1].globalPosition()).length();
        // The zoom is set before the start distance is taken, so the event that records the start
        // never changes zoom.
        if (_pinchStart > 0 && event->type() == QEvent::TouchUpdate) zoom = now / _pinchStart;
        if (_pinchStart <= 0) _pinchStart = now;
      } else if (points.size() == 1 && points[0].state() == QEventPoint::Updated) {
        pan += points[0].globalPosition() - points[0].globalLastPosition();
      }
      // Clearing the start distance lets the next pinch measure against its own first distance.
      if (event->type() == QEvent::TouchEnd) _pinchStart = 0;
      event->accept();
      return true;
    }
    return QWidget::event(event);
  }

 private:
  QPointF _last;
  double _pinchStart = 0;
};

// A window like a tile: the content view with its router, and two overlapping
// controls above it (a registered first, b second).
class RouterTest : public ::testing::Test {
 protected:
  // The controls are created after content, so they stack above it; a and b overlap on the square
  // from (150, 150) to (200, 200).
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    content = new ContentView(window.get());
    content->setGeometry(0, 0, 400, 300);
    router = new UIMyGestureRecognizer(content);
    a = new RecordingControl(QRect(100, 100, 100, 100), window.get());
    b = new RecordingControl(QRect(150, 150, 100, 100), window.get());
    router->addController(a);
    router->addController(b);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Mouse input through the window system, so Qt's own hit testing picks the
  // widget that gets it.
  void press(QPoint at) { QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at); }
  // Sends the move with no button given; these helpers press only the left button.
  void move(QPoint at) { QTest::mouseMove(window->windowHandle(), at); }
  void release(QPoint at) { QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at); }
  void click(QPoint at) {
    press(at);
    release(at);
  }

  // Created once and then shared by every test, so all synthetic touch events come from a single
  // device.
  static QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
  }

  std::unique_ptr<QWidget> window;
  ContentView* content = nullptr;
  UIMyGestureRecognizer* router = nullptr;
  RecordingControl* a = nullptr;
  RecordingControl* b = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(RouterTest, ATouchGoesToTheFirstVisibleControlThatContainsItAndNeverReachesTheView) {
  struct Case {
    const char* name;
    bool hideA, hideB;
    QPoint at;
    Calls a, b;
    int viewPresses;
  };
  // The overlap point (175, 175) tests registration order; hiding a control removes it from the
  // choice.
  const Case cases[] = {
      {"inside a only", false, false, {120, 120}, {"begin -1", "ended -1"}, {}, 0},
      {"inside both: a registered first", false, false, {175, 175}, {"begin -1", "ended -1"}, {}, 0},
      {"inside b only", false, false, {230, 230}, {}, {"begin -1", "ended -1"}, 0},
      {"a hidden: b takes the overlap", true, false, {175, 175}, {}, {"begin -1", "ended -1"}, 0},
      {"both hidden: the view takes it", true, true, {175, 175}, {}, {}, 1},
      {"outside every control", false, false, {20, 20}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a->calls.clear();
    b->calls.clear();
    content->presses = 0;
    a->setHidden(c.hideA);
    b->setHidden(c.hideB);
    click(c.at);
    EXPECT_EQ(a->calls, c.a);
    EXPECT_EQ(b->calls, c.b);
    EXPECT_EQ(content->presses, c.viewPresses);
    // After the release no finger is down, so the router is expected to be back in Possible
    // whoever took the click.
    EXPECT_EQ(router->state(), State::Possible);  // every finger is up: the gesture is over
    EXPECT_TRUE(router->canBePreventedByGestureRecognizer());
  }
}

// Qt itself finds the view under a control's area, because the controls are transparent for mouse
// events; which control gets the touch is therefore decided by the router alone.
TEST_F(RouterTest, QtHitTestingPassesOverAControlToTheViewBeneath) {
  EXPECT_EQ(window->childAt(QPoint(120, 120)), content);
  EXPECT_EQ(QApplication::widgetAt(window->mapToGlobal(QPoint(120, 120))), content);
}

TEST_F(RouterTest, ADragOutsideEveryControlPansTheView) {
  press(QPoint(20, 20));
  move(QPoint(60, 30));
  EXPECT_EQ(router->state(), State::Possible);
  // A drag that starts outside every control leaves the router unable to prevent other
  // recognizers, so the view's own pan goes ahead.
  EXPECT_FALSE(router->canPreventGestureRecognizer());
  release(QPoint(60, 30));
  EXPECT_EQ(content->pan, QPointF(40, 10));
  EXPECT_TRUE(a->calls.empty());
}

TEST_F(RouterTest, ADragThatLeavesItsControlIsNoLongerRoutedAndTheViewNeverPans) {
  press(QPoint(110, 110));
  move(QPoint(130, 110));
  // The first move inside a puts the router in Changed; only that move reaches a, because the
  // later moves and the release are outside it.
  EXPECT_EQ(router->state(), State::Changed);
  move(QPoint(30, 20));  // out of a
  move(QPoint(20, 20));
  EXPECT_TRUE(router->canPreventGestureRecognizer()) << "a stays captured until the gesture is over";
  release(QPoint(20, 20));
  EXPECT_EQ(a->calls, (Calls{"begin -1", "moved -1"}));
  EXPECT_EQ(content->pan, QPointF(0, 0));
  EXPECT_EQ(content->presses, 0);
  EXPECT_EQ(router->state(), State::Possible);
  EXPECT_FALSE(router->canPreventGestureRecognizer());
}

TEST_F(RouterTest, AControlHiddenWhileItHoldsTouchesKeepsThemUntilTheyEnd) {
  press(QPoint(120, 120));
  a->hide();
  move(QPoint(125, 120));
  release(QPoint(125, 120));
  EXPECT_EQ(a->calls, (Calls{"begin -1", "moved -1", "ended -1"}));
  // After the earlier touch ended, the hidden control no longer counts, so this click goes to the
  // view.
  click(QPoint(120, 120));  // a new touch passes over the hidden control
  EXPECT_EQ(a->calls.size(), 3u);
  EXPECT_EQ(content->presses, 1);
}

TEST_F(RouterTest, TwoFingersOnAControlOneLiftedReleasesItAndEndsTheGesture) {
  // Both fingers land in a and reach it in a single begin call.
  QTest::touchEvent(window.get(), touchScreen()).press(1, QPoint(110, 110)).press(2, QPoint(140, 140));
  EXPECT_EQ(a->calls, (Calls{"begin 1 2"}));
  QTest::touchEvent(window.get(), touchScreen()).move(1, QPoint(115, 110)).stationary(2);
  QTest::touchEvent(window.get(), touchScreen()).release(1, QPoint(115, 110)).stationary(2);
  // Lifting one of the two fingers already ends the gesture; the finger left down is routed to
  // neither a nor the view, so zoom and pan stay unchanged.
  EXPECT_EQ(router->state(), State::Ended);
  EXPECT_FALSE(router->canPreventGestureRecognizer());
  QTest::touchEvent(window.get(), touchScreen()).move(2, QPoint(145, 145));
  QTest::touchEvent(window.get(), touchScreen()).release(2, QPoint(145, 145));
  EXPECT_EQ(a->calls, (Calls{"begin 1 2", "moved 1", "ended 1"}));
  EXPECT_EQ(content->zoom, 1);
  EXPECT_EQ(content->pan, QPointF(0, 0));
  EXPECT_EQ(router->state(), State::Possible);
}

TEST_F(RouterTest, TwoFingersOutsideTheControlsZoomTheViewButNotWhenOneLandsOnAControl) {
  QTest::touchEvent(window.get(), touchScreen()).press(1, QPoint(20, 20)).press(2, QPoint(60, 20));
  QTest::touchEvent(window.get(), touchScreen()).move(1, QPoint(10, 20)).move(2, QPoint(90, 20));
  QTest::touchEvent(window.get(), touchScreen()).release(1, QPoint(10, 20)).release(2, QPoint(90, 20));
  EXPECT_DOUBLE_EQ(content->zoom, 2);
  EXPECT_TRUE(a->calls.empty());

  content->zoom = 1;
  // Finger 2 lands in a and only it is routed there; finger 1 alone never forms a pinch at the
  // view, so zoom stays 1.
  QTest::touchEvent(window.get(), touchScreen()).press(1, QPoint(20, 20)).press(2, QPoint(120, 120));
  QTest::touchEvent(window.get(), touchScreen()).move(1, QPoint(10, 10)).move(2, QPoint(130, 130));
  QTest::touchEvent(window.get(), touchScreen()).release(1, QPoint(10, 10)).release(2, QPoint(130, 130));
  EXPECT_EQ(content->zoom, 1);
  EXPECT_EQ(a->calls, (Calls{"begin 2", "moved 2", "ended 2"}));
}

TEST_F(RouterTest, ADoubleTapOnAControlIsNotTheViewsDoubleTap) {
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(120, 120));
  EXPECT_EQ(content->doubleTaps, 0);
  // The two clicks of the double click each reach a as a separate begin and end.
  EXPECT_EQ(a->calls, (Calls{"begin -1", "ended -1", "begin -1", "ended -1"}));
  // Waiting past the double-click interval keeps the next press from pairing with the clicks
  // before it.
  QTest::qWait(QApplication::doubleClickInterval() + 50);  // the next click starts afresh
  QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_GE(content->doubleTaps, 1);
}

TEST_F(RouterTest, ACancelledTouchReachesItsControlAsCancelled) {
  QTest::touchEvent(window.get(), touchScreen()).press(1, QPoint(120, 120));
  // A TouchCancel with no points, sent to the window's QWindow, is expected to reach a as a cancel
  // of touch 1.
  QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
  QApplication::sendEvent(window->windowHandle(), &cancel);
  EXPECT_EQ(a->calls, (Calls{"begin 1", "cancelled 1"}));
  EXPECT_EQ(router->state(), State::Possible);
}

// The kit's scroll view as content view: its dragging (QScroller) and its
// double click act before any widget sees the events, so the router must
// decide ahead of them.
TEST(RouterOnAScrollView, KeepsTheScrollViewsDragAndDoubleTapFromTouchesAControlTook) {
  QWidget window;
  window.resize(400, 300);
  auto* scroll = new ui::UIScrollView(&window);
  scroll->setGeometry(0, 0, 400, 300);
  // A content width of 1600 in a view 400 wide leaves room to scroll horizontally; the control
  // covers the strip from y 200 to 280.
  scroll->setContentSize(QSizeF(1600, 300));
  auto* router = new UIMyGestureRecognizer(scroll);
  auto* control = new RecordingControl(QRect(0, 200, 400, 80), &window);
  router->addController(control);
  QSignalSpy doubleTaps(scroll, &ui::UIScrollView::doubleTapped);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWindow* input = window.windowHandle();
  // Whether the scroll view follows a drag while the button is down. The
  // scroller moves its content on its frame ticks, so the event loop turns
  // before the release, as between a user's input events; a release after the
  // pointer has rested (here: sent at once, read late on a busy machine) flings
  // nothing, so the release is no proof either way.
  auto drag = [&](QPoint from) {
    // Ten steps of 8 pixels move the pointer 80 to the left; a following scroll view then shows a
    // positive x offset.
    QTest::mousePress(input, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(input, from + QPoint(-8 * i, 0));
    const bool followed = scroll->isDragging() && waitUntil([&] { return scroll->contentOffset().x() > 0; });
    QTest::mouseRelease(input, Qt::LeftButton, {}, from + QPoint(-80, 0));
    return followed;
  };

  // The drag starts inside the control, so the scroll view must not follow it, and the whole drag
  // goes to the control.
  EXPECT_FALSE(drag(QPoint(300, 240)));
  spinFor(100ms);
  EXPECT_EQ(scroll->contentOffset(), QPointF(0, 0));
  ASSERT_FALSE(control->calls.empty());
  EXPECT_EQ(control->calls.front(), "begin -1");
  EXPECT_EQ(control->calls.back(), "ended -1");

  QTest::mouseDClick(input, Qt::LeftButton, {}, QPoint(200, 240));
  spinFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
  EXPECT_EQ(doubleTaps.count(), 0);

  control->calls.clear();
  EXPECT_TRUE(drag(QPoint(300, 100)));
  EXPECT_TRUE(control->calls.empty());
  // The scroller has to come to rest and the double-click interval has to pass, so that the double
  // click is not joined to the drag's press.
  EXPECT_TRUE(waitUntil([&] { return !scroll->isDecelerating() && !scroll->isDragging(); }));
  spinFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
  QTest::mouseDClick(input, Qt::LeftButton, {}, QPoint(200, 100));
  EXPECT_TRUE(waitUntil([&] { return doubleTaps.count() == 1; }));
}

// The touch positions are global points; only the touch inside the 40 by 40 frame is accepted and
// kept as related, and a rejected touch leaves no related touches.
TEST(UIFloatController, TakesATouchAsRelatedOnlyInsideItself) {
  QWidget window;
  window.resize(200, 200);
  UIFloatController control(QRect(50, 50, 40, 40), &window);
  window.show();
  ui::Touch inside{3, window.mapToGlobal(QPointF(60, 60)), {}, 0};
  ui::Touch outside{4, window.mapToGlobal(QPointF(10, 60)), {}, 0};
  EXPECT_TRUE(control.touchesSholudBegin(inside, nullptr));
  ASSERT_EQ(control.RelatedTouches().size(), 1u);
  EXPECT_EQ(control.RelatedTouches()[0].id, 3);
  EXPECT_FALSE(control.touchesSholudBegin(outside, nullptr));
  EXPECT_TRUE(control.RelatedTouches().empty());
  EXPECT_TRUE(control.testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
