// The viewer in a real window, for screenshots: "phone" shows a maker
// recorder's channel with its toolbar (375x667), "camera" a pan-tilt-zoom
// camera with its panels, "summary" the tablet's summary screen (1024x768)
// with the "Master" item, "playback" a maker channel playing a recording (the
// playback toolbar and the progress bar), "actions" a camera's actions panel
// in a popover (tablet) and "help" the help screen. The channels are fed moving pictures of our own.
//
// Run under Xvfb: tests/app/with_display.sh 1280x1024x24 build/asan/tests/viewer_shot phone shot.png
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/VECore.h"
#include "tests/ui/ViewerFakes.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/SplitView.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEIntroViewController.h"

namespace {

// Channels that show the pictures handed to them.
using PictureChannel = testui::FakeCameraChannel;

// Paints a 704x576 test frame. The gradient's hue comes from the channel: (channel * 67) % 360
// gives 0 for channel 0, 67 for channel 1 and 268 for channel 4. A white disc moves with the frame
// number, and the label reads "CH" plus the channel number plus one.
platform::ImageRef cameraPicture(int channel, int frame) {
  QImage image(704, 576, QImage::Format_RGBX8888);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 576);
  const QColor base = QColor::fromHsv((channel * 67) % 360, 200, 220);
  sky.setColorAt(0, base.lighter(150));
  sky.setColorAt(1, base.darker(250));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.setPen(Qt::NoPen);
  // The disc moves 7 px per frame from x = 60 and wraps every 80 frames: at frame 80, (80 * 7) %
  // 560 is 0, so x is back to 60.
  painter.drawEllipse(QPoint(60 + (frame * 7) % 560, 380), 50, 50);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(48);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(30, 30, 644, 60), Qt::AlignLeft, QString("CH%1").arg(channel + 1));
  painter.end();
  // A view over the painted pixels, copied by the image's own copy.
  const platform::Image painted(image.width(), image.height(), int(image.bytesPerLine()),
                                std::shared_ptr<const uint8_t>(image.constBits(), [](const uint8_t*) {}));
  return painted.copy();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString kind = argc > 1 ? argv[1] : "phone";
  const QString output = argc > 2 ? argv[2] : kind + ".png";
  // Only "summary" and "actions" use the tablet idiom and the 1024x768 window. Every other kind
  // runs as a phone at 375x667.
  const bool tablet = kind == "summary" || kind == "actions";
  ui::setIdiom(tablet ? ui::Idiom::Tablet : ui::Idiom::Phone);

  testui::FakeMakerRecorder maker(4);
  auto camera = std::make_shared<testui::FakeDevice>();
  auto cameraChannel = core::create<PictureChannel>();
  cameraChannel->capabilities = {core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport,
                                 core::kCapDoSupport};
  cameraChannel->setName("Gate camera");
  cameraChannel->commands = {
      {core::kSectionDio, {"SWH_DO"}},
      {core::kSectionSwitchs, {"CMD_PATROL_ONCE", "CMD_PRESET_TOUR_ONCE", "CMD_PTZ_RESET"}}};
  cameraChannel->setState("SWH_DO", true);
  camera->add(cameraChannel);
  // The maker's four channels take indices 0 to 3 and the camera channel index 4. The feeder's
  // index picks each picture's hue and label, so the camera shows "CH5".
  std::vector<std::shared_ptr<core::Channel>> fed;
  for (auto& channel : maker.channels) fed.push_back(channel);
  fed.push_back(cameraChannel);

  QWidget* window = nullptr;
  // Made for every kind, but filled and shown only in the summary scene.
  auto store = std::make_shared<core::VECore>(std::string("/nonexistent"));
  if (kind == "summary") {
    // Adds one profile per device, maker first. `notifyItemChanged` is called once, after both are
    // in.
    for (const auto& device :
         {std::shared_ptr<core::Device>(maker.device), std::shared_ptr<core::Device>(camera)}) {
      auto profile = std::make_shared<core::VEProfile>();
      profile->setItem(device);
      store->Items().push_back(profile);
    }
    store->notifyItemChanged();
    auto* list = new ui::Screen;
    list->setTitle("Connections");
    auto* intro = new ui::VEIntroViewController(store);
    // The left stack holds an empty "Connections" screen and the right stack the intro. The intro
    // also acts as the split view's delegate.
    auto* split = new ui::SplitView(new ui::NavigationStack(list), new ui::NavigationStack(intro));
    split->setDelegate(intro);
    window = split;
    window->resize(1024, 768);
  } else {
    auto* root = new ui::Screen;
    root->setTitle("Connections");
    auto* stack = new ui::NavigationStack(root);
    auto* viewer = new ui::VEDetailViewController;
    const bool onCamera = kind == "camera" || kind == "actions";
    // The camera is selected for "camera" and "actions". Every other kind opens on the maker's
    // second channel (index 1).
    viewer->setSelectedChannel(onCamera ? std::shared_ptr<core::Channel>(cameraChannel)
                                        : std::shared_ptr<core::Channel>(maker.channels[1]));
    viewer->setDetailItem(testui::virtualDevice({maker.device, camera}));
    stack->push(viewer);
    window = stack;
    window->resize(tablet ? QSize(1024, 768) : QSize(375, 667));
    // Deferred by 600 ms with the viewer as context object, so Qt drops the call if the viewer is
    // deleted first. `maker` is captured by reference and lives until `main` returns.
    QTimer::singleShot(600, viewer, [viewer, kind, &maker] {
      if (kind == "playback") {
        // The playback covers one hour: 1,765,000,000 s to 3600 s later. The timecode reported
        // below is 1500 s into it, which is about 42% of the progress bar.
        const auto start = platform::fromSecondsSince1970(1'765'000'000);
        const auto end = platform::fromSecondsSince1970(1'765'003'600);
        viewer->PVPlaybackController_StartPlay(start, end, 3600);
        viewer->deviceOnPlaybackStartPlay(maker.device, 0, start, end);
        viewer->deviceOnPlaybackSpeed(maker.device, 0, 4000);
        viewer->deviceOnTimecode(maker.device, 0, 1'765'001'500);
      } else if (kind == "actions") {
        viewer->actionButton()->trigger();
      } else if (kind == "help") {
        viewer->helpMeItem()->trigger();
      }
    });
  }
  window->show();

  std::atomic<bool> running{true};
  // Feeds every channel a fresh picture about every 40 ms, roughly 25 frames per second, from its
  // own thread. It stops when `running` is cleared after the event loop ends.
  std::thread feeder([&] {
    for (int frame = 0; running.load(); ++frame) {
      for (size_t c = 0; c < fed.size(); ++c) {
        if (auto maker = std::dynamic_pointer_cast<recorders::RyxNVRChannel>(fed[c])) {
          // A maker channel decodes the frames its recorder routes to it: JPEG here.
          const auto picture = cameraPicture(int(c), frame);
          // This QImage wraps `picture`'s pixels without copying them. That is why the JPEG is
          // encoded while `picture` is still alive in this iteration.
          QImage image(picture->pixels(), picture->width(), picture->height(), picture->bytesPerRow(),
                       QImage::Format_RGBX8888);
          QByteArray jpeg;
          QBuffer buffer(&jpeg);
          buffer.open(QIODevice::WriteOnly);
          image.save(&buffer, "JPEG", 80);
          maker->inputVideoData({reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size())}, 1);
          continue;
        }
        // Every entry that is not a maker channel is the camera channel added last, so the static
        // cast is exact.
        std::static_pointer_cast<PictureChannel>(fed[c])->showPicture(cameraPicture(int(c), frame));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  int status = 0;
  QTimer::singleShot(2000, &app, [&] {
    QPixmap shot = window->screen()->grabWindow(window->winId());
    if (!shot.save(output)) status = 1;
    app.quit();
  });
  app.exec();
  // The feeder is stopped and joined before the window is deleted, so no picture is pushed while
  // the views are destroyed.
  running = false;
  feeder.join();
  // The window has no parent, so it is deleted here.
  delete window;
  return status;
}
