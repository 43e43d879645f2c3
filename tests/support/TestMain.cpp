// The main of every test program: a Qt widgets application (offscreen) whose
// event loop is the main queue, turned by the wait helpers while a test waits,
// or, for a program that asks for it (tests/support/MainQueuePlacement.h), a
// model thread of its own that runs the main queue as the program's does.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/Dispatch.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TemporaryDataFolder.h"

namespace testsupport {
namespace {

bool& ownThreadAsked() {
  static bool asked = false;
  return asked;
}

}  // namespace

bool runModelOnItsOwnThread() {
  ownThreadAsked() = true;
  return true;
}

bool modelOnItsOwnThread() {
  return ownThreadAsked();
}

void onModel(const std::function<void()>& task) {
  if (!platform::mainSync(task)) ADD_FAILURE() << "the model's queue did not begin the task in time";
}

}  // namespace testsupport

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // No test touches the user's own data folder (credential store, archive).
  ::testing::AddGlobalTestEnvironment(
      new testsupport::TemporaryDataFolder(std::filesystem::path(argv[0]).filename().string()));
  QApplication app(argc, argv);
  std::unique_ptr<platform::ModelThread> model;
  if (testsupport::modelOnItsOwnThread()) {
    model = std::make_unique<platform::ModelThread>();
    if (!model->start()) return 1;
  } else {
    platform::attachMainQueue();
  }
  const int status = RUN_ALL_TESTS();
  if (model) model->stop();
  return status;
}
