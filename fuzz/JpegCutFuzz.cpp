// Arbitrary bytes as a JPEG segment of a channel: the cut between the start
// marker and the last end marker, then the platform's image decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cameras/ipcam/ACSPacket.h"
#include "core/Channel.h"
#include "fuzz/support/Caps.h"

namespace {
// The largest picture a stream reader hands over.
fuzzsupport::Cap pictureCap("picture", cameras::ACSPacket::kMaxPayload);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pictureCap.measure(size);
  platform::ImageRef picture = core::Channel::decodeJpegSegment(std::span<const uint8_t>(data, size));
  if (!picture) return 0;
  if (picture->width() < 1 || picture->height() < 1 || picture->bytesPerRow() < picture->width() * 4 ||
      !picture->pixels())
    std::abort();
  // The last pixel must lie inside the picture's buffer.
  const size_t last = static_cast<size_t>(picture->height() - 1) * picture->bytesPerRow() +
                      static_cast<size_t>(picture->width()) * 4 - 1;
  volatile uint8_t sink = picture->pixels()[0] + picture->pixels()[last];
  (void)sink;
  return 0;
}
