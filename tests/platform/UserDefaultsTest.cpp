/*
 * Tests that UserDefaults stores texts by key in a file, and that a new instance on the same file
 * reads back what an earlier one synchronized. The shared instance is pointed at a chosen file
 * with setStandardUserDefaultsFileForTesting, and an empty text makes its next opening use the
 * usual place. The fixture moves that usual place under a temporary HOME and XDG_CONFIG_HOME, so
 * the place rules can run without touching the user's files. Those rules are: a fresh start writes
 * to <config>/<app>/<app>.conf, a file in the old "Unknown Organization" folder is moved there
 * once with a message on stderr, and a file that cannot be moved is used where it is.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/UserDefaults.h"

using namespace platform;

namespace {

// Builds a path in a folder named after this process id under the system temp directory, so test
// processes running side by side never share a file. The folder is made if needed and any file an
// earlier run left there is deleted, so each test starts with no stored keys. For example,
// "keep.ini" in process 4242 gives <temp>/defaults-4242/keep.ini.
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
  // The values cover an empty text, multi-byte UTF-8, and the characters "=", ";", "," and a line
  // break, which a line-based settings file could otherwise split on.
  const std::pair<std::string, std::string> entries[] = {
      {"VERSION", "1.2 (34)"},
      {"empty", ""},
      {"unicode", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"separators", "a=b; c,d\nnext line"},
  };
  {
    // The inner scope destroys this instance before the second one opens the same file, so the
    // second can only see what synchronize wrote.
    UserDefaults defaults(file);
    // A key never set reads as nullopt. The "empty" entry later reads as "", so an absent key and
    // an empty value stay distinct.
    EXPECT_EQ(defaults.stringForKey("VERSION"), std::nullopt);
    for (const auto& [key, value] : entries) defaults.setObject(value, key);
    // A key that is set and then removed before synchronize must not reach the file.
    defaults.setObject("gone", "removed");
    defaults.removeObjectForKey("removed");
    EXPECT_TRUE(defaults.synchronize());
  }
  UserDefaults again(file);
  for (const auto& [key, value] : entries) EXPECT_EQ(again.stringForKey(key), value) << key;
  EXPECT_EQ(again.stringForKey("removed"), std::nullopt);
  // The new value is read back without synchronize, so a setObject is visible to reads on the same
  // instance at once.
  again.setObject("1.3 (35)", "VERSION");  // replaces
  EXPECT_EQ(again.stringForKey("VERSION"), "1.3 (35)");
  // Removes the whole per-process folder, not just the file.
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

// Four threads share the one standard instance, each writing its own key 50 times while reading a
// neighbour's key, so concurrent setObject and stringForKey calls meet on the same object.
TEST(UserDefaultsTest, TheStandardDefaultsCanBePointedAtAFileAndUsedFromAnyThread) {
  std::string file = freshFile("standard.ini");
  UserDefaults::setStandardUserDefaultsFileForTesting(file);
  auto& defaults = UserDefaults::standardUserDefaults();
  // Repeated calls must return the same object.
  EXPECT_EQ(&defaults, &UserDefaults::standardUserDefaults());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&defaults, i] {
      for (int k = 0; k < 50; ++k) {
        // Thread i is the only writer of "key<i>", so that key's last value is always "49",
        // whatever order the threads run in.
        defaults.setObject(std::to_string(k), "key" + std::to_string(i));
        (void)defaults.stringForKey("key" + std::to_string((i + 1) % 4));
      }
    });
  // All threads are joined before synchronize, so every write is in before the file is written.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(defaults.synchronize());
  // A separate instance on the file checks that synchronize wrote the final value of thread 2's
  // key.
  EXPECT_EQ(UserDefaults(file).stringForKey("key2"), "49");
  // The empty text returns the standard defaults to their usual place, so later tests do not find
  // this file.
  UserDefaults::setStandardUserDefaultsFileForTesting("");
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

// The standard defaults in their own folder under a configuration folder of
// the test's own (XDG_CONFIG_HOME, HOME), with a file of earlier versions
// under "Unknown Organization" moved there once.
class StandardDefaultsPlaceTest : public ::testing::Test {
 protected:
  // Saves each variable's value, or its absence, before overriding it, so TearDown can restore the
  // environment exactly. HOME then points at a fresh temporary folder and XDG_CONFIG_HOME at its
  // "settings" subfolder.
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // If the temporary folder could not be made, the test stops here, before any variable is
    // changed.
    ASSERT_TRUE(home.isValid());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  }
  void TearDown() override {
    // Never the user's own file: the standard defaults go to a file of the test's.
    UserDefaults::setStandardUserDefaultsFileForTesting(freshFile("after.ini"));
    // A variable that was unset before the test is unset again rather than set to an empty text.
    for (const auto& [name, value] : saved)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }
  // Every other path of the fixture is built from this one.
  std::string config() const { return home.path().toStdString() + "/settings"; }
  static std::string app() { return QCoreApplication::applicationName().toStdString(); }
  // For an application named "t", this gives <home>/settings/t/t.conf.
  std::string ownFile() const { return config() + "/" + app() + "/" + app() + ".conf"; }
  std::string oldFolder() const { return config() + "/Unknown Organization"; }
  std::string oldFile() const { return oldFolder() + "/" + app() + ".conf"; }
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // any code reads the file.
    std::ofstream(path) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    // A missing file leaves the stream failed, and the result is an empty text.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The standard defaults opened as at a start.
  static UserDefaults& opened() {
    // After an empty file name, the next standardUserDefaults call opens the defaults anew at
    // their usual place, so one process can repeat a start several times.
    UserDefaults::setStandardUserDefaultsFileForTesting(std::string());
    return UserDefaults::standardUserDefaults();
  }

  // The temporary folder is deleted with its contents when the fixture is destroyed.
  QTemporaryDir home;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// With no old file present, a write and a synchronize must create the application's own file, and
// the old folder must never be made.
TEST_F(StandardDefaultsPlaceTest, AFreshStartWritesInTheApplicationsOwnFolder) {
  auto& defaults = opened();
  defaults.setObject("1.0 (1)", "VERSION");
  ASSERT_TRUE(defaults.synchronize());
  // On failure the file's whole text is printed.
  EXPECT_NE(read(ownFile()).find("VERSION=1.0 (1)"), std::string::npos) << read(ownFile());
  EXPECT_FALSE(std::filesystem::exists(oldFolder()));
}

// Each case starts from nothing: the standard defaults are pointed aside, the settings folder is
// wiped, and the old file (and, in one case, another program's file) is written before opening.
TEST_F(StandardDefaultsPlaceTest, AFileInTheOldPlaceIsMovedOnceAndWhatElseIsThereStays) {
  struct Case {
    const char* name;
    bool otherProgramThere;  // another program's settings in the old folder
    const char* version;     // what the old file holds
  };
  for (const Case c : {Case{"alone", false, "0.9 (7)"}, Case{"beside another program's", true, "0.8 (61)"}}) {
    SCOPED_TRACE(c.name);
    // Points the standard defaults at a scratch file before the settings folder is wiped and
    // rewritten for this case.
    UserDefaults::setStandardUserDefaultsFileForTesting(freshFile("between.ini"));
    // Removes the own file the previous case made, so the move happens again.
    std::filesystem::remove_all(config());
    write(oldFile(), std::string("[General]\nVERSION=") + c.version + "\nsession=10.0.0.9-1\n");
    if (c.otherProgramThere) write(oldFolder() + "/other.conf", "[General]\nx=1\n");
    // Stderr is captured only while opening, where the move is announced.
    testing::internal::CaptureStderr();
    auto& defaults = opened();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(defaults.stringForKey("VERSION"), c.version);
    EXPECT_EQ(defaults.stringForKey("session"), "10.0.0.9-1");
    // The message names both full paths, old and new.
    EXPECT_NE(said.find("Settings: moved from " + oldFile() + " to " + ownFile()), std::string::npos) << said;
    EXPECT_NE(read(ownFile()).find("session=10.0.0.9-1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(oldFile()));
    // The old folder is removed only when the move leaves it empty. Another program's file keeps
    // it, unchanged.
    EXPECT_EQ(std::filesystem::exists(oldFolder()), c.otherProgramThere);
    if (c.otherProgramThere) {
      EXPECT_EQ(read(oldFolder() + "/other.conf"), "[General]\nx=1\n");
    }

    // Once: a file that shows up in the old place later is not taken, nor removed.
    defaults.setObject("1.0 (8)", "VERSION");
    ASSERT_TRUE(defaults.synchronize());
    write(oldFile(), "[General]\nVERSION=0.1 (1)\n");
    // The reopening reads the own file written by the synchronize above, not the new old-place
    // file.
    EXPECT_EQ(opened().stringForKey("VERSION"), "1.0 (8)");
    EXPECT_EQ(read(oldFile()), "[General]\nVERSION=0.1 (1)\n");
  }
}

// A plain file holding the application folder's name makes the move fail. The defaults must then
// say so, read the old file, keep writing to it, and leave the blocking file untouched.
TEST_F(StandardDefaultsPlaceTest, AFileThatCannotBeMovedStaysAndIsUsedWhereItIs) {
  write(oldFile(), "[General]\nVERSION=0.9 (7)\n");
  // The application's folder cannot be made: a file holds its name.
  write(config() + "/" + app(), "not a folder");
  testing::internal::CaptureStderr();
  auto& defaults = opened();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not be moved"), std::string::npos) << said;
  EXPECT_EQ(defaults.stringForKey("VERSION"), "0.9 (7)");
  defaults.setObject("1.0 (8)", "VERSION");
  ASSERT_TRUE(defaults.synchronize());
  // The synchronized write lands in the old file, showing that the instance stayed on it.
  EXPECT_NE(read(oldFile()).find("VERSION=1.0 (8)"), std::string::npos);
  EXPECT_EQ(read(config() + "/" + app()), "not a folder");
}
