#pragma once
// A picture over a buffer of 32-bit pixels (8 bits per component, the fourth
// byte ignored), wrapped without copying: in the byte order R, G, B (the order
// of decoded pictures, snapshots and mail), or as the native 32-bit word
// 0xffRRGGBB that the UI paints without converting. The buffer is reference counted: a picture
// keeps it alive after the decoder that filled it is gone. A decoder reuses a
// buffer only once no picture made over it remains, so a picture never changes
// while it is held; a holder that keeps pictures for long (snapshots, mail)
// still copies them with `copy()` so the decoder's buffers stay few. A row may
// hold more than width x 4 bytes (decoded pictures pad theirs): whoever reads
// the pixels steps from row to row by `bytesPerRow`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

enum class PixelOrder : uint8_t {
  Rgbx,   // bytes R, G, B, x
  Xrgb32  // native-endian words 0xffRRGGBB (QImage::Format_RGB32, AV_PIX_FMT_RGB32)
};

class Image {
 public:
  Image(int width, int height, int bytesPerRow, std::shared_ptr<const uint8_t> pixels,
        PixelOrder order = PixelOrder::Rgbx);

  int width() const { return _width; }
  int height() const { return _height; }
  int bytesPerRow() const { return _bytesPerRow; }
  const uint8_t* pixels() const { return _pixels.get(); }
  const std::shared_ptr<const uint8_t>& sharedPixels() const { return _pixels; }
  PixelOrder order() const { return _order; }

  // The pixel at (x, y) as R, G, B (the ignored fourth byte left out).
  struct Rgb {
    uint8_t r, g, b;
  };
  Rgb pixel(int x, int y) const;

  // A picture over a buffer of its own (in the same order).
  std::shared_ptr<const Image> copy() const;

  // The platform's image decoder for JPEG data; none when the data is no picture.
  static std::shared_ptr<const Image> decodeJpeg(const uint8_t* data, size_t size);
  // JPEG encoding of the picture (quality 0 to 100); empty on failure.
  std::vector<uint8_t> encodeJpeg(int quality = 90) const;

 private:
  int _width;
  int _height;
  int _bytesPerRow;
  std::shared_ptr<const uint8_t> _pixels;
  PixelOrder _order;
};

using ImageRef = std::shared_ptr<const Image>;

}  // namespace platform
