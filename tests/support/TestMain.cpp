// The main of every test program: a Qt widgets application (offscreen) whose event loop
// is the main queue, turned by the wait helpers while a test waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "platform/Dispatch.h"
#include "tests/support/TemporaryDataFolder.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // No test touches the user's own data folder (credential store, archive).
  ::testing::AddGlobalTestEnvironment(
      new testsupport::TemporaryDataFolder(std::filesystem::path(argv[0]).filename().string()));
  QApplication app(argc, argv);
  platform::attachMainQueue();
  return RUN_ALL_TESTS();
}
