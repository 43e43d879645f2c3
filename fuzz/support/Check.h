#pragma once
// A fuzz target's assertion: a broken rule ends the run as a crash, which
// libFuzzer keeps as a finding (and a replay of the corpus fails).
#include <cstdlib>

namespace fuzzsupport {

inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzzsupport
