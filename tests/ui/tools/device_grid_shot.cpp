// A device grid of four live fake channels, two by two, in a real window, for a
// screenshot: every channel is fed moving pictures from a thread of its own;
// the third channel's stream stalls with a lost-signal text, so its tile shows
// the error badge and the description line turns orange.
//
// Run under Xvfb: tests/app/with_display.sh 1024x768x24 build/asan/tests/device_grid_shot shot.png
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "tests/ui/grid/FakeGridDevice.h"
#include "ui/grid/UIDeviceView.h"

namespace {

// Keeps the first error text it gets, as a device whose every channel lost its
// signal would; the other channels' pictures do not clear it.
class StalledDevice : public testui::FakeGridDevice {
 public:
  void setErrorMessage(const core::OptString& message) override {
    if (message) core::Device::setErrorMessage(message);
  }
};

platform::ImageRef cameraPicture(int channel, int frame) {
  QImage image(704, 576, QImage::Format_RGBX8888);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 576);
  const QColor base = testui::channelColour(channel);
  sky.setColorAt(0, base.lighter(150));
  sky.setColorAt(1, base.darker(250));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.setPen(Qt::NoPen);
  const int x = 60 + (frame * 7) % 560;
  painter.drawEllipse(QPoint(x, 380), 50, 50);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(48);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(30, 30, 644, 60), Qt::AlignLeft, QString("CH%1").arg(channel + 1));
  font.setPixelSize(30);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(30, 500, 644, 50), Qt::AlignRight,
                   QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"));
  painter.end();
  // A view over the painted pixels, copied by the image's own copy.
  const platform::Image painted(image.width(), image.height(), int(image.bytesPerLine()),
                                std::shared_ptr<const uint8_t>(image.constBits(), [](const uint8_t*) {}));
  return painted.copy();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString output = argc > 1 ? argv[1] : "device_grid.png";

  auto device = std::make_shared<StalledDevice>();
  device->setHostString(std::string("192.168.1.20:8080"));
  device->setChannelCount(4);

  QWidget window;
  window.setWindowTitle("Device grid");
  window.setObjectName("shot");
  window.setStyleSheet("#shot { background: #1b1d21; }");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* grid = new ui::UIDeviceView;
  auto* description = new QLabel;
  description->setStyleSheet("font-size: 15px; background: transparent;");
  layout->addWidget(grid, 1);
  layout->addWidget(description);
  grid->setDeviceDescription(description);
  grid->setFrameInset(0.015f);
  grid->setUseFrameBackground(true);
  grid->setPortraitFrameCount(QSizeF(2, 2));
  grid->setLandscapeFrameCount(QSizeF(2, 2));
  window.resize(800, 560);
  window.show();
  app.processEvents();
  grid->setDevice(device);
  grid->focus();

  std::atomic<bool> running{true};
  std::vector<std::thread> feeders;
  for (int c = 0; c < 4; ++c) {
    feeders.emplace_back([&, c] {
      auto channel = device->channel(size_t(c));
      for (int frame = 0; running.load(); ++frame) {
        if (c == 2 && frame == 10) channel->loseSignal("Connection Timeout.");
        if (c != 2 || frame < 10) channel->showPicture(cameraPicture(c, frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
  }
  int status = 0;
  QTimer::singleShot(2500, &app, [&] {
    QPixmap shot = window.screen()->grabWindow(window.winId());
    if (!shot.save(output)) status = 1;
    app.quit();
  });
  app.exec();
  running = false;
  for (auto& feeder : feeders) feeder.join();
  grid->destroy();
  return status;
}
