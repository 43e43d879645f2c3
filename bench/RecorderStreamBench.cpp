// How fast the maker recorders' live client cuts frames out of a stream, in
// MB/s, against reading the same bytes without cutting them. The fake recorder
// serves its live stream over loopback as fast as the reader takes it: frames
// of four channels of H.264 pictures of 704x576, made once and sent over and
// over in writes of 256 KiB.
//
//   LiveClient   the live client (login, stream request, frames to a delegate)
//   PlainRead    the same stream request on the same platform socket, reading
//                whatever has arrived and dropping it
//   BlockingRecv a blocking recv() loop on a thread of its own, for the
//                transport's own ceiling
//   ParserOnly   the stream parser over bytes already in memory
//
// Each runs on frames of 704x576 pictures (about 20 KB, as recorders send them)
// and of 176x144 pictures (about 1 KB, where the cost per frame weighs most).
// Timing starts at the first byte of the stream (after login and request). After
// the runs it prints the medians and the ratios LiveClient/PlainRead (the goal is
// at least 0.8) and LiveClient/BlockingRecv.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/AsyncSocket.h"
#include "recorders/ryx/MavStreamParser.h"
#include "recorders/ryx/RyxCommand.h"
#include "recorders/ryx/RyxHttpClient.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/FixtureEncoder.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using testpeers::FakeMakerRecorder;
using testpeers::MakerVideoCodec;

constexpr uint64_t kBytesPerRun = 256ull << 20;
constexpr int kChannels = 4;

FakeMakerRecorder* gRecorder = nullptr;

// The frames of one picture size: one round of every channel's pictures, which
// the recorder sends over and over.
struct FrameSet {
  std::string name;
  std::vector<uint8_t> frames;
  std::vector<uint8_t> inMemory;  // for ParserOnly: a reply head and the frames
  size_t frameBytes = 0;          // on average
};

// MB/s of each run, by benchmark.
std::map<std::string, std::vector<double>>& rates() {
  static std::map<std::string, std::vector<double>> r;
  return r;
}

void note(benchmark::State& state, const std::string& name, const FrameSet& set, uint64_t bytes,
          double seconds) {
  state.SetIterationTime(seconds);
  rates()[name + "/" + set.name].push_back(double(bytes) / seconds / 1e6);
}

void turnEventLoop() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string liveTarget() {
  std::string list;
  for (int i = 0; i < gRecorder->channelCount(); ++i) list += i ? ",1" : "1";
  return "/live/mav/nvrprofilestream?id=31337&avdevid=" + list + "&profile=1";
}

void waitForStreamsToClose() {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (gRecorder->openStreams(testpeers::MakerStream::Live) > 0 && SteadyClock::now() < deadline)
    turnEventLoop();
}

class CountingDelegate : public recorders::RyxHttpClientDelegate {
 public:
  uint64_t bytes = 0;
  uint64_t frames = 0;
  bool failed = false;
  void httpClientDidReceiveData(recorders::RyxHttpClient&, std::span<const uint8_t> payload,
                                std::span<const uint8_t> header, int32_t) override {
    bytes += payload.size() + header.size();
    ++frames;
    benchmark::DoNotOptimize(payload.data());
  }
  void httpClientDidReceiveError(recorders::RyxHttpClient&, const recorders::RyxError&) override {
    failed = true;
  }
  void httpClientDidDisconnect(recorders::RyxHttpClient&, const recorders::RyxError&) override {
    failed = true;
  }
};

void LiveClient(benchmark::State& state, const FrameSet* set) {
  gRecorder->setLiveLoop(set->frames);
  for (auto _ : state) {
    auto events = std::make_shared<CountingDelegate>();
    auto client =
        std::make_shared<recorders::RyxHttpClient>(recorders::RyxFamily::Bexo, gRecorder->liveUrl(),
                                                   std::string("admin"), std::string("1234"), events, 10.0);
    client->start();
    while (events->bytes == 0 && !events->failed) turnEventLoop();
    const auto start = SteadyClock::now();
    const uint64_t first = events->bytes;
    while (events->bytes - first < kBytesPerRun && !events->failed) turnEventLoop();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (events->failed) state.SkipWithError("the stream failed");
    note(state, "LiveClient", *set, events->bytes - first, seconds);
    state.counters["frame bytes"] = double(events->bytes) / double(std::max<uint64_t>(events->frames, 1));
    client->stop();
    waitForStreamsToClose();
  }
}

class PlainReader : public platform::AsyncSocketDelegate {
 public:
  uint64_t bytes = 0;
  bool failed = false;
  platform::SocketBuffer buffer = std::make_shared<std::vector<uint8_t>>();

  void didConnect(platform::AsyncSocket& socket, const std::string&, uint16_t) override {
    socket.writeData(recorders::RyxCommand::streamRequestLine(liveTarget()), platform::Duration(10), 0);
    socket.writeData(
        recorders::RyxCommand::streamHeaderBlock("127.0.0.1", std::string("admin"), std::string("1234")),
        platform::Duration(10), 1);
    socket.readData(platform::Duration(10), 0, buffer);
  }
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long) override {
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
    buffer->clear();
    socket.readData(platform::Duration(10), 0, buffer);
  }
  void didDisconnect(platform::AsyncSocket&) override { failed = true; }
};

void PlainRead(benchmark::State& state, const FrameSet* set) {
  gRecorder->setLiveLoop(set->frames);
  for (auto _ : state) {
    PlainReader reader;
    auto socket = std::make_unique<platform::AsyncSocket>(&reader);
    socket->connectToHost("127.0.0.1", gRecorder->port(), platform::Duration(10));
    while (reader.bytes == 0 && !reader.failed) turnEventLoop();
    const auto start = SteadyClock::now();
    const uint64_t first = reader.bytes;
    while (reader.bytes - first < kBytesPerRun && !reader.failed) turnEventLoop();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (reader.failed) state.SkipWithError("the stream failed");
    note(state, "PlainRead", *set, reader.bytes - first, seconds);
    socket->setDelegate(nullptr);
    socket.reset();
    waitForStreamsToClose();
  }
}

void BlockingRecv(benchmark::State& state, const FrameSet* set) {
  gRecorder->setLiveLoop(set->frames);
  for (auto _ : state) {
    uint64_t bytes = 0;
    double seconds = 0;
    std::thread reader([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(gRecorder->port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
      }
      const std::string request =
          recorders::RyxCommand::streamRequestLine(liveTarget()) +
          recorders::RyxCommand::streamHeaderBlock("127.0.0.1", std::string("admin"), std::string("1234"));
      (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::vector<uint8_t> buffer(256 * 1024);
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      const auto start = SteadyClock::now();
      while (got > 0 && bytes < kBytesPerRun) {
        got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got > 0) bytes += uint64_t(got);
      }
      seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
      ::close(fd);
    });
    reader.join();
    if (bytes < kBytesPerRun) state.SkipWithError("the stream failed");
    note(state, "BlockingRecv", *set, bytes, seconds);
    waitForStreamsToClose();
  }
}

struct NullSink : recorders::MavStreamParser::Sink {
  uint64_t bytes = 0;
  bool parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                         int32_t) override {
    bytes += payload.size() + header.size();
    benchmark::DoNotOptimize(payload.data());
    return true;
  }
};

void ParserOnly(benchmark::State& state, const FrameSet* set) {
  for (auto _ : state) {
    recorders::MavStreamParser parser(recorders::MavStreamParser::Mode::Live);
    NullSink sink;
    const auto start = SteadyClock::now();
    uint64_t fed = 0;
    constexpr size_t kChunk = 64 * 1024;
    while (fed < kBytesPerRun) {
      for (size_t at = 0; at < set->inMemory.size(); at += kChunk) {
        const size_t n = std::min(kChunk, set->inMemory.size() - at);
        parser.feed(std::span(set->inMemory).subspan(at, n), sink);
        fed += n;
      }
      parser.reset();
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    note(state, "ParserOnly", *set, fed, seconds);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  FakeMakerRecorder recorder(testpeers::MakerFamily::Bexo);
  gRecorder = &recorder;
  // Frames as a recorder sends them at D1 size, and small ones, where the cost
  // per frame weighs most.
  std::vector<FrameSet> sets;
  for (auto [width, height] : {std::pair{704, 576}, std::pair{176, 144}}) {
    testsupport::FixtureOptions options;
    options.codec = testsupport::FixtureCodec::H264;
    options.width = width;
    options.height = height;
    options.frameCount = 50;
    options.gopLength = 25;
    options.textured = true;
    const auto pictures = testsupport::encodeFixture(options);
    FrameSet set;
    set.name = std::to_string(width) + "x" + std::to_string(height);
    for (size_t i = 0; i < pictures.size() * kChannels; ++i) {
      const auto frame = FakeMakerRecorder::videoFrame(int(i % kChannels) + 1, MakerVideoCodec::H264,
                                                       pictures[i / kChannels].bytes, 1400000000);
      set.frames.insert(set.frames.end(), frame.begin(), frame.end());
    }
    set.frameBytes = set.frames.size() / (pictures.size() * kChannels);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    set.inMemory.assign(head.begin(), head.end());
    set.inMemory.insert(set.inMemory.end(), set.frames.begin(), set.frames.end());
    sets.push_back(std::move(set));
  }

  for (const FrameSet& set : sets)
    for (auto [name, fn] : {std::pair{"LiveClient", &LiveClient}, std::pair{"PlainRead", &PlainRead},
                            std::pair{"BlockingRecv", &BlockingRecv}, std::pair{"ParserOnly", &ParserOnly}})
      benchmark::RegisterBenchmark((std::string(name) + "/" + set.name).c_str(), fn, &set)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-10s %10s %12s %12s %12s %12s %10s %10s\n", "frames", "bytes", "LiveClient", "PlainRead",
              "BlockingRecv", "ParserOnly", "Live/Plain", "Live/Recv");
  for (const FrameSet& set : sets) {
    const double live = median(rates()["LiveClient/" + set.name]);
    const double plain = median(rates()["PlainRead/" + set.name]);
    const double blocking = median(rates()["BlockingRecv/" + set.name]);
    const double parser = median(rates()["ParserOnly/" + set.name]);
    std::printf("%-10s %10zu %9.0f MB/s %7.0f MB/s %7.0f MB/s %7.0f MB/s %10.3f %10.3f\n", set.name.c_str(),
                set.frameBytes, live, plain, blocking, parser, plain > 0 ? live / plain : 0.0,
                blocking > 0 ? live / blocking : 0.0);
  }
  std::printf("(medians of the runs; the goal for Live/Plain is at least 0.8)\n");
  recorder.stop();
  return 0;
}
