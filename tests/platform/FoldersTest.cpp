// The data folder as the program finds it: made private where missing, taken
// and closed to others where it is the user's own (a folder or the user's link
// to one, on a way nobody else could change), and refused, untouched, whatever
// else is under its name; the socket's folder beside it, by its stricter rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Folders.h"
#include "tests/support/FileFacts.h"
#include "tests/support/OtherUser.h"

namespace {

using testsupport::factsOf;
using testsupport::FileFacts;
using testsupport::makeFolder;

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

// What is under a folder's name before the start, and whether the program
// takes it as the user's own folder (the data folder: connections and
// passwords) and as a private folder (the opened-link socket's folder in the
// shared temporary folder). `make` gets the case's own folder, in which it
// makes `parent/data` (and what else the case needs) as it wants them.
struct Case {
  const char* what;
  std::function<bool(const std::string& parent, const std::string& path)> make;
  platform::FolderRefusal::Reason own;  // None: taken as the user's own
  bool privateTaken;
  const char* refused = "data";  // the name the refusal names, below the case's folder
};

// Whether the user's group has the user as its only member (the user private
// groups of Debian and Ubuntu): counted here from the user database.
bool groupIsTheTestUsersAlone() {
  const group* mine = ::getgrgid(::getgid());
  if (!mine || (mine->gr_mem && mine->gr_mem[0])) return false;
  int members = 0;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) members += entry->pw_gid == ::getgid() ? 1 : 0;
  ::endpwent();
  return members == 1;
}

}  // namespace

// The data folder is the user's when it is a folder, or a link the user owns
// to a folder the user owns, and nobody else could have made or swapped a name
// on the way: a folder of the user's own that the group or others may write is
// closed to 0700 and used; the socket's folder keeps the stricter rule.
TEST_F(FoldersTest, TheDataFolderIsTheUsersOwnAndTheSocketsFolderIsTheUsersAlone) {
  using Reason = platform::FolderRefusal::Reason;
  const auto other = testsupport::otherUser();
  const uid_t me = ::getuid();
  auto folder = [](mode_t mode) {
    return [mode](const std::string&, const std::string& path) { return makeFolder(path, mode); };
  };
  // A link at the name to `parent/target`, made with `mode`.
  auto linkToOurs = [](mode_t mode) {
    return [mode](const std::string& parent, const std::string& path) {
      return makeFolder(parent + "/target", mode) && ::symlink("target", path.c_str()) == 0;
    };
  };
  auto handedToOther = [&](mode_t mode) {
    return [&, mode](const std::string&, const std::string& path) {
      return other && makeFolder(path, mode) && ::chown(path.c_str(), other->uid, other->gid) == 0;
    };
  };
  // A folder of ours inside `inner`, a folder made by `makeInner`.
  auto inside = [](std::function<bool(const std::string&)> makeInner) {
    return [makeInner](const std::string& parent, const std::string&) {
      return makeInner(parent + "/in") && makeFolder(parent + "/in/data", 0700);
    };
  };
  std::vector<Case> cases = {
      {"nothing", [](const std::string&, const std::string&) { return true; }, Reason::None, true},
      {"a folder of ours", folder(0700), Reason::None, true},
      {"a folder of ours others may read", folder(0755), Reason::None, true},
      {"a folder of ours its group may write", folder(0770), Reason::None, false},
      {"a folder of ours anyone may write", folder(0777), Reason::None, false},
      {"a link of ours to a folder of ours", linkToOurs(0700), Reason::None, false},
      {"a link of ours to a folder of ours its group may write", linkToOurs(0770), Reason::None, false},
      {"a link to nowhere",
       [](const std::string&, const std::string& path) { return ::symlink("gone", path.c_str()) == 0; },
       Reason::LinkToNothing, false},
      {"a file",
       [](const std::string&, const std::string& path) {
         return std::ofstream(path).good() && ::chmod(path.c_str(), 0600) == 0;
       },
       Reason::NotAFolder, false},
      {"a folder of ours inside a sticky folder anyone may write",
       inside([](const std::string& in) { return makeFolder(in, 01777); }), Reason::None, true},
  };
  for (auto& c : cases)
    if (std::string(c.what).find("inside") != std::string::npos) c.refused = "in/data";
  // A name inside a folder others may write could have been made or swapped
  // by them; the socket's rule looks at its folder alone.
  cases.push_back({"a folder of ours inside a folder anyone may write",
                   inside([](const std::string& in) { return makeFolder(in, 0777); }), Reason::OpenToOthers,
                   true, "in"});
  cases.push_back({"a link of ours inside a folder anyone may write",
                   [](const std::string& parent, const std::string&) {
                     return makeFolder(parent + "/target", 0700) && makeFolder(parent + "/in", 0777) &&
                            ::symlink((parent + "/target").c_str(), (parent + "/in/data").c_str()) == 0;
                   },
                   Reason::OpenToOthers, false, "in"});
  if (groupIsTheTestUsersAlone())
    cases.push_back({"a folder of ours inside a folder its group, the user's alone, may write",
                     inside([](const std::string& in) { return makeFolder(in, 0770); }), Reason::None, true,
                     "in/data"});
  if (other) {
    cases.push_back({"another user's private folder", handedToOther(0700), Reason::OtherUsersFolder, false});
    cases.push_back(
        {"another user's folder open to all", handedToOther(0777), Reason::OtherUsersFolder, false});
    cases.push_back({"another user's link to a folder of ours",
                     [&](const std::string& parent, const std::string& path) {
                       return linkToOurs(0700)(parent, path) &&
                              ::lchown(path.c_str(), other->uid, other->gid) == 0;
                     },
                     Reason::OtherUsersLink, false});
    cases.push_back({"a folder of ours inside another user's folder", inside([&](const std::string& in) {
                       return makeFolder(in, 0755) && ::chown(in.c_str(), other->uid, other->gid) == 0;
                     }),
                     Reason::OpenToOthers, true, "in"});
    cases.push_back({"a folder of ours inside a folder its group, shared with another user, may write",
                     inside([&](const std::string& in) {
                       return makeFolder(in, 0770) && ::chown(in.c_str(), me, other->gid) == 0;
                     }),
                     Reason::OpenToOthers, true, "in"});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is set up twice, once for each rule.
    const std::string ownParent = root + "/own" + std::to_string(++n);
    const std::string privateParent = root + "/private" + std::to_string(n);
    ASSERT_TRUE(makeFolder(ownParent, 0755) && makeFolder(privateParent, 0755));
    const std::string data = std::string(c.refused).starts_with("in") ? "/in/data" : "/data";
    ASSERT_TRUE(c.make(ownParent, ownParent + data)) << "the case cannot be set up";
    ASSERT_TRUE(c.make(privateParent, privateParent + data)) << "the case cannot be set up";

    const std::string path = ownParent + data;
    const FileFacts before = factsOf(path), targetBefore = factsOf(ownParent + "/target");
    platform::setApplicationDataFolderForTesting(path);
    platform::FolderRefusal refusal;
    testing::internal::CaptureStderr();
    const std::string used = platform::applicationDataFolder(&refusal);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refusal.reason, c.own) << refusal.text();
    if (c.own == Reason::None) {
      EXPECT_EQ(used, path);
      if (S_ISLNK(before.type)) {
        EXPECT_EQ(factsOf(path), before) << "the link is no longer the user's link";
        EXPECT_EQ(factsOf(ownParent + "/target"), (FileFacts{S_IFDIR, me, 0700}));
      } else {
        EXPECT_EQ(factsOf(path), (FileFacts{S_IFDIR, me, 0700}));
      }
    } else {
      EXPECT_EQ(used, "") << "the program would keep its passwords there";
      EXPECT_EQ(refusal.path, ownParent + "/" + c.refused);
      EXPECT_EQ(factsOf(path), before) << "what is under the name was changed";
      EXPECT_EQ(factsOf(ownParent + "/target"), targetBefore) << "what the link names was changed";
      EXPECT_NE(log.find(path), std::string::npos) << "the refusal is not logged: " << log;
    }

    const std::string socketFolder = privateParent + data;
    const FileFacts privateBefore = factsOf(socketFolder);
    std::string problem;
    EXPECT_EQ(platform::makePrivateFolder(socketFolder, &problem), c.privateTaken) << problem;
    const FileFacts privateAfter = factsOf(socketFolder);
    EXPECT_EQ(privateAfter, (c.privateTaken ? FileFacts{S_IFDIR, me, 0700} : privateBefore));
  }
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
    EXPECT_EQ(factsOf(made), (FileFacts{S_IFDIR, ::getuid(), 0700})) << made;
}
