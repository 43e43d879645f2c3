// RFC 1321, written from the algorithm's description: four rounds of sixteen
// steps over each 64-byte block, little-endian words throughout.
#include "core/MD5.h"

#include <cstring>

namespace core {
namespace {

// The per-step shift amounts of each round.
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
// Round 2 shifts; each round cycles through its four amounts across its sixteen steps.
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// Round 1 takes the bits of y where x is set and of z where x is clear.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
// Round 2 takes the bits of x where z is set and of y where z is clear.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}
// n is always between 4 and 23 here, so neither shift reaches 32.
inline uint32_t rotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Adds the round function of the other three words, a message word and a constant to a, rotates
// the sum, then adds b. Callers rotate the roles (a,b,c,d), (d,a,b,c), (c,d,a,b), (b,c,d,a), so
// each word is updated every fourth step.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a += Fn(b, c, d) + x + t;
  a = rotateLeft(a, s) + b;
}

// Works on copies of the four state words through 64 steps, then adds the results back into state.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // Bytes 01 02 03 04 read as the word 0x04030201.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
           (uint32_t(block[4 * i + 3]) << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1
  step<F>(a, b, c, d, x[0], S11, 0xd76aa478);
  step<F>(d, a, b, c, x[1], S12, 0xe8c7b756);
  step<F>(c, d, a, b, x[2], S13, 0x242070db);
  step<F>(b, c, d, a, x[3], S14, 0xc1bdceee);
  step<F>(a, b, c, d, x[4], S11, 0xf57c0faf);
  step<F>(d, a, b, c, x[5], S12, 0x4787c62a);
  step<F>(c, d, a, b, x[6], S13, 0xa8304613);
  step<F>(b, c, d, a, x[7], S14, 0xfd469501);
  step<F>(a, b, c, d, x[8], S11, 0x698098d8);
  step<F>(d, a, b, c, x[9], S12, 0x8b44f7af);
  step<F>(c, d, a, b, x[10], S13, 0xffff5bb1);
  step<F>(b, c, d, a, x[11], S14, 0x895cd7be);
  step<F>(a, b, c, d, x[12], S11, 0x6b901122);
  step<F>(d, a, b, c, x[13], S12, 0xfd987193);
  step<F>(c, d, a, b, x[14], S13, 0xa679438e);
  step<F>(b, c, d, a, x[15], S14, 0x49b40821);

  // Round 2
  step<G>(a, b, c, d, x[1], S21, 0xf61e2562);
  step<G>(d, a, b, c, x[6], S22, 0xc040b340);
  step<G>(c, d, a, b, x[11], S23, 0x265e5a51);
  step<G>(b, c, d, a, x[0], S24, 0xe9b6c7aa);
  step<G>(a, b, c, d, x[5], S21, 0xd62f105d);
  step<G>(d, a, b, c, x[10], S22, 0x02441453);
  step<G>(c, d, a, b, x[15], S23, 0xd8a1e681);
  step<G>(b, c, d, a, x[4], S24, 0xe7d3fbc8);
  step<G>(a, b, c, d, x[9], S21, 0x21e1cde6);
  step<G>(d, a, b, c, x[14], S22, 0xc33707d6);
  step<G>(c, d, a, b, x[3], S23, 0xf4d50d87);
  step<G>(b, c, d, a, x[8], S24, 0x455a14ed);
  step<G>(a, b, c, d, x[13], S21, 0xa9e3e905);
  step<G>(d, a, b, c, x[2], S22, 0xfcefa3f8);
  step<G>(c, d, a, b, x[7], S23, 0x676f02d9);
  step<G>(b, c, d, a, x[12], S24, 0x8d2a4c8a);

  // Round 3
  step<H>(a, b, c, d, x[5], S31, 0xfffa3942);
  step<H>(d, a, b, c, x[8], S32, 0x8771f681);
  step<H>(c, d, a, b, x[11], S33, 0x6d9d6122);
  step<H>(b, c, d, a, x[14], S34, 0xfde5380c);
  step<H>(a, b, c, d, x[1], S31, 0xa4beea44);
  step<H>(d, a, b, c, x[4], S32, 0x4bdecfa9);
  step<H>(c, d, a, b, x[7], S33, 0xf6bb4b60);
  step<H>(b, c, d, a, x[10], S34, 0xbebfbc70);
  step<H>(a, b, c, d, x[13], S31, 0x289b7ec6);
  step<H>(d, a, b, c, x[0], S32, 0xeaa127fa);
  step<H>(c, d, a, b, x[3], S33, 0xd4ef3085);
  step<H>(b, c, d, a, x[6], S34, 0x04881d05);
  step<H>(a, b, c, d, x[9], S31, 0xd9d4d039);
  step<H>(d, a, b, c, x[12], S32, 0xe6db99e5);
  step<H>(c, d, a, b, x[15], S33, 0x1fa27cf8);
  step<H>(b, c, d, a, x[2], S34, 0xc4ac5665);

  // Round 4
  step<I>(a, b, c, d, x[0], S41, 0xf4292244);
  step<I>(d, a, b, c, x[7], S42, 0x432aff97);
  step<I>(c, d, a, b, x[14], S43, 0xab9423a7);
  step<I>(b, c, d, a, x[5], S44, 0xfc93a039);
  step<I>(a, b, c, d, x[12], S41, 0x655b59c3);
  step<I>(d, a, b, c, x[3], S42, 0x8f0ccc92);
  step<I>(c, d, a, b, x[10], S43, 0xffeff47d);
  step<I>(b, c, d, a, x[1], S44, 0x85845dd1);
  step<I>(a, b, c, d, x[8], S41, 0x6fa87e4f);
  step<I>(d, a, b, c, x[15], S42, 0xfe2ce6e0);
  step<I>(c, d, a, b, x[6], S43, 0xa3014314);
  step<I>(b, c, d, a, x[13], S44, 0x4e0811a1);
  step<I>(a, b, c, d, x[4], S41, 0xf7537e82);
  step<I>(d, a, b, c, x[11], S42, 0xbd3af235);
  step<I>(c, d, a, b, x[2], S43, 0x2ad7d2bb);
  step<I>(b, c, d, a, x[9], S44, 0xeb86d391);

  // Adding the block's result to the previous state chains each block onto all the blocks before
  // it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

// These are the starting words of RFC 1321; the count starts at zero bits.
void MD5Init(MD5Context& context) {
  context.count[0] = context.count[1] = 0;
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

void MD5Update(MD5Context& context, const uint8_t* input, size_t length) {
  if (length == 0) return;
  // The bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
  size_t index = (context.count[0] >> 3) & 0x3f;
  // The bit count is kept modulo 2^64, low word first.
  const uint64_t bits = (uint64_t(context.count[1]) << 32 | context.count[0]) + uint64_t(length) * 8;
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);

  // Example: with 10 bytes waiting and 200 given, 54 bytes complete the buffered block. The loop
  // then transforms input bytes 54 to 117 and 118 to 181, and the last 18 bytes wait in the
  // buffer.
  const size_t partLength = 64 - index;
  size_t i = 0;
  if (length >= partLength) {
    std::memcpy(&context.buffer[index], input, partLength);
    MD5Transform(context.state, context.buffer);
    // Full blocks are transformed straight from the input without passing through the buffer.
    for (i = partLength; i + 63 < length; i += 64) MD5Transform(context.state, &input[i]);
    index = 0;
  }
  // Fewer than 64 bytes remain here. When length is below partLength, all of the input lands after
  // the waiting bytes.
  std::memcpy(&context.buffer[index], &input[i], length - i);
}

MD5Digest MD5Final(MD5Context& context) {
  uint8_t bits[8];
  // The bit count is captured before padding changes it, low word first and each word low byte
  // first.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(context.count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(context.count[1] >> (8 * i));
  }
  // One 0x80 byte, then zeros up to 56 bytes modulo 64, then the bit count.
  static const uint8_t padding[64] = {0x80};
  const size_t index = (context.count[0] >> 3) & 0x3f;
  // Example: 20 waiting bytes take 36 of padding to reach 56; 60 waiting bytes take 60, reaching
  // 56 in the next block, so the 8 count bytes always close a block.
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, padding, padLength);
  MD5Update(context, bits, 8);

  MD5Digest digest;
  // Each state word is written out low byte first.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(context.state[i] >> (8 * k));
  // After this wipe, the context needs `MD5Init` again before it is reused.
  std::memset(&context, 0, sizeof context);
  return digest;
}

MD5Digest MD5Of(std::span<const uint8_t> bytes) {
  MD5Context context;
  MD5Init(context);
  MD5Update(context, bytes.data(), bytes.size());
  return MD5Final(context);
}

std::string MD5DigestToHex(const MD5Digest& digest) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t byte : digest) {
    // Each byte gives two characters, high nibble first: 0x3a becomes "3a".
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

std::string MD5HexString(std::string_view text) {
  // Only the text's own bytes are hashed, with no terminator added.
  return MD5HexString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string MD5HexString(std::span<const uint8_t> bytes) {
  return MD5DigestToHex(MD5Of(bytes));
}

}  // namespace core
