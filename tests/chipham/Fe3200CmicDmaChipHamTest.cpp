// The FE3200 HAM against a recording register window. What it shares with the FE1600 (start
// sequences, the result frame, aborts, the checks that touch nothing, the one-direction
// assertions) runs from FeCmicDmaChipHamTests.h over Fe3200Traits; here are what only the
// FE3200 has: its beats and dlen arithmetic and the value types of the channel's registers.
#include <gtest/gtest.h>

#include <bit>
#include <sstream>
#include <vector>

#include "Fe3200CmicDmaTestTraits.h"
#include "FeCmicDmaChipHamTests.h"
#include "chipham/Fe3200CmicDmaChipHam.h"
#include "runtime/Exception.h"

namespace Hardware::Sand::FeTest {

// Ties the traits' exact start sequences to the shared suites, then checks the numbers behind them
// in two steps. The first calls the HAM's direct start methods with sizes around the field limits
// and reads the recorded writes by position. The second takes each register value type alone, with
// no HAM, and checks which bits its setters touch and how it turns into text and back. The types
// differ on purpose in the tests: some setters clear, some only add bits, and some getters shift
// while others return the bits in place.
INSTANTIATE_TYPED_TEST_SUITE_P(Fe3200, FeCmicDmaChipHamTest, Fe3200Traits);
INSTANTIATE_TYPED_TEST_SUITE_P(Fe3200, FeCmicDmaChipHamDeathTest, Fe3200Traits);

namespace {

using Fe3200CmicDmaChipHamTest = FeCmicDmaChipHamTest<Fe3200Traits>;

// Beats are the size divided by 4 and rounded up, so 6 bytes give 2 and 1021 bytes give 256, which
// the 8-bit cut turns into 0. The dlen is the low seven bits of the byte size, so 1020 gives 0x7C.
TEST_F(Fe3200CmicDmaChipHamTest, BeatsCountPartialWordsAndDlenTakesSevenBits) {
  struct Case {
    U32 entrySize;
    U32 beats;
    U32 dlen;
  };
  constexpr Case kCases[] = {
      {6, 2, 6},     // the partial word counts
      {128, 32, 0},  // dlen is the size modulo 128
      {1020, 255, 0x7C}, {1021, 0, 0x7D}, {1022, 0, 0x7E},
      {1023, 0, 0x7F},   {1024, 0, 0},  // 256 words cut to 8 bits
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << "entry size " << c.entrySize);
    // Direct calls program the channel and nothing else: no flag is set.
    regs_->accessesDelAll();
    ham_->doTriggerDmaRead(CmicSbusAddr(kSbusWord, 0), kBuffer, c.entrySize, 1);
    // A reference to the recorder's own log, not a copy: after the second clearing it shows the
    // write's accesses.
    std::vector<RegisterAccess> const& r = regs_->accesses();
    // Asserted rather than expected, since the lines below index into the log.
    ASSERT_EQ(r.size(), 9u);
    // A read writes the request register twice, first with beats from bit 5 up, then with the
    // plain count. For 6 bytes that is 0x40, then 0x2.
    EXPECT_EQ(r[4], writeOf(0x31604, c.beats << 5));
    EXPECT_EQ(r[5], writeOf(0x31604, c.beats));
    // By the masks tested further down, the constant holds opcode 7 and dport 0x14, and dlen
    // starts at bit 7. For 6 bytes the word is 0x1CA00300.
    EXPECT_EQ(r[6], writeOf(0x3160C, 0x1CA00000 | (c.dlen << 7)));

    regs_->accessesDelAll();
    ham_->doTriggerDmaWrite(CmicSbusAddr(kSbusWord, 0), kBuffer, c.entrySize, 1);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[5], writeOf(0x31654, c.beats << 5));
    // The write differs from the read only in its opcode, 9 instead of 7.
    EXPECT_EQ(r[6], writeOf(0x3165C, 0x24A00000 | (c.dlen << 7)));
  }
  flagsAre(false, false);
}

}  // namespace
}  // namespace Hardware::Sand::FeTest

namespace Hardware::Sand {
namespace {

// Mode is one switch over bits 2 and 3, and its getter returns them unshifted, 0xC and not 3.
TEST(Fe3200CmicDmaRegistersTest, CfgSettersSetOrClearTheWholeFieldAndGettersAreInPlace) {
  Fe3200CmicDmaCfgReg cfg;
  cfg.modeIs(true);
  EXPECT_EQ(cfg.value(), 0xCu);
  EXPECT_EQ(cfg.mode(), 0xCu);
  cfg.enabledIs(true);
  cfg.abortIs(true);
  EXPECT_EQ(cfg.value(), 0xFu);
  EXPECT_EQ(cfg.abort(), 0x2u);
  cfg.modeIs(false);
  cfg.enabledIs(false);  // unlike the FE1600, false clears
  EXPECT_EQ(cfg.value(), 0x2u);
  // The mode bits are already clear here, so clearing them again must leave the upper 28 bits
  // alone.
  Fe3200CmicDmaCfgReg others(0xFFFFFFF0);
  others.modeIs(false);
  EXPECT_EQ(others.value(), 0xFFFFFFF0u);
}

// The value is shifted left by 5 and ORed in, so 3 becomes 0x60. Applying beatsMask would have
// dropped bit 5 and left 0x40.
TEST(Fe3200CmicDmaRegistersTest, ReqBeatsOnlyAddBitsAndIgnoreBeatsMask) {
  Fe3200CmicDmaReqReg req;
  req.beatsIs(3);
  EXPECT_EQ(req.value(), 0x60u);
  req.beatsIs(0xFF);  // bits 5-12, beyond beatsMask (0x7C0)
  EXPECT_EQ(req.value(), 0x1FE0u);
  Fe3200CmicDmaReqReg merged(0x1);
  merged.beatsIs(0x10);
  merged.beatsIs(0x01);
  // 0x1, 0x200 and 0x20 together. A setter that replaced the field would give 0x21, so a new count
  // needs a fresh register value.
  EXPECT_EQ(merged.value(), 0x221u);
}

TEST(Fe3200CmicDmaRegistersTest, StatusFieldsReplaceOnlyTheirOwnBit) {
  using S = Fe3200CmicDmaStatusReg;
  struct Field {
    char const* name;
    bool (S::*get)() const;
    void (S::*set)(bool);
    unsigned bit;
  };
  Field const fields[] = {
      {"done", &S::done, &S::doneIs, 0},
      {"error", &S::error, &S::errorIs, 1},
      {"hostMemWrErr", &S::hostMemWrErr, &S::hostMemWrErrIs, 2},
      {"hostMemRdErr", &S::hostMemRdErr, &S::hostMemRdErrIs, 3},
      {"serChkFail", &S::serChkFail, &S::serChkFailIs, 4},
      {"wrongBeatCount", &S::wrongBeatCount, &S::wrongBeatCountIs, 5},
      {"wrongOpcode", &S::wrongOpcode, &S::wrongOpcodeIs, 6},
      {"sbusNackErr", &S::sbusNackErr, &S::sbusNackErrIs, 7},
      {"sbusAckErr", &S::sbusAckErr, &S::sbusAckErrIs, 8},
      {"sbusAckTimeout", &S::sbusAckTimeout, &S::sbusAckTimeoutIs, 9},
      {"descRdErr", &S::descRdErr, &S::descRdErrIs, 10},
      {"active", &S::active, &S::activeIs, 11},
      {"sbusDmaActive", &S::sbusDmaActive, &S::sbusDmaActiveIs, 12},
      {"ecc2BitFail", &S::ecc2BitFail, &S::ecc2BitFailIs, 13},
  };
  for (Field const& f : fields) {
    SCOPED_TRACE(f.name);
    U32 const bit = 1u << f.bit;
    EXPECT_TRUE((S(bit).*f.get)());
    // With every other bit set, the getter must still see false, so it tests no neighbour.
    EXPECT_FALSE((S(~bit).*f.get)());
    S set(0);
    (set.*f.set)(true);
    EXPECT_EQ(set.value(), bit);
    // Starting from all ones shows that clearing keeps the other 31 bits, as starting from zero
    // shows it for setting.
    S cleared(0xFFFFFFFF);
    (cleared.*f.set)(false);
    EXPECT_EQ(cleared.value(), ~bit);
  }
}

TEST(Fe3200CmicDmaRegistersTest, OpcodeFieldsAreCutToTheirWidth) {
  using O = Fe3200CmicDmaOpcodeReg;
  struct Field {
    char const* name;
    U8 (O::*get)() const;
    void (O::*set)(U8);
    // The field's place in the register; it must not be zero, or the shift that aligns it below
    // would be by 32 bits.
    U32 mask;
  };
  Field const fields[] = {
      {"opcode", &O::opcode, &O::opcodeIs, 0xFC000000},
      {"dport", &O::dport, &O::dportIs, 0x03F80000},
      {"dlen", &O::dlen, &O::dlenIs, 0x00003F80},
      {"ecode", &O::ecode, &O::ecodeIs, 0x30},
      {"err", &O::err, &O::errIs, 0x40},
  };
  for (Field const& f : fields) {
    SCOPED_TRACE(f.name);
    O all(0);
    (all.*f.set)(0xFF);
    // 0xFF is wider than each field, so an uncut value would spill into the bits next to it.
    EXPECT_EQ(all.value(), f.mask);
    O keep(0xFFFFFFFF);
    (keep.*f.set)(0);
    EXPECT_EQ(keep.value(), ~f.mask);
    // These getters return the field moved down to bit 0: dlen gives 0x7F and ecode gives 3.
    EXPECT_EQ((O(0xFFFFFFFF).*f.get)(), f.mask >> std::countr_zero(f.mask));
  }
  O op;
  op.dmaBitIs(true);
  EXPECT_EQ(op.value(), 0x8u);
  EXPECT_TRUE(op.dmaBit());
}

// Output is decimal, while input may be decimal or 0x-prefixed.
TEST(Fe3200CmicDmaRegistersTest, StringFormIsTheValueForEveryVariant) {
  EXPECT_EQ(valueToStrep(Fe3200CmicDmaOpcodeReg(0x1CA00400)), "480248832");
  EXPECT_EQ(strepToValue<Fe3200CmicDmaStatusReg>("0x3").error(), true);
  EXPECT_EQ(strepToValue<Fe3200CmicSlamDmaCfgReg>("12").mode(), 0xCu);
  EXPECT_EQ(strepToValue<Fe3200CmicTableDmaCfgReg>("1").enabled(), 0x1u);
  EXPECT_EQ(strepToValue<Fe3200CmicTableDmaReqReg>("96"), Fe3200CmicTableDmaReqReg(0x60));
  Fe3200CmicSlamDmaReqReg slam;
  slam.beatsIs(3);
  std::ostringstream os;
  os << slam;
  EXPECT_EQ(os.str(), "96");
  try {
    strepToValue<Fe3200CmicDmaReqReg>("96 x");
    FAIL() << "left-over text was accepted";
  } catch (Zel::RangeException const& e) {
    // The column counts from 0: parsing stops after the two digits, and the space is already junk.
    EXPECT_STREQ(e.what(), "junk at column 2 deserializing 96 x");
  }
}

}  // namespace
}  // namespace Hardware::Sand
