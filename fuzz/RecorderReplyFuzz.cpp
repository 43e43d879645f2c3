// The maker recorders' key=value replies on arbitrary bodies: the value of a
// key, the recording lists built from them and the texts read as numbers. Never
// a crash or an overrun; every value agrees with a plain reading of the lines;
// the tables keep their sizes; identifiers that pass carry only safe characters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/Caps.h"
#include "platform/UrlLoader.h"
#include "platform/Utf8.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxRecordList.h"

namespace {

using recorders::RyxCommand;

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap bodyCap("reply body", platform::UrlLoader::kMaxBody);

// The values read the plain way: split the body at every CR LF, keep the lines
// with exactly one "=", lower-case the key, first one wins. Made once per input
// for every key (a body may be 16 MiB).
class PlainValues {
 public:
  explicit PlainValues(std::string_view body) : _text(platform::isValidUtf8(body)) {
    if (!_text) return;
    for (size_t begin = 0; begin <= body.size();) {
      size_t end = body.find("\r\n", begin);
      if (end == std::string_view::npos) end = body.size();
      const std::string_view line = body.substr(begin, end - begin);
      begin = end + 2;
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos || line.find('=', equals + 1) != std::string_view::npos) continue;
      std::string key(line.substr(0, equals));
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      _values.emplace(std::move(key), line.substr(equals + 1));
    }
  }
  std::optional<std::string> operator()(const std::string& key) const {
    if (!_text) return std::nullopt;
    auto it = _values.find(key);
    if (it == _values.end()) return std::nullopt;
    return std::string(it->second);
  }

 private:
  bool _text;
  std::map<std::string, std::string_view> _values;  // emplace keeps the first
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  bodyCap.measure(size);

  // The keys the system asks for, and one taken from the input itself.
  std::vector<std::string> keys = {"login",    "id",        "status", "start",  "total",  "rectime0",
                                   "rectime1", "starttime", "speed",  "record", "avdevid"};
  const size_t equals = body.find('=');
  if (equals != std::string_view::npos && equals < 32) {
    std::string own(body.substr(0, equals));
    for (char& c : own)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    keys.push_back(own);
  }
  const PlainValues plain(body);
  for (const auto& key : keys) {
    const auto value = RyxCommand::getDataInKey(body, key);
    check(value == plain(key));
    if (value) {
      check(value->find("\r\n") == std::string::npos);
      check(value->size() <= size);
      RyxCommand::intValue(*value);
      if (RyxCommand::isValidIdentifier(*value)) {
        for (char c : *value)
          check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '_' || c == '-');
      }
      recorders::parseRyxRecord(*value);
    }
  }

  // Tables keep their sizes whatever the recorder answers.
  const int32_t year = size > 0 ? 2000 + data[0] % 30 : 2014;
  const int32_t month = size > 1 ? data[1] % 14 - 1 : 5;
  check(recorders::parseRecordedDays(body, year, month).size() == 32);
  std::vector<std::string> minutes(1440, "0");
  // A few pages are enough to walk every path; the bound itself is tested elsewhere.
  const int32_t total =
      std::min(64, RyxCommand::intValue(RyxCommand::getDataInKey(body, "total").value_or("0")));
  recorders::walkRyxRecords(
      std::string(body), total,
      [&](int32_t first) -> std::optional<std::string> {
        // The next page is the input again, from an offset the page number picks.
        return std::string(body.substr(size ? size_t(first) % size : 0));
      },
      [&](const recorders::RyxRecord& record) {
        recorders::markRecordedMinutes(record, minutes);
        return false;
      });
  check(minutes.size() == 1440);
  for (const auto& m : minutes) check(m == "0" || m == "1");
  return 0;
}
