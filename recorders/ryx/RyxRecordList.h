#pragma once
// The recording lists of the maker recorders: the records of a day ("rectime%d"
// values "Y,M,D,h,m,s;Y,M,D,h,m,s,x" on pages of "play/rectimelist"), the walk
// over those pages, the minute table they give, and the day table of
// "play/recdatelist".
//
// Threads: plain functions without state, usable from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Timing.h"

namespace recorders {

// A moment as calendar fields in the local time zone (calendar year, month 1 to
// 12, day 1 to 31, hour 0 to 23, minute).
struct RyxDateFields {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
RyxDateFields localDateFields(platform::TimePoint time);

// One record: start and end as year, month, day, hour, minute, second.
struct RyxRecord {
  int32_t start[6] = {};
  int32_t end[6] = {};
};

// A record of the right shape: two parts around one ";", the first of exactly
// six numbers joined by ",", the second of exactly seven. None otherwise.
std::optional<RyxRecord> parseRyxRecord(std::string_view text);
// Whether the minute of `time` lies inside the record (seconds are not compared).
bool ryxRecordContains(const RyxRecord& record, const RyxDateFields& time);
// Marks "1" in the 1440-entry minute table every minute from the record's
// start hour and minute to its end hour and minute, both included; a record
// that ends in an earlier hour than it starts marks nothing.
void markRecordedMinutes(const RyxRecord& record, std::vector<std::string>& minutes);

// The 32-entry day table of a "play/recdatelist" reply for a year and month:
// entry d is the text after the prefix "year,month," of a reply value whose
// number is d, else "0". A day of 32 or more is logged and changes nothing; a
// negative day is ignored.
std::vector<std::string> parseRecordedDays(std::string_view body, int32_t year, int32_t month);

// The most records a walk looks at (a larger total is held to this).
inline constexpr int32_t kRyxMaxRecords = 65536;

enum class RyxWalkEnd {
  Matched,  // `visit` answered true
  Done,     // every record up to the total was looked at
  NoPage,   // a further page had no reply or no "start"
  Stalled,  // a further page did not hold the record it was asked for
};

// Walks the records 0, 1, 2 ... of a day: each one the current page holds
// goes to `visit` (records of the wrong shape are skipped); when the page does
// not hold the next one and the total is not reached, `fetchPage(i)` asks for
// the page beginning with record i.
RyxWalkEnd walkRyxRecords(std::string firstPage, int32_t total,
                          const std::function<std::optional<std::string>(int32_t first)>& fetchPage,
                          const std::function<bool(const RyxRecord&)>& visit);

}  // namespace recorders
