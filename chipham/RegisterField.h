// RegisterValue: the value type that every register type of the three chips (Arad, FE1600,
// FE3200) builds on. A register type lists its fields as RegisterField constants
// (platform/RegisterField.h, included here for every register type), so that its class reads
// like its register's table, and spells each accessor with one of the field's operations.
//
// A register value holds one U32 `value` and nothing else; its string form is that of `value`,
// and its parser reads `value` back.
#pragma once

#include <ostream>

#include "cmicdma/Export.h"
#include "platform/RegisterField.h"
#include "runtime/StrRep.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

using Zel::U32;
using Zel::U64;
using Zel::U8;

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
