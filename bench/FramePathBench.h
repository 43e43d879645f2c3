#pragma once
// What the frame-path benchmarks share: the pictures a camera sends (an H.264
// cycle of 100 numbered, textured pictures with a key picture every 25, made
// once per size), the text of a size, figures kept by name in the order the
// runs made them, and the program's main.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tests/support/FixtureEncoder.h"

namespace bench {

constexpr int kCyclePictures = 100;

inline std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The encoded pictures of one size.
inline const std::vector<std::vector<uint8_t>>& cycleOf(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> cache;
  auto& pictures = cache[{width, height}];
  if (pictures.empty()) {
    testsupport::FixtureOptions options;
    options.codec = testsupport::FixtureCodec::H264;
    options.width = width;
    options.height = height;
    options.frameCount = kCyclePictures;
    options.gopLength = 25;
    options.dropSei = true;
    options.textured = true;
    options.markFrames = true;
    for (const auto& frame : testsupport::encodeFixture(options)) pictures.push_back(frame.bytes);
  }
  return pictures;
}

template <typename Figures>
class FigureBook {
 public:
  Figures& of(const std::string& name) {
    if (!_figures.count(name)) _order.push_back(name);
    return _figures[name];
  }
  const Figures* find(const std::string& name) const {
    auto found = _figures.find(name);
    return found == _figures.end() ? nullptr : &found->second;
  }
  const std::vector<std::string>& order() const { return _order; }

 private:
  std::map<std::string, Figures> _figures;
  std::vector<std::string> _order;
};

// FFmpeg quiet but for errors, an offscreen Qt application, the runs that
// `registerRuns` adds, then `printFigures`.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& registerRuns,
                         const std::function<void()>& printFigures) {
  av_log_set_level(AV_LOG_ERROR);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerRuns();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printFigures();
  return 0;
}

}  // namespace bench
