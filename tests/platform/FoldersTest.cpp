// The data folder as the program finds it: made private where missing, taken
// and closed to others where it is a folder of this user's that nobody else
// may write, and refused, untouched, whatever else is under its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Folders.h"
#include "tests/support/OtherUser.h"

namespace {

struct Facts {
  mode_t type = 0;  // 0 when nothing is there
  uid_t owner = 0;
  mode_t mode = 0;
  bool operator==(const Facts&) const = default;
};

Facts factsOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {mode_t(info.st_mode & S_IFMT), info.st_uid, mode_t(info.st_mode & 07777)};
}

std::ostream& operator<<(std::ostream& out, const Facts& facts) {
  return out << "type " << std::oct << facts.type << " owner " << std::dec << facts.owner << " mode "
             << std::oct << facts.mode << std::dec;
}

bool makeFolder(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

class FoldersTest : public ::testing::Test {
 protected:
  FoldersTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "FoldersTest-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::chmod(root.c_str(), 0755);  // another user may enter it
  }
  ~FoldersTest() override {
    platform::setApplicationDataFolderForTesting(root + "/unused");
    std::filesystem::remove_all(root);
  }
  std::string root;
};

// What is under the data folder's name before the start, and whether the
// program may keep its connections and passwords there.
struct Case {
  const char* what;
  std::function<bool(const std::string& path)> make;
  bool taken;
};

}  // namespace

TEST_F(FoldersTest, OnlyAFolderOfThisUsersAloneIsTheDataFolder) {
  const std::string target = root + "/elsewhere";
  ASSERT_TRUE(makeFolder(target, 0700));
  const auto other = testsupport::otherUser();
  auto handedToOther = [&](mode_t mode) {
    return [&, mode](const std::string& path) {
      return other && makeFolder(path, mode) && ::chown(path.c_str(), other->uid, other->gid) == 0;
    };
  };
  std::vector<Case> cases = {
      {"nothing", [](const std::string&) { return true; }, true},
      {"a folder of ours", [](const std::string& path) { return makeFolder(path, 0700); }, true},
      {"a folder of ours others may read", [](const std::string& path) { return makeFolder(path, 0755); },
       true},
      {"a folder of ours its group may write", [](const std::string& path) { return makeFolder(path, 0770); },
       false},
      {"a folder of ours anyone may write", [](const std::string& path) { return makeFolder(path, 0777); },
       false},
      {"a link to a private folder of ours",
       [&](const std::string& path) { return ::symlink(target.c_str(), path.c_str()) == 0; }, false},
      {"a link to nowhere",
       [&](const std::string& path) { return ::symlink((target + "/gone").c_str(), path.c_str()) == 0; },
       false},
      {"a file",
       [](const std::string& path) { return std::ofstream(path).good() && ::chmod(path.c_str(), 0600) == 0; },
       false},
  };
  if (other) {
    cases.push_back({"another user's private folder", handedToOther(0700), false});
    cases.push_back({"another user's folder open to all", handedToOther(0777), false});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parent = root + "/case" + std::to_string(++n);
    ASSERT_TRUE(makeFolder(parent, 0755));
    const std::string folder = parent + "/data";
    ASSERT_TRUE(c.make(folder)) << "the case cannot be set up";
    const Facts before = factsOf(folder);
    platform::setApplicationDataFolderForTesting(folder);
    testing::internal::CaptureStderr();
    const std::string used = platform::applicationDataFolder();
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.taken) {
      EXPECT_EQ(used, folder);
      EXPECT_EQ(factsOf(folder), (Facts{S_IFDIR, ::getuid(), 0700}));
    } else {
      EXPECT_EQ(used, "") << "the program would keep its passwords there";
      EXPECT_EQ(factsOf(folder), before) << "what is under the name was changed";
      EXPECT_NE(log.find(folder), std::string::npos) << "the refusal is not logged: " << log;
    }
  }
  EXPECT_EQ(factsOf(target).mode, 0700u);
}

// The folders above the data folder may be links (a home on another disk);
// each one the program makes is private from the start.
TEST_F(FoldersTest, FoldersAboveMayBeLinksAndThoseMadeArePrivate) {
  const std::string disk = root + "/disk";
  ASSERT_TRUE(makeFolder(disk, 0755));
  ASSERT_EQ(::symlink(disk.c_str(), (root + "/home").c_str()), 0);
  const std::string folder = root + "/home/share/parvaneplus/data";
  platform::setApplicationDataFolderForTesting(folder);
  EXPECT_EQ(platform::applicationDataFolder(), folder);
  for (const std::string& made :
       {disk + "/share", disk + "/share/parvaneplus", disk + "/share/parvaneplus/data"})
    EXPECT_EQ(factsOf(made), (Facts{S_IFDIR, ::getuid(), 0700})) << made;
}
