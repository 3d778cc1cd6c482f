// The register value type of the FE1600's CMIC DMA blocks: the configuration register, which
// both starts a transfer and reports its end (the FE1600 has no separate status register).
//
// The getters return the masked bits in place (done() is 4 or 0), and the setters only add
// bits, as the chip's documentation defines them: enabledIs(false) changes nothing and a
// second beatsIs merges with the first, so a caller builds a value from zero. The Slam and
// Table variants name the same register of the other channel kinds and add nothing.
#pragma once

#include "chipham/CmicDmaExport.h"
#include "chipham/RegisterField.h"

namespace Hardware::Sand {

class CMICDMA_EXPORT Fe1600CmicDmaCfgReg : public RegisterValue {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_HIDDEN GenericIf_;
  using RegisterValue::RegisterValue;

  static constexpr U64 beatsShift = 16;
  static constexpr U64 enabledMask = 0x1;
  static constexpr U64 abortMask = 0x2;
  static constexpr U64 doneMask = 0x4;
  static constexpr U64 errorMask = 0x8;

  // The fields as {mask, shift}, with their bits.
  static constexpr RegisterField enabledField{enabledMask, 0};        // 0
  static constexpr RegisterField abortField{abortMask, 1};            // 1
  static constexpr RegisterField doneField{doneMask, 2};              // 2
  static constexpr RegisterField errorField{errorMask, 3};            // 3
  static constexpr RegisterField beatsField{0x00FF0000, beatsShift};  // 16-23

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
  class CMICDMA_HIDDEN GenericIf_;
  using Fe1600CmicDmaCfgReg::Fe1600CmicDmaCfgReg;
};

class CMICDMA_EXPORT Fe1600CmicTableDmaCfgReg : public Fe1600CmicDmaCfgReg {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_HIDDEN GenericIf_;
  using Fe1600CmicDmaCfgReg::Fe1600CmicDmaCfgReg;
};

}  // namespace Hardware::Sand
