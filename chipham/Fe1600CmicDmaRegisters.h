// The register value type of the FE1600's CMIC DMA blocks: the configuration register, which
// both starts a transfer and reports its end (the FE1600 has no separate status register). Its
// fields are those of our FE1600 layout (platform/Fe1600Constants.h); its member list declares
// its members (chipham/RegisterField.h).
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

// The fields, then the type's constants as the catalogue shows them, its setters and its
// getters.
#define CMICDMA_FE1600_CMIC_DMA_CFG_REG_MEMBERS(M) \
  M(alias, enabled, Fe1600Constants::kCfgEnabled)  \
  M(alias, abort, Fe1600Constants::kCfgAbort)      \
  M(alias, done, Fe1600Constants::kCfgDone)        \
  M(alias, error, Fe1600Constants::kCfgError)      \
  M(alias, beats, Fe1600Constants::kCfgBeats)      \
  M(shift, beatsShift, beatsField)                 \
  M(mask, enabledMask, enabledField)               \
  M(mask, abortMask, abortField)                   \
  M(mask, doneMask, doneField)                     \
  M(mask, errorMask, errorField)                   \
  M(adds, beatsIs, beats, U8, beatsField)          \
  M(adds, enabledIs, en, bool, enabledField)       \
  M(inPlace, enabled, enabledField)                \
  M(inPlace, error, errorField)                    \
  M(inPlace, done, doneField)

class CMICDMA_EXPORT Fe1600CmicDmaCfgReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  using RegisterValue::RegisterValue;

  CMICDMA_REGISTER_MEMBERS(CMICDMA_FE1600_CMIC_DMA_CFG_REG_MEMBERS)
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
