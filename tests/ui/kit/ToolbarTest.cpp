// The kit's toolbar: setting its items again shows only the new row, though
// the old buttons are deleted on a later turn of the event loop.
#include "ui/kit/Toolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QTest>
#include <QToolButton>

namespace {

QList<QAction*> visibleItems(const ui::Toolbar& toolbar) {
  QList<QAction*> shown;
  for (auto* button : toolbar.findChildren<QToolButton*>())
    if (button->isVisible()) shown << button->defaultAction();
  return shown;
}

TEST(ToolbarTest, ANewRowHidesTheOldButtonsBeforeTheyAreDeleted) {
  QWidget window;
  auto* toolbar = new ui::Toolbar(&window);
  window.resize(375, ui::Toolbar::kHeight);
  toolbar->setGeometry(0, 0, 375, ui::Toolbar::kHeight);
  QAction archive("Archive"), sound("Sound"), recording("Recording"), play("Play");
  toolbar->setItems({&archive, &sound, &recording});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(visibleItems(*toolbar).size(), 3);

  // The new buttons show once posted events are handled; the old ones are
  // deleted only when control comes back to the event loop.
  toolbar->setItems({&archive, &play});
  QCoreApplication::processEvents();
  const QList<QAction*> shown = visibleItems(*toolbar);
  EXPECT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown.contains(&archive));
  EXPECT_TRUE(shown.contains(&play));
  EXPECT_FALSE(toolbar->buttonFor(&sound));
  EXPECT_TRUE(toolbar->buttonFor(&play));
}

}  // namespace
