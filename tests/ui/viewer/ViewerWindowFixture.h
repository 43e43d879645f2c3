// A viewer screen pushed on a navigation stack in a shown window, as the
// connection list opens it; the window is deleted after each test and the
// model's queue drained, so no late task reaches a deleted screen.
#pragma once

#include <gtest/gtest.h>

#include <QSize>
#include <chrono>
#include <memory>

#include "core/Channel.h"
#include "core/Device.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ShownStack.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Screen.h"
#include "ui/viewer/VEDetailViewController.h"

namespace testui {

class ViewerWindowFixture : public ::testing::Test {
 protected:
  static inline const QSize kPhone{375, 667};

  void TearDown() override {
    using namespace std::chrono_literals;
    delete window;
    testsupport::drainMainQueue();
    testsupport::spinFor(20ms);
  }

  // The connection list as the root, the viewer pushed on it once its pages
  // are loaded.
  ui::VEDetailViewController* open(const std::shared_ptr<core::Device>& device,
                                   const std::shared_ptr<core::Channel>& selected, QSize size = kPhone) {
    root = new ui::Screen;
    root->setTitle("Connections");
    stack = testsupport::showStack(root, size);
    window = stack;
    auto* viewer = new ui::VEDetailViewController;
    viewer->setSelectedChannel(selected);
    viewer->setDetailItem(device);
    viewer->setTitle(selected ? QString::fromStdString(selected->Name().value_or("")) : QString());
    stack->push(viewer);
    EXPECT_TRUE(testsupport::waitUntil([&] { return viewer->subViewLoadCompleted(); }));
    testsupport::drainMainQueue();
    return viewer;
  }

  ui::Screen* root = nullptr;
  ui::NavigationStack* stack = nullptr;
  QWidget* window = nullptr;
};

}  // namespace testui
