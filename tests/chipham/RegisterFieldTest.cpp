// The bit-field helper that every register value type spells its accessors with.
#include "chipham/RegisterField.h"

#include <gtest/gtest.h>

#include "platform/CmicDmaRequest.h"

namespace Hardware::Sand {
namespace {

using Zel::U32;

TEST(RegisterFieldTest, BitsBuildsMaskAndShiftFromTheTablesBitRange) {
  struct Case {
    unsigned high, low;
    U32 mask, shift;
  };
  constexpr Case kCases[] = {
      {0, 0, 0x1, 0},           {3, 2, 0xC, 2},     {31, 26, 0xFC000000, 26},
      {25, 19, 0x03F80000, 19}, {13, 7, 0x3F80, 7}, {31, 0, 0xFFFFFFFF, 0},
  };
  for (Case const& c : kCases) {
    RegisterField const f = RegisterField::bits(c.high, c.low);
    EXPECT_EQ(f.mask, c.mask) << c.high << "-" << c.low;
    EXPECT_EQ(f.shift, c.shift) << c.high << "-" << c.low;
  }
}

TEST(RegisterFieldTest, OperationsTouchOnlyWhatTheySay) {
  constexpr RegisterField f = RegisterField::bits(13, 7);  // 7 bits
  constexpr U32 others = 0xFFFFC07F;                       // every bit outside the field
  // replaced(): cuts to the width and keeps the other bits.
  EXPECT_EQ(f.replaced(others, 0x5), others | (0x5u << 7));
  EXPECT_EQ(f.replaced(others, 0x85), others | (0x05u << 7));  // bit 7 of v is cut off
  EXPECT_EQ(f.replaced(0xFFFFFFFF, 0), others);
  // get() shifts down, inPlace() does not.
  EXPECT_EQ(f.get(0xFFFFFFFF), 0x7Fu);
  EXPECT_EQ(f.inPlace(0xFFFFFFFF), 0x3F80u);
  EXPECT_TRUE(f.isSet(0x80));
  EXPECT_FALSE(f.isSet(others));
  // flagged(): all of the field or none of it.
  EXPECT_EQ(f.flagged(0, true), 0x3F80u);
  EXPECT_EQ(f.flagged(0xFFFFFFFF, false), others);
  // added(): ors v << shift in, masking nothing and clearing nothing.
  constexpr RegisterField narrow{0x7C0, 5};
  EXPECT_EQ(narrow.added(0, 0xFF), 0xFFu << 5);
  EXPECT_EQ(narrow.added(0x1, 0x3), 0x61u);
  EXPECT_EQ(narrow.added(0x60, 0x1), 0x60u);
}

TEST(RegisterFieldTest, ValueStringFormRoundTripsAndRejectsJunk) {
  for (U32 v : {0u, 1u, 0x20005u, 0xFFFFFFFFu}) {
    RegisterValue const r(v);
    Zel::String8 const text = valueToStrep(r);
    EXPECT_EQ(text, Zel::valueToStrep(static_cast<Zel::U64>(v)));
    EXPECT_EQ(strepToValue<RegisterValue>(text), r);
  }
  try {
    strepToValue<RegisterValue>("42x");
    FAIL() << "left-over text was accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_STREQ(e.what(), "junk at column 2 deserializing 42x");
  }
  try {
    strepToValue<RegisterValue>("x");
    FAIL() << "a non-number was accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(std::string(e.what()).rfind("attribute 'value': ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace Hardware::Sand
