// Decoding speed of AVCodecAdapter and VideoDecoder against a bare libavcodec +
// libswscale loop with the same settings (one thread, bicubic RGBA through a
// cached scaling context, one output buffer), on streams encoded at start-up.
//
//   DecoderBench                     every benchmark, three repetitions each
//   DecoderBench --benchmark_filter=1920x1080
//
// After the runs it prints, for each stream, frames per second, CPU time per
// picture and the bytes of the RGBA buffer a picture holds, with the ratios
// ours/bare (the goal: frames per second at least 0.95 of the bare loop's, CPU
// and memory no more than it), and fails a run whose pictures did not all come
// from one RGBA buffer. The streams 705 and 1922 pixels wide have rows that
// FFmpeg's colour conversion cannot fill with whole blocks of 16 pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "bench/BareDecoder.h"
#include "core/AVCodecAdapter.h"
#include "core/VideoDecoder.h"
#include "tests/support/FixtureEncoder.h"

namespace {

using testsupport::FixtureCodec;

struct Stream {
  std::string name;
  FixtureCodec codec;
  int width, height;
  std::vector<testsupport::EncodedFrame> frames;
  std::vector<AVPacket*> packets;  // the same frames as padded, reference-counted packets
};

std::vector<std::unique_ptr<Stream>>& streams() {
  static std::vector<std::unique_ptr<Stream>> all;
  return all;
}

void addStream(const std::string& name, FixtureCodec codec, int width, int height, int frames) {
  auto stream = std::make_unique<Stream>();
  stream->name = name;
  stream->codec = codec;
  stream->width = width;
  stream->height = height;
  testsupport::FixtureOptions options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.frameCount = frames;
  options.gopLength = 25;
  options.dropSei = true;
  options.textured = true;
  stream->frames = testsupport::encodeFixture(options);
  for (const auto& frame : stream->frames) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(frame.bytes.size())) < 0) std::abort();
    std::copy(frame.bytes.begin(), frame.bytes.end(), packet->data);
    if (frame.key) packet->flags |= AV_PKT_FLAG_KEY;
    stream->packets.push_back(packet);
  }
  size_t total = 0;
  for (const auto& frame : stream->frames) total += frame.bytes.size();
  std::fprintf(stderr, "%s: %zu pictures, %zu KiB\n", name.c_str(), stream->frames.size(), total / 1024);
  streams().push_back(std::move(stream));
}

AVCodecID codecIdOf(FixtureCodec codec) {
  return codec == FixtureCodec::H264    ? AV_CODEC_ID_H264
         : codec == FixtureCodec::Mpeg4 ? AV_CODEC_ID_MPEG4
                                        : AV_CODEC_ID_MJPEG;
}

// The bytes of a picture's RGBA buffer, as the allocator gave them.
double bufferBytes(const uint8_t* pixels) {
  return static_cast<double>(malloc_usable_size(const_cast<uint8_t*>(pixels)));
}

// Pictures, distinct output buffers and the bytes of one seen in one run.
void report(benchmark::State& state, int64_t pictures, size_t buffers, double bytes) {
  state.SetItemsProcessed(state.iterations());
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["rgba_buffers"] = static_cast<double>(buffers);
  state.counters["rgba_bytes"] = bytes;
  if (pictures != state.iterations()) state.SkipWithError("a picture was missing");
  if (buffers > 1) state.SkipWithError("more than one RGBA buffer: one was allocated per picture");
}

void benchBare(benchmark::State& state, const Stream* stream) {
  BareDecoder decoder(codecIdOf(stream->codec));
  size_t i = 0;
  int64_t pictures = 0;
  std::set<const uint8_t*> buffers;
  double bytes = 0;
  for (auto _ : state) {
    const uint8_t* rgba = decoder.decode(stream->packets[i++ % stream->packets.size()]);
    benchmark::DoNotOptimize(rgba);
    if (rgba) {
      ++pictures;
      if (buffers.size() < 2) buffers.insert(rgba);
    }
  }
  if (!buffers.empty()) bytes = bufferBytes(*buffers.begin());
  report(state, pictures, buffers.size(), bytes);
}

template <typename Decoder, typename DecodeFn>
void benchOurs(benchmark::State& state, const Stream* stream, Decoder& decoder, DecodeFn decode) {
  size_t i = 0;
  int64_t pictures = 0;
  std::set<const uint8_t*> buffers;
  double bufferSize = 0;
  for (auto _ : state) {
    const auto& bytes = stream->frames[i++ % stream->frames.size()].bytes;
    platform::ImageRef picture = decode(decoder, bytes);
    benchmark::DoNotOptimize(picture.get());
    if (picture) {
      ++pictures;
      if (buffers.size() < 2) buffers.insert(picture->pixels());
      if (!bufferSize) bufferSize = bufferBytes(picture->pixels());
    }
  }
  report(state, pictures, buffers.size(), bufferSize);
}

void benchAdapter(benchmark::State& state, const Stream* stream) {
  const core::StreamCodecType type = stream->codec == FixtureCodec::H264    ? core::StreamCodecType::H264
                                     : stream->codec == FixtureCodec::Mpeg4 ? core::StreamCodecType::Mpeg4
                                                                            : core::StreamCodecType::Jpeg;
  core::AVCodecAdapter decoder(type);
  benchOurs(state, stream, decoder,
            [](core::AVCodecAdapter& d, const std::vector<uint8_t>& bytes) { return d.decode(bytes); });
}

void benchVideoDecoder(benchmark::State& state, const Stream* stream) {
  const int32_t type = stream->codec == FixtureCodec::H264 ? 3 : stream->codec == FixtureCodec::Mpeg4 ? 2 : 1;
  core::VideoDecoder decoder(type);
  benchOurs(state, stream, decoder,
            [](core::VideoDecoder& d, const std::vector<uint8_t>& bytes) { return d.decodeVideo(bytes); });
}

// Prints the usual table, then per stream frames per second, CPU time per
// picture and buffer bytes per picture with the ratios ours/bare (medians over
// the repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations < 1) continue;
      const std::string& name = run.run_name.function_name;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) _fps[name].push_back(it->second.value);
      _cpu[name].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
      it = run.counters.find("rgba_bytes");
      if (it != run.counters.end()) _bytes[name].push_back(it->second.value);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printTable("frames per second", _fps, 1);
    printTable("CPU us per picture", _cpu, 1e6);
    printTable("RGBA buffer bytes per picture", _bytes, 1);
  }

 private:
  using Figures = std::map<std::string, std::vector<double>>;

  // One row per stream: the medians of bare, adapter and decoder, and the ratios ours/bare.
  static void printTable(const char* what, Figures& figures, double unit) {
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("\n%s\n%-28s %12s %12s %12s %10s %10s\n", what, "stream", "bare", "adapter", "decoder",
                "adapter/b", "decoder/b");
    for (const auto& stream : streams()) {
      const double bare = median(figures["Bare/" + stream->name]) * unit;
      const double adapter = median(figures["AVCodecAdapter/" + stream->name]) * unit;
      const double decoder = median(figures["VideoDecoder/" + stream->name]) * unit;
      if (bare <= 0) continue;
      std::printf("%-28s %12.1f %12.1f %12.1f %10.3f %10.3f\n", stream->name.c_str(), bare, adapter, decoder,
                  adapter / bare, decoder / bare);
    }
  }

  Figures _fps, _cpu, _bytes;
};

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) repetitionsGiven = true;
  static char repetitions[] = "--benchmark_repetitions=3";
  if (!repetitionsGiven) args.insert(args.begin() + 1, repetitions);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  addStream("h264-704x576", FixtureCodec::H264, 704, 576, 150);
  addStream("h264-1920x1080", FixtureCodec::H264, 1920, 1080, 150);
  addStream("mpeg4-704x576", FixtureCodec::Mpeg4, 704, 576, 150);
  addStream("jpeg-704x576", FixtureCodec::Mjpeg, 704, 576, 25);
  addStream("jpeg-705x576", FixtureCodec::Mjpeg, 705, 576, 25);
  addStream("h264-1922x1080", FixtureCodec::H264, 1922, 1080, 150);

  for (const auto& stream : streams()) {
    const Stream* s = stream.get();
    benchmark::RegisterBenchmark(("Bare/" + s->name).c_str(), benchBare, s)->UseRealTime();
    benchmark::RegisterBenchmark(("AVCodecAdapter/" + s->name).c_str(), benchAdapter, s)->UseRealTime();
    benchmark::RegisterBenchmark(("VideoDecoder/" + s->name).c_str(), benchVideoDecoder, s)->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& stream : streams())
    for (AVPacket* packet : stream->packets) av_packet_free(&packet);
  return 0;
}
