/*
 * Tests the VECore connection store end to end: saving its profiles as a keyed archive in a
 * folder, restoring them through a device factory, setting aside archives that cannot be read,
 * surviving a kill during a save, rebuilding the virtual device's channel list when devices
 * announce, and finding profiles by URL or identity. FakeDevice and RecordingFactory replace real
 * drivers, so each test can compare what the store passes to the factory with what was saved. Each
 * test works in its own temporary folder and removes it at the end. Only the shared handler's
 * driver registrations and the System store outlive a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Channel.h"
#include "core/Create.h"
#include "core/StreamHandler.h"
#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/KeyedArchive.h"
#include "tests/support/EventLoop.h"
#include "tests/support/OtherUser.h"

using namespace core;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// A device whose type, channels and announcements the test controls.
class FakeDevice : public Device {
 public:
  // The type is fixed at construction. A nullopt type gives a device that reports no type, which
  // is how a connection saved without one is rebuilt.
  explicit FakeDevice(OptString type = std::nullopt) : _type(std::move(type)) {}
  OptString Type() const override { return _type; }
  // Returns a copy taken under the mutex, so a reader on the main thread never sees a list that
  // announce() is rebuilding on another thread.
  std::vector<std::shared_ptr<Channel>> Channels() const override {
    std::lock_guard lock(_channelsMutex);
    return _channels;
  }
  // Builds `count` channels and announces the new list.
  void announce(size_t count) {
    {
      // The lock is released before notifyChannelListUpdated(). A listener that calls Channels()
      // during the notification would otherwise deadlock on this non-recursive mutex.
      std::lock_guard lock(_channelsMutex);
      _channels.clear();
      // Each announcement replaces every channel with a new object, so channel pointers from an
      // earlier announcement no longer match the current ones.
      for (size_t i = 0; i < count; ++i) _channels.push_back(create<Channel>());
    }
    notifyChannelListUpdated();
  }

 private:
  OptString _type;
  // Mutable so the const Channels() can lock it.
  mutable std::mutex _channelsMutex;
  std::vector<std::shared_ptr<Channel>> _channels;
};

// Every field is optional, so a test can tell an absent field (nullopt) from an empty string.
struct Connection {
  OptString type, host, user, pass, name, uniqueId;
};

// Copies all six fields onto the device, nullopt ones included, so absent fields stay absent
// rather than becoming empty strings.
std::shared_ptr<FakeDevice> deviceFor(const Connection& c) {
  auto device = create<FakeDevice>(c.type);
  device->setHostString(c.host);
  device->setUserString(c.user);
  device->setPasswordString(c.pass);
  device->setName(c.name);
  device->setUniqueId(c.uniqueId);
  return device;
}

// The profile name is set only to check that a restore does not bring it back.
std::shared_ptr<VEProfile> profileFor(const Connection& c, OptString profileName = "a profile name") {
  auto profile = std::make_shared<VEProfile>();
  profile->setName(profileName);
  profile->setItem(deviceFor(c));
  return profile;
}

// A factory that writes down what it is given and makes fake devices the way the
// shared factory fills them in.
struct RecordingFactory {
  // One entry per factory invocation, in call order. It holds the config the store built and the
  // fallback name it offered.
  struct Call {
    DeviceConfig config;
    std::string nameFallback;
  };
  // Held through a shared_ptr so the returned lambda keeps logging into the same vector after this
  // RecordingFactory is gone, as with RecordingFactory().factory() used as a temporary.
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

  DeviceFactory factory() const {
    // Captures the shared_ptr rather than this, so the factory stays valid after the struct is
    // destroyed.
    auto log = calls;
    return [log](const DeviceConfig& config, const std::string& nameFallback) {
      log->push_back({config, nameFallback});
      // A missing key gives nullopt, not an empty string. For example, a config without "name"
      // leaves value("name") empty, and the device takes nameFallback instead.
      auto value = [&](const char* key) -> OptString {
        auto it = config.find(key);
        return it == config.end() ? OptString() : OptString(it->second);
      };
      auto device = create<FakeDevice>(value("type"));
      // The fallback is used only when the config has no "name" key at all. A present but empty
      // name stays empty.
      device->setName(value("name") ? value("name") : OptString(nameFallback));
      device->setHostString(value("host"));
      device->setUserString(value("user"));
      device->setPasswordString(value("pass"));
      // This key is spelled "UniqueId", unlike the lowercase keys, matching the config the
      // roundtrip test expects from the store.
      device->setUniqueId(value("UniqueId"));
      return std::shared_ptr<Device>(device);
    };
  }
};

// Counts itemDidChanged calls and records whether any call arrived off the main thread. Both are
// atomic because other threads register delegates and announce while the main thread reads these
// values.
struct CountingDelegate : VECoreDelegate {
  std::atomic<int> changes{0};
  // Stays true once set, so a single off-main-thread call is enough to fail a check.
  std::atomic<bool> offMainThread{false};
  void itemDidChanged() override {
    if (!platform::isMainThread()) offMainThread = true;
    ++changes;
  }
};

// The process id in the name keeps concurrent runs of the test binary apart. For example, name
// "roundtrip" in process 4242 gives "<tmp>/vecore-roundtrip-4242".
std::string freshFolder(const std::string& name) {
  auto folder =
      std::filesystem::temp_directory_path() / ("vecore-" + name + "-" + std::to_string(::getpid()));
  // Clears whatever a killed earlier run with the same pid left behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

// Reads the file byte for byte in binary mode. A missing file leaves the stream failed and yields
// an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps only the permission bits, so 0100600 compares as 0600.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  // EXPECT rather than ASSERT: a missing file is reported, and the zeroed stat gives mode 0.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// The four connections cover separators (';', ',', '=') and CR LF inside values, a connection with
// only a host, empty strings, a user name with bytes outside ASCII, a user that is literally
// "(null)", and a host with a path and a query.
const std::vector<Connection> kConnections = {
    {"RYX-Axo", "192.0.2.1:8080", "admin", "p;a,s=s\r\nword", "Lobby; west, 1", "00:11:22:33:44:55"},
    {std::nullopt, "http://camera.example", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"NVR", "",
     "\xC3\xBC"
     "ser",
     "", "", "id,with;separators"},
    {"ZSD-2510", "192.0.2.9/path?x=1", "(null)", "pass", "Garden", ""},
};

}  // namespace

// Saves every connection from kConnections, reloads through a second factory, and checks each
// field survives unsplit and in order.
TEST(VECoreTest, SaveAndRestoreKeepTheListAndPassFieldsWhole) {
  std::string folder = freshFolder("roundtrip");
  // An empty folder must load as an empty list without calling the factory even once.
  RecordingFactory first;
  auto store = VECore::loadFrom(folder, first.factory());
  EXPECT_TRUE(store->Items().empty());
  EXPECT_TRUE(first.calls->empty());
  // Items() returns the store's own list, so pushing onto it changes what save() writes.
  for (const auto& c : kConnections) store->Items().push_back(profileFor(c));
  ASSERT_TRUE(store->save());

  RecordingFactory second;
  auto restored = VECore::loadFrom(folder, second.factory());
  ASSERT_EQ(restored->Items().size(), kConnections.size());
  // Exactly one factory call per saved connection, made in the saved order, so index i of the
  // calls matches index i of kConnections.
  ASSERT_EQ(second.calls->size(), kConnections.size());
  for (size_t i = 0; i < kConnections.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = kConnections[i];
    // The factory gets the fields as they were, none written "(null)".
    const DeviceConfig expected = {{"type", orNull(c.type)}, {"host", orNull(c.host)},
                                   {"user", orNull(c.user)}, {"pass", orNull(c.pass)},
                                   {"name", orNull(c.name)}, {"UniqueId", orNull(c.uniqueId)}};
    EXPECT_EQ((*second.calls)[i].config, expected);
    // The fallback joins the six fields as key=value pairs with ';' in a fixed order, without
    // escaping. Entry 0 therefore yields a fallback that contains "name=Lobby; west, 1" as is.
    EXPECT_EQ((*second.calls)[i].nameFallback,
              "type=" + orNull(c.type) + ";host=" + orNull(c.host) + ";user=" + orNull(c.user) +
                  ";pass=" + orNull(c.pass) + ";name=" + orNull(c.name) + ";UniqueId=" + orNull(c.uniqueId));
    auto profile = restored->Items()[i];
    EXPECT_EQ(profile->Name(), std::nullopt);  // the profile's own name is not kept
    auto device = profile->Item();
    ASSERT_NE(device, nullptr);
    // Both sides pass through orNull, so a field saved as absent is compared in the same form the
    // restore produces.
    EXPECT_EQ(device->Type(), orNull(c.type));
    EXPECT_EQ(device->HostString(), orNull(c.host));
    EXPECT_EQ(device->UserString(), orNull(c.user));
    EXPECT_EQ(device->PasswordString(), orNull(c.pass));
    EXPECT_EQ(device->Name(), orNull(c.name));
    EXPECT_EQ(device->UniqueId(), orNull(c.uniqueId));
  }
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, RestoringThroughTheSharedFactoryKeepsSeparatorsInValues) {
  // Registers two drivers on the process-wide shared handler. The registrations stay in place
  // after this test, and each lambda captures a pointer to a string literal.
  std::string folder = freshFolder("shared-factory");
  for (const char* type : {"RYX-Axo", "RYX-Bexo"})
    StreamHandler::sharedHandler().registerDriver(type,
                                                  [type] { return create<FakeDevice>(OptString(type)); });
  // A store built with only a folder. The loadFrom below, given no factory, builds devices through
  // the shared handler's drivers.
  auto store = std::make_shared<VECore>(folder);
  // User, password and name values full of ';', ',' and '=' check that the shared factory path
  // does not split a value on them.
  store->Items().push_back(
      profileFor({"RYX-Axo", "127.0.0.1:9", "ad;min", "pa,ss=1", "Hall; 2, east", "00:11:22:33:44:55"}));
  store->Items().push_back(profileFor({"RYX-Bexo", "127.0.0.1:9", "user", std::nullopt, std::nullopt, "x"}));
  ASSERT_TRUE(store->save());

  // The restore builds devices through the drivers registered above, not through a
  // RecordingFactory.
  auto restored = VECore::loadFrom(folder);
  ASSERT_EQ(restored->Items().size(), 2u);
  auto first = restored->Items()[0]->Item();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Type(), "RYX-Axo");
  EXPECT_EQ(first->HostString(), "127.0.0.1:9");
  EXPECT_EQ(first->UserString(), "ad;min");
  EXPECT_EQ(first->PasswordString(), "pa,ss=1");
  EXPECT_EQ(first->Name(), "Hall; 2, east");
  EXPECT_EQ(first->UniqueId(), "00:11:22:33:44:55");
  auto second = restored->Items()[1]->Item();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Type(), "RYX-Bexo");
  // The second connection was saved without a password and a name. Through this path both come
  // back as the text "(null)", not as nullopt.
  EXPECT_EQ(second->PasswordString(), "(null)");  // a password saved as none
  EXPECT_EQ(second->Name(), "(null)");
  // The devices came from the shared handler's drivers, and each is destroyed before the folder is
  // removed.
  for (const auto& profile : restored->Items()) profile->Item()->destroy();
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, TheArchiveIsAKeyedArchiveReadableByOthersAndOnlyByItsOwner) {
  std::string folder = freshFolder("format");
  ::chmod(folder.c_str(), 0755);
  // The folder was just set to 0755. The checks below expect save() to narrow it to 0700.
  auto store = std::make_shared<VECore>(folder);
  for (const auto& c : kConnections) store->Items().push_back(profileFor(c));
  // Stderr is captured so the outcome line that save() logs can be checked.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store->save());
  std::string log = testing::internal::GetCapturedStderr();
  // The log carries a SAVE header followed by the archive outcome.
  EXPECT_NE(log.find("SAVE\nArchive: Success\n"), std::string::npos) << log;

  std::string path = store->archivePath();
  EXPECT_EQ(path, folder + "/devices.archive");
  // Only the owner may read or write the archive, and only the owner may enter the folder.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);

  // Another tool reads it: plistutil on a copy.
  std::string copy = folder + "/copy of archive";
  // A copy with spaces in its name, so the command below must quote the path.
  std::filesystem::copy_file(path, copy);
  // Merges stderr into the pipe, so a plistutil error appears in the failure message of the
  // exit-status check.
  std::string command = "plistutil -i '" + copy + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads until fread returns 0, at end of output or on error.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = ::pclose(pipe);
  // WEXITSTATUS is meaningful only after a normal exit, so WIFEXITED is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The dump must show the keyed-archive header keys, the class names, every field key, and values
  // with separators, such as "p;a,s=s", stored whole.
  for (const char* text :
       {"$archiver",   "NSKeyedArchiver", "$version",   "100000",         "$top",       "$objects",
        "$null",       "$classname",      "VECore",     "VEProfile",      "NSArray",    "_devices",
        "DeviceType",  "HostString",      "UserString", "PasswordString", "DeviceName", "UniqueId",
        "ProfileType", "CF$UID",          "p;a,s=s",    "Lobby; west, 1", "RYX-Axo"})
    EXPECT_NE(output.find(text), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, AFileThatIsNoArchiveIsKeptAsideAndTheStoreStartsEmpty) {
  using platform::ArchiveObject;
  // Builds a minimal VEProfile entry with a type, a host and ProfileType 0, then lets the caller
  // alter it.
  auto profileObject = [](const std::function<void(ArchiveObject&)>& change) {
    auto profile = std::make_shared<ArchiveObject>("VEProfile");
    profile->encodeText("DeviceType", "NVR");
    profile->encodeText("HostString", "192.0.2.1");
    profile->encodeInt32("ProfileType", 0);
    change(*profile);
    return profile;
  };
  // Wraps the entries under "_devices" in a root of the given class and encodes it to bytes.
  auto archive = [&](const std::string& rootClass, ArchiveObject::Objects devices) {
    ArchiveObject root(rootClass);
    root.encodeObjects("_devices", std::move(devices));
    return platform::encodeKeyedArchive(root);
  };
  // A valid one-entry archive. Its first half makes the cut case, and the whole of it is the
  // readable check at the end.
  auto goodArchive = archive("VECore", {profileObject([](ArchiveObject&) {})});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  ArchiveObject withoutList("VECore");
  ArchiveObject listAsText("VECore");
  listAsText.encodeText("_devices", "none");
  // Each case is unreadable as a whole: bytes that are no property list, zero bytes, the first
  // half of goodArchive (for 800 bytes, the first 400), a root of the wrong class, a root with no
  // "_devices", or a "_devices" that is text instead of a list.
  const Case cases[] = {
      {"not a property list", {'g', 'a', 'r', 'b', 'a', 'g', 'e'}},
      {"an empty file", {}},
      {"a cut archive",
       std::vector<uint8_t>(goodArchive.begin(), goodArchive.begin() + goodArchive.size() / 2)},
      {"another root class", archive("VEProfile", {})},
      {"an unknown root class", archive("Evil", {})},
      {"no connection list", platform::encodeKeyedArchive(withoutList)},
      {"a list that is a text", platform::encodeKeyedArchive(listAsText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = freshFolder("unreadable");
    std::string path = folder + "/devices.archive";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    }
    RecordingFactory factory;
    auto store = VECore::loadFrom(folder, factory.factory());
    EXPECT_TRUE(store->Items().empty());
    EXPECT_TRUE(factory.calls->empty());
    // The unreadable file is moved, not copied: nothing remains at the archive path, and
    // ".unreadable" holds the same bytes.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(readText(path + ".unreadable"), std::string(c.bytes.begin(), c.bytes.end()));
    // The report says nothing was readable and where the original now lies.
    EXPECT_EQ(store->archiveReport().outcome, ArchiveReport::Outcome::NoneReadable);
    EXPECT_EQ(store->archiveReport().keptAt, path + ".unreadable");
    // The next save writes a new archive and leaves the old one alone.
    store->Items().push_back(profileFor(kConnections[0]));
    // With the archive path now free, the save creates a new archive there and must not touch the
    // moved file.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(readText(path + ".unreadable"), std::string(c.bytes.begin(), c.bytes.end()));
    // A fresh load reads back the single connection just saved.
    EXPECT_EQ(VECore::loadFrom(folder, factory.factory())->Items().size(), 1u);
    std::filesystem::remove_all(folder);
  }
  // The good archive of the same shape reads (absent fields become "(null)").
  std::string folder = freshFolder("readable");
  // The temporary ofstream is flushed and closed at the end of this statement, before loadFrom
  // reads the file.
  std::ofstream(folder + "/devices.archive", std::ios::binary)
      .write(reinterpret_cast<const char*>(goodArchive.data()), goodArchive.size());
  RecordingFactory factory;
  auto store = VECore::loadFrom(folder, factory.factory());
  ASSERT_EQ(store->Items().size(), 1u);
  // at() throws if the key is absent, so these lines also check that the config holds every key,
  // including the password that the archive never stored.
  EXPECT_EQ((*factory.calls)[0].config.at("type"), "NVR");
  EXPECT_EQ((*factory.calls)[0].config.at("pass"), "(null)");
  std::filesystem::remove_all(folder);
}

// Archives with some connections that cannot be read: every other one is kept,
// in order, and a copy of the original file is kept before a save can shorten it.
TEST(VECoreTest, EveryConnectionThatReadsIsKeptAndTheOriginalIsCopiedAside) {
  using platform::ArchiveObject;
  // The host tells the entries apart, so the checks can see which ones survived and in what order.
  auto profileObject = [](const std::string& host, const std::function<void(ArchiveObject&)>& change) {
    auto profile = std::make_shared<ArchiveObject>("VEProfile");
    profile->encodeText("DeviceType", "NVR");
    profile->encodeText("HostString", host);
    profile->encodeInt32("ProfileType", 0);
    change(*profile);
    return std::shared_ptr<const ArchiveObject>(profile);
  };
  auto good = [&](const std::string& host) { return profileObject(host, [](ArchiveObject&) {}); };
  struct Case {
    const char* what;
    std::shared_ptr<const ArchiveObject> bad;
  };
  // Each bad entry has a field of the wrong kind, a ProfileType of the wrong value or kind, or a
  // class other than VEProfile.
  const Case cases[] = {
      {"a type that is a number", profileObject("x", [](ArchiveObject& p) { p.encodeInt32("DeviceType", 5); })},
      {"a password that is a list",
       profileObject("x", [](ArchiveObject& p) { p.encodeObjects("PasswordString", {}); })},
      {"an identity that is a number", profileObject("x", [](ArchiveObject& p) { p.encodeInt32("UniqueId", 1); })},
      {"another profile type", profileObject("x", [](ArchiveObject& p) { p.encodeInt32("ProfileType", 1); })},
      {"a profile type that is a text",
       profileObject("x", [](ArchiveObject& p) { p.encodeText("ProfileType", "0"); })},
      {"a store inside the list", std::make_shared<ArchiveObject>("VECore")},
      {"an entry of an unknown class", std::make_shared<ArchiveObject>("Evil")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = freshFolder("partly");
    std::string path = folder + "/devices.archive";
    // One bad entry of four, the third.
    ArchiveObject root("VECore");
    // The bad entry is third of four, so the survivors must keep the order of hosts 1, 2 and 4.
    root.encodeObjects("_devices", {good("192.0.2.1"), good("192.0.2.2"), c.bad, good("192.0.2.4")});
    const auto bytes = platform::encodeKeyedArchive(root);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string original(bytes.begin(), bytes.end());

    RecordingFactory factory;
    auto store = VECore::loadFrom(folder, factory.factory());
    // Three of four entries load. The bad one is dropped without stopping the rest.
    ASSERT_EQ(store->Items().size(), 3u);
    EXPECT_EQ(store->Items()[0]->Item()->HostString(), "192.0.2.1");
    EXPECT_EQ(store->Items()[1]->Item()->HostString(), "192.0.2.2");
    EXPECT_EQ(store->Items()[2]->Item()->HostString(), "192.0.2.4");
    const auto& report = store->archiveReport();
    // The report counts 1 unreadable entry out of 4 read from the archive.
    EXPECT_EQ(report.outcome, ArchiveReport::Outcome::SomeUnreadable);
    EXPECT_EQ(report.unreadable, 1u);
    EXPECT_EQ(report.entries, 4u);
    EXPECT_EQ(report.keptAt, path + ".unreadable");
    // The archive stays as it was until the user saves; the copy is the same.
    EXPECT_EQ(readText(path), original);
    EXPECT_EQ(readText(path + ".unreadable"), original);
    // The copy is restricted to the owner, the same as the archive.
    EXPECT_EQ(modeOf(path + ".unreadable"), 0600u);
    // A second start keeps no second copy.
    EXPECT_EQ(VECore::loadFrom(folder, factory.factory())->archiveReport().keptAt, path + ".unreadable");
    EXPECT_FALSE(std::filesystem::exists(path + ".unreadable.1"));
    // A save writes the three and leaves the copy alone.
    ASSERT_TRUE(store->save());
    // After the save, the archive holds only the three good entries, and the copy still holds all
    // four.
    EXPECT_EQ(readText(path + ".unreadable"), original);
    auto again = VECore::loadFrom(folder, factory.factory());
    EXPECT_EQ(again->Items().size(), 3u);
    // The rewritten archive has no bad entry, so the outcome is a plain Read.
    EXPECT_EQ(again->archiveReport().outcome, ArchiveReport::Outcome::Read);
    std::filesystem::remove_all(folder);
  }
}

// Archive files the store cannot open: reported and left alone; no save
// replaces them.
TEST(VECoreTest, AnArchiveThatCannotBeOpenedIsReportedAndNeverReplaced) {
  std::string folder = freshFolder("cannot-open");
  std::string path = folder + "/devices.archive";
  // A FIFO at the archive path. Opening it for reading would block until a writer appears.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Were the read to wait on the FIFO, a writer opened here lets it go.
  RecordingFactory factory;
  // Loading runs on another thread so that this thread can unblock it if it hangs.
  auto loading = std::async(std::launch::async, [&] { return VECore::loadFrom(folder, factory.factory()); });
  // After 20 s the load counts as stuck. Opening the write end releases a blocked reader; that
  // open itself waits for a reader, which the stuck load provides.
  if (loading.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the start waits on a FIFO";
    int writer = ::open(path.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  // Waits for the load, whether it returned by itself or after the writer above.
  auto store = loading.get();
  EXPECT_TRUE(store->Items().empty());
  // Nothing was moved, so the reported location is the archive path itself.
  EXPECT_EQ(store->archiveReport().outcome, ArchiveReport::Outcome::CannotOpen);
  EXPECT_EQ(store->archiveReport().keptAt, path);
  store->Items().push_back(profileFor(kConnections[0]));
  std::string error;
  // Save refuses while the path holds something the store could not open, and the error says so.
  EXPECT_FALSE(store->save(&error));
  EXPECT_NE(error.find("nothing is saved over it"), std::string::npos) << error;
  struct stat info {};
  // lstat examines the path itself, so this checks the FIFO is still there and was not replaced by
  // a regular file.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  std::filesystem::remove_all(folder);
}

// A file only its owner may read, read by another user: the second user's
// store reports it and saves nothing over it.
TEST(VECoreTest, AnArchiveTheUserMayNotReadIsReportedAndNeverReplaced) {
  std::string whyNot;
  const auto other = testsupport::otherUser(&whyNot);
  // Skipped when the support code finds no other account to run as. whyNot gives the reason.
  if (!other) GTEST_SKIP() << whyNot;
  std::string folder = freshFolder("not-mine");
  std::string path = folder + "/devices.archive";
  auto writer = std::make_shared<VECore>(folder);
  writer->Items().push_back(profileFor(kConnections[0]));
  ASSERT_TRUE(writer->save());
  const std::string original = readText(path);
  // The other user owns the folder, so it may create files there. With mode 0000 on the archive,
  // however, it cannot read the archive even though it owns it.
  ASSERT_EQ(::chown(folder.c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0000), 0);
  ASSERT_EQ(::chown(path.c_str(), other->uid, other->gid), 0);
  // Exit codes: 0 as expected, 1 the list is not empty, 2 another outcome, 3 the save went through.
  const int answer = testsupport::runAs(*other, [&] {
    // Silences the store's log lines in the process running as the other user.
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    // A temporary RecordingFactory is enough here, since the calls are never inspected.
    auto store = VECore::loadFrom(folder, RecordingFactory().factory());
    if (!store->Items().empty()) return 1;
    if (store->archiveReport().outcome != ArchiveReport::Outcome::CannotOpen) return 2;
    store->Items().push_back(profileFor(kConnections[1]));
    if (store->save()) return 3;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  // Neither the archive's bytes nor a ".unreadable" copy may appear. An archive that could not be
  // opened is left exactly as found.
  EXPECT_EQ(readText(path), original);
  EXPECT_FALSE(std::filesystem::exists(path + ".unreadable"));
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, AListLargerThanAReaderAcceptsIsNotSavedAndThePreviousArchiveStays) {
  std::string folder = freshFolder("too-large");
  auto store = std::make_shared<VECore>(folder);
  store->Items().push_back(profileFor(kConnections[0]));
  ASSERT_TRUE(store->save());
  const std::string previous = readText(store->archivePath());
  // Twelve connections with passwords of 100 000 characters.
  for (int i = 0; i < 12; ++i)
    store->Items().push_back(profileFor({"NVR", "192.0.2." + std::to_string(i), "admin",
                                         std::string(100000, char('a' + i)), "Long", std::to_string(i)}));
  std::string error;
  // With twelve passwords the passwords alone come to 1,200,000 characters. The save is refused,
  // and the error names the limit with "more than".
  EXPECT_FALSE(store->save(&error));
  EXPECT_NE(error.find("more than"), std::string::npos) << error;
  // A refused save leaves the previous archive's bytes untouched.
  EXPECT_EQ(readText(store->archivePath()), previous);
  EXPECT_EQ(VECore::loadFrom(folder, RecordingFactory().factory())->Items().size(), 1u);
  // Ten of them fit, and read back.
  store->Items().resize(11);
  // After resize(11) the list is the first connection plus ten long ones, about 1,000,000 password
  // characters, which saves and reloads.
  ASSERT_TRUE(store->save(&error)) << error;
  EXPECT_EQ(VECore::loadFrom(folder, RecordingFactory().factory())->Items().size(), 11u);
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, ASymbolicLinkAtTheArchivesPathIsWrittenThrough) {
  std::string folder = freshFolder("symlink");
  std::filesystem::create_directories(folder + "/data");
  std::filesystem::create_directories(folder + "/elsewhere");
  const std::string target = folder + "/elsewhere/devices.archive";
  auto first = std::make_shared<VECore>(folder + "/elsewhere");
  first->Items().push_back(profileFor(kConnections[0]));
  ASSERT_TRUE(first->save());
  // The link is made after the target exists, so the load below follows it to the one-entry
  // archive.
  std::filesystem::create_symlink(target, folder + "/data/devices.archive");

  RecordingFactory factory;
  auto store = VECore::loadFrom(folder + "/data", factory.factory());
  ASSERT_EQ(store->Items().size(), 1u);
  store->Items().push_back(profileFor(kConnections[1]));
  // The save must write through the link instead of replacing it: the link stays, and the target
  // gains the second entry.
  ASSERT_TRUE(store->save());
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/data/devices.archive"));
  // Two entries at the target prove the save went through the link, and the mode check shows the
  // target keeps owner-only access.
  EXPECT_EQ(VECore::loadFrom(folder + "/elsewhere", factory.factory())->Items().size(), 2u);
  EXPECT_EQ(modeOf(target), 0600u);
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, AKillDuringSaveLeavesEitherTheOldOrTheNewArchive) {
  std::string folder = freshFolder("kill");
  // Two lists that differ everywhere; the second is long, so its writes take a while.
  auto oldStore = std::make_shared<VECore>(folder);
  oldStore->Items().push_back(profileFor({"NVR", "old.example", "u", "p", "Old", "old"}));
  auto newStore = std::make_shared<VECore>(folder);
  // Thirty-two connections with 2000-character passwords make the new archive far larger than the
  // old, so a kill has a wide window inside a save.
  for (int i = 0; i < 32; ++i)
    newStore->Items().push_back(
        profileFor({"RYX-Cirro", "new" + std::to_string(i) + ".example", "user", std::string(2000, 'p'),
                    "New " + std::to_string(i), std::to_string(i)}));
  ASSERT_TRUE(oldStore->save());
  std::string path = oldStore->archivePath();
  // Only these class names are accepted when decoding.
  const std::set<std::string> classes = {"VECore", "VEProfile"};
  // Returns -1 when the archive does not decode, otherwise the entry count: 1 means the old list
  // and 32 the new.
  auto listLength = [&]() -> int {
    auto result = platform::readKeyedArchive(path, classes);
    if (result.status != platform::ArchiveReadResult::Status::Ok) return -1;
    return static_cast<int>(result.root->decodeObjects("_devices").size());
  };
  ASSERT_EQ(listLength(), 1);

  // Kill moments spread over a whole save: measure one first.
  auto started = std::chrono::steady_clock::now();
  // Times one new save and one old save. Half their total is the average, and the archive is left
  // holding the old list.
  ASSERT_TRUE(newStore->save());
  ASSERT_TRUE(oldStore->save());
  // Every kill pause is drawn from zero up to this average save time.
  auto saveTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 2;
  // A fixed seed, so the kill schedule repeats from run to run.
  std::mt19937 random(20240601);
  // Between 0 and 3 saves are allowed to finish before each kill.
  std::uniform_int_distribution<int> completedSaves(0, 3);
  // std::max keeps the range valid when a save measures under one microsecond.
  std::uniform_int_distribution<long> pause(0, std::max<long>(1, saveTime.count()));
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int progress[2];
    // The child writes one byte per finished save, so the parent can count saves before it kills.
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child: saves alternate between the two stores. Even i writes the new list and odd i
    // the old.
    if (child == 0) {
      // The child saves through the same path as the program, new list first,
      // then alternating, until it is killed; it reports each finished save. It
      // starts no thread and touches no Qt object.
      ::close(progress[0]);
      // The child's save logs go to /dev/null.
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      for (int i = 0; i < 100000; ++i) {
        (i % 2 ? oldStore : newStore)->save();
        // The child stops if the progress byte cannot be written.
        if (::write(progress[1], "s", 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    // Let it finish a few saves, then kill it somewhere inside the next one.
    for (int done = completedSaves(random); done > 0; --done) {
      // Waits up to 20 s per save, so a stuck child ends the wait instead of hanging the test.
      pollfd wait = {progress[0], POLLIN, 0};
      char byte;
      if (::poll(&wait, 1, 20000) != 1 || ::read(progress[0], &byte, 1) != 1) break;
    }
    ::usleep(static_cast<useconds_t>(pause(random)));
    ::kill(child, SIGKILL);
    // waitpid reaps the child before the archive is read, so no save is still running during the
    // check.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    // Whatever moment the kill hit, the archive must decode as the whole old list or the whole new
    // one, never a mix or an unreadable file.
    int length = listLength();
    ASSERT_TRUE(length == 1 || length == 32) << "the archive holds " << length << " connections";
    (length == 1 ? sawOld : sawNew)++;
    // Whichever file ends up at the path keeps owner-only access.
    EXPECT_EQ(modeOf(path), 0600u);
  }
  // Counts how many rounds reached a verdict.
  EXPECT_GT(sawOld + sawNew, 0);
  // Whatever temporaries the kills left go when the store is next read.
  RecordingFactory factory;
  // Loading clears temporaries left by killed saves. Afterwards the folder holds only the archive.
  auto store = VECore::loadFrom(folder, factory.factory());
  EXPECT_TRUE(store->Items().size() == 1 || store->Items().size() == 32);
  size_t files = 0;
  // Counts every entry in the folder, whatever its kind.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, EachChannelListAnnouncementRegeneratesOnceAndTellsEveryDelegate) {
  std::string folder = freshFolder("regenerate");
  auto store = VECore::loadFrom(folder, RecordingFactory().factory());
  auto first = create<FakeDevice>(OptString("RYX-Axo"));
  auto second = create<FakeDevice>(OptString("NVR"));
  for (const auto& device : {first, second}) {
    auto profile = std::make_shared<VEProfile>();
    profile->setItem(device);
    store->Items().push_back(profile);
  }
  // The delegate `twice` is registered twice. Its counts show each registration is told
  // separately.
  auto delegate = std::make_shared<CountingDelegate>();
  auto twice = std::make_shared<CountingDelegate>();
  store->addDelegate(delegate);
  store->addDelegate(twice);
  // The duplicate registration is not merged: each notify reaches `twice` two times.
  store->addDelegate(twice);
  store->addDelegate(std::make_shared<VECoreDelegate>());  // implements nothing (and goes at once)
  // Several regenerations make the store a monitor of each device only once.
  store->notifyItemChanged();
  store->notifyItemChanged();
  EXPECT_EQ(delegate->changes, 2);
  EXPECT_EQ(twice->changes, 4);
  // Neither device has announced yet, so the combined list is empty.
  EXPECT_TRUE(store->VirtualDevice()->Channels().empty());

  // Two announcements take delegate from 2 to 4. Had each of the two notifies subscribed the store
  // again, it would reach 6.
  first->announce(2);
  second->announce(3);
  EXPECT_EQ(delegate->changes, 4);
  EXPECT_EQ(twice->changes, 8);
  auto channels = store->VirtualDevice()->Channels();
  // The virtual device lists the channels in Items order: first's 2, then second's 3, as the same
  // pointers.
  std::vector<std::shared_ptr<Channel>> expected = first->Channels();
  for (const auto& channel : second->Channels()) expected.push_back(channel);
  EXPECT_EQ(channels, expected);

  // Moving a connection changes the order once the callers notify.
  std::swap(store->Items()[0], store->Items()[1]);
  // The swap alone changes nothing visible. After the notify, second's first channel leads.
  store->notifyItemChanged();
  EXPECT_EQ(store->VirtualDevice()->Channels().front(), second->Channels().front());

  // An announcement from another thread reaches the delegates on the main thread.
  std::thread([&] { first->announce(1); }).join();
  // join() returns before the delegates are told, so the test waits. The count reaches 6: 4, plus
  // 1 from the notify after the swap, plus 1 from this announcement.
  ASSERT_TRUE(waitUntil([&] { return delegate->changes == 6; }));
  EXPECT_FALSE(delegate->offMainThread);
  // 1 channel from the new announcement plus second's 3.
  EXPECT_EQ(store->VirtualDevice()->Channels().size(), 4u);
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, DelegatesAddedFromAnotherThreadWhileTheStoreNotifies) {
  // A screen registers from its own thread while the main thread tells the
  // delegates of a change: neither side sees the list half changed, and every
  // delegate added is told of the changes after its registration.
  auto store = VECore::loadFrom(freshFolder("delegates"), RecordingFactory().factory());
  // Many delegates widen the window in which registration overlaps notification.
  constexpr int kAdded = 2000;
  std::vector<std::shared_ptr<CountingDelegate>> added;
  added.reserve(kAdded);
  for (int i = 0; i < kAdded; ++i) added.push_back(std::make_shared<CountingDelegate>());
  std::atomic<bool> adding{true};
  // Registers from a second thread while the loop below notifies on the main thread.
  std::thread screens([&] {
    for (const auto& delegate : added) store->addDelegate(delegate);
    adding = false;
  });
  int rounds = 0;
  // rounds == 0 forces at least one notify, even if the other thread finishes before the loop
  // starts.
  while (adding.load() || rounds == 0) {
    store->notifyItemChanged();
    ++rounds;
  }
  screens.join();
  // A final notify after join reaches every delegate, so each count is at least 1 even if a
  // delegate was added after the last notify in the loop.
  store->notifyItemChanged();
  for (const auto& delegate : added) EXPECT_GE(delegate->changes.load(), 1);
  // Only the first delegate is checked for off-main-thread calls.
  EXPECT_EQ(added.front()->offMainThread.load(), false);
}

TEST(VECoreTest, SearchProfileByUrlAndByIdentity) {
  auto store = std::make_shared<VECore>("/nonexistent");
  // The camera and the recorder share one identity. An identity search returns the earlier of the
  // two in Items order, here camera.
  auto camera = profileFor({"ICA", "http://192.0.2.5:81", "admin", "pw", "Cam", "00:11:22:AA:BB:CC"});
  auto recorder = profileFor({"NVR", "192.0.2.6", "admin", "pw", "Rec", "00:11:22:AA:BB:CC"});
  // A host holding two scheme prefixes, to show how the profile URL is built from it.
  auto odd = profileFor({"NVR", "http://a/http://b", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  auto empty = std::make_shared<VEProfile>();
  store->Items() = {empty, camera, recorder, odd};

  EXPECT_EQ(empty->URL().absoluteString, "parvaneplus://");
  EXPECT_EQ(camera->URL().absoluteString, "parvaneplus://192.0.2.5:81");
  EXPECT_EQ(odd->URL().absoluteString, "parvaneplus://a/b");
  struct UrlCase {
    std::string url;
    std::shared_ptr<VEProfile> expected;
  };
  // Matching is on the whole URL: user info, a missing port, or a scheme inside the host gives no
  // match, while the bare scheme finds the empty profile.
  const UrlCase urls[] = {
      {"parvaneplus://192.0.2.5:81", camera},
      {"parvaneplus://192.0.2.6", recorder},
      {"parvaneplus://admin@192.0.2.5:81", nullptr},
      {"parvaneplus://admin:pw@192.0.2.6", nullptr},
      {"parvaneplus://192.0.2.5", nullptr},
      {"parvaneplus://http://192.0.2.5:81", nullptr},
      {"parvaneplus://", empty},
  };
  for (const auto& c : urls) EXPECT_EQ(store->searchProfile(Url{c.url}), c.expected) << c.url;

  struct IdCase {
    std::string text;
    std::shared_ptr<VEProfile> expected;
  };
  // '-' and ':' are interchangeable in an identity, even mixed. Letter case matters, and a
  // shortened or empty identity finds nothing.
  const IdCase ids[] = {
      {"00-11-22-AA-BB-CC", camera},  // the first of the two with this identity
      {"00:11:22:AA:BB:CC", camera},
      {"00-11-22:AA-BB-CC", camera},
      {"00-11-22-aa-bb-cc", nullptr},
      {"00-11-22-AA-BB", nullptr},
      {"", nullptr},
  };
  for (const auto& c : ids) EXPECT_EQ(store->searchProfile(c.text), c.expected) << c.text;
}

TEST(VECoreTest, DeletingTheLastConnectionWritesAnEmptyList) {
  std::string folder = freshFolder("delete");
  auto store = VECore::loadFrom(folder, RecordingFactory().factory());
  store->Items().push_back(profileFor(kConnections[0]));
  ASSERT_TRUE(store->save());
  // An empty list is still saved, not skipped.
  store->Items().clear();
  ASSERT_TRUE(store->save());
  // The file must still decode as a VECore root.
  auto result = platform::readKeyedArchive(store->archivePath(), {"VECore", "VEProfile"});
  ASSERT_EQ(result.status, platform::ArchiveReadResult::Status::Ok) << result.error;
  EXPECT_EQ(result.root->className(), "VECore");
  // "_devices" is stored as an empty object list. A root without it counts as unreadable, as in
  // the earlier test.
  EXPECT_EQ(result.root->kindOf("_devices"), platform::ArchiveObject::Kind::Objects);
  EXPECT_TRUE(result.root->decodeObjects("_devices").empty());
  RecordingFactory factory;
  EXPECT_TRUE(VECore::loadFrom(folder, factory.factory())->Items().empty());
  // An empty list reloads as empty without moving any file aside.
  EXPECT_FALSE(std::filesystem::exists(store->archivePath() + ".unreadable"));
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, AFailedSaveIsLoggedAndKeepsTheList) {
  std::string folder = freshFolder("failed-save");
  // A regular file used as the folder, so save() cannot create the archive inside it.
  std::string notAFolder = folder + "/file";
  std::ofstream(notAFolder) << "x";
  auto store = std::make_shared<VECore>(notAFolder);
  store->Items().push_back(profileFor(kConnections[0]));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store->save());
  std::string log = testing::internal::GetCapturedStderr();
  // The failure is logged with the same SAVE header as a success.
  EXPECT_NE(log.find("SAVE\nArchive: Failure\n"), std::string::npos) << log;
  EXPECT_EQ(store->Items().size(), 1u);
  // kConnections[0]'s password must not appear in the log.
  EXPECT_EQ(log.find("p;a,s=s"), std::string::npos);  // no password in the log
  std::filesystem::remove_all(folder);
}

TEST(VECoreTest, SystemIsOneStoreReadFromTheDataFolder) {
  std::string folder = freshFolder("system");
  // Points the application data folder at this test's folder, so System() reads from it.
  platform::setApplicationDataFolderForTesting(folder);
  auto writer = std::make_shared<VECore>(folder);
  // Writes an archive holding no connections for System() to read.
  ASSERT_TRUE(writer->save());  // an empty list
  // Drops any System store made earlier, so the next call builds a new one from the folder above.
  VECore::resetSystemForTesting();

  std::shared_ptr<VECore> fromThreads[4];
  std::vector<std::thread> threads;
  // Four threads ask at the same time. All must receive the same store.
  for (auto& slot : fromThreads) threads.emplace_back([&slot] { slot = VECore::System(); });
  for (auto& thread : threads) thread.join();
  auto store = VECore::System();
  for (const auto& other : fromThreads) EXPECT_EQ(other, store);
  EXPECT_TRUE(store->Items().empty());
  // DocumentPath joins the data folder with the given name.
  EXPECT_EQ(VECore::DocumentPath("devices.archive"), folder + "/devices.archive");
  EXPECT_EQ(store->archivePath(), VECore::DocumentPath("devices.archive"));

  // After a reset, System() builds a different store.
  VECore::resetSystemForTesting();
  EXPECT_NE(VECore::System(), store);
  // Resets again so no later test gets a store tied to the folder removed below.
  VECore::resetSystemForTesting();
  std::filesystem::remove_all(folder);
}
