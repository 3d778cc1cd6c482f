// The register value types of the FE3200's CMIC DMA channels: configuration, request, status
// and SBUS opcode. Each holds the whole register in `value`; its fields are those of our FE3200
// layout (platform/Fe3200Constants.h).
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

class CMICDMA_EXPORT Fe3200CmicDmaCfgReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField enabledField = Fe3200Constants::kCfgEnabled;
  static constexpr RegisterField abortField = Fe3200Constants::kCfgAbort;
  static constexpr RegisterField modeField = Fe3200Constants::kCfgMode;

  // The type's constants, as the catalogue shows them.
  static constexpr U64 enabledMask = enabledField.mask;
  static constexpr U64 abortMask = abortField.mask;
  static constexpr U64 abortShift = abortField.shift;
  static constexpr U64 modeMask = modeField.mask;
  static constexpr U64 modeShift = modeField.shift;

  constexpr void enabledIs(bool en) { value_ = enabledField.flagged(value_, en); }
  constexpr void abortIs(bool abort) { value_ = abortField.flagged(value_, abort); }
  constexpr void modeIs(bool mode) { value_ = modeField.flagged(value_, mode); }

  constexpr U64 enabled() const { return enabledField.inPlace(value_); }
  constexpr U64 abort() const { return abortField.inPlace(value_); }
  constexpr U64 mode() const { return modeField.inPlace(value_); }
};

class CMICDMA_EXPORT Fe3200CmicDmaReqReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField beatsField = Fe3200Constants::kReqBeats;  // set with added()

  // The type's constants, as the catalogue shows them.
  static constexpr U64 beatsMask = Fe3200Constants::kReqBeatsMask.mask;
  static constexpr U64 beatsShift = beatsField.shift;

  constexpr void beatsIs(U8 beats) { value_ = beatsField.added(value_, beats); }
};

class CMICDMA_EXPORT Fe3200CmicDmaStatusReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField doneField = Fe3200Constants::kStatusDone;
  static constexpr RegisterField errorField = Fe3200Constants::kStatusError;
  static constexpr RegisterField hostMemWrErrField = Fe3200Constants::kStatusHostMemWrErr;
  static constexpr RegisterField hostMemRdErrField = Fe3200Constants::kStatusHostMemRdErr;
  static constexpr RegisterField serChkFailField = Fe3200Constants::kStatusSerChkFail;
  static constexpr RegisterField wrongBeatCountField = Fe3200Constants::kStatusWrongBeatCount;
  static constexpr RegisterField wrongOpcodeField = Fe3200Constants::kStatusWrongOpcode;
  static constexpr RegisterField sbusNackErrField = Fe3200Constants::kStatusSbusNackErr;
  static constexpr RegisterField sbusAckErrField = Fe3200Constants::kStatusSbusAckErr;
  static constexpr RegisterField sbusAckTimeoutField = Fe3200Constants::kStatusSbusAckTimeout;
  static constexpr RegisterField descRdErrField = Fe3200Constants::kStatusDescRdErr;
  static constexpr RegisterField activeField = Fe3200Constants::kStatusActive;
  static constexpr RegisterField sbusDmaActiveField = Fe3200Constants::kStatusSbusDmaActive;
  static constexpr RegisterField ecc2BitFailField = Fe3200Constants::kStatusEcc2BitFail;

  constexpr bool done() const { return doneField.isSet(value_); }
  constexpr void doneIs(bool v) { value_ = doneField.replaced(value_, v); }
  constexpr bool error() const { return errorField.isSet(value_); }
  constexpr void errorIs(bool v) { value_ = errorField.replaced(value_, v); }
  constexpr bool hostMemWrErr() const { return hostMemWrErrField.isSet(value_); }
  constexpr void hostMemWrErrIs(bool v) { value_ = hostMemWrErrField.replaced(value_, v); }
  constexpr bool hostMemRdErr() const { return hostMemRdErrField.isSet(value_); }
  constexpr void hostMemRdErrIs(bool v) { value_ = hostMemRdErrField.replaced(value_, v); }
  constexpr bool serChkFail() const { return serChkFailField.isSet(value_); }
  constexpr void serChkFailIs(bool v) { value_ = serChkFailField.replaced(value_, v); }
  constexpr bool wrongBeatCount() const { return wrongBeatCountField.isSet(value_); }
  constexpr void wrongBeatCountIs(bool v) { value_ = wrongBeatCountField.replaced(value_, v); }
  constexpr bool wrongOpcode() const { return wrongOpcodeField.isSet(value_); }
  constexpr void wrongOpcodeIs(bool v) { value_ = wrongOpcodeField.replaced(value_, v); }
  constexpr bool sbusNackErr() const { return sbusNackErrField.isSet(value_); }
  constexpr void sbusNackErrIs(bool v) { value_ = sbusNackErrField.replaced(value_, v); }
  constexpr bool sbusAckErr() const { return sbusAckErrField.isSet(value_); }
  constexpr void sbusAckErrIs(bool v) { value_ = sbusAckErrField.replaced(value_, v); }
  constexpr bool sbusAckTimeout() const { return sbusAckTimeoutField.isSet(value_); }
  constexpr void sbusAckTimeoutIs(bool v) { value_ = sbusAckTimeoutField.replaced(value_, v); }
  constexpr bool descRdErr() const { return descRdErrField.isSet(value_); }
  constexpr void descRdErrIs(bool v) { value_ = descRdErrField.replaced(value_, v); }
  constexpr bool active() const { return activeField.isSet(value_); }
  constexpr void activeIs(bool v) { value_ = activeField.replaced(value_, v); }
  constexpr bool sbusDmaActive() const { return sbusDmaActiveField.isSet(value_); }
  constexpr void sbusDmaActiveIs(bool v) { value_ = sbusDmaActiveField.replaced(value_, v); }
  constexpr bool ecc2BitFail() const { return ecc2BitFailField.isSet(value_); }
  constexpr void ecc2BitFailIs(bool v) { value_ = ecc2BitFailField.replaced(value_, v); }
};

class CMICDMA_EXPORT Fe3200CmicDmaOpcodeReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField opcodeField = Fe3200Constants::kOpcodeOpcode;
  static constexpr RegisterField dportField = Fe3200Constants::kOpcodeDport;
  static constexpr RegisterField dlenField = Fe3200Constants::kOpcodeDlen;
  static constexpr RegisterField ecodeField = Fe3200Constants::kOpcodeEcode;
  static constexpr RegisterField errField = Fe3200Constants::kOpcodeErr;
  static constexpr RegisterField dmaBitField = Fe3200Constants::kOpcodeDmaBit;

  constexpr U8 opcode() const { return static_cast<U8>(opcodeField.get(value_)); }
  constexpr void opcodeIs(U8 v) { value_ = opcodeField.replaced(value_, v); }
  constexpr U8 dport() const { return static_cast<U8>(dportField.get(value_)); }
  constexpr void dportIs(U8 v) { value_ = dportField.replaced(value_, v); }
  constexpr U8 dlen() const { return static_cast<U8>(dlenField.get(value_)); }
  constexpr void dlenIs(U8 v) { value_ = dlenField.replaced(value_, v); }
  constexpr U8 ecode() const { return static_cast<U8>(ecodeField.get(value_)); }
  constexpr void ecodeIs(U8 v) { value_ = ecodeField.replaced(value_, v); }
  constexpr U8 err() const { return static_cast<U8>(errField.get(value_)); }
  constexpr void errIs(U8 v) { value_ = errField.replaced(value_, v); }
  constexpr bool dmaBit() const { return dmaBitField.isSet(value_); }
  constexpr void dmaBitIs(bool v) { value_ = dmaBitField.replaced(value_, v); }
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
