// The register value types of the FE3200's CMIC DMA channels: configuration, request, status
// and SBUS opcode. Each holds the whole register in `value`; its fields are those of our FE3200
// layout (platform/Fe3200Constants.h), and its member list declares its members
// (chipham/RegisterField.h).
//
// The accessors differ by register: the configuration getters return the masked bits in place
// and its bool setters set or clear the whole field; the request's beatsIs only adds bits and
// does not apply beatsMask (the beats occupy bits 5-12; beatsMask is a narrower constant of the
// type that nothing uses); the status and opcode fields replace only their own bits, the new
// value cut to the field's width. The Slam and Table variants name the same registers of other
// channel kinds and add nothing.
#pragma once

#include "chipham/RegisterField.h"
#include "cmicdma/Export.h"
#include "platform/Fe3200Constants.h"

namespace Hardware::Sand {

// The fields, then the type's constants as the catalogue shows them, its setters and its
// getters.
#define CMICDMA_FE3200_CMIC_DMA_CFG_REG_MEMBERS(M) \
  M(alias, enabled, Fe3200Constants::kCfgEnabled)  \
  M(alias, abort, Fe3200Constants::kCfgAbort)      \
  M(alias, mode, Fe3200Constants::kCfgMode)        \
  M(mask, enabledMask, enabledField)               \
  M(mask, abortMask, abortField)                   \
  M(shift, abortShift, abortField)                 \
  M(mask, modeMask, modeField)                     \
  M(shift, modeShift, modeField)                   \
  M(flags, enabledIs, en, enabledField)            \
  M(flags, abortIs, abort, abortField)             \
  M(flags, modeIs, mode, modeField)                \
  M(inPlace, enabled, enabledField)                \
  M(inPlace, abort, abortField)                    \
  M(inPlace, mode, modeField)

class CMICDMA_EXPORT Fe3200CmicDmaCfgReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_FE3200_CMIC_DMA_CFG_REG_MEMBERS)
};

// The beats field is set with added(); beatsMask is that of the narrower kReqBeatsMask.
#define CMICDMA_FE3200_CMIC_DMA_REQ_REG_MEMBERS(M)   \
  M(alias, beats, Fe3200Constants::kReqBeats)        \
  M(mask, beatsMask, Fe3200Constants::kReqBeatsMask) \
  M(shift, beatsShift, beatsField)                   \
  M(adds, beatsIs, beats, U8, beatsField)

class CMICDMA_EXPORT Fe3200CmicDmaReqReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_FE3200_CMIC_DMA_REQ_REG_MEMBERS)
};

#define CMICDMA_FE3200_CMIC_DMA_STATUS_REG_MEMBERS(M)                    \
  M(field, done, bool, Fe3200Constants::kStatusDone)                     \
  M(field, error, bool, Fe3200Constants::kStatusError)                   \
  M(field, hostMemWrErr, bool, Fe3200Constants::kStatusHostMemWrErr)     \
  M(field, hostMemRdErr, bool, Fe3200Constants::kStatusHostMemRdErr)     \
  M(field, serChkFail, bool, Fe3200Constants::kStatusSerChkFail)         \
  M(field, wrongBeatCount, bool, Fe3200Constants::kStatusWrongBeatCount) \
  M(field, wrongOpcode, bool, Fe3200Constants::kStatusWrongOpcode)       \
  M(field, sbusNackErr, bool, Fe3200Constants::kStatusSbusNackErr)       \
  M(field, sbusAckErr, bool, Fe3200Constants::kStatusSbusAckErr)         \
  M(field, sbusAckTimeout, bool, Fe3200Constants::kStatusSbusAckTimeout) \
  M(field, descRdErr, bool, Fe3200Constants::kStatusDescRdErr)           \
  M(field, active, bool, Fe3200Constants::kStatusActive)                 \
  M(field, sbusDmaActive, bool, Fe3200Constants::kStatusSbusDmaActive)   \
  M(field, ecc2BitFail, bool, Fe3200Constants::kStatusEcc2BitFail)

class CMICDMA_EXPORT Fe3200CmicDmaStatusReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_FE3200_CMIC_DMA_STATUS_REG_MEMBERS)
};

#define CMICDMA_FE3200_CMIC_DMA_OPCODE_REG_MEMBERS(M)  \
  M(field, opcode, U8, Fe3200Constants::kOpcodeOpcode) \
  M(field, dport, U8, Fe3200Constants::kOpcodeDport)   \
  M(field, dlen, U8, Fe3200Constants::kOpcodeDlen)     \
  M(field, ecode, U8, Fe3200Constants::kOpcodeEcode)   \
  M(field, err, U8, Fe3200Constants::kOpcodeErr)       \
  M(field, dmaBit, bool, Fe3200Constants::kOpcodeDmaBit)

class CMICDMA_EXPORT Fe3200CmicDmaOpcodeReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_FE3200_CMIC_DMA_OPCODE_REG_MEMBERS)
};

class CMICDMA_EXPORT Fe3200CmicSlamDmaCfgReg : public Fe3200CmicDmaCfgReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using Fe3200CmicDmaCfgReg::Fe3200CmicDmaCfgReg;
};

class CMICDMA_EXPORT Fe3200CmicTableDmaCfgReg : public Fe3200CmicDmaCfgReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using Fe3200CmicDmaCfgReg::Fe3200CmicDmaCfgReg;
};

class CMICDMA_EXPORT Fe3200CmicTableDmaReqReg : public Fe3200CmicDmaReqReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using Fe3200CmicDmaReqReg::Fe3200CmicDmaReqReg;
};

class CMICDMA_EXPORT Fe3200CmicSlamDmaReqReg : public Fe3200CmicDmaReqReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using Fe3200CmicDmaReqReg::Fe3200CmicDmaReqReg;
};

}  // namespace Hardware::Sand
