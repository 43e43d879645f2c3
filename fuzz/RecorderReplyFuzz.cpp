// The maker recorders' key=value replies on arbitrary bodies: the value of a
// key, the recording lists built from them and the texts read as numbers. Never
// a crash or an overrun; every value agrees with a plain reading of the lines;
// the tables keep their sizes; identifiers that pass carry only safe characters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf8.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxRecordList.h"

namespace {

using recorders::RyxCommand;

void check(bool condition) {
  if (!condition) std::abort();
}

// The value of `key` read the plain way: split the body at every CR LF, keep
// the lines with exactly one "=", compare the lower-cased key, first one wins.
std::optional<std::string> plainValue(std::string_view body, std::string_view key) {
  if (!platform::isValidUtf8(body)) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
    } else {
      line += body[i];
    }
  }
  lines.push_back(line);
  for (const auto& l : lines) {
    size_t equals = 0, count = 0;
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i] == '=') equals = i, ++count;
    if (count != 1) continue;
    std::string k = l.substr(0, equals);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (k == key) return l.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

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
  for (const auto& key : keys) {
    const auto value = RyxCommand::getDataInKey(body, key);
    check(value == plainValue(body, key));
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
