// Time per MiB of the parsers of hand-written replies as their input grows from
// 64 KiB to its cap, in the shapes that cost most: input that arrives in one
// read and holds many small pieces, or a head that dribbles in.
//
//   Timeline    the Orlu timeline reply (run lengths between "<Parts>" marks)
//   SignedStream the camera's signed stream: a reply head, then packets of 16
//               bytes, all in one read, through the connection's own reader
//   Group       the Orlu playback connection: opening and seek replies, then a
//               group of pictures of parts of 16 bytes, all in one read
//   HeadDribble a reply head (1 MiB cap) fed two bytes at a time
//   MultipartWhole / MultipartPieces
//               a server-push body with one picture, fed to the multipart
//               reader in one piece, and two bytes at a time
//
// After the runs it prints each parser's time per MiB at every size and the
// ratio to its time per MiB at 64 KiB (the baseline, measured in the same run);
// a linear parser stays near 1. Then the multipart reader's time per MiB in
// two-byte pieces against its time per MiB for the same body in one piece: the
// cost of being fed a slow stream. Times are the thread's CPU time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cameras/ipcam/NSACSStreamConnection.h"
#include "cameras/orlu/NSStreamConnection.h"
#include "cameras/orlu/OrluNVRChannel.h"
#include "cameras/parsers/PlaybackCommand.h"
#include "platform/Dispatch.h"
#include "platform/MultipartReader.h"
#include "platform/Timing.h"

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// Seconds per MiB by parser and input size, the best run of each.
std::map<std::string, std::map<int64_t, double>> gPerMiB;

void note(benchmark::State& state, const char* name, double seconds, int64_t bytes) {
  const double perMiB = seconds / (static_cast<double>(bytes) / kMiB);
  auto& best = gPerMiB[name][state.range(0)];
  if (best == 0 || perMiB < best) best = perMiB;
  state.counters["ms_per_MiB"] = perMiB * 1000;
}

// The CPU time of this thread: on a shared machine, wall time counts the turns
// other processes take.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Work>
void timed(benchmark::State& state, const char* name, int64_t bytes, Work&& work) {
  for (auto _ : state) {
    const double start = threadSeconds();
    work();
    const double took = threadSeconds() - start;
    state.SetIterationTime(took);
    note(state, name, took, bytes);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void Timeline(benchmark::State& state) {
  const auto size = state.range(0);
  // Many marks and short runs: the worst shape for removing the marks.
  std::string reply = "<Parts>1";
  while (static_cast<int64_t>(reply.size()) < size - 8) reply += "-1<Parts>";
  reply += "</Parts>";
  const auto from = platform::fromSecondsSince1970(1400000000);
  const auto to = platform::fromSecondsSince1970(1400007200);
  timed(state, "Timeline", static_cast<int64_t>(reply.size()), [&] {
    auto records = cameras::OrluNVRChannel::parseTimeline(reply, from, to, 1'000'000, 1);
    benchmark::DoNotOptimize(records.data());
  });
}

class CountingSigned : public cameras::NSACSStreamConnectionDelegate {
 public:
  void connectionDidReceiveData(cameras::NSACSStreamConnection&, std::span<const uint8_t> data) override {
    bytes += data.size();
  }
  void connectionDidReceiveResponse(cameras::NSACSStreamConnection&, const platform::HttpResponse&) override {
    ++frames;
  }
  size_t bytes = 0;
  size_t frames = 0;
};

void SignedStream(benchmark::State& state) {
  const auto size = state.range(0);
  std::string stream = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::string packet(32, '\0');
  const uint8_t header[] = {0x00, 0x00, 0x01, 0xF5, 32, 0, 0, 0, 16, 0, 0, 0};
  packet.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  packet += std::string(16, 'v');
  while (static_cast<int64_t>(stream.size() + packet.size()) <= size) stream += packet;
  timed(state, "SignedStream", static_cast<int64_t>(stream.size()), [&] {
    auto delegate = std::make_shared<CountingSigned>();
    auto connection = cameras::NSACSStreamConnection::offline(delegate);
    connection->feed(bytesOf(stream));
    benchmark::DoNotOptimize(delegate->frames);
  });
}

class CountingGroup : public cameras::NSStreamConnectionDelegate {
 public:
  void connectionDidReceiveResponse(cameras::NSStreamConnection&, const platform::HttpResponse&) override {
    ++parts;
  }
  size_t parts = 0;
};

void Group(benchmark::State& state) {
  const auto size = state.range(0);
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  std::string stream = head + head + head;  // opening, seek, group
  const std::string part = "--myboundary\r\nContent-Type: video/h264\r\nContent-Length: 16\r\n\r\n" +
                           std::string(16, 'g') + "\r\n";
  const std::string last =
      "--myboundary\r\nContent-Length: 16\r\nPbHeader-End: 1\r\n\r\n" + std::string(16, 'g') + "\r\n";
  while (static_cast<int64_t>(stream.size() + part.size() + last.size()) <= size) stream += part;
  stream += last;
  timed(state, "Group", static_cast<int64_t>(stream.size()), [&] {
    auto delegate = std::make_shared<CountingGroup>();
    auto connection = cameras::NSStreamConnection::offline(delegate);
    connection->feed(bytesOf(stream));
    benchmark::DoNotOptimize(delegate->parts);
  });
}

void HeadDribble(benchmark::State& state) {
  const auto size = state.range(0);
  std::string head = "HTTP/1.0 200 OK\r\n";
  // Just inside the 1 MiB cap at the largest size.
  while (static_cast<int64_t>(head.size()) < size - 64) head += "X-Filler: abcdefghij\r\n";
  head += "\r\n";
  const auto bytes = bytesOf(head);
  timed(state, "HeadDribble", static_cast<int64_t>(head.size()), [&] {
    cameras::PlaybackCommand command("host", "/playback");
    cameras::ByteBuffer buffer;
    bool found = false;
    for (size_t at = 0; at < bytes.size() && !found; at += 2) {
      buffer.append(bytes.subspan(at, std::min<size_t>(2, bytes.size() - at)));
      found = command.checkResponse(buffer);
    }
    if (!found) state.SkipWithError("the head was not found");
  });
}

// A body of one picture of about `size` bytes between a small part and the
// closing delimiter, fed in pieces of `piece` bytes (0: all at once).
void multipart(benchmark::State& state, const char* name, size_t piece) {
  const auto size = static_cast<size_t>(state.range(0));
  std::string body = "--frame\r\nContent-Type: image/jpeg\r\n\r\nfirst\r\n--frame\r\n\r\n";
  for (size_t i = 0; body.size() < size - 16; ++i) body += char('0' + i % 10);
  body += "\r\n--frame--\r\n";
  const auto bytes = bytesOf(body);
  const size_t step = piece == 0 ? bytes.size() : piece;
  timed(state, name, static_cast<int64_t>(bytes.size()), [&] {
    platform::MultipartReader reader("frame");
    size_t parts = 0;
    for (size_t at = 0; at < bytes.size(); at += step) {
      reader.feed(bytes.subspan(at, std::min(step, bytes.size() - at)));
      while (reader.takePart()) ++parts;
    }
    if (parts != 2 || reader.state() != platform::MultipartReader::State::Closed)
      state.SkipWithError("the parts did not come out");
  });
}

void MultipartWhole(benchmark::State& state) {
  multipart(state, "MultipartWhole", 0);
}
void MultipartPieces(benchmark::State& state) {
  multipart(state, "MultipartPieces", 2);
}

void sizes(benchmark::internal::Benchmark* bench, int64_t cap) {
  for (int64_t size = 64 * kKiB; size <= cap; size *= 4) bench->Arg(size);
  bench->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

BENCHMARK(Timeline)->Apply([](auto* b) { sizes(b, 16 * kMiB); });
BENCHMARK(SignedStream)->Apply([](auto* b) { sizes(b, 16 * kMiB); });
BENCHMARK(Group)->Apply([](auto* b) { sizes(b, 16 * kMiB); });
BENCHMARK(HeadDribble)->Apply([](auto* b) { sizes(b, 1 * kMiB); });
BENCHMARK(MultipartWhole)->Apply([](auto* b) { sizes(b, 16 * kMiB); });
BENCHMARK(MultipartPieces)->Apply([](auto* b) { sizes(b, 16 * kMiB); });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::attachMainQueue();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nTime per MiB, and its ratio to the same parser's at 64 KiB:\n");
  for (const auto& [name, bySize] : gPerMiB) {
    const double baseline = bySize.begin()->second;
    for (const auto& [bytes, perMiB] : bySize)
      std::printf("  %-13s %8.0f KiB  %9.3f ms/MiB  x%.2f\n", name.c_str(), static_cast<double>(bytes) / kKiB,
                  perMiB * 1000, perMiB / baseline);
  }
  std::printf("\nThe multipart reader fed two bytes at a time, against the same body in one piece:\n");
  for (const auto& [bytes, perMiB] : gPerMiB["MultipartPieces"]) {
    const double whole = gPerMiB["MultipartWhole"][bytes];
    if (whole > 0)
      std::printf("  %8.0f KiB  %9.3f ms/MiB against %7.3f ms/MiB  x%.1f\n",
                  static_cast<double>(bytes) / kKiB, perMiB * 1000, whole * 1000, perMiB / whole);
  }
  benchmark::Shutdown();
  return 0;
}
