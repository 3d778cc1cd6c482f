// The register value types of an Arad CMIC SBUS DMA channel: the SBUS opcode word, the channel
// control and status, and the words-per-entry request register.
//
// Each holds the whole register in `value`; a field's getter returns it shifted down to bit 0
// and its setter replaces only the field's bits, cutting the new value to the field's width.
// Bits outside the fields are never set by a setter and are ignored in a status value. The
// string form and parser are those of `value` (RegisterValue). The fields are those of the
// layout in platform/AradConstants.h.
#pragma once

#include "chipham/RegisterField.h"
#include "cmicdma/Export.h"
#include "platform/AradConstants.h"

namespace Hardware::Sand {

using Zel::U32;
using Zel::U8;

// SBUS opcode word: what the channel asks of the chip's block for each entry.
class CMICDMA_EXPORT AradCmicDmaOpcodeReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField opcodeField = AradConstants::kOpcodeOpcode;
  static constexpr RegisterField dportField = AradConstants::kOpcodeDport;
  static constexpr RegisterField dlenField = AradConstants::kOpcodeDlen;
  static constexpr RegisterField dmaBitField = AradConstants::kOpcodeDmaBit;

  constexpr U8 opcode() const { return static_cast<U8>(opcodeField.get(value_)); }
  constexpr void opcodeIs(U8 v) { value_ = opcodeField.replaced(value_, v); }
  constexpr U8 dport() const { return static_cast<U8>(dportField.get(value_)); }
  constexpr void dportIs(U8 v) { value_ = dportField.replaced(value_, v); }
  constexpr U8 dlen() const { return static_cast<U8>(dlenField.get(value_)); }
  constexpr void dlenIs(U8 v) { value_ = dlenField.replaced(value_, v); }
  constexpr bool dmaBit() const { return dmaBitField.isSet(value_); }
  constexpr void dmaBitIs(bool v) { value_ = dmaBitField.flagged(value_, v); }
};

// Channel control: start a transfer, or abort the one running.
class CMICDMA_EXPORT AradCmicDmaControlReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField startField = AradConstants::kControlStart;
  static constexpr RegisterField abortField = AradConstants::kControlAbort;

  constexpr bool start() const { return startField.isSet(value_); }
  constexpr void startIs(bool v) { value_ = startField.flagged(value_, v); }
  constexpr bool abort() const { return abortField.isSet(value_); }
  constexpr void abortIs(bool v) { value_ = abortField.flagged(value_, v); }
};

// Words per table entry: in repWords for a read (the chip replies with them), in reqWords for
// a write (the request carries them).
class CMICDMA_EXPORT AradCmicDmaRequestReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField repWordsField = AradConstants::kRequestRepWords;
  static constexpr RegisterField reqWordsField = AradConstants::kRequestReqWords;

  constexpr U8 repWords() const { return static_cast<U8>(repWordsField.get(value_)); }
  constexpr void repWordsIs(U8 v) { value_ = repWordsField.replaced(value_, v); }
  constexpr U8 reqWords() const { return static_cast<U8>(reqWordsField.get(value_)); }
  constexpr void reqWordsIs(U8 v) { value_ = reqWordsField.replaced(value_, v); }
};

// Channel status: done once the transfer has ended, error when it ended badly.
class CMICDMA_EXPORT AradCmicDmaStatusReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField doneField = AradConstants::kStatusDone;
  static constexpr RegisterField errorField = AradConstants::kStatusError;

  constexpr bool done() const { return doneField.isSet(value_); }
  constexpr void doneIs(bool v) { value_ = doneField.flagged(value_, v); }
  constexpr bool error() const { return errorField.isSet(value_); }
  constexpr void errorIs(bool v) { value_ = errorField.flagged(value_, v); }
};

}  // namespace Hardware::Sand
