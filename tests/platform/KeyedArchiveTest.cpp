/*
 * Checks the keyed-archive reader and writer. ArchiveObject values are encoded with
 * encodeKeyedArchive, decoded with decodeKeyedArchive against a set of allowed class names, and
 * the status, error and rebuilt root are compared. RawArchive builds a valid archive node by node
 * through libplist, so each case can change one node and re-serialise. binaryPlist and
 * nestedArrays write binary property lists byte by byte for shapes libplist will not produce. The
 * later tests use per-process temporary folders to check writeKeyedArchive, readKeyedArchive,
 * resolveArchivePath and the aside and temporary helpers on permissions, symbolic links, FIFOs and
 * the size cap.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/KeyedArchive.h"

using namespace platform;
using Status = ArchiveReadResult::Status;
using Kind = ArchiveObject::Kind;

namespace {

// The allow-list passed to nearly every decode: objects whose class name is Box are rebuilt, and
// the NSArray records in RawArchive still read without being listed here.
const std::set<std::string> kBoxOnly = {"Box"};

// Serialises a libplist tree to binary and copies the bytes into a vector, so the libplist buffer
// can be released at once; the caller keeps ownership of node.
std::vector<uint8_t> toBinary(plist_t node) {
  char* buffer = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &buffer, &length);
  std::vector<uint8_t> bytes(buffer, buffer + length);
  plist_to_bin_free(buffer);
  return bytes;
}

// Builds the class record that an object's $class reference points at: the name, plus a $classes
// chain holding the name and then NSObject. Several error cases change one field of this shape.
plist_t classDict(const char* name) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "$classname", plist_new_string(name));
  plist_t chain = plist_new_array();
  plist_array_append_item(chain, plist_new_string(name));
  plist_array_append_item(chain, plist_new_string("NSObject"));
  plist_dict_set_item(dict, "$classes", chain);
  return dict;
}

// A hand-made archive that reads well, for cases to spoil one thing at a time:
//   0 "$null"
//   1 Box {title: 3, count: 7, items: 4}
//   2 class Box
//   3 "hello"
//   4 NSArray [5]
//   5 Box {title: none}
//   6 class NSArray
struct RawArchive {
  // Root dictionary that owns every node below it, objects included; it is freed in the
  // destructor.
  plist_t top;
  // Borrowed pointer into the $objects array of top, kept so cases can replace or append entries
  // by index.
  plist_t objects;

  // Entries are appended in the order of the table above, so each UID written here equals the
  // index its target ends up at. Inserting anywhere but the end would shift every reference.
  RawArchive() {
    top = plist_new_dict();
    // The decoder requires both values exactly: the cases with version 99999, the version as text,
    // or another archiver name are refused.
    plist_dict_set_item(top, "$version", plist_new_uint(100000));
    plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t rootRef = plist_new_dict();
    // The root reference must be a UID; the case that stores a plain integer here expects the
    // archive to be refused.
    plist_dict_set_item(rootRef, "root", plist_new_uid(1));
    plist_dict_set_item(top, "$top", rootRef);
    objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t box = plist_new_dict();
    plist_dict_set_item(box, "title", plist_new_uid(3));
    // count is stored inline as an integer, while title and items are UIDs into $objects. An
    // inline string or dictionary in that position is refused.
    plist_dict_set_item(box, "count", plist_new_uint(7));
    plist_dict_set_item(box, "items", plist_new_uid(4));
    plist_dict_set_item(box, "$class", plist_new_uid(2));
    plist_array_append_item(objects, box);
    plist_array_append_item(objects, classDict("Box"));
    plist_array_append_item(objects, plist_new_string("hello"));
    plist_t array = plist_new_dict();
    plist_t items = plist_new_array();
    plist_array_append_item(items, plist_new_uid(5));
    // NS.objects lists the UIDs of the elements, and the decoder turns this record into a list of
    // objects.
    plist_dict_set_item(array, "NS.objects", items);
    plist_dict_set_item(array, "$class", plist_new_uid(6));
    plist_array_append_item(objects, array);
    plist_t inner = plist_new_dict();
    // UID 0 names the $null entry, so this title reads back as Kind::None.
    plist_dict_set_item(inner, "title", plist_new_uid(0));
    plist_dict_set_item(inner, "$class", plist_new_uid(2));
    plist_array_append_item(objects, inner);
    plist_array_append_item(objects, classDict("NSArray"));
    plist_dict_set_item(top, "$objects", objects);
  }
  // Frees the whole tree. objects is owned by top and must not be freed separately.
  ~RawArchive() { plist_free(top); }

  // Returns a borrowed node, so changes made through it appear in the next bytes() call.
  plist_t object(uint32_t index) const { return plist_array_get_item(objects, index); }
  // Serialises again on each call, so a case can change the tree and then read the new bytes.
  std::vector<uint8_t> bytes() const { return toBinary(top); }
};

// Hand-written binary property lists that libplist alone would choke on.
void putBigEndian(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes) {
  // Writes the low `bytes` bytes of value with the most significant first. It fills from the last
  // position backwards and shifts value right by 8 each step. For example, 0x0102 with bytes 4
  // gives 00 00 01 02. out must already be large enough.
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[at + i] = static_cast<uint8_t>(value);
}

// Lays out the header, then each object's bytes in order, then a table of 4-byte offsets and the
// 32-byte trailer. refSize must match the width used for references inside the objects, and object
// 0 is the top object.
std::vector<uint8_t> binaryPlist(const std::vector<std::vector<uint8_t>>& objectBytes, int refSize) {
  std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint64_t> offsets;
  for (const auto& object : objectBytes) {
    // Offsets count from the start of the buffer, header included, so the first object sits at 8.
    offsets.push_back(out.size());
    out.insert(out.end(), object.begin(), object.end());
  }
  uint64_t tableOffset = out.size();
  const int offsetSize = 4;
  out.resize(out.size() + offsets.size() * offsetSize);
  for (size_t i = 0; i < offsets.size(); ++i)
    putBigEndian(out, tableOffset + i * offsetSize, offsets[i], offsetSize);
  // In the trailer the first six bytes stay zero. They are followed by the offset width, the
  // reference width, the object count, the top object index 0 and the offset table position, each
  // of the last three in 8 big-endian bytes.
  size_t trailer = out.size();
  out.resize(out.size() + 32, 0);
  out[trailer + 6] = offsetSize;
  out[trailer + 7] = static_cast<uint8_t>(refSize);
  putBigEndian(out, trailer + 8, offsets.size(), 8);
  putBigEndian(out, trailer + 16, 0, 8);
  putBigEndian(out, trailer + 24, tableOffset, 8);
  return out;
}

// Object i is an array of `width` references to object i+1; the last is empty.
std::vector<uint8_t> nestedArrays(uint32_t count, int width) {
  std::vector<std::vector<uint8_t>> objects;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 1 == count) {
      // The last level is empty, so the chain ends and no reference points past the table.
      objects.push_back({0xA0});
      continue;
    }
    std::vector<uint8_t> array = {static_cast<uint8_t>(0xA0 | width)};
    for (int k = 0; k < width; ++k) {
      size_t at = array.size();
      array.resize(at + 4);
      // Every reference is 4 bytes wide, matching the refSize passed to binaryPlist below, and
      // each one points at object i+1. With width 2, a reader that expands shared references
      // without remembering them makes 2^(count-1) visits; 30 levels give about 5.4 * 10^8.
      putBigEndian(array, at, i + 1, 4);
    }
    objects.push_back(array);
  }
  return binaryPlist(objects, 4);
}

// Names the folder after the test and the process id so concurrent runs don't collide, and removes
// anything left from an earlier run before recreating it.
std::string tempFolder(const std::string& name) {
  auto folder =
      std::filesystem::temp_directory_path() / ("keyed-archive-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Covers each kind the writer accepts, with edge values: empty text against no text, the INT32
// extremes, an empty object list, a null object, and one object referenced three times (twice in a
// list and once directly).
TEST(KeyedArchiveTest, RoundTripKeepsEveryKindOfValue) {
  auto inner = std::make_shared<ArchiveObject>("Box");
  // Separators, spaces and a multi-byte UTF-8 character must come back unchanged.
  inner->encodeText("title", "inner ; , = \xE2\x82\xAC");
  auto shared = std::make_shared<ArchiveObject>("Box");
  shared->encodeText("title", std::string());
  ArchiveObject root("Box");
  root.encodeText("text", "hello");
  root.encodeText("empty", std::string());
  root.encodeText("none", std::nullopt);
  root.encodeInt32("zero", 0);
  root.encodeInt32("min", INT32_MIN);
  root.encodeInt32("max", INT32_MAX);
  root.encodeObjects("list", {inner, shared, shared});
  root.encodeObjects("emptyList", {});
  root.encodeObject("single", shared);
  root.encodeObject("nothing", nullptr);

  // The round trip goes through bytes, so the decoder sees only what the encoder wrote.
  auto result = decodeKeyedArchive(encodeKeyedArchive(root), kBoxOnly);
  ASSERT_EQ(result.status, Status::Ok) << result.error;
  const auto& back = *result.root;
  EXPECT_EQ(back.className(), "Box");
  EXPECT_EQ(back.decodeText("text"), "hello");
  // An empty string stays Text rather than collapsing to None, and a key never set is a third
  // kind, Absent.
  EXPECT_EQ(back.kindOf("empty"), Kind::Text);
  EXPECT_EQ(back.decodeText("empty"), "");
  EXPECT_EQ(back.kindOf("none"), Kind::None);
  EXPECT_EQ(back.decodeText("none"), std::nullopt);
  EXPECT_EQ(back.kindOf("absent"), Kind::Absent);
  EXPECT_EQ(back.decodeInt32("zero"), 0);
  EXPECT_EQ(back.decodeInt32("min"), INT32_MIN);
  EXPECT_EQ(back.decodeInt32("max"), INT32_MAX);
  auto list = back.decodeObjects("list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->decodeText("title"), "inner ; , = \xE2\x82\xAC");
  EXPECT_EQ(list[1]->decodeText("title"), "");
  // One archived object read once, however often it is referenced.
  EXPECT_EQ(list[1].get(), list[2].get());
  // The sharing also holds across keys: the single reference gets the same rebuilt object as the
  // list.
  EXPECT_EQ(back.decodeObject("single").get(), list[1].get());
  EXPECT_EQ(back.kindOf("emptyList"), Kind::Objects);
  EXPECT_TRUE(back.decodeObjects("emptyList").empty());
  // A null object pointer is written as the $null reference, so it reads back as None, like a text
  // set to nullopt.
  EXPECT_EQ(back.kindOf("nothing"), Kind::None);
}

// Opens the written bytes with libplist instead of the decoder, to check the stored layout
// directly: header, archiver name, version, $null at index 0, and the root reached through $top.
TEST(KeyedArchiveTest, WritesTheKeyedArchiverLayout) {
  ArchiveObject root("Box");
  root.encodeText("title", "hello");
  root.encodeText("none", std::nullopt);
  auto bytes = encodeKeyedArchive(root);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");

  plist_t top = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &top);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(plist_string_val_compare(plist_dict_get_item(top, "$archiver"), "NSKeyedArchiver"), 0);
  EXPECT_EQ(plist_uint_val_compare(plist_dict_get_item(top, "$version"), 100000), 0);
  plist_t objects = plist_dict_get_item(top, "$objects");
  EXPECT_EQ(plist_string_val_compare(plist_array_get_item(objects, 0), "$null"), 0);
  uint64_t rootUid = 0;
  // With 2 keys, plist_access_path walks $top and then root; the UID found there indexes $objects.
  plist_get_uid_val(plist_access_path(top, 2, "$top", "root"), &rootUid);
  plist_t rootDict = plist_array_get_item(objects, rootUid);
  ASSERT_EQ(plist_get_node_type(rootDict), PLIST_DICT);
  uint64_t uid = 0;
  // A nullopt text is written as a reference to UID 0, the $null entry, rather than being left
  // out.
  plist_get_uid_val(plist_dict_get_item(rootDict, "none"), &uid);
  EXPECT_EQ(uid, 0u);
  plist_get_uid_val(plist_dict_get_item(rootDict, "title"), &uid);
  EXPECT_EQ(plist_string_val_compare(plist_array_get_item(objects, uid), "hello"), 0);
  // The root's $class UID leads to a class record whose $classname is Box.
  plist_get_uid_val(plist_dict_get_item(rootDict, "$class"), &uid);
  EXPECT_EQ(
      plist_string_val_compare(plist_dict_get_item(plist_array_get_item(objects, uid), "$classname"), "Box"),
      0);
  plist_free(top);
}

// Each case pairs the bytes written with the bytes read back. Valid UTF-8 passes through
// unchanged. A stray 0xFF, a sequence cut short and an embedded zero byte are each replaced by the
// replacement character EF BF BD. The cut sequence yields two of them, one per leftover byte.
TEST(KeyedArchiveTest, TextsAreWrittenAsUtf8) {
  struct Case {
    std::string written;
    std::string read;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC 10", "\xE2\x82\xAC 10"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("zero\0byte", 9),
       "zero\xEF\xBF\xBD"
       "byte"},
  };
  for (const auto& c : cases) {
    ArchiveObject root("Box");
    root.encodeText("text", c.written);
    // The same text is also used as a key, so keys go through the same conversion and are looked
    // up below by their converted form.
    root.encodeText(c.written, "as a key");
    auto result = decodeKeyedArchive(encodeKeyedArchive(root), kBoxOnly);
    ASSERT_EQ(result.status, Status::Ok) << result.error;
    EXPECT_EQ(result.root->decodeText("text"), c.read);
    EXPECT_EQ(result.root->decodeText(c.read), "as a key");
  }
}

// A typed accessor gives nullopt, an empty list or null when the key holds another kind, instead
// of converting. A 64-bit value stored with setValue is refused by decodeInt32 rather than cut
// down.
TEST(KeyedArchiveTest, KindAccessorsAnswerNothingForOtherKinds) {
  ArchiveObject object("Box");
  object.encodeText("text", "7");
  object.encodeInt32("number", 7);
  object.setValue("wide", int64_t{1} << 40);
  EXPECT_EQ(object.decodeInt32("text"), std::nullopt);
  EXPECT_EQ(object.decodeText("number"), std::nullopt);
  EXPECT_EQ(object.decodeInt32("wide"), std::nullopt);
  EXPECT_TRUE(object.decodeObjects("text").empty());
  EXPECT_EQ(object.decodeObject("number"), nullptr);
  object.encodeText("text", std::nullopt);  // replaces
  EXPECT_EQ(object.kindOf("text"), Kind::None);
  // Three keys remain, because encoding text a second time replaced its entry instead of adding
  // one.
  EXPECT_EQ(object.values().size(), 3u);
}

// The baseline for every altering case: the unmodified archive must decode, so each failure below
// comes from the one node that was changed.
TEST(KeyedArchiveTest, TheHandMadeArchiveReads) {
  RawArchive raw;
  auto result = decodeKeyedArchive(raw.bytes(), kBoxOnly);
  ASSERT_EQ(result.status, Status::Ok) << result.error;
  EXPECT_EQ(result.root->decodeText("title"), "hello");
  EXPECT_EQ(result.root->decodeInt32("count"), 7);
  ASSERT_EQ(result.root->decodeObjects("items").size(), 1u);
  EXPECT_EQ(result.root->decodeObjects("items")[0]->kindOf("title"), Kind::None);
  // A mutable array reads like an array.
  plist_dict_set_item(raw.object(6), "$classname", plist_new_string("NSMutableArray"));
  EXPECT_EQ(decodeKeyedArchive(raw.bytes(), kBoxOnly).status, Status::Ok);
}

// Each case makes one change to a fresh RawArchive and expects the whole read to be refused, with
// a message and no root. The cases cover header fields, the $top root reference, class records,
// value kinds and the shape of the object graph.
TEST(KeyedArchiveTest, EveryBrokenReferenceOrKindIsAnError) {
  struct Case {
    const char* what;
    std::function<void(RawArchive&)> spoil;
  };
  // Shorthand for plist_dict_set_item, which replaces any existing value under the key and takes
  // ownership of the new node.
  auto set = [](plist_t dict, const char* key, plist_t value) { plist_dict_set_item(dict, key, value); };
  const Case cases[] = {
      {"another archiver", [&](RawArchive& a) { set(a.top, "$archiver", plist_new_string("NSArchiver")); }},
      {"no archiver", [&](RawArchive& a) { plist_dict_remove_item(a.top, "$archiver"); }},
      {"another version", [&](RawArchive& a) { set(a.top, "$version", plist_new_uint(99999)); }},
      {"version as text", [&](RawArchive& a) { set(a.top, "$version", plist_new_string("100000")); }},
      {"objects not an array",
       [&](RawArchive& a) {
         plist_dict_remove_item(a.top, "$objects");
         set(a.top, "$objects", plist_new_dict());
       }},
      {"no objects", [&](RawArchive& a) { set(a.top, "$objects", plist_new_array()); }},
      {"first object not $null",
       [&](RawArchive& a) { plist_array_set_item(a.objects, plist_new_string("null"), 0); }},
      {"no $top", [&](RawArchive& a) { plist_dict_remove_item(a.top, "$top"); }},
      {"root not a reference",
       [&](RawArchive& a) { set(plist_dict_get_item(a.top, "$top"), "root", plist_new_uint(1)); }},
      {"root is none",
       [&](RawArchive& a) { set(plist_dict_get_item(a.top, "$top"), "root", plist_new_uid(0)); }},
      {"root out of range",
       [&](RawArchive& a) { set(plist_dict_get_item(a.top, "$top"), "root", plist_new_uid(99)); }},
      {"root is a text",
       [&](RawArchive& a) { set(plist_dict_get_item(a.top, "$top"), "root", plist_new_uid(3)); }},
      {"root is an array",
       [&](RawArchive& a) { set(plist_dict_get_item(a.top, "$top"), "root", plist_new_uid(4)); }},
      {"root is a class",
       [&](RawArchive& a) { set(plist_dict_get_item(a.top, "$top"), "root", plist_new_uid(2)); }},
      {"unknown class", [&](RawArchive& a) { set(a.object(2), "$classname", plist_new_string("Evil")); }},
      {"class without name", [&](RawArchive& a) { plist_dict_remove_item(a.object(2), "$classname"); }},
      {"class name a number", [&](RawArchive& a) { set(a.object(2), "$classname", plist_new_uint(1)); }},
      {"class chain holds a number",
       [&](RawArchive& a) {
         // Appends a number to the $classes chain, so the chain is checked link by link and not
         // only the name.
         plist_array_append_item(plist_dict_get_item(a.object(2), "$classes"), plist_new_uint(1));
       }},
      {"object without class", [&](RawArchive& a) { plist_dict_remove_item(a.object(1), "$class"); }},
      {"class is a text", [&](RawArchive& a) { set(a.object(1), "$class", plist_new_uid(3)); }},
      {"class out of range", [&](RawArchive& a) { set(a.object(1), "$class", plist_new_uid(1000)); }},
      {"class not a reference", [&](RawArchive& a) { set(a.object(1), "$class", plist_new_string("Box")); }},
      {"value out of range", [&](RawArchive& a) { set(a.object(1), "title", plist_new_uid(50)); }},
      {"value a real", [&](RawArchive& a) { set(a.object(1), "title", plist_new_real(1.5)); }},
      {"value a boolean", [&](RawArchive& a) { set(a.object(1), "title", plist_new_bool(1)); }},
      {"value data", [&](RawArchive& a) { set(a.object(1), "title", plist_new_data("ab", 2)); }},
      {"value a plain string", [&](RawArchive& a) { set(a.object(1), "title", plist_new_string("inline")); }},
      {"value an inline dictionary", [&](RawArchive& a) { set(a.object(1), "title", plist_new_dict()); }},
      {"value a class", [&](RawArchive& a) { set(a.object(1), "title", plist_new_uid(2)); }},
      {"array without NS.objects", [&](RawArchive& a) { plist_dict_remove_item(a.object(4), "NS.objects"); }},
      {"object refers to itself", [&](RawArchive& a) { set(a.object(1), "me", plist_new_uid(1)); }},
      {"chain too deep",
       [&](RawArchive& a) {
         // 1 -> 7 -> 8 -> ... -> 46, each a Box holding the next.
         set(a.object(1), "next", plist_new_uid(7));
         // Indexes 7 to 46 are appended after the seven existing entries, so each new box sits at
         // index i and UID i+1 names the next one; box 46 holds no next. Counting root 1, the
         // chain is 41 boxes deep.
         for (uint32_t i = 7; i < 47; ++i) {
           plist_t box = plist_new_dict();
           if (i < 46) plist_dict_set_item(box, "next", plist_new_uid(i + 1));
           plist_dict_set_item(box, "$class", plist_new_uid(2));
           plist_array_append_item(a.objects, box);
         }
       }},
  };
  // Each case gets a fresh archive, because the changes are made to the tree in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawArchive raw;
    c.spoil(raw);
    auto result = decodeKeyedArchive(raw.bytes(), kBoxOnly);
    EXPECT_EQ(result.status, Status::Unreadable);
    EXPECT_EQ(result.root, nullptr);
    EXPECT_FALSE(result.error.empty());
  }
}

// An array element that cannot be rebuilt is a null entry; the rest reads.
TEST(KeyedArchiveTest, AnArrayElementThatCannotBeRebuiltIsANullEntryAndTheRestReads) {
  auto set = [](plist_t dict, const char* key, plist_t value) { plist_dict_set_item(dict, key, value); };
  struct Spoil {
    const char* what;
    std::function<void(RawArchive&)> spoil;
  };
  // Each change breaks or adds exactly one entry in the items array (object 4): either the
  // original Box at 5 or an element appended to NS.objects. So exactly one null is expected.
  const Spoil spoils[] = {
      {"object is a number", [&](RawArchive& a) { plist_array_set_item(a.objects, plist_new_uint(5), 5); }},
      {"array element a text",
       [&](RawArchive& a) {
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uid(3));
       }},
      {"array element none",
       [&](RawArchive& a) {
         // UID 0 is $null; a null element is kept as a null entry, not dropped.
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uid(0));
       }},
      {"array element an array",
       [&](RawArchive& a) {
         plist_t nested = plist_new_dict();
         plist_dict_set_item(nested, "NS.objects", plist_new_array());
         plist_dict_set_item(nested, "$class", plist_new_uid(6));
         // An array nested inside an array is not rebuilt as an element. Index 7 follows from
         // appending after the seven existing entries.
         plist_array_append_item(a.objects, nested);  // 7
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uid(7));
       }},
      {"array holding itself",
       [&](RawArchive& a) {
         // Object 4 lists itself, so this element would need the very array being decoded.
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uid(4));
       }},
      {"array element not a reference",
       [&](RawArchive& a) {
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uint(5));
       }},
      {"cycle through an array", [&](RawArchive& a) { set(a.object(5), "parent", plist_new_uid(1)); }},
      {"element of an unknown class",
       [&](RawArchive& a) {
         plist_t evil = plist_new_dict();
         plist_dict_set_item(evil, "$class", plist_new_uid(8));
         plist_array_append_item(a.objects, evil);  // 7
         // Evil is not in kBoxOnly, so only this element fails. Renaming the root's own class
         // instead refuses the whole archive.
         plist_array_append_item(a.objects, classDict("Evil"));  // 8
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uid(7));
       }},
      {"element holding a value of an unsupported kind",
       [&](RawArchive& a) {
         plist_t box = plist_new_dict();
         // A real value fails only this element, while the same value on the root refuses the
         // archive.
         plist_dict_set_item(box, "title", plist_new_real(1.5));
         plist_dict_set_item(box, "$class", plist_new_uid(2));
         plist_array_append_item(a.objects, box);  // 7
         plist_array_append_item(plist_dict_get_item(a.object(4), "NS.objects"), plist_new_uid(7));
       }},
  };
  for (const auto& c : spoils) {
    SCOPED_TRACE(c.what);
    RawArchive raw;
    c.spoil(raw);
    auto result = decodeKeyedArchive(raw.bytes(), kBoxOnly);
    ASSERT_EQ(result.status, Status::Ok) << result.error;
    EXPECT_EQ(result.root->decodeText("title"), "hello");
    EXPECT_EQ(result.root->decodeInt32("count"), 7);
    const auto items = result.root->decodeObjects("items");
    // Exactly one null pointer means the broken element was replaced in place and every other
    // element survived.
    const size_t nulls = std::count(items.begin(), items.end(), nullptr);
    EXPECT_EQ(nulls, 1u);
    // The elements that read are whole.
    for (const auto& item : items)
      EXPECT_TRUE(!item || item->className() == "Box");
  }
}

TEST(KeyedArchiveTest, ATextThatIsNotUtf8IsAnError) {
  RawArchive raw;
  auto bytes = raw.bytes();
  const std::string hello = "hello";
  // The fixture stores hello once as plain one-byte characters, so a byte search finds it in the
  // serialised form.
  auto at = std::search(bytes.begin(), bytes.end(), hello.begin(), hello.end());
  ASSERT_NE(at, bytes.end());
  at[1] = 0xFF;  // still a one-byte-per-character string to the property list
  auto result = decodeKeyedArchive(bytes, kBoxOnly);
  EXPECT_EQ(result.status, Status::Unreadable);
  // A written text with invalid bytes is converted, but an invalid text read from bytes refuses
  // the archive with exactly this message.
  EXPECT_EQ(result.error, "a text that is not UTF-8");
}

// An empty allow-list, or one naming a different class, refuses the archive whose root is a Box.
TEST(KeyedArchiveTest, OnlyTheNamedClassesAreRebuilt) {
  RawArchive raw;
  EXPECT_EQ(decodeKeyedArchive(raw.bytes(), {}).status, Status::Unreadable);
  EXPECT_EQ(decodeKeyedArchive(raw.bytes(), {"Other"}).status, Status::Unreadable);
}

// Malformed inputs must each come back Unreadable with a message rather than crash or hang. After
// that, single bytes are changed, and either outcome is accepted.
TEST(KeyedArchiveTest, BadPropertyListsAreErrorsNotCrashes) {
  RawArchive raw;
  const auto good = raw.bytes();
  char* xml = nullptr;
  uint32_t xmlLength = 0;
  // The same tree in XML form: a valid property list that the decoder still refuses.
  plist_to_xml(raw.top, &xml, &xmlLength);
  std::vector<uint8_t> xmlBytes(xml, xml + xmlLength);
  plist_to_xml_free(xml);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The cases include nesting of 20000 levels, of 40 levels, and of 30 levels each referenced
  // twice, plus input one byte over kMaxArchiveBytes. The hand-built lists hold a non-string key,
  // keys with an embedded zero, and lengths larger than the file.
  std::vector<Case> cases = {
      {"nothing", {}},
      {"a text", {'h', 'e', 'l', 'l', 'o'}},
      {"XML property list", xmlBytes},
      {"header only", {'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
      {"deep nesting", nestedArrays(20000, 1)},
      {"nesting just past the limit", nestedArrays(40, 1)},
      {"shared references that multiply", nestedArrays(30, 2)},
      {"too large", std::vector<uint8_t>(kMaxArchiveBytes + 1, 0)},
      {"a dictionary key that is a number", binaryPlist({{0xD1, 1, 2}, {0x10, 5}, {0x50}}, 1)},
      {"a dictionary key holding a zero", binaryPlist({{0xD1, 1, 2}, {0x53, 'a', 0, 'b'}, {0x50}}, 1)},
      {"a wide dictionary key holding a zero", binaryPlist({{0xD1, 1, 2}, {0x62, 0, 'a', 0, 0}, {0x50}}, 1)},
      {"a dictionary key longer than the file",
       binaryPlist({{0xD1, 1, 2}, {0x5F, 0x13, 0, 0, 0, 0, 0, 0, 1, 0}, {0x50}}, 1)},
      {"an array longer than the file", binaryPlist({{0xAF, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}}, 1)},
  };
  // Every truncation of a good archive.
  for (size_t length = 0; length < good.size(); ++length)
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + length)});
  // Every case is refused, including each prefix of the good archive from empty up to one byte
  // short.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + std::string(" (") + std::to_string(c.bytes.size()) + " bytes)");
    auto result = decodeKeyedArchive(c.bytes, kBoxOnly);
    EXPECT_EQ(result.status, Status::Unreadable);
    EXPECT_FALSE(result.error.empty());
  }
  // Every byte of a good archive spoilt in turn: read or refused, never a crash.
  for (size_t at = 0; at < good.size(); ++at) {
    // Zero, all ones and the low bit flipped give three changes per position. The result may
    // decode or be refused, but a refusal must carry a message.
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[at] ^ 0x01)}) {
      auto spoilt = good;
      spoilt[at] = value;
      auto result = decodeKeyedArchive(spoilt, kBoxOnly);
      EXPECT_TRUE(result.status == Status::Ok || !result.error.empty());
    }
  }
}

// Replaces an existing world-readable file. The new file must be mode 0600 and no temporary may
// remain.
TEST(KeyedArchiveTest, WriteReplacesTheFileReadableByItsOwnerOnly) {
  std::string folder = tempFolder("write");
  std::string path = folder + "/devices.archive";
  {
    std::ofstream old(path);
    old << "old contents";
  }
  ::chmod(path.c_str(), 0644);
  ArchiveObject root("Box");
  root.encodeText("title", "new");
  std::string error;
  ASSERT_TRUE(writeKeyedArchive(path, root, &error)) << error;

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto result = readKeyedArchive(path, kBoxOnly);
  ASSERT_EQ(result.status, Status::Ok) << result.error;
  EXPECT_EQ(result.root->decodeText("title"), "new");
  // No temporary is left behind.
  size_t files = 0;
  // Counting entries shows that only the final file is left after the temporary was renamed over
  // it.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(folder);
}

// Two failing writes, each returning false with a message: a parent folder that does not exist,
// and a folder occupying the target path so the final rename fails.
TEST(KeyedArchiveTest, AFailedWriteLeavesNothingBehind) {
  std::string folder = tempFolder("fail");
  ArchiveObject root("Box");
  std::string error;
  EXPECT_FALSE(writeKeyedArchive(folder + "/missing/devices.archive", root, &error));
  EXPECT_FALSE(error.empty());
  // A folder where the file should be: the rename fails and the temporary goes.
  std::filesystem::create_directories(folder + "/devices.archive");
  error.clear();
  EXPECT_FALSE(writeKeyedArchive(folder + "/devices.archive", root, &error));
  EXPECT_FALSE(error.empty());
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  // Only the blocking folder remains, so the temporary written before the failed rename was
  // removed.
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(folder);
}

// A nonexistent path is Missing, a folder or a FIFO is CannotOpen, and an oversize or malformed
// regular file is Unreadable.
TEST(KeyedArchiveTest, ReadingTellsAMissingFileFromAnUnreadableOneAndOneThatCannotBeOpened) {
  std::string folder = tempFolder("read");
  EXPECT_EQ(readKeyedArchive(folder + "/none", kBoxOnly).status, Status::Missing);
  EXPECT_EQ(readKeyedArchive(folder, kBoxOnly).status, Status::CannotOpen);  // a folder
  {
    std::ofstream big(folder + "/big", std::ios::binary);
    // One byte over kMaxArchiveBytes, which is refused on size alone.
    big << std::string(kMaxArchiveBytes + 1, 'x');
  }
  EXPECT_EQ(readKeyedArchive(folder + "/big", kBoxOnly).status, Status::Unreadable);
  {
    std::ofstream garbage(folder + "/garbage", std::ios::binary);
    garbage << "garbage";
  }
  auto garbage = readKeyedArchive(folder + "/garbage", kBoxOnly);
  EXPECT_EQ(garbage.status, Status::Unreadable);
  // An Unreadable result still returns the bytes read from the file.
  EXPECT_EQ(std::string(garbage.bytes.begin(), garbage.bytes.end()), "garbage");

  // A FIFO is reported at once, without waiting for a writer. Were the read to
  // wait, a writer opened here lets it go, so the test ends either way.
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread, so a blocking open is caught by the timeout below instead of hanging
  // the test.
  auto read = std::async(std::launch::async, [&] { return readKeyedArchive(fifo, kBoxOnly).status; });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a FIFO waits for a writer";
    int writer = ::open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(read.get(), Status::CannotOpen);
  std::filesystem::remove_all(folder);
}

// The writer enforces the reader's cap. A text 4096 bytes under kMaxArchiveBytes fits together
// with the archive's overhead. A text of exactly kMaxArchiveBytes makes the archive larger than
// the cap, so that write is refused.
TEST(KeyedArchiveTest, AWriteLargerThanAReaderAcceptsFailsAndKeepsTheOldFile) {
  std::string folder = tempFolder("cap");
  std::string path = folder + "/devices.archive";
  ArchiveObject old("Box");
  old.encodeText("title", "old");
  ASSERT_TRUE(writeKeyedArchive(path, old));
  // Just under the cap writes and reads back; just over it is refused.
  for (size_t textSize : {kMaxArchiveBytes - 4096, kMaxArchiveBytes}) {
    SCOPED_TRACE(textSize);
    ArchiveObject root("Box");
    root.encodeText("title", std::string(textSize, 'p'));
    std::string error;
    const bool fits = textSize < kMaxArchiveBytes;
    EXPECT_EQ(writeKeyedArchive(path, root, &error), fits) << error;
    auto result = readKeyedArchive(path, kBoxOnly);
    ASSERT_EQ(result.status, Status::Ok) << result.error;
    // After a refused write the file still reads as old, so the earlier contents were not touched.
    EXPECT_EQ(result.root->decodeText("title"), fits ? root.decodeText("title") : "old");
    if (!fits) {
      EXPECT_NE(error.find("more than"), std::string::npos) << error;
    }
    // Restores the old archive so each iteration starts from the same file.
    ASSERT_TRUE(writeKeyedArchive(path, old));
  }
  std::filesystem::remove_all(folder);
}

// path is a relative link to hop, which links to the real file in another folder. Writing must
// replace the target in its own folder and keep both links.
TEST(KeyedArchiveTest, AWriteGoesThroughASymbolicLinkToItsTargetsFolder) {
  std::string folder = tempFolder("link");
  std::filesystem::create_directories(folder + "/data");
  std::filesystem::create_directories(folder + "/synced/sub");
  const std::string target = folder + "/synced/sub/devices.archive";
  const std::string path = folder + "/data/devices.archive";
  ArchiveObject old("Box");
  old.encodeText("title", "old");
  ASSERT_TRUE(writeKeyedArchive(target, old));
  // A link to a link to the file, the first one relative.
  std::filesystem::create_symlink(folder + "/synced/sub/devices.archive", folder + "/synced/hop");
  std::filesystem::create_symlink("../synced/hop", path);
  // Both links are followed, and the relative one is resolved against the folder holding the link.
  EXPECT_EQ(resolveArchivePath(path), target);
  // Removing temporaries through the link must leave the target itself in place.
  removeStaleArchiveTemporaries(path);
  ASSERT_TRUE(std::filesystem::exists(target));

  ArchiveObject root("Box");
  root.encodeText("title", "new");
  std::string error;
  ASSERT_TRUE(writeKeyedArchive(path, root, &error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/synced/hop"));
  auto result = readKeyedArchive(target, kBoxOnly);
  ASSERT_EQ(result.status, Status::Ok) << result.error;
  EXPECT_EQ(result.root->decodeText("title"), "new");
  struct stat info {};
  // Mode 0600 is checked on the target, the file actually replaced.
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary is left in either folder.
  for (const char* sub : {"/data", "/synced/sub"}) {
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder + sub)) ++files;
    EXPECT_EQ(files, 1u) << sub;
  }
  // A file kept aside goes beside the target, and the link stays.
  EXPECT_EQ(moveArchiveAside(path), target + ".unreadable");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  std::filesystem::remove_all(folder);
}

TEST(KeyedArchiveTest, StaleTemporariesGoAndUnreadableFilesMoveAsideWithoutOverwriting) {
  std::string folder = tempFolder("aside");
  std::string path = folder + "/devices.archive";
  // Only names made of the archive name, .tmp- and a six-character suffix count as stale. Another
  // prefix or a longer suffix is left alone.
  for (const char* name : {"devices.archive.tmp-abc123", "devices.archive.tmp-ZZZZZZ", "other.tmp-abc123",
                           "devices.archive.tmp-toolong1"})
    std::ofstream(folder + "/" + name) << "x";
  removeStaleArchiveTemporaries(path);
  EXPECT_FALSE(std::filesystem::exists(folder + "/devices.archive.tmp-abc123"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/devices.archive.tmp-ZZZZZZ"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/other.tmp-abc123"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/devices.archive.tmp-toolong1"));

  // Moving aside never overwrites: the second move takes the next free numbered name, and the
  // archive path is empty afterwards.
  std::ofstream(path) << "first";
  EXPECT_EQ(moveArchiveAside(path), path + ".unreadable");
  std::ofstream(path) << "second";
  EXPECT_EQ(moveArchiveAside(path), path + ".unreadable.1");
  EXPECT_FALSE(std::filesystem::exists(path));
  auto first = readFile(path + ".unreadable");
  auto second = readFile(path + ".unreadable.1");
  EXPECT_EQ(std::string(first.begin(), first.end()), "first");
  EXPECT_EQ(std::string(second.begin(), second.end()), "second");
  EXPECT_EQ(moveArchiveAside(path), "");  // nothing there to move

  // A copy keeps the file in place; the same contents are kept once.
  const std::vector<uint8_t> third = {'t', 'h', 'i', 'r', 'd'};
  std::ofstream(path) << "third";
  // copyArchiveAside writes the given bytes beside the file without moving it, under the next free
  // number. A second copy of identical bytes returns the existing copy instead of creating
  // .unreadable.3.
  EXPECT_EQ(copyArchiveAside(path, third), path + ".unreadable.2");
  EXPECT_EQ(copyArchiveAside(path, third), path + ".unreadable.2");
  EXPECT_EQ(readFile(path), third);
  EXPECT_EQ(readFile(path + ".unreadable.2"), third);
  // The copy gets mode 0600, like a written archive.
  struct stat info {};
  ASSERT_EQ(::stat((path + ".unreadable.2").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::remove_all(folder);
}
