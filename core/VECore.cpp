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

std::mutex& systemMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<VECore>& systemStore() {
  static std::shared_ptr<VECore> store;
  return store;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / name).string();
}

// The devices' configurations of an archived store, or false with `error`.
bool decodeStore(const platform::ArchiveObject& root,
                 std::vector<std::pair<DeviceConfig, std::string>>& configs, std::string& error) {
  if (root.className() != VECore::kClassName) {
    error = "the root is a \"" + root.className() + "\"";
    return false;
  }
  if (root.kindOf(kDevicesKey) != platform::ArchiveObject::Kind::Objects) {
    error = "the connection list is missing";
    return false;
  }
  for (const auto& object : root.decodeObjects(kDevicesKey)) {
    DeviceConfig config;
    std::string fallback;
    if (!VEProfile::decodeConfig(*object, config, fallback, error)) return false;
    configs.emplace_back(std::move(config), std::move(fallback));
  }
  return true;
}

}  // namespace

VECore::VECore(std::string folder) : _VirtualDevice(create<IntroDevice>()), _folder(std::move(folder)) {}

std::shared_ptr<VECore> VECore::System() {
  std::lock_guard lock(systemMutex());
  auto& store = systemStore();
  if (!store) store = loadFrom(platform::applicationDataFolder());
  return store;
}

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
  if (!factory) {
    factory = [](const DeviceConfig& config, const std::string& nameFallback) {
      return StreamHandler::sharedHandler().createDevice(config, nameFallback);
    };
  }
  auto store = std::make_shared<VECore>(folder);
  std::string path = store->archivePath();
  if (path.empty()) {
    platform::log("Archive: no data folder; starting with an empty list");
    return store;
  }
  platform::removeStaleArchiveTemporaries(path);
  auto result = platform::readKeyedArchive(path, {kClassName, VEProfile::kClassName});
  if (result.status == platform::ArchiveReadResult::Status::Missing) return store;

  std::vector<std::pair<DeviceConfig, std::string>> configs;
  std::string error = result.error;
  bool readable =
      result.status == platform::ArchiveReadResult::Status::Ok && decodeStore(*result.root, configs, error);
  if (!readable) {
    // Keep the file for the user (and whoever can repair it): the next save
    // must not overwrite it.
    std::string aside = platform::moveArchiveAside(path);
    platform::log("Archive: cannot read " + path + " (" + error + "); " +
                  (aside.empty() ? std::string("it could not be moved aside") : "kept as " + aside));
    return store;
  }
  // Every saved connection's device starts its set-up here, in list order.
  for (const auto& [config, fallback] : configs) {
    auto profile = std::make_shared<VEProfile>();
    profile->setItem(factory(config, fallback));
    store->_items.push_back(std::move(profile));
  }
  store->regenerate();
  return store;
}

bool VECore::save() {
  platform::log("SAVE");
  platform::ArchiveObject root(kClassName);
  platform::ArchiveObject::Objects profiles;
  for (const auto& profile : _items)
    if (profile) profiles.push_back(profile->encode());
  root.encodeObjects(kDevicesKey, std::move(profiles));

  std::string error;
  bool ok = false;
  std::string path = archivePath();
  if (path.empty()) {
    error = "no data folder";
  } else {
    // The archive holds passwords: only its owner may enter the folder.
    std::error_code ec;
    std::filesystem::create_directories(_folder, ec);
    std::filesystem::permissions(_folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    ok = platform::writeKeyedArchive(path, root, &error);
  }
  platform::log(std::string("Archive: ") + (ok ? "Success" : "Failure"));
  if (!ok) platform::log("Archive: " + error);
  return ok;
}

void VECore::regenerate() {
  std::erase_if(_monitored, [](const std::weak_ptr<Device>& device) { return device.expired(); });
  std::vector<std::shared_ptr<Channel>> channels;
  for (const auto& profile : _items) {
    auto device = profile ? profile->Item() : nullptr;
    if (!device) continue;
    bool monitored = std::any_of(_monitored.begin(), _monitored.end(),
                                 [&](const std::weak_ptr<Device>& entry) { return entry.lock() == device; });
    if (!monitored) {
      device->addStatusMonitor(shared_from_this());
      _monitored.push_back(device);
    }
    auto deviceChannels = device->Channels();
    channels.insert(channels.end(), deviceChannels.begin(), deviceChannels.end());
  }
  _VirtualDevice->updateChannelList(std::move(channels));
}

void VECore::notifyItemChanged() {
  regenerate();
  std::vector<std::weak_ptr<VECoreDelegate>> delegates;
  {
    std::lock_guard lock(_delegatesMutex);
    delegates = _delegates;
  }
  for (const auto& entry : delegates)
    if (auto delegate = entry.lock()) delegate->itemDidChanged();
}

void VECore::addDelegate(const std::shared_ptr<VECoreDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(_delegatesMutex);
  std::erase_if(_delegates, [](const std::weak_ptr<VECoreDelegate>& entry) { return entry.expired(); });
  _delegates.push_back(delegate);
}

std::shared_ptr<VEProfile> VECore::searchProfile(const Url& url) const {
  for (const auto& profile : _items)
    if (profile && profile->URL() == url) return profile;
  return nullptr;
}

std::shared_ptr<VEProfile> VECore::searchProfile(const std::string& uniqueId) const {
  std::string wanted = uniqueId;
  std::replace(wanted.begin(), wanted.end(), '-', ':');
  for (const auto& profile : _items) {
    auto device = profile ? profile->Item() : nullptr;
    if (device && device->UniqueId() == wanted) return profile;
  }
  return nullptr;
}

void VECore::channelListDidUpdatedFromDevice(const std::shared_ptr<Device>&) {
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
