// Arad's register value types: each field sits at its bits, a setter replaces only them and
// cuts the value to the field's width, and the string form is that of `value`.
#include "chipham/AradCmicDmaRegisters.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/CmicDmaRequest.h"

namespace Hardware::Sand {
namespace {

using Zel::U32;

// Starting from 0 shows where a field lands and how it is cut; starting from all ones shows that
// clearing it leaves its neighbours alone.
struct SetterCase {
  char const* name;
  U32 before;
  std::function<U32(U32)> set;  // applies one setter to a value, returns the new value
  U32 after;
};

// Wraps a setter call on one register type as a plain function from value to value, so that four
// different types can share one table.
template <class Reg, class F>
std::function<U32(U32)> with(F f) {
  return [f](U32 v) {
    Reg r(v);
    f(r);
    return r.value();
  };
}

TEST(AradCmicDmaRegisters, SettersReplaceOnlyTheirFieldCutToItsWidth) {
  using Op = AradCmicDmaOpcodeReg;
  using Ctl = AradCmicDmaControlReg;
  using Req = AradCmicDmaRequestReg;
  using St = AradCmicDmaStatusReg;
  // In the cut cases the surplus high bits are dropped, not clamped: 0x47 & 0x3F = 7 gives 7 << 26
  // = 0x1C000000, 0xC5 & 0x3F = 5 gives 5 << 20 = 0x00500000, and 0x80 in the 7-bit dlen leaves 0.
  // A cut value must not spill into the next field.
  SetterCase const cases[] = {
      {"opcode fills 31-26", 0, with<Op>([](Op& r) { r.opcodeIs(0x3F); }), 0xFC000000},
      {"opcode cut to 6 bits", 0, with<Op>([](Op& r) { r.opcodeIs(0x47); }), 0x1C000000},
      {"opcode clears only 31-26", ~0u, with<Op>([](Op& r) { r.opcodeIs(0); }), 0x03FFFFFF},
      {"dport fills 25-20", 0, with<Op>([](Op& r) { r.dportIs(0x3F); }), 0x03F00000},
      {"dport cut to 6 bits", 0, with<Op>([](Op& r) { r.dportIs(0xC5); }), 0x00500000},
      {"dport clears only 25-20", ~0u, with<Op>([](Op& r) { r.dportIs(0); }), 0xFC0FFFFF},
      {"dlen fills 13-7", 0, with<Op>([](Op& r) { r.dlenIs(0x7F); }), 0x00003F80},
      {"dlen cut to 7 bits", 0, with<Op>([](Op& r) { r.dlenIs(0x80); }), 0},
      {"dlen clears only 13-7", ~0u, with<Op>([](Op& r) { r.dlenIs(0); }), 0xFFFFC07F},
      {"dmaBit is bit 3", 0, with<Op>([](Op& r) { r.dmaBitIs(true); }), 0x8},
      {"dmaBit clears only bit 3", ~0u, with<Op>([](Op& r) { r.dmaBitIs(false); }), 0xFFFFFFF7},
      {"start is bit 0", 0, with<Ctl>([](Ctl& r) { r.startIs(true); }), 0x1},
      {"abort is bit 1", 0, with<Ctl>([](Ctl& r) { r.abortIs(true); }), 0x2},
      {"start cleared keeps abort", 0x3, with<Ctl>([](Ctl& r) { r.startIs(false); }), 0x2},
      {"repWords fills 4-0", 0, with<Req>([](Req& r) { r.repWordsIs(0x1F); }), 0x1F},
      {"repWords cut to 5 bits", 0, with<Req>([](Req& r) { r.repWordsIs(0x22); }), 0x2},
      {"reqWords fills 9-5", 0, with<Req>([](Req& r) { r.reqWordsIs(0x1F); }), 0x3E0},
      {"reqWords cut to 5 bits", 0, with<Req>([](Req& r) { r.reqWordsIs(0x20); }), 0},
      {"reqWords clears only 9-5", ~0u, with<Req>([](Req& r) { r.reqWordsIs(0); }), 0xFFFFFC1F},
      {"done is bit 0", 0, with<St>([](St& r) { r.doneIs(true); }), 0x1},
      {"error is bit 1", 0, with<St>([](St& r) { r.errorIs(true); }), 0x2},
  };
  for (SetterCase const& c : cases) EXPECT_EQ(c.set(c.before), c.after) << c.name;
}

TEST(AradCmicDmaRegisters, GettersReadTheirBitsOnly) {
  // Splits into 9 << 26, 5 << 20, 8 << 7 and bit 3, the opcode word of a write with 8-byte entries
  // to block 5.
  AradCmicDmaOpcodeReg const op(0x24500408);
  EXPECT_EQ(op.opcode(), 9);
  EXPECT_EQ(op.dport(), 5);
  EXPECT_EQ(op.dlen(), 8);
  EXPECT_TRUE(op.dmaBit());
  // Sets bits 19-14, 6-4 and 2-0, so a getter with too wide a mask or a wrong shift would pick up
  // a one. Joining the three getters with | checks them for zero together.
  AradCmicDmaOpcodeReg const others(0x000FC077);  // every bit outside the fields
  EXPECT_EQ(others.opcode() | others.dport() | others.dlen(), 0);
  EXPECT_FALSE(others.dmaBit());

  // 0x3E2 is 0x1F << 5 plus 2, so the two adjoining 5-bit fields are read without mixing.
  AradCmicDmaRequestReg const req(0x3E2);
  EXPECT_EQ(req.repWords(), 2);
  EXPECT_EQ(req.reqWords(), 0x1F);

  AradCmicDmaStatusReg const status(0xFFFFFFFC);  // other bits are ignored
  EXPECT_FALSE(status.done());
  EXPECT_FALSE(status.error());
  AradCmicDmaControlReg const control(0x2);
  EXPECT_FALSE(control.start());
  EXPECT_TRUE(control.abort());
}

TEST(AradCmicDmaRegisters, StringFormIsThatOfValue) {
  AradCmicDmaOpcodeReg const op(0x24500408);
  // 609223688 is 0x24500408 in decimal: the text carries the whole word and not the separate
  // fields.
  EXPECT_EQ(valueToStrep(op), "609223688");
  std::ostringstream os;
  os << AradCmicDmaStatusReg(3);
  EXPECT_EQ(os.str(), "3");
  EXPECT_EQ(strepToValue<AradCmicDmaOpcodeReg>(valueToStrep(op)).opcode(), 9);
  // Parsing also takes hexadecimal with 0x, although output is decimal.
  EXPECT_EQ(strepToValue<AradCmicDmaControlReg>("0x2").value(), 2u);
  EXPECT_EQ(strepToValue<AradCmicDmaRequestReg>("4294967295").value(), 0xFFFFFFFFu);

  try {
    // The parse has to throw; reaching the next line means that it did not. Columns count from 0,
    // so the x in 3x is at column 1.
    strepToValue<AradCmicDmaStatusReg>("3x");
    ADD_FAILURE() << "left-over text accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(e.message(), "junk at column 1 deserializing 3x");
  }
  try {
    // 4294967296 is 2^32, one more than the largest value accepted above, and must be refused, not
    // wrapped to 0.
    strepToValue<AradCmicDmaStatusReg>("4294967296");
    ADD_FAILURE() << "a value past 32 bits accepted";
  } catch (Zel::RangeException const& e) {
    // Only the beginning of the message is compared, since the test leaves the wording after the
    // attribute name open.
    EXPECT_EQ(e.message().rfind("attribute 'value': ", 0), 0u) << e.message();
  }
}

}  // namespace
}  // namespace Hardware::Sand
