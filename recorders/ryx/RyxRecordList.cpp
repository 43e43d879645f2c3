/*
 * Parses a recorder's recording lists. A record is a "start;end" pair of comma-separated date
 * fields, and day lists arrive as key=value lines. `walkRyxRecords` reads numbered `rectime`
 * entries page by page, fetching more pages as needed, until a visitor matches. `localDateFields`
 * gives the local year, month, day, hour and minute that `ryxRecordContains` compares with a
 * record. `markRecordedMinutes` fills a per-minute table from a record's hours and minutes.
 */
#include "recorders/ryx/RyxRecordList.h"

#include <algorithm>
#include <ctime>

#include "platform/Log.h"
#include "recorders/ryx/RyxCommand.h"

namespace recorders {
namespace {

// Always returns at least one part. Empty text gives one empty part, and a trailing separator adds
// an empty last part: "a,b," gives "a", "b", "".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t at = text.find(separator, begin);
    parts.push_back(text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin));
    if (at == std::string_view::npos) return parts;
    begin = at + 1;
  }
}

bool readNumbers(std::string_view text, size_t count, int32_t* out) {
  const auto parts = split(text, ',');
  // If either half has the wrong number of fields, the whole record is rejected.
  if (parts.size() != count) return false;
  for (size_t i = 0; i < 6; ++i) out[i] = RyxCommand::intValue(parts[i]);
  return true;
}

}  // namespace

RyxDateFields localDateFields(platform::TimePoint time) {
  const std::time_t t = platform::Clock::to_time_t(time);
  std::tm local{};
  // `localtime_r` fills in the local time zone's fields. `tm_year` counts from 1900 and `tm_mon`
  // from 0, hence the offsets.
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

std::optional<RyxRecord> parseRyxRecord(std::string_view text) {
  const auto halves = split(text, ';');
  // Text without exactly one ';' is rejected. The start half must have six fields and the end half
  // seven.
  if (halves.size() != 2) return std::nullopt;
  RyxRecord record;
  if (!readNumbers(halves[0], 6, record.start) || !readNumbers(halves[1], 7, record.end)) return std::nullopt;
  return record;
}

// Example: a record from 10:50 to 12:10 contains 10:55, 11:30 and 12:05, but not 10:45.
bool ryxRecordContains(const RyxRecord& r, const RyxDateFields& t) {
  const int32_t fields[4] = {t.year, t.month, t.day, t.hour};
  // Year, month, day and hour are each checked separately to lie between the record's start and
  // end fields.
  for (int i = 0; i < 4; ++i)
    if (!(r.start[i] <= fields[i] && fields[i] <= r.end[i])) return false;
  const int32_t startHour = r.start[3], startMinute = r.start[4];
  const int32_t endHour = r.end[3], endMinute = r.end[4];
  if (t.hour > startHour && t.hour < endHour) return true;
  if (t.hour == startHour && t.hour < endHour) return t.minute >= startMinute;
  if (t.hour == endHour && t.hour > startHour) return t.minute <= endMinute;
  if (t.hour == startHour && t.hour == endHour) return t.minute >= startMinute && t.minute <= endMinute;
  return false;
}

// Hours are clamped to 0..23 and minutes to 0..59, and each index is checked against the table
// size, so out-of-range fields mark only the minutes that fit. A record whose end comes before its
// start marks nothing.
void markRecordedMinutes(const RyxRecord& r, std::vector<std::string>& minutes) {
  const int64_t startHour = r.start[3], startMinute = r.start[4];
  const int64_t endHour = r.end[3], endMinute = r.end[4];
  if (startHour > endHour) return;
  for (int64_t hour = std::max<int64_t>(startHour, 0); hour <= std::min<int64_t>(endHour, 23); ++hour) {
    const int64_t first = std::max<int64_t>(hour == startHour ? startMinute : 0, 0);
    const int64_t last = std::min<int64_t>(hour == endHour ? endMinute : 59, 59);
    for (int64_t minute = first; minute <= last; ++minute) {
      // Example: 10:58 to 11:01 marks indexes 658, 659, 660 and 661.
      const int64_t index = hour * 60 + minute;
      if (index >= 0 && index < int64_t(minutes.size())) minutes[size_t(index)].assign(1, '1');
    }
  }
}

// Entries 0..31 are indexed by day of month and start as "0". A matching value replaces its day's
// entry with the text after the prefix: "<year>,<month>,7,..." sets entry 7 to "7,...".
std::vector<std::string> parseRecordedDays(std::string_view body, int32_t year, int32_t month) {
  std::vector<std::string> days(32, "0");
  const std::string prefix = std::to_string(year) + "," + std::to_string(month) + ",";
  // The loop runs once more after the last CRLF, so a body that does not end with CRLF still has
  // its last line read. `begin` moves two past each CRLF.
  for (size_t begin = 0; begin <= body.size();) {
    size_t end = body.find("\r\n", begin);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(begin, end - begin);
    begin = end + 2;
    const auto pair = split(line, '=');
    if (pair.size() != 2) continue;
    const std::string_view value = pair[1];
    // The value must be longer than the prefix, so that a day follows it.
    if (value.size() <= prefix.size() || value.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = value.substr(prefix.size());
    const int32_t day = RyxCommand::intValue(rest);
    if (day >= 32) {
      platform::log("No!!!!!! this shoud not be happend !!!!!!!");
    } else if (day >= 0) {
      days[size_t(day)] = std::string(rest);
    }
  }
  return days;
}

// Records are numbered rectime0, rectime1 and so on across pages. When the next number is missing
// from the page in hand, `fetchPage` is asked for the page that starts at that number. Records
// that fail to parse are skipped. The walk ends Matched when `visit` accepts a record, Done once
// the number reaches the capped total, NoPage when a fetch fails or lacks a start key, and Stalled
// otherwise.
RyxWalkEnd walkRyxRecords(std::string page, int32_t total,
                          const std::function<std::optional<std::string>(int32_t first)>& fetchPage,
                          const std::function<bool(const RyxRecord&)>& visit) {
  total = std::min(total, kRyxMaxRecords);
  int32_t i = 0;
  while (true) {
    if (i <= total) {
      if (auto value = RyxCommand::getDataInKey(page, "rectime" + std::to_string(i))) {
        if (auto record = parseRyxRecord(*value); record && visit(*record)) return RyxWalkEnd::Matched;
        ++i;
        continue;
      }
    }
    if (i >= total) return RyxWalkEnd::Done;
    std::optional<std::string> next = fetchPage(i);
    if (!next || !RyxCommand::getDataInKey(*next, "start")) return RyxWalkEnd::NoPage;
    // A page that does not hold the record asked for would be asked again and
    // again: stop here.
    if (!RyxCommand::getDataInKey(*next, "rectime" + std::to_string(i))) return RyxWalkEnd::Stalled;
    page = std::move(*next);
  }
}

}  // namespace recorders
