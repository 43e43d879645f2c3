/*
 * Loads the saved connection list, makes one device per saved connection through a factory, and
 * merges every device's channels into the virtual device's list. Loading records in a report what
 * could not be read. When a damaged archive must not be overwritten, it also records a refusal
 * that every later save answers. The store registers itself with each device as a status monitor;
 * a channel update on any thread regenerates the list on the main thread and then tells each live
 * delegate.
 */
#include "core/VECore.h"

#include <algorithm>
#include <filesystem>

#include "core/Create.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"

namespace core {
namespace {

constexpr const char* kDevicesKey = "_devices";

// Function-local statics, so the lock and the shared store exist before their first use from any
// thread.
std::mutex& systemMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<VECore>& systemStore() {
  static std::shared_ptr<VECore> store;
  return store;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  // With no folder the path is the empty text.
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / name).string();
}

// The connection list of an archived store, or false with `error` when the
// root is no store.
bool connectionList(const platform::ArchiveObject& root, platform::ArchiveObject::Objects& list,
                    std::string& error) {
  if (root.className() != VECore::kClassName) {
    error = "the root is a \"" + root.className() + "\"";
    return false;
  }
  if (root.kindOf(kDevicesKey) != platform::ArchiveObject::Kind::Objects) {
    error = "the connection list is missing";
    return false;
  }
  list = root.decodeObjects(kDevicesKey);
  return true;
}

}  // namespace

VECore::VECore(std::string folder) : _VirtualDevice(create<IntroDevice>()), _folder(std::move(folder)) {}

// The first call loads under the lock, so concurrent first calls share one load.
std::shared_ptr<VECore> VECore::System() {
  std::lock_guard lock(systemMutex());
  auto& store = systemStore();
  if (!store) store = loadFrom(platform::applicationDataFolderName());
  return store;
}

// The next System call loads the store again.
void VECore::resetSystemForTesting() {
  std::lock_guard lock(systemMutex());
  systemStore().reset();
}

std::string VECore::DocumentPath(const std::string& fileName) {
  return joinPath(platform::applicationDataFolder(), fileName);
}

std::string VECore::archivePath() const {
  return joinPath(_folder, kArchiveName);
}

std::shared_ptr<VECore> VECore::loadFrom(const std::string& folder, DeviceFactory factory) {
  using Status = platform::ArchiveReadResult::Status;
  using Outcome = ArchiveReport::Outcome;
  // Without a factory, the shared handler builds each device.
  if (!factory) {
    factory = [](const DeviceConfig& config, const std::string& nameFallback) {
      return StreamHandler::sharedHandler().createDevice(config, nameFallback);
    };
  }
  auto store = std::make_shared<VECore>(folder);
  ArchiveReport& report = store->_report;
  // A refused folder is not read at all; saves are refused from the start, and the store begins
  // empty.
  if (platform::FolderRefusal refusal; !platform::makeOwnFolder(folder, &refusal)) {
    report.outcome = Outcome::FolderRefused;
    report.keptAt = folder;
    report.error = refusal.text();
    report.folder = refusal;
    store->_saveRefused = SaveFailure{SaveFailure::Kind::FolderRefused, refusal, {}, {}};
    platform::log("Archive: the data folder " + folder + " is not used (" + report.error +
                  "); nothing in it is read, changed or deleted");
    store->regenerate();
    return store;
  }
  std::string path = store->archivePath();
  platform::removeStaleArchiveTemporaries(path);
  auto result = platform::readKeyedArchive(path, {kClassName, VEProfile::kClassName});
  // A missing archive returns the empty store at once.
  if (result.status == Status::Missing) return store;

  report.error = result.error;
  platform::ArchiveObject::Objects list;
  // A file that cannot be opened stays where it is. Any other failure, or a root without a
  // connection list, moves the file aside and leaves the list empty.
  if (result.status == Status::CannotOpen) {
    report.outcome = Outcome::CannotOpen;
    report.keptAt = path;
  } else if (result.status != Status::Ok || !connectionList(*result.root, list, report.error)) {
    // Nothing in it can be used: it goes aside whole, for whoever can repair it.
    report.outcome = Outcome::NoneReadable;
    report.keptAt = platform::moveArchiveAside(path);
  }
  std::vector<std::pair<DeviceConfig, std::string>> configs;
  for (const auto& object : list) {
    DeviceConfig config;
    std::string fallback, error;
    // A failing entry is skipped, and the report keeps only the error of the last one.
    if (object && VEProfile::decodeConfig(*object, config, fallback, error))
      configs.emplace_back(std::move(config), std::move(fallback));
    else
      report.error = object ? error : "a connection that is not a readable object";
  }
  // Example: five entries with two unreadable give entries 5 and unreadable 2, and the file's
  // bytes as read are copied aside.
  if (configs.size() < list.size()) {
    // The next save would shorten the file: a copy of it is kept first.
    report.outcome = Outcome::SomeUnreadable;
    report.entries = list.size();
    report.unreadable = list.size() - configs.size();
    report.keptAt = platform::copyArchiveAside(path, result.bytes);
  }
  if (report.outcome != Outcome::Read) {
    // When no copy could be kept, or the file could not be opened, saves are refused so the only
    // copy of the connections is never written over. A loss of entries with a kept copy still lets
    // saves go ahead.
    if (report.keptAt.empty() || report.outcome == Outcome::CannotOpen) {
      report.keptAt = path;
      store->_saveRefused = SaveFailure{SaveFailure::Kind::ArchiveKept, {}, path, report.error};
    }
    platform::log("Archive: cannot read " + path + " (" + report.error + "); " +
                  (report.keptAt == path ? std::string("left as it is") : "kept as " + report.keptAt) +
                  (report.unreadable ? "; " + std::to_string(report.unreadable) + " of " +
                                           std::to_string(report.entries) + " connections lost"
                                     : std::string()));
  }
  // Every saved connection's device starts its set-up here, in list order.
  for (const auto& [config, fallback] : configs) {
    // Devices are made in list order, so item order follows the archive.
    auto profile = std::make_shared<VEProfile>();
    profile->setItem(factory(config, fallback));
    store->_items.push_back(std::move(profile));
  }
  store->regenerate();
  return store;
}

std::string SaveFailure::text() const {
  switch (kind) {
    case Kind::FolderRefused:
      return "the data folder is not used: " + folder.text();
    case Kind::ArchiveKept:
      return path + " could not be read at start (" + detail +
             ") and is left as it is; nothing is saved over it";
    case Kind::WriteFailed:
      return detail;
    case Kind::NotTaken:
      return "the model did not take the change";
  }
  return {};
}

// A refusal recorded at load is answered first; otherwise the folder is checked again on every
// save before the write.
bool VECore::save(SaveFailure& failure) {
  platform::log("SAVE");
  platform::ArchiveObject root(kClassName);
  platform::ArchiveObject::Objects profiles;
  for (const auto& profile : _items)
    if (profile) profiles.push_back(profile->encode());
  root.encodeObjects(kDevicesKey, std::move(profiles));

  bool ok = false;
  platform::FolderRefusal refusal;
  std::string error;
  if (_saveRefused) {
    failure = *_saveRefused;
  } else if (!platform::makeOwnFolder(_folder, &refusal)) {
    // The archive holds passwords: it goes only into the user's own folder.
    failure = {SaveFailure::Kind::FolderRefused, refusal, {}, {}};
  } else if (!platform::writeKeyedArchive(archivePath(), root, &error)) {
    failure = {SaveFailure::Kind::WriteFailed, {}, archivePath(), error};
  } else {
    ok = true;
  }
  platform::log(std::string("Archive: ") + (ok ? "Success" : "Failure"));
  if (!ok) platform::log("Archive: " + failure.text());
  return ok;
}

// The same save, with the failure reduced to its text; `error` may be null.
bool VECore::save(std::string* error) {
  SaveFailure failure;
  if (save(failure)) return true;
  if (error) *error = failure.text();
  return false;
}

void VECore::regenerate() {
  // Entries for destroyed devices are pruned first, so a device already in the list is never
  // registered again.
  std::erase_if(_monitored, [](const std::weak_ptr<Device>& device) { return device.expired(); });
  std::vector<std::shared_ptr<Channel>> channels;
  for (const auto& profile : _items) {
    auto device = profile ? profile->Item() : nullptr;
    if (!device) continue;
    bool monitored = std::any_of(_monitored.begin(), _monitored.end(),
                                 [&](const std::weak_ptr<Device>& entry) { return entry.lock() == device; });
    if (!monitored) {
      // shared_from_this needs the store owned by a shared_ptr, which loadFrom's make_shared
      // gives.
      device->addStatusMonitor(shared_from_this());
      _monitored.push_back(device);
    }
    // Channels join in item order, then in each device's own order.
    auto deviceChannels = device->Channels();
    channels.insert(channels.end(), deviceChannels.begin(), deviceChannels.end());
  }
  _VirtualDevice->updateChannelList(std::move(channels));
}

void VECore::notifyItemChanged() {
  regenerate();
  // The delegate list is copied under its lock and called outside it, so a delegate may add
  // delegates during the call; expired entries are skipped.
  std::vector<std::weak_ptr<VECoreDelegate>> delegates;
  {
    std::lock_guard lock(_delegatesMutex);
    delegates = _delegates;
  }
  for (const auto& entry : delegates)
    if (auto delegate = entry.lock()) delegate->itemDidChanged();
}

void VECore::addDelegate(const std::shared_ptr<VECoreDelegate>& delegate) {
  // A null delegate is ignored. Expired entries are pruned on each add, and adding the same
  // delegate twice makes it called twice.
  if (!delegate) return;
  std::lock_guard lock(_delegatesMutex);
  std::erase_if(_delegates, [](const std::weak_ptr<VECoreDelegate>& entry) { return entry.expired(); });
  _delegates.push_back(delegate);
}

std::shared_ptr<VEProfile> VECore::searchProfile(const Url& url) const {
  // The first profile with an equal URL wins; null profiles are skipped.
  for (const auto& profile : _items)
    if (profile && profile->URL() == url) return profile;
  return nullptr;
}

std::shared_ptr<VEProfile> VECore::searchProfile(const std::string& uniqueId) const {
  std::string wanted = uniqueId;
  // Hyphens become colons, so "00-11-22" finds a device whose id is "00:11:22".
  std::replace(wanted.begin(), wanted.end(), '-', ':');
  for (const auto& profile : _items) {
    auto device = profile ? profile->Item() : nullptr;
    if (device && device->UniqueId() == wanted) return profile;
  }
  return nullptr;
}

void VECore::channelListDidUpdatedFromDevice(const std::shared_ptr<Device>&) {
  // Off the main thread, the work moves to the main queue; the weak reference means a store
  // destroyed meanwhile is not touched.
  if (platform::isMainThread()) {
    notifyItemChanged();
    return;
  }
  std::weak_ptr<VECore> weak = weak_from_this();
  platform::mainQueue().async([weak] {
    if (auto store = weak.lock()) store->notifyItemChanged();
  });
}

}  // namespace core
