#pragma once
// A device of our own for grid and tile tests, without network: its channels
// hand out pictures of a flat colour (one colour per channel) and lost-signal
// texts when a test asks, on the calling thread.
#include <QColor>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Create.h"
#include "core/Device.h"
#include "platform/Image.h"

namespace testui {

// A picture of one colour, in the decoder's layout (RGBA rows, fourth byte unused).
inline platform::ImageRef flatPicture(int width, int height, QColor colour) {
  const int bytesPerRow = width * 4;
  std::shared_ptr<uint8_t> pixels(new uint8_t[size_t(bytesPerRow) * size_t(height)],
                                  std::default_delete<uint8_t[]>());
  for (int i = 0; i < width * height; ++i) {
    pixels.get()[i * 4 + 0] = uint8_t(colour.red());
    pixels.get()[i * 4 + 1] = uint8_t(colour.green());
    pixels.get()[i * 4 + 2] = uint8_t(colour.blue());
    pixels.get()[i * 4 + 3] = 255;
  }
  return std::make_shared<const platform::Image>(width, height, bytesPerRow, pixels);
}

// Distinct colours for channels 0, 1, 2, ...
inline QColor channelColour(int index) {
  return QColor::fromHsv((index * 67) % 360, 220, 230);
}

class FakeChannel : public core::Channel {
 public:
  // A new picture, delivered as a decoded one is: stored, error texts cleared,
  // viewers told on this thread.
  void showPicture(const platform::ImageRef& picture) { deliverPicture(picture); }
  void loseSignal(const std::string& text) { streamSourceDidLostSignal(nullptr, text); }
};

class FakeGridDevice : public core::Device {
 public:
  static std::shared_ptr<FakeGridDevice> make(int channels, std::string host = "10.0.0.7:8080") {
    auto device = std::make_shared<FakeGridDevice>();
    device->setHostString(host);
    device->setChannelCount(channels);
    return device;
  }

  std::vector<std::shared_ptr<core::Channel>> Channels() const override {
    std::lock_guard lock(_listMutex);
    return {_channels.begin(), _channels.end()};
  }
  std::shared_ptr<FakeChannel> channel(size_t index) const {
    std::lock_guard lock(_listMutex);
    return _channels.at(index);
  }
  // Grows or shrinks the list (without announcing it).
  void setChannelCount(int count) {
    std::lock_guard lock(_listMutex);
    while (int(_channels.size()) > count) _channels.pop_back();
    while (int(_channels.size()) < count) {
      auto channel = core::create<FakeChannel>();
      channel->setDevice(shared_from_this());
      channel->activate();
      _channels.push_back(channel);
    }
  }

 private:
  mutable std::mutex _listMutex;
  std::vector<std::shared_ptr<FakeChannel>> _channels;
};

}  // namespace testui
