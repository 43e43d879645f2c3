#include "core/G711.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

using namespace core;

namespace {

struct Value {
  uint8_t code;
  int16_t alaw;
  int16_t ulaw;
};

// Expansions from the ITU-T G.711 tables, both laws side by side: the smallest
// steps around zero, segment edges, and both ends of each law's range.
constexpr Value kValues[] = {
    // A-law D5 is the smallest positive step.
    {0xD5, 8, 716},
    {0x55, -8, -716},
    {0xD4, 24, 748},
    {0x54, -24, -748},
    {0xC5, 264, 1564},
    {0xF5, 528, 80},
    {0xE5, 1056, 292},
    {0x85, 4224, 27004},
    // mu-law FF and 7F are its two zeros; FE and 7E its smallest steps.
    {0xFF, 848, 0},
    {0x7F, -848, 0},
    {0xFE, 880, 8},
    {0x7E, -880, -8},
    {0xF0, 688, 120},
    {0x70, -688, -120},
    {0xEF, 1696, 132},
    // A-law AA and 2A are its ends.
    {0xAA, 32256, 5372},
    {0x2A, -32256, -5372},
    // mu-law 80 and 00 are its ends.
    {0x80, 5504, 32124},
    {0x00, -5504, -32124},
    {0x01, -5248, -31100},
    {0x81, 5248, 31100},
};

}  // namespace

TEST(G711Test, ExpandsBytesAsTheStandardTables) {
  for (const auto& v : kValues) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{v.code});
    EXPECT_EQ(G711ALawToLinear(v.code), v.alaw);
    EXPECT_EQ(G711MuLawToLinear(v.code), v.ulaw);

    int16_t out[1] = {0x7777};
    EXPECT_EQ(G711DecodeALaw(out, &v.code, 1), 2u);
    EXPECT_EQ(out[0], v.alaw);
    EXPECT_EQ(G711DecodeMuLaw(out, &v.code, 1), 2u);
    EXPECT_EQ(out[0], v.ulaw);
  }
}

// Over all 256 bytes: the sign bit mirrors the value, and within a sign the
// values grow strictly with the segment and step bits (after the line inversion
// of each law), so every segment and step is where the standard puts it.
TEST(G711Test, EveryByteExpandsInOrderAndSymmetrically) {
  struct Law {
    const char* name;
    int16_t (*expand)(uint8_t);
    uint8_t lineMask;    // bits inverted on the line
    bool setSignIsPlus;  // A-law: a set sign bit is positive; mu-law: negative
    int16_t largest;
  };
  const Law laws[] = {{"A-law", G711ALawToLinear, 0x55, true, 32256},
                      {"mu-law", G711MuLawToLinear, 0xFF, false, 32124}};
  for (const auto& law : laws) {
    SCOPED_TRACE(law.name);
    std::set<int> magnitudes;
    int previous = -1;
    for (int level = 0; level < 128; ++level) {  // segment and step, in order
      const uint8_t plusSign = law.setSignIsPlus ? 0x80 : 0x00;
      const uint8_t positive = static_cast<uint8_t>((plusSign | level) ^ law.lineMask);
      const uint8_t negative = static_cast<uint8_t>(positive ^ 0x80);
      const int value = law.expand(positive);
      EXPECT_GT(value, previous) << "level " << level;
      EXPECT_EQ(law.expand(negative), -value) << "level " << level;
      previous = value;
      magnitudes.insert(value);
    }
    EXPECT_EQ(magnitudes.size(), 128u);
    EXPECT_EQ(previous, law.largest);
  }
}

TEST(G711Test, CountLimits) {
  using Decode = uint32_t (*)(int16_t*, const uint8_t*, uint32_t);
  const std::map<const char*, Decode> decoders = {{"A-law", G711DecodeALaw}, {"mu-law", G711DecodeMuLaw}};
  struct Case {
    uint32_t count;
    uint32_t expected;
  };
  const Case cases[] = {{0, 0},           {1, 2},      {kG711MaxCount - 1, 2 * (kG711MaxCount - 1)},
                        {131072, 262144}, {131073, 0}, {0xFFFFFFFFu, 0}};
  std::vector<uint8_t> input(kG711MaxCount + 1, 0xD5);
  for (const auto& [name, decode] : decoders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << name << ", count " << c.count);
      // One sample more than could be written, as a marker of untouched output.
      const size_t room = std::min<size_t>(c.count, input.size()) + 1;
      std::vector<int16_t> out(room, 0x7777);
      EXPECT_EQ(decode(out.data(), input.data(), c.count), c.expected);
      const size_t written = c.expected / 2;
      for (size_t i = 0; i < out.size(); ++i) {
        if (i < written) {
          ASSERT_NE(out[i], 0x7777) << "sample " << i;
        } else {
          ASSERT_EQ(out[i], 0x7777) << "sample " << i << " written";
        }
      }
    }
  }
}
