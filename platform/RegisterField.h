// RegisterField: one bit field of a 32-bit register. The chips' register layouts name their
// fields with it (platform/Fe1600Constants.h, Fe3200Constants.h), and the HAMs' register value
// types and the chip models read and write a register through those same fields.
//
// A field is (mask, shift): mask selects the field's bits in place, shift is the position of
// its lowest bit. Every operation is constexpr and touches no bit outside the field unless it
// says so: added() is the "or" setter some registers are defined with, and masks nothing.
#pragma once

#include "runtime/Types.h"

namespace Hardware::Sand {

struct RegisterField {
  Zel::U32 mask;   // the field's bits, in place
  Zel::U32 shift;  // the position of its lowest bit

  // The field of bits high down to low, as the register tables write them ("31–26").
  static constexpr RegisterField bits(unsigned high, unsigned low) {
    Zel::U32 const width = high - low + 1;
    Zel::U32 const ones = width >= 32 ? ~Zel::U32{0} : (Zel::U32{1} << width) - 1;
    return RegisterField{ones << low, low};
  }
  static constexpr RegisterField bit(unsigned n) { return bits(n, n); }

  // The field's bits where they stand, not shifted down (4 or 0 for bit 2).
  constexpr Zel::U32 inPlace(Zel::U32 word) const { return word & mask; }
  // The field's value shifted down to bit 0.
  constexpr Zel::U32 get(Zel::U32 word) const { return (word & mask) >> shift; }
  constexpr bool isSet(Zel::U32 word) const { return (word & mask) != 0; }

  // `word` with the field's bits replaced by v, cut to the field's width.
  constexpr Zel::U32 replaced(Zel::U32 word, Zel::U32 v) const {
    return (word & ~mask) | ((v << shift) & mask);
  }
  // `word` with every bit of the field set (on) or cleared (off).
  constexpr Zel::U32 flagged(Zel::U32 word, bool on) const {
    return on ? (word | mask) : (word & ~mask);
  }
  // `word` | (v << shift): adds bits, never clears any, and does not apply the mask.
  constexpr Zel::U32 added(Zel::U32 word, Zel::U32 v) const { return word | (v << shift); }
};

}  // namespace Hardware::Sand
