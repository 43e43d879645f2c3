#pragma once
// Keyed archives: an object graph kept as a binary property list in the
// keyed-archiver layout ("$archiver" "NSKeyedArchiver", "$version" 100000,
// "$top" {"root": UID}, "$objects" ["$null", ...]). Every object is a dictionary
// of its keyed values plus "$class", a reference to {"$classname", "$classes"};
// texts are plist strings referenced by UID, none is the UID of "$null", arrays
// are "NSArray" objects holding "NS.objects".
//
// Reading is strict: only the classes the caller names (and "NSArray" /
// "NSMutableArray") are rebuilt; every reference is checked (in range, of the
// expected kind, no cycles, bounded depth and size); anything else is an error,
// never a crash; a text that is not UTF-8 is an error too. One exception keeps
// what can be kept: an array element that cannot be rebuilt is a null entry of
// its array, and the rest of the archive reads. Writing replaces the file
// atomically with mode 0600 (the file a symbolic link at the path names, from a
// temporary in that file's folder), and refuses an archive larger than a reader
// accepts; texts (keys and class names too) are written as UTF-8, with invalid
// bytes and zero bytes replaced by U+FFFD.
//
// Threads: plain values and functions, safe from any thread on distinct objects.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class ArchiveObject {
 public:
  struct None {
    bool operator==(const None&) const = default;
  };
  using Objects = std::vector<std::shared_ptr<const ArchiveObject>>;
  using Value = std::variant<None, std::string, int64_t, Objects, std::shared_ptr<const ArchiveObject>>;
  enum class Kind { Absent, None, Text, Integer, Objects, Object };

  explicit ArchiveObject(std::string className);

  const std::string& className() const { return _className; }

  // Encoding. A later value for the same key replaces the earlier one.
  void encodeText(const std::string& key,
                  const std::optional<std::string>& text);  // none: the archive's null
  void encodeInt32(const std::string& key, int32_t value);
  void encodeObjects(const std::string& key, Objects objects);
  void encodeObject(const std::string& key, std::shared_ptr<const ArchiveObject> object);  // null: none

  // Decoding.
  Kind kindOf(const std::string& key) const;
  // The text; none when the key is absent or holds anything but a text.
  std::optional<std::string> decodeText(const std::string& key) const;
  // The integer; none when absent, not an integer or outside 32 bits.
  std::optional<int32_t> decodeInt32(const std::string& key) const;
  // The array; empty when absent or not an array. An element that could not be
  // read is null.
  Objects decodeObjects(const std::string& key) const;
  std::shared_ptr<const ArchiveObject> decodeObject(const std::string& key) const;

  // Keys and values in the order they were encoded (or read).
  const std::vector<std::pair<std::string, Value>>& values() const { return _values; }
  void setValue(const std::string& key, Value value);

 private:
  const Value* find(const std::string& key) const;

  std::string _className;
  std::vector<std::pair<std::string, Value>> _values;
};

struct ArchiveReadResult {
  // Missing: no file. CannotOpen: a file that cannot be opened or is not a
  // regular file (no permission, a FIFO, a folder): it is no archive of ours to
  // replace. Unreadable: a file whose contents are not an archive (or larger
  // than the cap).
  enum class Status { Ok, Missing, CannotOpen, Unreadable };
  Status status = Status::Unreadable;
  std::shared_ptr<const ArchiveObject> root;
  std::string error;           // why the archive could not be read
  std::vector<uint8_t> bytes;  // the file's contents, when it was read whole
};

// The most a reader accepts and a writer writes: one limit for both, so that
// what is saved always reads back.
inline constexpr size_t kMaxArchiveBytes = 1 << 20;

// Reads an archive held in memory. `knownClasses` are the class names the caller
// can rebuild.
ArchiveReadResult decodeKeyedArchive(std::span<const uint8_t> bytes,
                                     const std::set<std::string>& knownClasses);
// Reads the file (following symbolic links, never waiting on a FIFO); Missing
// when there is none.
ArchiveReadResult readKeyedArchive(const std::string& path, const std::set<std::string>& knownClasses);

// The archive of `root` as a binary property list.
std::vector<uint8_t> encodeKeyedArchive(const ArchiveObject& root);
// Writes the archive to a temporary file in the same folder, syncs it and renames
// it over `path`, readable by its owner only. The old file stays whole on failure,
// and on an archive larger than kMaxArchiveBytes.
bool writeKeyedArchive(const std::string& path, const ArchiveObject& root, std::string* error = nullptr);
// The same for bytes already encoded (without the cap). A symbolic link at
// `path` is followed: the file it names is replaced. Something there that is not
// a regular file is left alone (false).
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string* error = nullptr);

// Removes the temporaries an interrupted write left beside `path`.
void removeStaleArchiveTemporaries(const std::string& path);
// The file `path` names once symbolic links are followed.
std::string resolveArchivePath(const std::string& path);
// Renames an unreadable file aside (`path` + ".unreadable", numbered when taken;
// beside the file a symbolic link names) so that the next write does not
// destroy it; the new path, or empty on failure.
std::string moveArchiveAside(const std::string& path);
// Keeps a copy of `bytes`, the contents of `path`, under the first of those
// names, mode 0600; a copy with the same contents already there is kept once.
// The copy's path, or empty on failure.
std::string copyArchiveAside(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace platform
