#pragma once
// The ITU-T G.711 expanders for the sound of the maker recorders: A-law and
// mu-law bytes to signed 16-bit linear samples, one sample per byte.
//
// Threads: any; the functions keep no state.
#include <cstdint>

namespace core {

// The most bytes one call expands (131072); a larger count expands nothing.
inline constexpr uint32_t kG711MaxCount = 0x20000;

// One A-law byte to its linear sample.
int16_t G711ALawToLinear(uint8_t alaw);
// One mu-law byte to its linear sample.
int16_t G711MuLawToLinear(uint8_t ulaw);

// Expand `count` bytes of `input` into `output`, which holds at least `count`
// samples. Answers the bytes written (2 x count), or 0 with nothing written
// when `count` is 0 or above kG711MaxCount.
uint32_t G711DecodeALaw(int16_t* output, const uint8_t* input, uint32_t count);
uint32_t G711DecodeMuLaw(int16_t* output, const uint8_t* input, uint32_t count);

}  // namespace core
