// The register value type of the FE1600's CMIC DMA blocks: the configuration register, which
// both starts a transfer and reports its end (the FE1600 has no separate status register). Its
// fields are those of our FE1600 layout (platform/Fe1600Constants.h).
//
// The getters return the masked bits in place (done() is 4 or 0), and the setters only add
// bits: enabledIs(false) changes nothing and a second beatsIs merges with the first, so a
// caller builds a value from zero. The Slam and Table variants name the same register of the
// other channel kinds and add nothing.
#pragma once

#include "chipham/RegisterField.h"
#include "cmicdma/Export.h"
#include "platform/Fe1600Constants.h"

namespace Hardware::Sand {

class CMICDMA_EXPORT Fe1600CmicDmaCfgReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr RegisterField enabledField = Fe1600Constants::kCfgEnabled;
  static constexpr RegisterField abortField = Fe1600Constants::kCfgAbort;
  static constexpr RegisterField doneField = Fe1600Constants::kCfgDone;
  static constexpr RegisterField errorField = Fe1600Constants::kCfgError;
  static constexpr RegisterField beatsField = Fe1600Constants::kCfgBeats;

  // The type's constants, as the catalogue shows them.
  static constexpr U64 beatsShift = beatsField.shift;
  static constexpr U64 enabledMask = enabledField.mask;
  static constexpr U64 abortMask = abortField.mask;
  static constexpr U64 doneMask = doneField.mask;
  static constexpr U64 errorMask = errorField.mask;

  constexpr void beatsIs(U8 beats) { value_ = beatsField.added(value_, beats); }
  constexpr void enabledIs(bool en) { value_ = enabledField.added(value_, en); }

  constexpr U64 enabled() const { return enabledField.inPlace(value_); }
  constexpr U64 error() const { return errorField.inPlace(value_); }
  constexpr U64 done() const { return doneField.inPlace(value_); }
};

class CMICDMA_EXPORT Fe1600CmicSlamDmaCfgReg : public Fe1600CmicDmaCfgReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using Fe1600CmicDmaCfgReg::Fe1600CmicDmaCfgReg;
};

class CMICDMA_EXPORT Fe1600CmicTableDmaCfgReg : public Fe1600CmicDmaCfgReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using Fe1600CmicDmaCfgReg::Fe1600CmicDmaCfgReg;
};

}  // namespace Hardware::Sand
