// The credential store's file: what it keeps, where, how it is written and read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "platform/CredentialStore.h"
#include "platform/Folders.h"

using platform::Credential;
using platform::CredentialStore;
using platform::ProtectionSpace;

namespace {

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "CredentialStoreTest-XXXXXX").string();
    _root = ::mkdtemp(pattern.data());
    // A data folder that does not exist yet: made on first use, private to its owner.
    _folder = _root + "/data";
    platform::setApplicationDataFolderForTesting(_folder);
  }
  void TearDown() override { std::filesystem::remove_all(_root); }

  std::string file() const { return _folder + "/credentials.json"; }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  mode_t modeOf(const std::string& path) const {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(_folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::string _root;
  std::string _folder;
};

const ProtectionSpace kCamera{"192.0.2.10", 80, "http", "camera", "Basic"};
const ProtectionSpace kCameraOtherPort{"192.0.2.10", 8080, "http", "camera", "Basic"};
const ProtectionSpace kRecorder{"recorder.local", 80, "http", "NVR", "Digest"};

}  // namespace

TEST_F(CredentialStoreTest, PermanentCredentialsSurviveInAPrivateFile) {
  {
    CredentialStore store;
    // Texts that JSON must escape, and UTF-8.
    store.setCredential({"admin", "pä\"ss\\wört\n", Credential::Persistence::Permanent}, kCamera);
    store.setCredential({"guest", "session only", Credential::Persistence::ForSession}, kCamera);
    store.setCredential({"viewer", "none", Credential::Persistence::None}, kCamera);
    store.setCredential({"operator", "op", Credential::Persistence::Permanent}, kRecorder);
    EXPECT_EQ(store.credentialsForProtectionSpace(kCamera).size(), 2u);
  }
  EXPECT_EQ(modeOf(_folder), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  // Written through a temporary file renamed over the store: nothing else is left.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"credentials.json"});
  EXPECT_EQ(contents().find("session only"), std::string::npos);
  EXPECT_EQ(contents().find("\"none\""), std::string::npos);

  // A new store (the next start of the program) reads the permanent ones back.
  CredentialStore reread;
  auto camera = reread.credentialsForProtectionSpace(kCamera);
  ASSERT_EQ(camera.size(), 1u);
  EXPECT_EQ(camera[0].user, "admin");
  EXPECT_EQ(camera[0].password, "pä\"ss\\wört\n");
  EXPECT_EQ(camera[0].persistence, Credential::Persistence::Permanent);
  auto recorder = reread.credentialsForProtectionSpace(kRecorder);
  ASSERT_EQ(recorder.size(), 1u);
  EXPECT_EQ(recorder[0].password, "op");
  // The protection space must match in every part.
  EXPECT_TRUE(reread.credentialsForProtectionSpace(kCameraOtherPort).empty());
}

TEST_F(CredentialStoreTest, ReplacingAndErasingRewriteTheFile) {
  CredentialStore store;
  store.setCredential({"admin", "one", Credential::Persistence::Permanent}, kCamera);
  store.setCredential({"admin", "two", Credential::Persistence::Permanent}, kCamera);  // same user: replaced
  store.setCredential({"admin", "three", Credential::Persistence::Permanent}, kCameraOtherPort);
  store.setCredential({"admin", "four", Credential::Persistence::Permanent}, kRecorder);
  {
    CredentialStore reread;
    auto camera = reread.credentialsForProtectionSpace(kCamera);
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(camera[0].password, "two");
  }
  // Erasing a host takes every port and scheme of it.
  store.removeCredentialsForHost("192.0.2.10");
  {
    CredentialStore reread;
    EXPECT_TRUE(reread.credentialsForProtectionSpace(kCamera).empty());
    EXPECT_TRUE(reread.credentialsForProtectionSpace(kCameraOtherPort).empty());
    EXPECT_EQ(reread.credentialsForProtectionSpace(kRecorder).size(), 1u);
  }
  // A permanent credential replaced by a session one leaves the file.
  store.setCredential({"admin", "five", Credential::Persistence::ForSession}, kRecorder);
  {
    CredentialStore reread;
    EXPECT_TRUE(reread.credentialsForProtectionSpace(kRecorder).empty());
  }
  EXPECT_EQ(store.credentialsForProtectionSpace(kRecorder)[0].password, "five");
  store.removeAll();
  CredentialStore reread;
  EXPECT_TRUE(reread.credentialsForProtectionSpace(kRecorder).empty());
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(CredentialStoreTest, DamagedOrForeignFilesStartEmptyWithoutCrashing) {
  std::filesystem::create_directories(_folder);
  const std::string cases[] = {
      "",
      "not json at all",
      "[1, 2, 3]",
      "{\"credentials\": 5}",
      "{\"credentials\": [{\"host\": 1}, \"x\", null]}",
      std::string("{\"credentials\": [{\"host\": \"h\", \"port\": 80, \"user\": \"u\"}]}"),  // no password
      std::string(1 << 10, '\0'),
  };
  for (const auto& bytes : cases) {
    {
      std::ofstream out(file(), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    CredentialStore store;
    EXPECT_TRUE(store.credentialsForProtectionSpace({"h", 80, "", "", ""}).empty());
  }
  // A good entry beside damaged ones is kept, and a file readable by others is
  // made private when read.
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << R"({"version":1,"credentials":[{"host":1},{"host":"h","port":80,"protocol":"http","realm":"r",)"
           R"("authenticationMethod":"Basic","user":"u","password":"p"}]})";
  }
  ::chmod(file().c_str(), 0644);
  CredentialStore store;
  auto found = store.credentialsForProtectionSpace({"h", 80, "http", "r", "Basic"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].password, "p");
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(CredentialStoreTest, TemporariesLeftByACrashAreRemovedWhenTheStoreLoads) {
  std::filesystem::create_directories(_folder);
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"credentials.json.tmp-Ab12Cd", true},  // the writer's own pattern
      {"credentials.json.Xy7Z9q", true},      // the pattern of earlier versions
      {"credentials.json.bak", false},        // not six letters or digits
      {"credentials.json.tmp-Ab12Cd7", false}, {"notes.txt", false},
  };
  for (const auto& c : cases) {
    std::ofstream out(_folder + "/" + c.name, std::ios::binary);
    out << R"({"credentials":[{"host":"h","port":80,"user":"u","password":"secret"}]})";
  }
  CredentialStore store;
  EXPECT_TRUE(store.credentialsForProtectionSpace(kCamera).empty());
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(_folder + "/" + c.name), !c.removed) << c.name;
}

TEST_F(CredentialStoreTest, EveryFolderMadeForTheStoreIsPrivateFromTheStart) {
  const std::string parent = _root + "/made";
  _folder = parent + "/for/data";
  platform::setApplicationDataFolderForTesting(_folder);
  {
    CredentialStore store;
    store.setCredential({"admin", "secret", Credential::Persistence::Permanent}, kCamera);
  }
  for (const std::string& folder : {parent, parent + "/for", _folder})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_EQ(modeOf(file()), 0600u);

  // A data folder that exists open to others is closed before use.
  ::chmod(_folder.c_str(), 0755);
  CredentialStore reread;
  EXPECT_EQ(reread.credentialsForProtectionSpace(kCamera).size(), 1u);
  EXPECT_EQ(modeOf(_folder), 0700u);
}
