// The work per shown picture of the viewer's frame path against the bare
// decode-and-convert loop, both on one thread in a tight loop over the same
// pictures: no network, no pacing and no hand-over between threads, so the
// ratios show the work itself rather than the machine's load or the
// scheduling of a live run (bench/RecorderDeviceBench measures that).
//
//   Bare/Nch/WxH         N bare decoders (bench/BareDecoder: one thread,
//                        full-size bicubic RGBA) fed the cycle round-robin
//   Tiles/16ch/WxH       16 channels, each shown in one of the 4x4 tiles of a
//                        1280x800 window: the channel's decoder, the picture
//                        converted at the size the tile shows it, the view's
//                        own picture of it, and the tile painted as the view
//                        paints it (into an image of the tile's size)
//   FullScreen/1ch/WxH   one channel in one view the size of the window
//   Grid/Nch/WxH         the same channels shown by the real tiles of a device
//                        grid in a window of 1280x800 (4x4, or one full screen):
//                        each decoded picture handed to its channel, which
//                        converts it for its tile ("convert": conversion and
//                        hand-over), then the tile's taking of it and Qt's
//                        repaint of the window ("paint"), before the next one
//
// Every step is timed in process CPU time (Qt's painting threads included).
// After the runs it prints, per viewer run, CPU per picture by step and the
// ratio of each to the bare loop over the same number of channels; the bare
// loop's decoding alone is the floor no viewer path that decodes every picture
// the same way can go below.
//
//   build/default/bench/ViewerWorkBench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/log.h>
}

#include "bench/BareDecoder.h"
#include "bench/FramePathBench.h"
#include "core/Channel.h"
#include "core/Create.h"
#include "core/DecodedFrame.h"
#include "core/Device.h"
#include "core/PictureDecoder.h"
#include "ui/grid/ContentMode.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/grid/UIDeviceView.h"

namespace {

constexpr QSize kWindow(1280, 800);
// The order a tile asks its channel for (ui/grid/UIChannelView).
constexpr auto kViewOrder = platform::PixelOrder::Xrgb32;

struct Steps {
  double decode = 0, convert = 0, view = 0, paint = 0;
  double total() const { return decode + convert + view + paint; }
};
struct Figures {
  Steps us;  // per picture
  uint64_t pictures = 0;
};
bench::FigureBook<Figures> gFigures;

// The camera's cycle, each picture also in a padded reference-counted buffer
// as the channel's decode queue holds it.
struct Cycle {
  const std::vector<std::vector<uint8_t>>& bytes;
  std::vector<AVBufferRef*> buffers;
};
const Cycle& cycleOf(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<Cycle>> cache;
  auto& cycle = cache[{width, height}];
  if (!cycle) {
    cycle.reset(new Cycle{bench::cycleOf(width, height), {}});
    for (const auto& bytes : cycle->bytes) {
      AVBufferRef* buffer = av_buffer_allocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
      if (!buffer) std::abort();
      std::copy(bytes.begin(), bytes.end(), buffer->data);
      cycle->buffers.push_back(buffer);
    }
  }
  return *cycle;
}

void Bare(benchmark::State& state, int channels, int width, int height, int rounds) {
  const Cycle& cycle = cycleOf(width, height);
  for (auto _ : state) {
    std::vector<std::unique_ptr<BareDecoder>> decoders;
    for (int i = 0; i < channels; ++i) decoders.push_back(std::make_unique<BareDecoder>(AV_CODEC_ID_H264));
    uint64_t decoded = 0;
    for (int round = 0; round < rounds; ++round)
      for (const auto& picture : cycle.bytes)
        for (auto& decoder : decoders) decoded += decoder->decode(picture) != nullptr;
    auto& f = gFigures.of("Bare/" + std::to_string(channels) + "ch/" + bench::sizeText(width, height));
    f.pictures = decoded;
    f.us = {};
    for (const auto& decoder : decoders) {
      f.us.decode += decoder->decodeSeconds;
      f.us.convert += decoder->convertSeconds;
    }
    f.us.decode *= 1e6 / double(std::max<uint64_t>(decoded, 1));
    f.us.convert *= 1e6 / double(std::max<uint64_t>(decoded, 1));
    state.counters["cpu_us_per_picture"] = f.us.total();
  }
}

// One channel's road: its decoder, its converter at the shown size, and the
// view's picture and painting.
struct Road {
  core::PictureDecoder decoder{core::VideoCodecKind::H264};
  core::FrameConverter converter{2};
  QImage canvas;
};

void Viewers(benchmark::State& state, int channels, int side, int width, int height, int rounds) {
  const Cycle& cycle = cycleOf(width, height);
  const QSize tile(kWindow.width() / side, kWindow.height() / side);
  const auto mode = ui::ContentMode::AspectFit;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Road>> roads;
    for (int i = 0; i < channels; ++i) {
      roads.push_back(std::make_unique<Road>());
      roads.back()->canvas = QImage(tile, QImage::Format_RGB32);
    }
    Steps total;
    uint64_t shown = 0;
    auto clock = [] { return BareDecoder::processCpuSeconds(); };
    for (int round = 0; round < rounds; ++round)
      for (size_t n = 0; n < cycle.bytes.size(); ++n)
        for (auto& road : roads) {
          const auto& bytes = cycle.bytes[n];
          double t0 = clock();
          auto frame = road->decoder.decodeFrame(bytes, cycle.buffers[n]);
          double t1 = clock();
          total.decode += t1 - t0;
          if (!frame) continue;
          // What the channel converts for a view: at the view's size (never more
          // than the picture's), in the order the view paints.
          const core::PictureSize own = frame->size();
          QSize size = ui::wholePictureSize(QSize(own.width, own.height), tile, mode);
          size = size.boundedTo(QSize(own.width, own.height));
          auto picture = road->converter.convert(*frame, {size.width(), size.height()}, kViewOrder);
          double t2 = clock();
          total.convert += t2 - t1;
          QImage image = ui::scalePicture(picture, tile, mode);
          double t3 = clock();
          total.view += t3 - t2;
          // As the view paints.
          {
            QPainter painter(&road->canvas);
            const QRectF bounds(QPointF(0, 0), QSizeF(tile));
            painter.fillRect(bounds, Qt::black);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setClipRect(bounds);
            painter.drawImage(ui::placePicture(QSizeF(image.size()), bounds, mode), image);
          }
          total.paint += clock() - t3;
          ++shown;
        }
    const std::string name = (side == 1 ? "FullScreen/" : "Tiles/") + std::to_string(channels) + "ch/" +
                             bench::sizeText(width, height);
    auto& f = gFigures.of(name);
    const double per = 1e6 / double(std::max<uint64_t>(shown, 1));
    f.pictures = shown;
    f.us = {total.decode * per, total.convert * per, total.view * per, total.paint * per};
    state.counters["cpu_us_per_picture"] = f.us.total();
  }
}

// A channel that takes decoded pictures from the bench, as its decode queue
// would hand them over, and a device of such channels for a grid.
class BenchChannel : public core::Channel {
 public:
  void deliver(const std::shared_ptr<const core::DecodedFrame>& frame) { deliverFrame(frame, 0); }
};

class BenchDevice : public core::Device {
 public:
  static std::shared_ptr<BenchDevice> make(int channels) {
    auto device = std::make_shared<BenchDevice>();
    device->setHostString("127.0.0.1:1");
    for (int i = 0; i < channels; ++i) {
      auto channel = core::create<BenchChannel>();
      channel->setDevice(device);
      channel->activate();
      device->_channels.push_back(channel);
    }
    return device;
  }
  std::vector<std::shared_ptr<core::Channel>> Channels() const override {
    return {_channels.begin(), _channels.end()};
  }
  const std::vector<std::shared_ptr<BenchChannel>>& benchChannels() const { return _channels; }

 private:
  std::vector<std::shared_ptr<BenchChannel>> _channels;
};

// The real tiles: a device grid of side by side tiles in a window of kWindow,
// each picture handed to its channel (converted there for its tile), taken by
// the tile and painted by Qt's repaint machinery before the next picture.
void Grid(benchmark::State& state, int channels, int side, int width, int height, int rounds) {
  const Cycle& cycle = cycleOf(width, height);
  for (auto _ : state) {
    auto device = BenchDevice::make(channels);
    QWidget window;
    window.resize(kWindow);
    auto* grid = new ui::UIDeviceView(&window);
    grid->setGeometry(QRect(QPoint(), kWindow));
    grid->setPortraitFrameCount(QSizeF(side, side));
    grid->setLandscapeFrameCount(QSizeF(side, side));
    grid->setDevice(device);
    window.show();
    grid->focus();
    QCoreApplication::processEvents();
    std::vector<std::unique_ptr<core::PictureDecoder>> decoders;
    for (int i = 0; i < channels; ++i)
      decoders.push_back(std::make_unique<core::PictureDecoder>(core::VideoCodecKind::H264));
    Steps total;
    auto clock = [] { return BareDecoder::processCpuSeconds(); };
    std::vector<ui::UIChannelView*> views;
    for (auto* tile : grid->channelViews()) views.push_back(tile->ChannelView());
    auto painted = [&] {
      uint64_t n = 0;
      for (auto* view : views) n += view->picturesPainted();
      return n;
    };
    const uint64_t painted0 = painted();
    for (int round = 0; round < rounds; ++round)
      for (size_t n = 0; n < cycle.bytes.size(); ++n)
        for (int i = 0; i < channels; ++i) {
          double t0 = clock();
          auto frame = decoders[size_t(i)]->decodeFrame(cycle.bytes[n], cycle.buffers[n]);
          double t1 = clock();
          total.decode += t1 - t0;
          if (!frame) continue;
          device->benchChannels()[size_t(i)]->deliver(frame);
          double t2 = clock();
          total.convert += t2 - t1;
          // The tile takes the picture and asks for a repaint; then the repaint
          // (a few turns of the event loop at most).
          const uint64_t before = views[size_t(i)]->picturesPainted();
          for (int turn = 0; turn < 8 && views[size_t(i)]->picturesPainted() == before; ++turn)
            QCoreApplication::processEvents();
          total.paint += clock() - t2;
        }
    const uint64_t shown = painted() - painted0;
    grid->destroy();
    for (const auto& channel : device->Channels()) channel->destroy();
    const std::string name = "Grid/" + std::to_string(channels) + "ch/" + bench::sizeText(width, height);
    auto& f = gFigures.of(name);
    const double per = 1e6 / double(std::max<uint64_t>(shown, 1));
    f.pictures = shown;
    f.us = {total.decode * per, total.convert * per, 0, total.paint * per};
    state.counters["cpu_us_per_picture"] = f.us.total();
  }
}

void registerRuns() {
  struct Run {
    int channels, side, width, height, rounds;
  };
  const Run runs[] = {
      {16, 4, 704, 576, 1}, {1, 1, 704, 576, 8}, {16, 4, 1920, 1080, 1}, {1, 1, 1920, 1080, 4}};
  for (const auto& run : runs) {
    const std::string size = bench::sizeText(run.width, run.height);
    const std::string count = std::to_string(run.channels) + "ch/";
    benchmark::RegisterBenchmark(("Bare/" + count + size).c_str(), Bare, run.channels, run.width, run.height,
                                 run.rounds)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(((run.side == 1 ? "FullScreen/" : "Tiles/") + count + size).c_str(), Viewers,
                                 run.channels, run.side, run.width, run.height, run.rounds)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("Grid/" + count + size).c_str(), Grid, run.channels, run.side, run.width,
                                 run.height, run.rounds)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

void printFigures() {
  std::printf("\nCPU per picture by step, us (x the bare loop over the same channels and pictures)\n");
  for (const auto& name : gFigures.order()) {
    const auto& f = *gFigures.find(name);
    const Figures* bare = gFigures.find("Bare" + name.substr(name.find('/')));
    const double base = bare ? bare->us.total() : 0;
    auto ratio = [base](double us) { return base > 0 ? us / base : 0.0; };
    std::printf("%-24s %llu pictures: total %.1f (%.3f); decode %.1f (%.3f), convert %.1f (%.3f)",
                name.c_str(), static_cast<unsigned long long>(f.pictures), f.us.total(), ratio(f.us.total()),
                f.us.decode, ratio(f.us.decode), f.us.convert, ratio(f.us.convert));
    if (name.rfind("Bare/", 0) != 0)
      std::printf(", view's picture %.1f (%.3f), paint %.1f (%.3f)", f.us.view, ratio(f.us.view), f.us.paint,
                  ratio(f.us.paint));
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, registerRuns, printFigures);
}
