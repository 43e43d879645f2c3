#pragma once
// Helpers shared by the camera stream tests: a timing that writes down which
// delays and counts were asked for (with their production values), and a check
// that a channel's picture is the fixture picture the fake camera sent.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Image.h"
#include "platform/Timing.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/TestTiming.h"

namespace cameratests {

// A TestTiming (delays scaled by 0.001 unless set) that records every name asked
// for with the production value that came with it.
class RecordingTiming : public testsupport::TestTiming {
 public:
  platform::Duration delay(std::string_view name, platform::Duration production) const override {
    {
      std::lock_guard lock(_recordMutex);
      _delays[std::string(name)] = production;
    }
    return TestTiming::delay(name, production);
  }
  int count(std::string_view name, int production) const override {
    {
      std::lock_guard lock(_recordMutex);
      _counts[std::string(name)] = production;
    }
    return TestTiming::count(name, production);
  }
  // The production value last asked with `name`; negative when never asked.
  double productionDelay(const std::string& name) const {
    std::lock_guard lock(_recordMutex);
    auto it = _delays.find(name);
    return it == _delays.end() ? -1 : it->second.count();
  }
  int productionCount(const std::string& name) const {
    std::lock_guard lock(_recordMutex);
    auto it = _counts.find(name);
    return it == _counts.end() ? -1 : it->second;
  }

  // Installs a RecordingTiming for the lifetime of this object.
  class Installed {
   public:
    Installed() : _timing(std::make_shared<RecordingTiming>()) { platform::Timing::install(_timing); }
    ~Installed() { platform::Timing::install(nullptr); }
    RecordingTiming* operator->() { return _timing.get(); }

   private:
    std::shared_ptr<RecordingTiming> _timing;
  };

 private:
  mutable std::mutex _recordMutex;
  mutable std::map<std::string, platform::Duration> _delays;
  mutable std::map<std::string, int> _counts;
};

// Whether `picture` is the fixture picture of `width` x `height`.
inline bool isFixturePicture(const platform::ImageRef& picture, int width, int height) {
  if (!picture || picture->width() != width || picture->height() != height) return false;
  for (const auto& point : testsupport::fixtureCheckPoints(width, height)) {
    const auto pixel = picture->pixel(point.x, point.y);
    if (!testsupport::closeTo({pixel.r, pixel.g, pixel.b},
                              testsupport::fixtureColourAt(point.x, point.y, width, height), 40))
      return false;
  }
  return true;
}

}  // namespace cameratests
