#pragma once
// Points the application's data folder (credential store, connection archive)
// at a fresh temporary folder for the whole test program, and removes it at the
// end, so tests never touch the user's own files. Register it once per program:
//
//   const auto* const dataFolder =
//       ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("MyTest"));
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Folders.h"

namespace testsupport {

class TemporaryDataFolder : public ::testing::Environment {
 public:
  explicit TemporaryDataFolder(std::string name) : _name(std::move(name)) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (_name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) _folder = pattern;
    platform::setApplicationDataFolderForTesting(_folder + "/data");
  }
  void TearDown() override {
    if (!_folder.empty()) std::filesystem::remove_all(_folder);
  }
  const std::string& folder() const { return _folder; }

 private:
  std::string _name;
  std::string _folder;
};

}  // namespace testsupport
