#pragma once
// The screens end to end against a maker recorder: the fake recorder of the Axo
// family on 127.0.0.1, the device the factory makes for it from a configuration
// text ("Shop", 9 channels), time-outs generous enough for a loaded machine and
// a quick reconnect. TearDown closes the screens first (`closeScreens`), then
// the device, then the recorder. The device is made and taken apart on the
// model's queue, which runs on a thread of its own in the programs that use
// this fixture, as in the program.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Screen.h"
#include "ui/viewer/VEDetailViewController.h"

namespace testui {

class MakerRecorderFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kWait{30000};

  // `recordingModeCheck`: how often the recorder is asked for its recording mode.
  explicit MakerRecorderFixture(platform::Duration recordingModeCheck) {
    using namespace std::chrono_literals;
    timing->setDelay("recorder.request", 10s);
    timing->setDelay("socket.connect", 10s);
    timing->setDelay("socket.write", 10s);
    timing->setDelay("recorder.streamSilence", 10s);
    timing->setDelay("recorder.reconnect", 50ms);
    timing->setDelay("recorder.recordingModeCheck", recordingModeCheck);
    recorders::registerDrivers();
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    closeScreens();
    testsupport::onModel([&] {
      if (device) device->destroy();
    });
    device.reset();
    testsupport::drainMainQueue();
    testsupport::spinFor(50ms);
    fake.stop();
    testsupport::drainMainQueue();
  }
  // Closes what the test showed, before the device goes.
  virtual void closeScreens() { delete viewerWindow; }

  // The device for the fake recorder, as a connection's configuration text makes it.
  std::shared_ptr<core::Device> createDevice() {
    std::shared_ptr<core::Device> made;
    testsupport::onModel([&] {
      made = core::StreamHandler::sharedHandler().createDevice(
          "type=RYX-Axo;name=Shop;host=" + fake.hostPort() + ";user=admin;pass=1234");
    });
    return made;
  }

  // The viewer on `channel` of the device, pushed on a phone-sized navigation
  // stack in a shown window, once its pages are loaded; none (a failure) when
  // the window does not show or the pages do not load.
  ui::VEDetailViewController* openViewer(const std::shared_ptr<core::Channel>& channel) {
    auto* root = new ui::Screen;
    auto* stack = new ui::NavigationStack(root);
    viewerWindow = stack;
    viewerWindow->resize(375, 667);
    viewerWindow->show();
    if (!QTest::qWaitForWindowExposed(viewerWindow)) {
      ADD_FAILURE() << "the viewer's window did not show";
      return nullptr;
    }
    auto* viewer = new ui::VEDetailViewController;
    viewer->setSelectedChannel(channel);
    viewer->setDetailItem(device);
    stack->push(viewer);
    if (!testsupport::waitUntil([&] { return viewer->subViewLoadCompleted(); }, kWait)) {
      ADD_FAILURE() << "the viewer's pages did not load";
      return nullptr;
    }
    return viewer;
  }

  testsupport::TestTiming::Installed timing;
  testpeers::FakeMakerRecorder fake{testpeers::MakerFamily::Axo};
  std::shared_ptr<core::Device> device;
  QWidget* viewerWindow = nullptr;
};

}  // namespace testui
