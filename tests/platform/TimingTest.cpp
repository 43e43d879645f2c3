#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Timing.h"

using namespace platform;

// Devices send times of any size; every one becomes a point the clock holds,
// at the limit when it lies beyond it.
TEST(TimingTest, SecondsSince1970AreHeldInsideTheClock) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double limit = secondsSince1970(fromSecondsSince1970(1e300));
  EXPECT_GT(limit, 8.5e9);  // past the year 2239
  struct Case {
    double seconds;
    double expected;
  };
  const Case cases[] = {
      {0, 0},
      {1'500'000'000.25, 1'500'000'000.25},
      {-1'000'000'000, -1'000'000'000},
      {1e17, limit},  // 1e20 ms
      {1e20, limit},
      {inf, limit},
      {-1e17, -limit},
      {-inf, -limit},
      {nan, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(secondsSince1970(fromSecondsSince1970(c.seconds)), c.expected) << c.seconds;
}
