// The AAC decoder and the G.711 expanders over arbitrary bytes. The first byte
// says where the rest is cut into two packets, which one decoder takes one after
// the other (the first packet starts it); the expanders take the whole input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/AacDecoder.h"
#include "core/G711.h"
#include "fuzz/support/Caps.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void decodePacket(core::AacDecoder& decoder, const uint8_t* data, size_t size) {
  std::vector<int16_t> out(3, 0x1234);
  const uint32_t written = decoder.decode(data, static_cast<uint32_t>(size), out);
  check(written == out.size() * 2);
  check(out.size() <= core::AacDecoder::kMaxOutputSamples);
}

}  // namespace

fuzzsupport::Cap samplesCap("G.711 samples", core::kG711MaxCount);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  samplesCap.measure(size);
  {
    const size_t room = std::min<size_t>(size, core::kG711MaxCount);
    std::vector<int16_t> out(room);
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
    const uint32_t expected = size > 0 && size <= core::kG711MaxCount ? 2 * count : 0;
    check(core::G711DecodeALaw(out.data(), data, count) == expected);
    check(core::G711DecodeMuLaw(out.data(), data, count) == expected);
  }

  if (size == 0) return 0;
  const size_t rest = size - 1;
  const size_t cut = rest * data[0] / 255;
  core::AacDecoder decoder;
  decodePacket(decoder, data + 1, cut);
  decodePacket(decoder, data + 1 + cut, rest - cut);
  return 0;
}
