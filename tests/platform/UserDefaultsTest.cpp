#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/UserDefaults.h"

using namespace platform;

namespace {

std::string freshFile(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("defaults-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto file = folder / name;
  std::filesystem::remove(file);
  return file.string();
}

}  // namespace

TEST(UserDefaultsTest, TextsAreKeptByKeyAcrossInstances) {
  std::string file = freshFile("keep.ini");
  const std::pair<std::string, std::string> entries[] = {
      {"VERSION", "1.2 (34)"},
      {"empty", ""},
      {"unicode", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"separators", "a=b; c,d\nnext line"},
  };
  {
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("VERSION"), std::nullopt);
    for (const auto& [key, value] : entries) defaults.setObject(value, key);
    defaults.setObject("gone", "removed");
    defaults.removeObjectForKey("removed");
    EXPECT_TRUE(defaults.synchronize());
  }
  UserDefaults again(file);
  for (const auto& [key, value] : entries) EXPECT_EQ(again.stringForKey(key), value) << key;
  EXPECT_EQ(again.stringForKey("removed"), std::nullopt);
  again.setObject("1.3 (35)", "VERSION");  // replaces
  EXPECT_EQ(again.stringForKey("VERSION"), "1.3 (35)");
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

TEST(UserDefaultsTest, TheStandardDefaultsCanBePointedAtAFileAndUsedFromAnyThread) {
  std::string file = freshFile("standard.ini");
  UserDefaults::setStandardUserDefaultsFileForTesting(file);
  auto& defaults = UserDefaults::standardUserDefaults();
  EXPECT_EQ(&defaults, &UserDefaults::standardUserDefaults());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&defaults, i] {
      for (int k = 0; k < 50; ++k) {
        defaults.setObject(std::to_string(k), "key" + std::to_string(i));
        (void)defaults.stringForKey("key" + std::to_string((i + 1) % 4));
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(UserDefaults(file).stringForKey("key2"), "49");
  UserDefaults::setStandardUserDefaultsFileForTesting("");
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
