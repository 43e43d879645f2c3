/*
 * Expands G.711 A-law and mu-law bytes to signed 16-bit linear samples, one sample per byte. In
 * each byte, three segment bits choose a power-of-two scale for four quantization bits.
 * `expandAll` applies one expander to a whole buffer after checking the count and pointers.
 */
#include "core/G711.h"

namespace core {
namespace {

constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kQuantMask = 0x0F;
constexpr uint8_t kSegmentMask = 0x70;
constexpr int kSegmentShift = 4;
constexpr int kMuLawBias = 0x84;

template <int16_t (*Expand)(uint8_t)>
uint32_t expandAll(int16_t* output, const uint8_t* input, uint32_t count) {
  // A null pointer also answers 0 and writes nothing.
  if (count == 0 || count > kG711MaxCount || !output || !input) return 0;
  for (uint32_t i = 0; i < count; ++i) output[i] = Expand(input[i]);
  // The result counts bytes, not samples: 160 input bytes answer 320.
  return 2 * count;
}

}  // namespace

int16_t G711ALawToLinear(uint8_t alaw) {
  // Even bits are inverted on the line; a set sign bit means positive.
  const uint8_t value = alaw ^ 0x55;
  int magnitude = (value & kQuantMask) << 4;
  const int segment = (value & kSegmentMask) >> kSegmentShift;
  if (segment == 0) {
    magnitude += 8;
  } else {
    // Example: value 0x35 has quant 5 and segment 3, so (80 + 264) << 2 = 1376, made negative
    // because the sign bit is clear.
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((value & kSignBit) ? magnitude : -magnitude);
}

int16_t G711MuLawToLinear(uint8_t ulaw) {
  // Every bit is inverted on the line; a set sign bit means negative.
  const uint8_t value = static_cast<uint8_t>(~ulaw);
  const int segment = (value & kSegmentMask) >> kSegmentShift;
  // Example: value 0x95 has segment 1, so ((5 << 3) + 132) << 1 = 344; the set sign bit gives 132
  // - 344 = -212.
  const int biased = (((value & kQuantMask) << 3) + kMuLawBias) << segment;
  return static_cast<int16_t>((value & kSignBit) ? kMuLawBias - biased : biased - kMuLawBias);
}

uint32_t G711DecodeALaw(int16_t* output, const uint8_t* input, uint32_t count) {
  return expandAll<G711ALawToLinear>(output, input, count);
}

uint32_t G711DecodeMuLaw(int16_t* output, const uint8_t* input, uint32_t count) {
  return expandAll<G711MuLawToLinear>(output, input, count);
}

}  // namespace core
