/*
 * Tests the kit's horizontal picker through a fixture set up like an hour selector: 24 elements
 * labelled with two digits, and a highlight hook that marks every third index and counts how often
 * each index is asked. Each test drives the picker by code (scrollToElement, setSelectionPoint,
 * reloadData) or by mouse. It then reads back the elementSelected signals, the selected index,
 * element rects and colours. The hook is expected to run once per element at each data load and
 * never while painting. An element's colour follows from whether it is marked and whether it is
 * selected.
 */
#include "ui/kit/HorizontalPicker.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <map>

namespace {

const QColor kGrey(128, 128, 128), kWhite(255, 255, 255), kOrange(255, 53, 0), kDim(90, 90, 90);

// An hour picker as the playback selectors set it up: "00" to "23", every third
// hour marked.
struct HourPicker {
  ui::HorizontalPicker picker;
  std::map<int, int> asked;
  // Held in a member so a test can swap the marking rule. The picker only reaches it through the
  // hook lambda, so a new rule takes effect at the next reload.
  std::function<bool(int)> marked = [](int index) { return index % 3 == 0; };
  QSignalSpy selections{&picker, &ui::HorizontalPicker::elementSelected};

  HourPicker() {
    picker.resize(300, 50);
    picker.setTextColor(kGrey);
    picker.setSelectedTextColor(kWhite);
    picker.setTextHighlightColor(kOrange);
    picker.setSelectedTextHighlightColor(kOrange);
    picker.setHighlightHook([this](int index) {
      ++asked[index];
      return marked(index);
    });
    picker.setDataSource([] { return 24; }, [](int index) { return QString::asprintf("%02d", index); });
    picker.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&picker));
  }
  // Index carried by the newest elementSelected signal, or -1 when none has been emitted.
  int last() const { return selections.isEmpty() ? -1 : selections.last().at(0).toInt(); }
};

}  // namespace

TEST(HorizontalPicker, ReportsSelectionsMadeByCodeAndCentresThem) {
  HourPicker h;
  h.picker.scrollToElement(7);
  h.picker.scrollToElement(7);
  ASSERT_EQ(h.selections.count(), 2) << "each placement by code is reported";
  EXPECT_EQ(h.last(), 7);
  EXPECT_EQ(h.picker.selectedIndex(), 7);
  EXPECT_NEAR(h.picker.elementRect(7).center().x(), 150, 1) << "the selection sits at the selection point";
  // 24 is one past the last index and -1 lies before the first, so neither selects anything.
  h.picker.scrollToElement(24);
  h.picker.scrollToElement(-1);
  EXPECT_EQ(h.selections.count(), 2) << "no element, no report";

  // Moving the selection point re-centres the selected element on the new x.
  h.picker.setSelectionPoint(QPoint(100, 0));
  EXPECT_NEAR(h.picker.elementRect(7).center().x(), 100, 1);
}

TEST(HorizontalPicker, AsksTheHookOncePerElementAtEachReload) {
  HourPicker h;
  ASSERT_EQ(h.asked.size(), 24u);
  for (const auto& [index, times] : h.asked) EXPECT_EQ(times, 1) << index;
  h.picker.scrollToElement(4);
  h.picker.update();
  QTest::qWait(20);
  for (const auto& [index, times] : h.asked) EXPECT_EQ(times, 1) << "painting does not ask again: " << index;

  h.marked = [](int index) { return index == 4; };
  h.picker.reloadData();
  for (const auto& [index, times] : h.asked) EXPECT_EQ(times, 2) << index;
  EXPECT_TRUE(h.picker.isMarked(4));
  EXPECT_FALSE(h.picker.isMarked(3));
  EXPECT_EQ(h.picker.selectedIndex(), 4) << "a reload keeps the selection";
}

TEST(HorizontalPicker, ColoursFollowMarksAndTheSelection) {
  HourPicker h;
  h.picker.setSelectedTextHighlightColor(kDim);
  h.picker.scrollToElement(3);
  struct Case {
    int index;
    QColor colour;
    const char* why;
  } cases[] = {
      {3, kDim, "marked and selected: the selected-text highlight colour"},
      {6, kOrange, "marked: the text highlight colour"},
      {4, kGrey, "unmarked: the text colour"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.picker.elementColor(c.index), c.colour) << c.why;
  h.picker.scrollToElement(4);
  EXPECT_EQ(h.picker.elementColor(4), kWhite) << "unmarked and selected: the selected-text colour";
  EXPECT_EQ(h.picker.elementColor(3), kOrange);
}

TEST(HorizontalPicker, ADragSettlesOnTheNearestElementAndReportsIt) {
  HourPicker h;
  h.picker.scrollToElement(10);
  const int width = h.picker.elementRect(10).width();
  QPoint at(150, 25);
  QTest::mousePress(&h.picker, Qt::LeftButton, {}, at);
  for (int step = 1; step <= 10; ++step) {
    // Each step moves the pointer a further fifth of an element to the left. The extra step/10 is
    // 0 until step 10, so the last move lands at 2*width+1, e.g. 81 pixels for a 40-pixel element,
    // just past two elements.
    QTest::mouseMove(&h.picker, at - QPoint(step * width * 2 / 10 + step / 10, 0));
  }
  EXPECT_NE(h.picker.elementColor(10), kWhite) << "while dragged away the old selection is not highlighted";
  QTest::mouseRelease(&h.picker, Qt::LeftButton, {}, at - QPoint(width * 2 + 1, 0));
  EXPECT_EQ(h.last(), 12) << "dragged two elements to the left";
  EXPECT_NEAR(h.picker.elementRect(12).center().x(), 150, 1);

  // A drag far past the end stops at the last element.
  QTest::mousePress(&h.picker, Qt::LeftButton, {}, at);
  QTest::mouseMove(&h.picker, at - QPoint(20, 0));
  QTest::mouseMove(&h.picker, QPoint(-5000, 25));
  // Releasing far left of the widget drags the strip toward its end, so the selection clamps at
  // index 23.
  QTest::mouseRelease(&h.picker, Qt::LeftButton, {}, QPoint(-5000, 25));
  EXPECT_EQ(h.last(), 23);
}

TEST(HorizontalPicker, ATapOnAnElementSelectsIt) {
  HourPicker h;
  h.picker.scrollToElement(5);
  const QRect next = h.picker.elementRect(6);
  QTest::mouseClick(&h.picker, Qt::LeftButton, {}, next.center());
  EXPECT_EQ(h.last(), 6);
  EXPECT_EQ(h.picker.selectedIndex(), 6);
}

TEST(HorizontalPicker, AnEmptyPickerReportsNothing) {
  ui::HorizontalPicker picker;
  QSignalSpy selections(&picker, &ui::HorizontalPicker::elementSelected);
  picker.resize(300, 50);
  picker.setDataSource([] { return 0; }, [](int) { return QString(); });
  picker.scrollToElement(0);
  QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(150, 25));
  EXPECT_EQ(selections.count(), 0);
  EXPECT_EQ(picker.selectedIndex(), -1);
}
