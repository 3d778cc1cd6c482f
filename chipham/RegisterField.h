// RegisterField and RegisterValue: the bit fields of a 32-bit CMIC register, and the value
// type that every register type of the three chips (Arad, FE1600, FE3200) builds on.
//
// A field is (mask, shift): mask selects the field's bits in place, shift is the position of
// its lowest bit. Each register type lists its fields as constants, so that its table reads
// like the chip's register table, and spells each accessor with one of the operations below.
// A register value holds one U32 `value` and nothing else; its string form is that of
// `value`, and its parser reads `value` back. No operation touches a bit outside its field
// unless it says so (added() is the hardware documentation's "or" setter: it masks nothing).
#pragma once

#include <ostream>

#include "chipham/CmicDmaExport.h"
#include "runtime/StrRep.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

using Zel::U32;
using Zel::U64;
using Zel::U8;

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

class CMICDMA_EXPORT RegisterValue {
 public:
  constexpr RegisterValue() = default;
  constexpr explicit RegisterValue(Zel::U32 value) : value_(value) {}
  // Reads `value` from the text at begin and leaves begin after it; an error names "value".
  RegisterValue(Zel::StrIt& begin, Zel::StrIt const& end) {
    try {
      value_ = Zel::readU32(begin, end);
    } catch (Zel::RangeException const& e) {
      Zel::rethrowFromDeserializeAttr(e, "value");
    }
  }

  constexpr Zel::U32 value() const { return value_; }
  constexpr void valueIs(Zel::U32 value) { value_ = value; }

  constexpr bool operator==(RegisterValue const&) const = default;

 protected:
  Zel::U32 value_ = 0;
};

// The string form of a register value is the runtime's form of its `value`, widened to 64 bits.
inline Zel::String8 valueToStrep(RegisterValue const& r) {
  return Zel::valueToStrep(static_cast<Zel::U64>(r.value()));
}
inline std::ostream& operator<<(std::ostream& os, RegisterValue const& r) {
  return os << valueToStrep(r);
}

}  // namespace Hardware::Sand
