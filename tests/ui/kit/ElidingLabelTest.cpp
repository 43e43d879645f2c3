// The kit's eliding label: a text that fits is painted whole; one that does not
// ends with "…" at the label's width, while text() keeps the whole text.
#include "ui/kit/ElidingLabel.h"

#include <gtest/gtest.h>

namespace {

TEST(ElidingLabelTest, ATooWideTextEndsWithAnEllipsisAndKeepsItsWholeText) {
  ui::ElidingLabel label("Demo recorder");
  const int whole = label.fontMetrics().horizontalAdvance("Demo recorder");
  struct Case {
    const char* name;
    int width;
    bool elided;
  } cases[] = {{"wide", whole + 20, false}, {"narrow", whole - 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    label.resize(c.width, 24);
    EXPECT_EQ(label.text(), "Demo recorder");
    const QString shown = label.shownText();
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.elided);
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), c.width);
    if (!c.elided) {
      EXPECT_EQ(shown, "Demo recorder");
    }
  }
}

}  // namespace
