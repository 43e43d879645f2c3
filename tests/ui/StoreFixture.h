#pragma once
// The store of saved connections in a temporary folder, for the tests of the
// screens that show and change it: the drivers registered and the store's
// loads given the time a busy machine needs. Once a screen shows the store it
// lives on the model's queue, so it is read and taken apart there.
// `AppFixture` adds the program's window over the store.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "recorders/RecorderDrivers.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/UIConnectionConfigViewController.h"
#include "ui/shell/VEAppDelegate.h"

namespace testui {

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() {
    using namespace std::chrono_literals;
    timing->setDelay("StreamHandler.loadContents", 10s);
    timing->setDelay("StreamHandler.loadContentsByPost", 10s);
    recorders::registerDrivers();
  }

  // The store's list, read on the model's queue.
  std::vector<std::shared_ptr<core::VEProfile>> items() const {
    std::vector<std::shared_ptr<core::VEProfile>> list;
    testsupport::onModel([&] { list = store->Items(); });
    return list;
  }
  // Takes apart the device of every saved connection, on the model's queue.
  void destroyDevices() const {
    if (!store) return;
    testsupport::onModel([&] {
      for (const auto& profile : store->Items())
        if (auto device = profile->Item()) device->destroy();
    });
  }

  testsupport::TestTiming::Installed timing;
  QTemporaryDir folder;
  std::shared_ptr<core::VECore> store;
};

class AppFixture : public StoreFixture {
 protected:
  // The program's start over `store`.
  void launch() {
    app = std::make_unique<ui::VEAppDelegate>(store);
    ASSERT_TRUE(app->didFinishLaunching());
  }
  // The form that the list's add button opens in the phone's window, once it
  // shows; none when no form shows.
  ui::UIConnectionConfigViewController* openAddForm() const {
    auto* stack = qobject_cast<ui::NavigationStack*>(app->window());
    if (!stack) return nullptr;
    QTest::mouseClick(stack->bar()->buttonFor(app->masterViewController()->addItem()), Qt::LeftButton);
    auto* form = qobject_cast<ui::UIConnectionConfigViewController*>(stack->topScreen());
    const bool shown =
        form && testsupport::waitUntil([&] { return form->isVisible(); }, std::chrono::milliseconds(30000));
    return shown ? form : nullptr;
  }
  // Types into the form's fields and chooses its "Connect" row; false without the row.
  static bool fillAndConnect(ui::UIConnectionConfigViewController* form, const QString& name,
                             const std::string& address, const QString& account, const QString& password) {
    QTest::keyClicks(form->tfDeviceName(), name);
    QTest::keyClicks(form->tfAddress(), QString::fromStdString(address));
    QTest::keyClicks(form->tfAccount(), account);
    QTest::keyClicks(form->tfPassword(), password);
    auto* connectRow = form->findChild<QPushButton*>("connectRow");
    if (!connectRow) return false;
    QTest::mouseClick(connectRow, Qt::LeftButton);
    return true;
  }

  std::unique_ptr<ui::VEAppDelegate> app;
};

}  // namespace testui
