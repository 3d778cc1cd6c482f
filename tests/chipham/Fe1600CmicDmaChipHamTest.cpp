// The FE1600 HAM against a recording register window. What it shares with the FE3200 (start
// sequences, the result frame, aborts, the checks that touch nothing, the one-direction
// assertions) runs from FeCmicDmaChipHamTests.h over Fe1600Traits; here are what only the
// FE1600 has: its beats arithmetic and the configuration register's value type.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "Fe1600CmicDmaTestTraits.h"
#include "FeCmicDmaChipHamTests.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "runtime/Exception.h"

namespace Hardware::Sand::FeTest {

INSTANTIATE_TYPED_TEST_SUITE_P(Fe1600, FeCmicDmaChipHamTest, Fe1600Traits);
INSTANTIATE_TYPED_TEST_SUITE_P(Fe1600, FeCmicDmaChipHamDeathTest, Fe1600Traits);

namespace {

using Fe1600CmicDmaChipHamTest = FeCmicDmaChipHamTest<Fe1600Traits>;

TEST_F(Fe1600CmicDmaChipHamTest, BeatsAreWholeWordsCutToEightBits) {
  struct Case {
    U32 entrySize;
    U32 cfg;
  };
  constexpr Case kCases[] = {
      {6, 0x10001},     // remainder dropped
      {128, 0x200001},  // 32 words
      {1020, 0xFF0001}, {1021, 0xFF0001}, {1022, 0xFF0001},
      {1023, 0xFF0001}, {1024, 0x1},  // 256 words cut to 8 bits
  };
  for (Case const& c : kCases) {
    regs_->accessesDelAll();
    // A direct call programs the block and nothing else: no flag is set.
    ham_->doTriggerDmaRead(CmicSbusAddr(kSbusWord, 0), kBuffer, c.entrySize, 1);
    ASSERT_EQ(regs_->accesses().size(), 5u);
    EXPECT_EQ(regs_->accesses().back(), writeOf(0x42C, c.cfg)) << "entry size " << c.entrySize;
  }
  flagsAre(false, false);
}

}  // namespace
}  // namespace Hardware::Sand::FeTest

namespace Hardware::Sand {
namespace {

TEST(Fe1600CmicDmaCfgRegTest, GettersAreInPlaceAndSettersOnlyAddBits) {
  Fe1600CmicDmaCfgReg cfg(0x2000D);
  EXPECT_EQ(cfg.enabled(), 0x1u);
  EXPECT_EQ(cfg.done(), 0x4u);
  EXPECT_EQ(cfg.error(), 0x8u);
  EXPECT_EQ(Fe1600CmicDmaCfgReg(0x2).done(), 0u);

  Fe1600CmicDmaCfgReg built;
  built.enabledIs(false);
  EXPECT_EQ(built.value(), 0u);
  built.enabledIs(true);
  built.enabledIs(false);  // adds nothing, clears nothing
  EXPECT_EQ(built.value(), 0x1u);
  built.beatsIs(0x0F);
  built.beatsIs(0xF0);  // merges with the first
  EXPECT_EQ(built.value(), 0xFF0001u);
}

TEST(Fe1600CmicDmaCfgRegTest, StringFormIsTheValueForEveryVariant) {
  EXPECT_EQ(valueToStrep(Fe1600CmicDmaCfgReg(0x20005)), "131077");
  EXPECT_EQ(strepToValue<Fe1600CmicDmaCfgReg>("131077"), Fe1600CmicDmaCfgReg(0x20005));
  EXPECT_EQ(strepToValue<Fe1600CmicSlamDmaCfgReg>("0x2000D").done(), 0x4u);
  Fe1600CmicTableDmaCfgReg const table(0xFFFFFFFF);
  std::ostringstream os;
  os << table;
  EXPECT_EQ(os.str(), "4294967295");
  EXPECT_EQ(strepToValue<Fe1600CmicTableDmaCfgReg>(os.str()), table);
  try {
    strepToValue<Fe1600CmicDmaCfgReg>("131077;");
    FAIL() << "left-over text was accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_STREQ(e.what(), "junk at column 6 deserializing 131077;");
  }
}

}  // namespace
}  // namespace Hardware::Sand
