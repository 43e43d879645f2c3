// Saving from the settings form while the model's queue runs on a thread of its
// own, as in the program, and that queue is held by other work past the time a
// save may wait for it: the save did not happen, and the user is told so.
// This program has its own main: the model's queue runs on a model thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <filesystem>
#include <future>

#include "core/StreamHandler.h"
#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/StringTable.h"
#include "ui/settings/ConnectionSaveJob.h"

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

constexpr auto kWait = 30000ms;

}  // namespace

TEST(ConnectionSaveOnBusyModelTest, ASaveTheModelsQueueDoesNotTakeIsReportedAsFailed) {
  testsupport::TestTiming::Installed timing;
  timing->setDelay("StreamHandler.loadContents", 10s);
  timing->setDelay("StreamHandler.loadContentsByPost", 10s);
  timing->setDelay("dispatch.mainSync", 300ms);
  recorders::registerDrivers();
  testpeers::FakeMakerRecorder recorder(testpeers::MakerFamily::Axo);
  recorder.setCommandHandler("common/info.cgi", [](const auto&) { return std::string("model=RYX-Axo\r\n"); });
  QTemporaryDir folder;
  auto store = std::make_shared<core::VECore>(folder.path().toStdString());
  QWidget window;
  window.resize(375, 667);
  window.show();

  // Other work holds the model's queue until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::mainQueue().async([released] { released.wait(); });

  ui::ConnectionSaveJob::Input input;
  input.name = "Shop";
  input.address = recorder.hostPort();
  input.account = "admin";
  input.password = "1234";
  input.store = store;
  auto* job = ui::ConnectionSaveJob::start(window, input);
  std::optional<bool> stored;
  QObject::connect(job, &ui::ConnectionSaveJob::finished, &window, [&](bool done) { stored = done; });
  ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }, kWait));
  EXPECT_FALSE(*stored);
  auto* alert = ui::AlertView::topmostAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), ui::localized("ConnectionNotSaved") + "\n" + ui::localized("SaveNotTaken"));
  alert->pressButton(0);

  release.set_value();
  // Nothing was stored, then or later.
  std::promise<size_t> count;
  platform::mainQueue().async([&] { count.set_value(store->Items().size()); });
  EXPECT_EQ(count.get_future().get(), 0u);
  EXPECT_FALSE(std::filesystem::exists(store->archivePath()));
  EXPECT_TRUE(platform::waitForGlobalQueue(kWait));
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      new testsupport::TemporaryDataFolder(std::filesystem::path(argv[0]).filename().string()));
  QApplication app(argc, argv);
  platform::ModelThread model;
  if (!model.start()) return 1;
  const int result = RUN_ALL_TESTS();
  model.stop();
  return result;
}
