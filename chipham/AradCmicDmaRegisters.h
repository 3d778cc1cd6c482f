// The register value types of an Arad CMIC SBUS DMA channel: the SBUS opcode word, the channel
// control and status, and the words-per-entry request register.
//
// Each holds the whole register in `value`; a field's getter returns it shifted down to bit 0
// and its setter replaces only the field's bits, cutting the new value to the field's width.
// Bits outside the fields are never set by a setter and are ignored in a status value. The
// string form and parser are those of `value` (RegisterValue). The fields are those of the
// layout in platform/AradConstants.h; each type's member list declares them
// (chipham/RegisterField.h).
#pragma once

#include "chipham/RegisterField.h"
#include "cmicdma/Export.h"
#include "platform/AradConstants.h"

namespace Hardware::Sand {

// SBUS opcode word: what the channel asks of the chip's block for each entry.
#define CMICDMA_ARAD_CMIC_DMA_OPCODE_REG_MEMBERS(M)  \
  M(field, opcode, U8, AradConstants::kOpcodeOpcode) \
  M(field, dport, U8, AradConstants::kOpcodeDport)   \
  M(field, dlen, U8, AradConstants::kOpcodeDlen)     \
  M(field, dmaBit, bool, AradConstants::kOpcodeDmaBit)

class CMICDMA_EXPORT AradCmicDmaOpcodeReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_ARAD_CMIC_DMA_OPCODE_REG_MEMBERS)
};

// Channel control: start a transfer, or abort the one running.
#define CMICDMA_ARAD_CMIC_DMA_CONTROL_REG_MEMBERS(M)  \
  M(field, start, bool, AradConstants::kControlStart) \
  M(field, abort, bool, AradConstants::kControlAbort)

class CMICDMA_EXPORT AradCmicDmaControlReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_ARAD_CMIC_DMA_CONTROL_REG_MEMBERS)
};

// Words per table entry: in repWords for a read (the chip replies with them), in reqWords for
// a write (the request carries them).
#define CMICDMA_ARAD_CMIC_DMA_REQUEST_REG_MEMBERS(M)      \
  M(field, repWords, U8, AradConstants::kRequestRepWords) \
  M(field, reqWords, U8, AradConstants::kRequestReqWords)

class CMICDMA_EXPORT AradCmicDmaRequestReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_ARAD_CMIC_DMA_REQUEST_REG_MEMBERS)
};

// Channel status: done once the transfer has ended, error when it ended badly.
#define CMICDMA_ARAD_CMIC_DMA_STATUS_REG_MEMBERS(M) \
  M(field, done, bool, AradConstants::kStatusDone)  \
  M(field, error, bool, AradConstants::kStatusError)

class CMICDMA_EXPORT AradCmicDmaStatusReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_ARAD_CMIC_DMA_STATUS_REG_MEMBERS)
};

}  // namespace Hardware::Sand
