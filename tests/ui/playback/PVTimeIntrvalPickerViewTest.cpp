// The two-wheel length picker driven by clicks on its digits and by the arrow
// keys: the value is tens and units, 1 to 99, never 0.
#include "ui/playback/PVTimeIntrvalPickerView.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace {

void clickDigit(QListWidget* wheel, int digit) {
  QListWidgetItem* item = wheel->item(digit);
  wheel->scrollToItem(item);
  QTest::mouseClick(wheel->viewport(), Qt::LeftButton, {}, wheel->visualItemRect(item).center());
}

}  // namespace

TEST(PVTimeIntrvalPickerView, TheValueIsTensAndUnitsFromOneToNinetyNine) {
  ui::PVTimeIntrvalPickerView picker;
  picker.resize(200, 220);
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  QSignalSpy changes(&picker, &ui::PVTimeIntrvalPickerView::selectedDataChanged);
  EXPECT_EQ(picker.selectedData(), 1);
  EXPECT_EQ(picker.tensWheel()->currentRow(), 0);
  EXPECT_EQ(picker.unitsWheel()->currentRow(), 1);
  for (QListWidget* wheel : {picker.tensWheel(), picker.unitsWheel()}) {
    ASSERT_EQ(wheel->count(), 10);
    for (int digit = 0; digit <= 9; ++digit) EXPECT_EQ(wheel->item(digit)->text(), QString::number(digit));
  }

  struct Turn {
    int tens, units;
    int value, unitsShown;
  } turns[] = {
      {4, 2, 42, 2}, {9, 9, 99, 9}, {3, 0, 30, 0}, {0, 0, 1, 1},  // both on 0: the units wheel moves to 1
      {0, 7, 7, 7},
  };
  for (const Turn& turn : turns) {
    SCOPED_TRACE(testing::Message() << turn.tens << turn.units);
    clickDigit(picker.tensWheel(), turn.tens);
    clickDigit(picker.unitsWheel(), turn.units);
    EXPECT_EQ(picker.selectedData(), turn.value);
    EXPECT_EQ(picker.unitsWheel()->currentRow(), turn.unitsShown);
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().at(0).toInt(), turn.value);
  }

  // The arrow keys turn a wheel; down to 0 on both moves the units to 1 again.
  picker.unitsWheel()->setFocus();
  QTest::keyClick(picker.unitsWheel(), Qt::Key_Down);
  EXPECT_EQ(picker.selectedData(), 8);
  for (int i = 0; i < 8; ++i) QTest::keyClick(picker.unitsWheel(), Qt::Key_Up);
  EXPECT_EQ(picker.selectedData(), 1);
  EXPECT_EQ(picker.unitsWheel()->currentRow(), 1);
}
