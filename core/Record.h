#pragma once
// One recorded span of a recording timeline.
#include <cstdint>
#include <memory>

#include "platform/Timing.h"

namespace core {

class Record {
 public:
  Record(platform::TimePoint begin, platform::TimePoint end, int32_t type)  // initFrom:To:withType:
      : _begin(begin), _end(end), _type(type) {}

  static std::shared_ptr<Record> recordFrom(platform::TimePoint begin, platform::TimePoint end, int32_t type) {
    return std::make_shared<Record>(begin, end, type);
  }

  platform::TimePoint Begin() const { return _begin; }
  platform::TimePoint End() const { return _end; }
  int32_t Type() const { return _type; }
  // End minus Begin in seconds; negative when End lies before Begin.
  double Duration() const { return std::chrono::duration<double>(_end - _begin).count(); }

 private:
  platform::TimePoint _begin;
  platform::TimePoint _end;
  int32_t _type;
};

}  // namespace core
