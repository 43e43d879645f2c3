// The kit's switch: a click flips it and reports the new state, and it is drawn
// as a track with a white knob at the end that matches its state.
#include "ui/kit/UISwitch.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

QColor colourAt(const QImage& image, QPointF point) {
  return image.pixelColor(point.toPoint());
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
         std::abs(a.blue() - b.blue()) < 24;
}

TEST(UISwitchTest, AClickFlipsItAndTheKnobAndTrackShowTheState) {
  ui::UISwitch control;
  control.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
  QSignalSpy clicked(&control, &ui::UISwitch::clicked);
  const QColor white(255, 255, 255);
  const QColor green(0x4c, 0xd9, 0x64);

  struct Step {
    const char* name;
    bool checked;
  } steps[] = {{"off at first", false}, {"on after a click", true}, {"off after another", false}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].name);
    if (i > 0) {
      QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
      ASSERT_EQ(clicked.count(), int(i));
      EXPECT_EQ(clicked.last().at(0).toBool(), steps[i].checked);
    }
    EXPECT_EQ(control.isChecked(), steps[i].checked);
    const QImage image = control.grab().toImage();
    const QRectF knob = control.knobRect();
    // The knob sits at the right end when on, at the left end when off.
    EXPECT_EQ(knob.center().x() > control.width() / 2.0, steps[i].checked);
    EXPECT_TRUE(near(colourAt(image, knob.center()), white));
    // The other end is the track: green when on, and no knob there.
    const QPointF otherEnd(
        steps[i].checked ? control.height() / 2.0 : control.width() - control.height() / 2.0,
        control.height() / 2.0);
    const QColor track = colourAt(image, otherEnd);
    EXPECT_FALSE(near(track, white)) << track.name().toStdString();
    EXPECT_EQ(near(track, green), steps[i].checked) << track.name().toStdString();
  }
}

}  // namespace
