/*
 * Converts between trees of ArchiveObject and keyed archives stored as binary property lists, and
 * reads and writes them as files. Decoding first runs BinaryPlistCheck over the raw bytes so
 * libplist only parses a list of bounded size and depth, then ArchiveDecoder walks $objects from
 * the root reference, sharing objects referenced twice and refusing cycles and unknown classes.
 * ArchiveEncoder does the reverse, giving each object, text and class a slot. Decoding errors are
 * thrown as DecodeError and become an Unreadable result; files are written to a temporary renamed
 * over the target.
 */
#include "platform/KeyedArchive.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Utf8.h"

namespace platform {

// ---------------------------------------------------------------------------
// ArchiveObject

ArchiveObject::ArchiveObject(std::string className) : _className(std::move(className)) {}

// A key set again keeps its first position and takes the new value; a new key goes to the end.
void ArchiveObject::setValue(const std::string& key, Value value) {
  for (auto& entry : _values) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  _values.emplace_back(key, std::move(value));
}

void ArchiveObject::encodeText(const std::string& key, const std::optional<std::string>& text) {
  if (text)
    setValue(key, *text);
  else
    setValue(key, None{});
}

// Stored as int64_t, the variant's only integer kind; decodeInt32 narrows it back.
void ArchiveObject::encodeInt32(const std::string& key, int32_t value) {
  setValue(key, int64_t{value});
}

void ArchiveObject::encodeObjects(const std::string& key, Objects objects) {
  setValue(key, std::move(objects));
}

void ArchiveObject::encodeObject(const std::string& key, std::shared_ptr<const ArchiveObject> object) {
  if (object)
    setValue(key, std::move(object));
  else
    setValue(key, None{});
}

const ArchiveObject::Value* ArchiveObject::find(const std::string& key) const {
  for (const auto& entry : _values)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

// The cases follow the variant's order: none, text, integer, Objects, then an object.
ArchiveObject::Kind ArchiveObject::kindOf(const std::string& key) const {
  const Value* value = find(key);
  if (!value) return Kind::Absent;
  switch (value->index()) {
    case 0:
      return Kind::None;
    case 1:
      return Kind::Text;
    case 2:
      return Kind::Integer;
    case 3:
      return Kind::Objects;
    default:
      return Kind::Object;
  }
}

std::optional<std::string> ArchiveObject::decodeText(const std::string& key) const {
  const Value* value = find(key);
  if (value)
    if (auto text = std::get_if<std::string>(value)) return *text;
  return std::nullopt;
}

std::optional<int32_t> ArchiveObject::decodeInt32(const std::string& key) const {
  const Value* value = find(key);
  if (!value) return std::nullopt;
  auto number = std::get_if<int64_t>(value);
  // A number outside the int32 range reads as none rather than wrapping: 2147483648 gives none.
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*number);
}

// A missing key and a key holding another kind both give an empty list.
ArchiveObject::Objects ArchiveObject::decodeObjects(const std::string& key) const {
  const Value* value = find(key);
  if (value)
    if (auto objects = std::get_if<Objects>(value)) return *objects;
  return {};
}

std::shared_ptr<const ArchiveObject> ArchiveObject::decodeObject(const std::string& key) const {
  const Value* value = find(key);
  if (value)
    if (auto object = std::get_if<std::shared_ptr<const ArchiveObject>>(value)) return *object;
  return nullptr;
}

namespace {

constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr uint64_t kArchiverVersion = 100000;
constexpr const char* kArrayClass = "NSArray";
constexpr const char* kMutableArrayClass = "NSMutableArray";
constexpr const char* kTemporaryInfix = ".tmp-";

// Caps on the property list handed to libplist. It copies every shared reference
// and recurses without a depth limit, so a tiny file of nested or repeated
// references could otherwise exhaust the stack or the memory.
constexpr uint64_t kMaxPlistObjects = 65536;
// kMaxExpandedNodes bounds the nodes counted with every shared reference copied out;
// kMaxPlistDepth bounds the nesting, which also stops a circular list.
constexpr uint64_t kMaxExpandedNodes = 200000;
constexpr int kMaxPlistDepth = 32;
// Caps on the object graph inside the archive.
constexpr int kMaxObjectDepth = 32;

struct DecodeError {
  std::string message;
};

// Every decoding check ends here; decodeKeyedArchive catches the DecodeError and reports its
// message.
[[noreturn]] void fail(std::string message) {
  throw DecodeError{std::move(message)};
}

// ---------------------------------------------------------------------------
// Structural check of a binary property list ("bplist00"): header, trailer,
// offset table and every container's references, plus the size and depth of the
// tree libplist would build from it.

class BinaryPlistCheck {
 public:
  explicit BinaryPlistCheck(std::span<const uint8_t> data) : _data(data) {}

  void run() {
    static const char kMagic[] = "bplist00";
    constexpr size_t kTrailer = 32;
    // A binary list is the 8-byte magic, the objects, an offset table and a 32-byte trailer; fewer
    // bytes than magic plus trailer cannot hold one.
    if (_data.size() < 8 + kTrailer) fail("too short for a binary property list");
    if (std::memcmp(_data.data(), kMagic, 8) != 0) fail("not a binary property list");
    size_t trailer = _data.size() - kTrailer;
    // Trailer layout: byte 6 is the width of each offset, byte 7 the width of each reference, then
    // three big-endian 64-bit words: object count, root index and offset-table position.
    _offsetSize = _data[trailer + 6];
    _refSize = _data[trailer + 7];
    _numObjects = readBigEndian(trailer + 8, 8);
    uint64_t root = readBigEndian(trailer + 16, 8);
    _tableOffset = readBigEndian(trailer + 24, 8);
    if (_offsetSize < 1 || _offsetSize > 8 || _refSize < 1 || _refSize > 8) fail("bad trailer sizes");
    if (_numObjects < 1 || _numObjects > kMaxPlistObjects) fail("bad object count");
    if (root >= _numObjects) fail("root object out of range");
    if (_tableOffset < 8 || _tableOffset > trailer) fail("offset table out of range");
    // numObjects is at most 65536 and offsetSize at most 8, so the product cannot overflow.
    // Example: 3 objects with 1-byte offsets need 3 bytes between the table and the trailer.
    if (_numObjects * _offsetSize > trailer - _tableOffset) fail("offset table overruns the trailer");
    // Each object's tree size is cached; 0 marks one not yet measured, since a measured size is at
    // least 1.
    _expanded.assign(_numObjects, 0);
    // Only objects reachable from the root are inspected, through references and checkKey.
    expandedSize(root, 0);
  }

 private:
  uint64_t readBigEndian(uint64_t pos, unsigned bytes) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | _data[pos + i];
    return value;
  }

  uint64_t objectOffset(uint64_t index) const {
    uint64_t offset = readBigEndian(_tableOffset + index * _offsetSize, _offsetSize);
    // Objects lie between the 8-byte magic and the offset table; an offset outside that span is
    // refused.
    if (offset < 8 || offset >= _tableOffset) fail("object offset out of range");
    return offset;
  }

  // The count of an object whose marker is at `offset`; `pos` moves past the
  // marker and the count.
  uint64_t objectCount(uint64_t offset, uint64_t& pos) const {
    // The marker's low nibble is the count; 0xF means the count follows as an integer object.
    // Example: 0x5F 0x10 0x20 is a text of 32 units, with pos left after the 0x20.
    uint64_t count = _data[offset] & 0x0F;
    pos = offset + 1;
    if (count != 0x0F) return count;
    if (pos >= _tableOffset) fail("an object length is missing");
    uint8_t lengthMarker = _data[pos];
    // The length must be an integer marker (high nibble 1) of 1, 2, 4 or 8 bytes.
    if ((lengthMarker >> 4) != 0x1 || (lengthMarker & 0x0F) > 3) fail("bad object length");
    unsigned bytes = 1u << (lengthMarker & 0x0F);
    if (bytes > _tableOffset - pos - 1) fail("an object length overruns the objects");
    count = readBigEndian(pos + 1, bytes);
    pos += 1 + bytes;
    return count;
  }

  // A dictionary key must be a text without zero characters (libplist stops on
  // anything else with an assertion).
  void checkKey(uint64_t index) const {
    uint64_t offset = objectOffset(index);
    unsigned type = _data[offset] >> 4;
    // Types 5 and 6 are the text kinds, with one-byte and two-byte units.
    if (type != 0x5 && type != 0x6) fail("a dictionary key is not a text");
    uint64_t pos = 0;
    uint64_t count = objectCount(offset, pos);
    unsigned unit = type == 0x6 ? 2 : 1;
    // Dividing rather than multiplying keeps count * unit from overflowing.
    if (count > (_tableOffset - pos) / unit) fail("a dictionary key overruns the objects");
    for (uint64_t i = 0; i < count; ++i)
      if (readBigEndian(pos + i * unit, unit) == 0) fail("a dictionary key holds a zero character");
  }

  // The references of a container object; empty for any other object.
  std::vector<uint64_t> references(uint64_t index) const {
    uint64_t offset = objectOffset(index);
    unsigned type = _data[offset] >> 4;
    // Types A, C and D are arrays, sets and dictionaries; a dictionary holds count key references
    // followed by count value references, so the keys are the first half.
    bool isDict = type == 0xD;
    if (type != 0xA && type != 0xC && !isDict) return {};
    uint64_t pos = 0;
    uint64_t count = objectCount(offset, pos);
    uint64_t perEntry = static_cast<uint64_t>(_refSize) * (isDict ? 2 : 1);
    uint64_t available = _tableOffset - pos;
    if (count > available / perEntry) fail("container overruns the objects");
    std::vector<uint64_t> refs;
    refs.reserve(count * (isDict ? 2 : 1));
    for (uint64_t i = 0; i < count * (isDict ? 2 : 1); ++i) {
      uint64_t ref = readBigEndian(pos + i * _refSize, _refSize);
      if (ref >= _numObjects) fail("reference out of range");
      if (isDict && i < count) checkKey(ref);
      refs.push_back(ref);
    }
    return refs;
  }

  uint64_t expandedSize(uint64_t index, int depth) {
    // A circular reference never reaches a measured size, so it keeps descending until it passes
    // this depth.
    if (depth > kMaxPlistDepth) fail("property list nested too deeply (or circular)");
    // A shared object is measured once but counted at each reference, as libplist copies it.
    // Example: a root holding the same leaf twice measures 1 + 1 + 1 = 3.
    if (_expanded[index]) return _expanded[index];
    uint64_t total = 1;
    for (uint64_t ref : references(index)) {
      total += expandedSize(ref, depth + 1);
      if (total > kMaxExpandedNodes) fail("property list too large once expanded");
    }
    _expanded[index] = total;
    return total;
  }

  std::span<const uint8_t> _data;
  unsigned _offsetSize = 0;
  unsigned _refSize = 0;
  uint64_t _numObjects = 0;
  uint64_t _tableOffset = 0;
  std::vector<uint64_t> _expanded;
};

// ---------------------------------------------------------------------------
// libplist helpers

struct PlistDeleter {
  void operator()(void* node) const {
    if (node) plist_free(static_cast<plist_t>(node));
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

bool isString(plist_t node, const char* text) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  // The lengths are compared first, so a value that starts with `text` but runs longer does not
  // match.
  return value && length == std::strlen(text) && std::memcmp(value, text, length) == 0;
}

std::string stringValue(plist_t node) {
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  return value ? std::string(value, length) : std::string();
}

// Calls `visit(key, value)` for every entry of a dictionary.
template <class Visit>
void forEachEntry(plist_t dict, Visit&& visit) {
  plist_dict_iter iter = nullptr;
  // The iterator and each key come from libplist and are freed with free; IterFree frees the
  // iterator even when visit throws.
  plist_dict_new_iter(dict, &iter);
  if (!iter) return;
  struct IterFree {
    plist_dict_iter iter;
    ~IterFree() { std::free(iter); }
  } iterFree{iter};
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    // A null value marks the end of the dictionary.
    if (!value) {
      std::free(key);
      break;
    }
    std::string keyText = key ? key : "";
    std::free(key);
    visit(keyText, value);
  }
}

// ---------------------------------------------------------------------------
// Reading the keyed-archive layout

class ArchiveDecoder {
 public:
  ArchiveDecoder(plist_t objects, const std::set<std::string>& knownClasses)
      : _objects(objects), _count(plist_array_get_size(objects)), _known(knownClasses) {}

  std::shared_ptr<const ArchiveObject> root(uint64_t uid) {
    auto entry = entryAt(uid, 0);
    auto object = std::get_if<std::shared_ptr<const ArchiveObject>>(&entry);
    if (!object) fail("the root is not an object");
    return *object;
  }

 private:
  using Entry = std::variant<std::string, std::shared_ptr<const ArchiveObject>, ArchiveObject::Objects>;

  static uint64_t uidOf(plist_t node, const char* what) {
    // Every reference in the layout is a UID node; anything else fails the decode.
    if (!node || plist_get_node_type(node) != PLIST_UID) fail(std::string(what) + " is not a reference");
    uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
  }

  plist_t nodeAt(uint64_t uid) const {
    // A uid indexes $objects and is checked against its size before libplist is asked.
    if (uid >= _count) fail("reference out of range");
    return plist_array_get_item(_objects, static_cast<uint32_t>(uid));
  }

  std::string classNameAt(uint64_t uid) const {
    plist_t node = nodeAt(uid);
    if (plist_get_node_type(node) != PLIST_DICT) fail("a class is not a dictionary");
    plist_t name = plist_dict_get_item(node, "$classname");
    // A class must be a dictionary with a text $classname; a $classes chain, when present, must
    // hold only texts but is not otherwise used.
    if (!name || plist_get_node_type(name) != PLIST_STRING) fail("a class has no name");
    plist_t classes = plist_dict_get_item(node, "$classes");
    if (classes) {
      if (plist_get_node_type(classes) != PLIST_ARRAY) fail("a class chain is not an array");
      for (uint32_t i = 0; i < plist_array_get_size(classes); ++i)
        if (plist_get_node_type(plist_array_get_item(classes, i)) != PLIST_STRING)
          fail("a class chain holds something other than names");
    }
    std::string className = stringValue(name);
    if (!isValidUtf8(className)) fail("a class name that is not UTF-8");
    return className;
  }

  // The text, object or array stored at `uid` (none is handled by the caller).
  Entry entryAt(uint64_t uid, int depth) {
    // Uid 0 is the $null slot; valueOf turns it into none before calling here, so reaching it
    // means an object was required.
    if (uid == 0) fail("none where an object is needed");
    plist_t node = nodeAt(uid);
    plist_type type = plist_get_node_type(node);
    if (type == PLIST_STRING) {
      std::string text = stringValue(node);
      if (!isValidUtf8(text)) fail("a text that is not UTF-8");
      return text;
    }
    if (type != PLIST_DICT) fail("an archived object is neither a text nor a dictionary");
    // An object referenced twice is decoded once and the same shared object returned, so the tree
    // keeps its sharing.
    if (auto done = _done.find(uid); done != _done.end()) return done->second;
    // A uid still on the decoding path is a cycle and is refused rather than followed.
    if (_inProgress.count(uid)) fail("circular reference");
    if (depth > kMaxObjectDepth) fail("objects nested too deeply");
    _inProgress.insert(uid);
    Entry entry = decodeObject(node, depth);
    _inProgress.erase(uid);
    _done.emplace(uid, entry);
    return entry;
  }

  // One element of an array: the object, or null when it cannot be rebuilt
  // (so the reader keeps the others and can count what was lost).
  std::shared_ptr<const ArchiveObject> elementAt(plist_t reference, int depth) {
    // A failure part-way leaves uids in _inProgress that were never erased, so the set is restored
    // from this copy; otherwise a later valid reference to one of them would read as a cycle.
    const auto inProgress = _inProgress;
    try {
      Entry element = entryAt(uidOf(reference, "an array element"), depth);
      auto object = std::get_if<std::shared_ptr<const ArchiveObject>>(&element);
      if (!object) fail("an array holds something other than objects");
      return *object;
    } catch (const DecodeError&) {
      _inProgress = inProgress;
      // A bad element becomes null; the rest of the array and the object holding it still decode.
      return nullptr;
    }
  }

  Entry decodeObject(plist_t node, int depth) {
    std::string className = classNameAt(uidOf(plist_dict_get_item(node, "$class"), "$class"));
    // Arrays decode to a list of objects, not an ArchiveObject, and need no entry in the known
    // classes.
    if (className == kArrayClass || className == kMutableArrayClass) {
      plist_t items = plist_dict_get_item(node, "NS.objects");
      if (!items || plist_get_node_type(items) != PLIST_ARRAY) fail("an array has no NS.objects");
      ArchiveObject::Objects objects;
      for (uint32_t i = 0; i < plist_array_get_size(items); ++i)
        objects.push_back(elementAt(plist_array_get_item(items, i), depth + 1));
      return objects;
    }
    // Any other class must be one the caller named in knownClasses.
    if (!_known.count(className)) fail("unknown class \"" + className + "\"");
    auto object = std::make_shared<ArchiveObject>(className);
    forEachEntry(node, [&](const std::string& key, plist_t value) {
      // $class names the class and is not kept as a value; every other key is.
      if (key == "$class") return;
      object->setValue(key, valueOf(value, depth));
    });
    return std::shared_ptr<const ArchiveObject>(std::move(object));
  }

  ArchiveObject::Value valueOf(plist_t node, int depth) {
    switch (plist_get_node_type(node)) {
      case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        // The unsigned bits are reinterpreted as int64_t, the reverse of the encoder's cast.
        return static_cast<int64_t>(bits);
      }
      case PLIST_UID: {
        uint64_t uid = uidOf(node, "a value");
        // Uid 0 is a stored none.
        if (uid == 0) return ArchiveObject::None{};
        Entry entry = entryAt(uid, depth + 1);
        if (auto text = std::get_if<std::string>(&entry)) return *text;
        if (auto object = std::get_if<std::shared_ptr<const ArchiveObject>>(&entry)) return *object;
        return std::get<ArchiveObject::Objects>(entry);
      }
      default:
        // Any other node kind, such as a real or a boolean, has no ArchiveObject kind, so the
        // object holding it fails.
        fail("a value of an unsupported kind");
    }
  }

  plist_t _objects;
  uint64_t _count;
  const std::set<std::string>& _known;
  std::map<uint64_t, Entry> _done;
  std::set<uint64_t> _inProgress;
};

// ---------------------------------------------------------------------------
// Writing the keyed-archive layout

class ArchiveEncoder {
 public:
  // Slot 0 is "$null", so uid 0 stands for none.
  ArchiveEncoder() { _slots.push_back(plist_new_string("$null")); }
  ~ArchiveEncoder() {
    for (plist_t slot : _slots)
      if (slot) plist_free(slot);
  }

  // Encoding the root fills _slots; the slots then move into $objects, and each is nulled so the
  // destructor does not free a node the array now owns.
  PlistPtr finish(const ArchiveObject& root) {
    uint64_t rootUid = uidForObject(root);
    PlistPtr top(plist_new_dict());
    plist_dict_set_item(top.get(), "$version", plist_new_uint(kArchiverVersion));
    plist_dict_set_item(top.get(), "$archiver", plist_new_string(kArchiverName));
    plist_t rootDict = plist_new_dict();
    plist_dict_set_item(rootDict, "root", plist_new_uid(rootUid));
    plist_dict_set_item(top.get(), "$top", rootDict);
    plist_t objects = plist_new_array();
    for (plist_t& slot : _slots) {
      plist_array_append_item(objects, slot);
      slot = nullptr;
    }
    plist_dict_set_item(top.get(), "$objects", objects);
    return top;
  }

 private:
  uint64_t reserve() {
    // A slot is reserved before its content is built, so nested values take later uids and a
    // reserved uid never changes.
    _slots.push_back(nullptr);
    return _slots.size() - 1;
  }

  uint64_t uidForString(const std::string& text) {
    // Equal texts share one slot.
    if (auto it = _strings.find(text); it != _strings.end()) return it->second;
    uint64_t uid = reserve();
    _slots[uid] = plist_new_string(toValidUtf8(text).c_str());
    _strings.emplace(text, uid);
    return uid;
  }

  uint64_t uidForClass(const std::string& name) {
    if (auto it = _classes.find(name); it != _classes.end()) return it->second;
    uint64_t uid = reserve();
    plist_t dict = plist_new_dict();
    std::string validName = toValidUtf8(name);
    plist_dict_set_item(dict, "$classname", plist_new_string(validName.c_str()));
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(validName.c_str()));
    plist_array_append_item(chain, plist_new_string("NSObject"));
    plist_dict_set_item(dict, "$classes", chain);
    _slots[uid] = dict;
    _classes.emplace(name, uid);
    return uid;
  }

  uint64_t uidForObject(const ArchiveObject& object) {
    // Objects are shared by address: the same ArchiveObject reached twice gets one uid, which the
    // decoder shares again on reading.
    if (auto it = _objectUids.find(&object); it != _objectUids.end()) return it->second;
    uint64_t uid = reserve();
    _objectUids.emplace(&object, uid);  // before the values, so a cycle ends here
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : object.values())
      plist_dict_set_item(dict, toValidUtf8(key).c_str(), nodeFor(value));
    // The class slot is reserved after the values' slots, so a class first met here gets a higher
    // uid than the object's values.
    plist_dict_set_item(dict, "$class", plist_new_uid(uidForClass(object.className())));
    _slots[uid] = dict;
    return uid;
  }

  uint64_t uidForArray(const ArchiveObject::Objects& objects) {
    // Arrays are not shared: each Objects value gets its own slot, and null elements become uid 0.
    uint64_t uid = reserve();
    plist_t items = plist_new_array();
    for (const auto& object : objects)
      plist_array_append_item(items, plist_new_uid(object ? uidForObject(*object) : 0));
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "NS.objects", items);
    plist_dict_set_item(dict, "$class", plist_new_uid(uidForClass(kArrayClass)));
    _slots[uid] = dict;
    return uid;
  }

  plist_t nodeFor(const ArchiveObject::Value& value) {
    if (std::holds_alternative<ArchiveObject::None>(value)) return plist_new_uid(0);
    if (auto text = std::get_if<std::string>(&value)) return plist_new_uid(uidForString(*text));
    // A negative number is written as its unsigned bits.
    if (auto number = std::get_if<int64_t>(&value)) return plist_new_uint(static_cast<uint64_t>(*number));
    if (auto objects = std::get_if<ArchiveObject::Objects>(&value))
      return plist_new_uid(uidForArray(*objects));
    const auto& object = std::get<std::shared_ptr<const ArchiveObject>>(value);
    return plist_new_uid(object ? uidForObject(*object) : 0);
  }

  std::vector<plist_t> _slots;
  std::map<std::string, uint64_t> _strings;
  std::map<std::string, uint64_t> _classes;
  std::map<const ArchiveObject*, uint64_t> _objectUids;
};

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

// ---------------------------------------------------------------------------

ArchiveReadResult decodeKeyedArchive(std::span<const uint8_t> bytes,
                                     const std::set<std::string>& knownClasses) {
  ArchiveReadResult result;
  try {
    // The size cap comes before any parsing, and BinaryPlistCheck must pass before plist_from_bin
    // sees the bytes.
    if (bytes.size() > kMaxArchiveBytes) fail("archive too large");
    BinaryPlistCheck(bytes).run();
    plist_t parsed = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &parsed);
    PlistPtr top(parsed);
    if (!top) fail("the property list cannot be parsed");
    if (plist_get_node_type(top.get()) != PLIST_DICT) fail("the property list is not a dictionary");
    if (!isString(plist_dict_get_item(top.get(), "$archiver"), kArchiverName)) fail("not a keyed archive");
    plist_t version = plist_dict_get_item(top.get(), "$version");
    uint64_t versionValue = 0;
    if (!version || plist_get_node_type(version) != PLIST_UINT) fail("the archive has no version");
    plist_get_uint_val(version, &versionValue);
    // Only archiver version 100000 is read, the one the encoder writes.
    if (versionValue != kArchiverVersion) fail("unsupported archive version");
    plist_t objects = plist_dict_get_item(top.get(), "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || plist_array_get_size(objects) < 1)
      fail("the archive has no objects");
    // Slot 0 must be "$null", so the decoder can treat uid 0 as none.
    if (!isString(plist_array_get_item(objects, 0), "$null")) fail("the archive's first object is not $null");
    plist_t topDict = plist_dict_get_item(top.get(), "$top");
    if (!topDict || plist_get_node_type(topDict) != PLIST_DICT) fail("the archive has no $top");
    plist_t rootRef = plist_dict_get_item(topDict, "root");
    if (!rootRef || plist_get_node_type(rootRef) != PLIST_UID) fail("the archive has no root");
    uint64_t rootUid = 0;
    plist_get_uid_val(rootRef, &rootUid);
    ArchiveDecoder decoder(objects, knownClasses);
    result.root = decoder.root(rootUid);
    result.status = ArchiveReadResult::Status::Ok;
  } catch (const DecodeError& error) {
    result.status = ArchiveReadResult::Status::Unreadable;
    result.root = nullptr;
    result.error = error.message;
  }
  return result;
}

ArchiveReadResult readKeyedArchive(const std::string& path, const std::set<std::string>& knownClasses) {
  ArchiveReadResult result;
  // Without waiting: a FIFO at the path would otherwise hold the open until a
  // writer came.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is told apart from one that exists but cannot be opened.
    result.status =
        errno == ENOENT ? ArchiveReadResult::Status::Missing : ArchiveReadResult::Status::CannotOpen;
    result.error = errnoText("cannot open " + path);
    return result;
  }
  struct stat info {};
  std::vector<uint8_t> bytes;
  // The status starts as CannotOpen; only a file over the size cap is reported Unreadable instead.
  result.status = ArchiveReadResult::Status::CannotOpen;
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    result.error = errnoText("cannot inspect " + path);
  } else if (!S_ISREG(info.st_mode)) {
    ok = false;
    result.error = path + " is not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxArchiveBytes) {
    ok = false;
    result.status = ArchiveReadResult::Status::Unreadable;
    result.error = path + " is larger than " + std::to_string(kMaxArchiveBytes) + " bytes";
  } else {
    // Read to the end (bounded), in case the file changed since fstat.
    bytes.resize(kMaxArchiveBytes + 1);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        result.error = errnoText("cannot read " + path);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  if (!ok) return result;
  result = decodeKeyedArchive(bytes, knownClasses);
  // The raw bytes stay in the result even when they cannot be decoded, so copyArchiveAside can
  // keep them.
  result.bytes = std::move(bytes);
  return result;
}

std::vector<uint8_t> encodeKeyedArchive(const ArchiveObject& root) {
  ArchiveEncoder encoder;
  PlistPtr top = encoder.finish(root);
  char* buffer = nullptr;
  uint32_t length = 0;
  // No buffer leaves the vector empty, which writeKeyedArchive treats as an error.
  plist_to_bin(top.get(), &buffer, &length);
  std::vector<uint8_t> bytes;
  if (buffer) {
    bytes.assign(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
    plist_to_bin_free(buffer);
  }
  return bytes;
}

std::string resolveArchivePath(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current(path);
  // As many links as the system itself follows.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    // Stops at the first name that is not a link or cannot be inspected, and returns that name.
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current.string();
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return current.string();
    // A relative target is resolved against the link's own folder, as the system resolves it.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  // After 40 hops the last name reached is returned, link or not.
  return current.string();
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  auto failWith = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (path.empty()) return failWith("no path");
  // A symbolic link at the path is the user's: the file it names is replaced,
  // from a temporary in that file's own folder (a rename does not cross folders).
  const std::string target = resolveArchivePath(path);
  struct stat existing {};
  // An existing folder, FIFO or other non-file at the target is refused; a missing target is
  // created by the rename.
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
    return failWith(target + " is not a regular file; it is left as it is");
  std::string temporary = target + kTemporaryInfix + "XXXXXX";
  // mkostemp replaces XXXXXX with six characters and creates the file exclusively;
  // removeStaleArchiveTemporaries looks for that same shape.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failWith(errnoText("cannot create a temporary file beside " + target));
  auto abandon = [&](const std::string& message) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failWith(message);
  };
  // The file is restricted to 0600 before any bytes are written.
  if (::fchmod(fd, 0600) != 0) return abandon(errnoText("cannot restrict " + temporary));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as an error, so the loop cannot spin.
    if (n <= 0) return abandon(errnoText("cannot write " + temporary));
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename, so the target name leads to the old file or the
  // complete new one.
  if (::fsync(fd) != 0) return abandon(errnoText("cannot sync " + temporary));
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return failWith(errnoText("cannot close " + temporary));
  }
  // rename replaces the target in one step.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string message = errnoText("cannot rename over " + target);
    ::unlink(temporary.c_str());
    return failWith(message);
  }
  // Make the rename itself durable.
  std::string folder = std::filesystem::path(target).parent_path().string();
  // Failing to sync the folder does not fail the write: the file is already in place.
  int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool writeKeyedArchive(const std::string& path, const ArchiveObject& root, std::string* error) {
  std::vector<uint8_t> bytes = encodeKeyedArchive(root);
  // An empty encoding means libplist produced no bytes.
  if (bytes.empty()) {
    if (error) *error = "the archive cannot be encoded";
    return false;
  }
  // What is written must read back: the reader's cap holds here too.
  if (bytes.size() > kMaxArchiveBytes) {
    if (error)
      *error = "the archive would take " + std::to_string(bytes.size()) + " bytes, more than the " +
               std::to_string(kMaxArchiveBytes) + " a reader accepts";
    return false;
  }
  return writeFileAtomically(path, bytes, error);
}

void removeStaleArchiveTemporaries(const std::string& path) {
  std::filesystem::path file(resolveArchivePath(path));
  std::string prefix = file.filename().string() + kTemporaryInfix;
  std::error_code ec;
  std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only the file name plus ".tmp-" plus exactly six characters matches, the shape mkostemp
    // leaves beside this target; errors are ignored.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      std::error_code removeError;
      std::filesystem::remove(it->path(), removeError);
    }
  }
}

namespace {

// The names an unreadable file is kept under, beside `target`, in order.
std::string asideName(const std::string& target, int n) {
  // Example: for "a.plist" the names are "a.plist.unreadable", then "a.plist.unreadable.1",
  // "a.plist.unreadable.2", and so on.
  return n == 0 ? target + ".unreadable" : target + ".unreadable." + std::to_string(n);
}

constexpr int kMaxAsideNames = 1000;

}  // namespace

std::string moveArchiveAside(const std::string& path) {
  const std::string target = resolveArchivePath(path);
  struct stat info {};
  for (int n = 0; n < kMaxAsideNames; ++n) {
    const std::string aside = asideName(target, n);
    // lstat counts any existing name, even a dangling link, as taken.
    if (::lstat(aside.c_str(), &info) == 0) continue;
    // The first free name is used; a failed rename returns empty without trying the next name.
    if (::rename(target.c_str(), aside.c_str()) != 0) return {};
    return aside;
  }
  // All 1000 names taken gives empty.
  return {};
}

std::string copyArchiveAside(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string target = resolveArchivePath(path);
  for (int n = 0; n < kMaxAsideNames; ++n) {
    const std::string aside = asideName(target, n);
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0) {
      std::string error;
      // Written atomically like the archive itself; on failure the error text is dropped and empty
      // returned.
      return writeFileAtomically(aside, bytes, &error) ? aside : std::string();
    }
    // The same file kept at an earlier start is not kept twice.
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == bytes.size()) {
      std::ifstream in(aside, std::ios::binary);
      std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Only a regular file of the same size is read back and compared byte by byte; a match
      // returns its name without writing.
      if (std::equal(old.begin(), old.end(), bytes.begin(), bytes.end())) return aside;
    }
  }
  return {};
}

}  // namespace platform
