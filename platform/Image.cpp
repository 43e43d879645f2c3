/*
 * Wraps pixel buffers in Image objects and hands them to and from QImage without copying:
 * decodeJpeg gives a QImage's bits to an Image whose deleter frees that QImage, and toQImage gives
 * an Image's bits to a QImage whose cleanup releases a held ImageRef. Only copy() allocates and
 * copies pixels.
 */
#include "platform/Image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstring>

#include "platform/ImageQt.h"

namespace platform {

Image::Image(int width, int height, int bytesPerRow, std::shared_ptr<const uint8_t> pixels, PixelOrder order)
    : _width(width), _height(height), _bytesPerRow(bytesPerRow), _pixels(std::move(pixels)), _order(order) {}

Image::Rgb Image::pixel(int x, int y) const {
  // Callers keep 0 <= x < width and 0 <= y < height. Example: with 4096 bytes a row, (2, 3) starts
  // at 3*4096 + 2*4 = 12296.
  const uint8_t* p = _pixels.get() + static_cast<size_t>(y) * _bytesPerRow + static_cast<size_t>(x) * 4;
  if (_order == PixelOrder::Xrgb32) {
    uint32_t word;
    // The Xrgb32 word is read in native order, so R is bits 16 to 23 whatever the byte order.
    std::memcpy(&word, p, sizeof word);
    return Rgb{uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
  }
  return Rgb{p[0], p[1], p[2]};
}

std::shared_ptr<const Image> Image::copy() const {
  // The copy keeps the row padding: bytesPerRow x height bytes, laid out like the source.
  size_t size = static_cast<size_t>(_bytesPerRow) * _height;
  std::shared_ptr<uint8_t> buffer(new uint8_t[size], std::default_delete<uint8_t[]>());
  if (size) std::memcpy(buffer.get(), _pixels.get(), size);
  return std::make_shared<const Image>(_width, _height, _bytesPerRow, std::move(buffer), _order);
}

std::shared_ptr<const Image> Image::decodeJpeg(const uint8_t* data, size_t size) {
  // The 1 GiB bound keeps the size within the int that loadFromData takes.
  if (!data || size == 0 || size > (1u << 30)) return nullptr;
  QImage decoded;
  if (!decoded.loadFromData(data, static_cast<int>(size), "JPG")) return nullptr;
  if (decoded.width() < 1 || decoded.height() < 1) return nullptr;
  // Converting to RGBX8888 gives the Rgbx order that the Image constructor assumes by default.
  auto* holder = new QImage(decoded.convertToFormat(QImage::Format_RGBX8888));
  if (holder->isNull()) {
    delete holder;
    return nullptr;
  }
  // The pixels stay in the QImage; the shared pointer owns the QImage.
  std::shared_ptr<const uint8_t> pixels(holder->constBits(), [holder](const uint8_t*) { delete holder; });
  return std::make_shared<const Image>(holder->width(), holder->height(),
                                       static_cast<int>(holder->bytesPerLine()), std::move(pixels));
}

std::vector<uint8_t> Image::encodeJpeg(int quality) const {
  QImage image = toQImage(std::make_shared<const Image>(*this));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", quality)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

QImage toQImage(const ImageRef& image) {
  if (!image || !image->pixels()) return QImage();
  // This heap copy of the reference keeps the pixels alive while the QImage or any copy of it
  // shares them; QImage's cleanup call deletes it.
  auto* keep = new ImageRef(image);
  return QImage(
      image->pixels(), image->width(), image->height(), image->bytesPerRow(),
      image->order() == PixelOrder::Xrgb32 ? QImage::Format_RGB32 : QImage::Format_RGBX8888,
      [](void* info) { delete static_cast<ImageRef*>(info); }, keep);
}

}  // namespace platform
