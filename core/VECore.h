#pragma once
// The connection store, the application's single model: the ordered list of
// saved connections, a virtual device listing every channel of every connection
// in list order, the views that want to hear about changes, and the archive
// "devices.archive" in the application's data folder that keeps the list.
//
// Threads: `System` may be called from any thread (the store is made once, under
// a lock), and so may `addDelegate` (the list of delegates has a lock of its
// own; a delegate added while the others are being told is told from the next
// change on). Everything else runs on the main thread: callers change `Items`
// there, then call `save` and `notifyItemChanged`; `itemDidChanged` reaches the
// delegates on the main thread (a device's channel-list announcement that comes
// from another thread is handed to the main queue first), outside that lock, so
// a delegate may add another while it is told.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/IntroDevice.h"
#include "core/VEProfile.h"
#include "platform/Folders.h"

namespace core {

// Every callback is optional.
class VECoreDelegate {
 public:
  virtual ~VECoreDelegate() = default;
  virtual void itemDidChanged() {}
  // Asks for the viewer on `profile`'s connection; comes on the main thread.
  virtual void focusToProfile(const std::shared_ptr<VEProfile>& /*profile*/) {}
};

// What reading the archive at start found, for the window to tell the user.
struct ArchiveReport {
  enum class Outcome {
    Read,            // every saved connection was read (or there was no archive)
    SomeUnreadable,  // some connections could not be read; the others are in the list
    NoneReadable,    // the file is no archive the store can read; the list starts empty
    CannotOpen,      // the file cannot be opened (permissions, not a regular file)
    FolderRefused,   // the data folder is not the user's own (`folder` says why); nothing was read
  };
  Outcome outcome = Outcome::Read;
  size_t unreadable = 0;  // connections that could not be read (SomeUnreadable)
  size_t entries = 0;     // connections the file holds (SomeUnreadable)
  // Where the original file is kept: a copy or the file moved aside, or the
  // archive's own path when it is left in place.
  std::string keptAt;
  std::string error;               // why, as the log says it
  platform::FolderRefusal folder;  // FolderRefused
};

// Why a save did not reach the archive.
struct SaveFailure {
  enum class Kind {
    FolderRefused,  // the data folder is not used: `folder` says which and why
    ArchiveKept,    // the archive at `path` could not be read at start and is left as it is
    WriteFailed,    // the archive at `path` could not be written: `detail` says why
    NotTaken,       // the change never reached the store (its queue was busy): nothing changed
  };
  Kind kind = Kind::WriteFailed;
  platform::FolderRefusal folder;
  std::string path;
  std::string detail;
  // One sentence for the log (never a password).
  std::string text() const;
};

class VECore : public DeviceDelegate, public std::enable_shared_from_this<VECore> {
 public:
  static constexpr const char* kClassName = "VECore";
  static constexpr const char* kArchiveName = "devices.archive";

  // The single store, made on first use from the application's data folder.
  static std::shared_ptr<VECore> System();
  // A store read from "devices.archive" in `folder` (empty when there is none).
  // Every connection that reads is kept. When some cannot be read, a copy of the
  // original file is kept beside it ("devices.archive.unreadable", numbered when
  // taken) before any save can shorten it; a file that is no archive at all is
  // renamed to that name and the store starts empty. A file that cannot be
  // opened (or kept) is left alone and the store refuses to save over it. A
  // folder that is not the user's own (platform/Folders.h) is neither read nor
  // changed, and the store saves nothing for the whole run (a save then would
  // replace the connections the user cannot see). `archiveReport` tells which. Saved connections are rebuilt
  // through `factory` (the shared StreamHandler's when none is given). `System` makes its store this way.
  static std::shared_ptr<VECore> loadFrom(const std::string& folder, DeviceFactory factory = {});
  // Forgets the single store, so the next `System` reads the archive again.
  static void resetSystemForTesting();
  // `fileName` in the application's data folder; empty when there is none.
  static std::string DocumentPath(const std::string& fileName);

  // The list itself; callers change it, then call `save` and `notifyItemChanged`.
  std::vector<std::shared_ptr<VEProfile>>& Items() { return _items; }
  std::shared_ptr<IntroDevice> VirtualDevice() const { return _VirtualDevice; }
  // Writes the archive (replacing the file atomically, through a symbolic
  // link at its path) in the folder, taken again as the user's own; logs
  // "SAVE", then "Archive: Success" or "Archive: Failure". True on success; on
  // failure the file keeps the previous list and `failure` says why (a folder
  // refused, a list larger than a reader accepts, an archive that could not be
  // opened at start, a failed write).
  bool save(SaveFailure& failure);
  // The same, with why in a sentence.
  bool save(std::string* error = nullptr);
  // What reading the archive found.
  const ArchiveReport& archiveReport() const { return _report; }
  // Whether a save may reach the archive: not when the folder was refused or
  // the archive left as it is at start.
  bool keepsChanges() const { return !_saveRefused; }
  // Whether nothing is saved and a connection given now would be kept: the
  // window then asks for a first one. A store that keeps no change shows why
  // instead (`archiveReport`).
  bool awaitsFirstConnection() const { return _items.empty() && keepsChanges(); }
  // Rebuilds the virtual device, then tells each delegate `itemDidChanged`.
  void notifyItemChanged();
  // Delegates are kept weakly, in order; one added twice is told twice.
  void addDelegate(const std::shared_ptr<VECoreDelegate>& delegate);
  // The first connection whose URL is `url`.
  std::shared_ptr<VEProfile> searchProfile(const Url& url) const;
  // The first connection whose device identity is `uniqueId` with every "-"
  // read as ":".
  std::shared_ptr<VEProfile> searchProfile(const std::string& uniqueId) const;

  // DeviceDelegate
  void channelListDidUpdatedFromDevice(const std::shared_ptr<Device>& device) override;

  // Where this store keeps its archive.
  std::string archivePath() const;

  // A store of `folder` with an empty list; nothing is read (`loadFrom` reads).
  explicit VECore(std::string folder);

 private:
  void regenerate();

  std::mutex _delegatesMutex;
  std::vector<std::weak_ptr<VECoreDelegate>> _delegates;  // under `_delegatesMutex`
  std::vector<std::shared_ptr<VEProfile>> _items;
  std::shared_ptr<IntroDevice> _VirtualDevice;
  std::string _folder;
  ArchiveReport _report;
  // Set when the archive on disk must not be replaced: why.
  std::optional<SaveFailure> _saveRefused;
  // Devices that already have this store as a status monitor.
  std::vector<std::weak_ptr<Device>> _monitored;
};

}  // namespace core
