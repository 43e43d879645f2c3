#pragma once
// For the screen tests (their programs link the screens): a screen shown as
// the program shows one, at the bottom of a navigation stack that is a window
// of its own, once the window system has shown it. GUI thread.
#include <gtest/gtest.h>

#include <QSize>
#include <QTest>

#include "ui/kit/NavigationStack.h"

namespace testsupport {

// A shown window of `size` whose stack starts with `root`; deleted by the caller.
inline ui::NavigationStack* showStack(ui::Screen* root, QSize size) {
  auto* stack = new ui::NavigationStack(root);
  stack->resize(size);
  stack->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(stack, 30000));
  return stack;
}

}  // namespace testsupport
