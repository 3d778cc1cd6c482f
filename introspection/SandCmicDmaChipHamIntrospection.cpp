// The catalogue of the chip HAMs' source: SandCmicDmaChipHam, the three chip HAMs and their
// register value types (introspection/CatalogueTypes.h lists them). Each type's table below is
// read both by zelInitSandCmicDmaChipHam, which registers the nineteen types once per process,
// and by the type's generic view; each HAM's attributeString is read from its table too. The
// HAMs' views relay their notifying attributes (dmaOperationInProgress, sendSigbusOnDmaRequest
// and Arad's cmicId) to generic observers. The file's static initialiser runs after the
// engine's, and its type names follow the engine's in the .zel.type section.
#include <typeinfo>

#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/CatalogueSource.h"
#include "runtime/Type.h"

namespace Hardware::Sand {

using Zel::AttributeKind;
using Zel::GenericValue;
using Zel::TypeKind;
using List = Zel::GenericIf::List_;

namespace {

void zelInitSandCmicDmaChipHam();

using Source = Zel::CatalogueSource<&zelInitSandCmicDmaChipHam CMICDMA_SAND_CMIC_DMA_CHIP_HAM_TYPES(
    CMICDMA_CATALOGUE_TYPE_ARGUMENT)>;

// The direction opposite to a request's, by the HAMs' own rule (a write for dmaWrite, a read
// for any other value).
CmicDmaOperation opposingDirection(CmicDmaRequest const& request) {
  return SandCmicDmaChipHam::isWriteRequest(request) ? dmaRead() : dmaWrite();
}

// The HAMs stop the process when an operation finds the in-progress flags in a state that
// their own callers never leave them in; through the generic interface, such a call or write
// is refused instead and nothing changes. Each refusal asks the HAM's own predicate, the one
// its assertion checks. The base HAM implements none of these operations: a call of one raises
// what a direct call raises, so it is not refused.
template <class X>
void refuseWithoutTransfer(Zel::AttributeDef<X> const& a, X const& ham, GenericValue const&,
                           GenericValue const&) {
  if (typeid(ham) == typeid(SandCmicDmaChipHam)) return;
  if (!ham.transferInProgress()) {
    throw Zel::RangeException(std::string(a.name) + " refused: no transfer in progress on " +
                              ham.name());
  }
}

template <class X>
void refuseCrossedTrigger(Zel::AttributeDef<X> const& a, X const& ham, GenericValue const&,
                          GenericValue const& args) {
  if (typeid(ham) == typeid(SandCmicDmaChipHam)) return;
  List list;
  args.to(list);
  auto const request = Zel::genericArg<CmicDmaRequest>(list[0], a.parameters[0].name);
  if (!ham.startAllowed(request)) {
    throw Zel::RangeException(std::string(a.name) + " refused: a " +
                              valueToStrep(opposingDirection(request)) +
                              " transfer is in progress on " + ham.name());
  }
}

// The in-progress collection holds the two directions only, and never both in progress.
void refuseFlag(Zel::AttributeDef<SandCmicDmaChipHam> const& a, SandCmicDmaChipHam const& ham,
                GenericValue const& index, GenericValue const& v) {
  auto const op = Zel::genericKey<CmicDmaOperation>(a, index);
  bool const value = Zel::genericArg<bool>(v, a.name);
  if (ham.flagAllowed(op, value)) return;
  if (!SandCmicDmaChipHam::isDirection(op)) {
    throw Zel::RangeException(std::string(a.name) + " refused: " + valueToStrep(op) +
                              " is not a direction (dmaWrite or dmaRead)");
  }
  CmicDmaOperation const other = op == dmaWrite() ? dmaRead() : dmaWrite();
  throw Zel::RangeException(std::string(a.name) + " refused: a " + valueToStrep(other) +
                            " transfer is in progress on " + ham.name());
}

// Common parts of the register value types' tables.
template <class X>
Zel::TypeTableBase::Shape registerShape(Zel::TypeTableBase const* base = nullptr) {
  return {Zel::GenericType<X>::fullName,
          TypeKind::value,
          0,
          base,
          nullptr,
          {{"value", &Zel::typeOf<Zel::U32>}},
          &Zel::TypeTable<X>::template constructValue<Zel::U32>};
}

template <class X>
Zel::AttributeDef<X> valueAttribute() {
  return Zel::Attr<X>::template stored<&X::value, &X::valueIs>("value");
}

template <class X>
Zel::TypeTableBase::Shape hamShape(Zel::TypeTableBase const* base,
                                   Zel::TypeTableBase::Construct construct) {
  return {Zel::GenericType<X>::fullName,
          TypeKind::entity,
          base == nullptr ? 3u : 4u,
          base,
          base == nullptr ? Zel::GenericType<Hardware::ChipHam>::fullName : nullptr,
          {{"name", &Zel::typeOf<Zel::Name>}, {"hamImpl", &Zel::typeOf<Fru::HamImpl>}},
          construct};
}

// The forwarding reactor of a HAM's view: each notification of N's callbacks goes to the
// view's observers under the attribute's identifier.
template <class N>
class SandCmicDmaChipHamRelay : public N {
 public:
  SandCmicDmaChipHamRelay(Zel::GenericIf* view, Zel::Ptr<SandCmicDmaChipHam> const& ham)
      : view_(view) {
    this->notifierIs(ham);
  }
  using N::onDmaOperationInProgress;
  void onDmaOperationInProgress(CmicDmaOperation op) override;
  void onSendSigbusOnDmaRequest() override;

 protected:
  Zel::GenericIf* view_;
};

}  // namespace

// ---- SandCmicDmaChipHam ---------------------------------------------------------------------

class SandCmicDmaChipHam::GenericIf_ : public Zel::ObjectGenericIf<SandCmicDmaChipHam> {
 public:
  using BaseType = void;
  using ObjectGenericIf::ObjectGenericIf;
  using Relay = SandCmicDmaChipHamRelay<SandCmicDmaChipHam::NotifieeConst>;

  static Zel::TypeTable<SandCmicDmaChipHam> const& table() {
    using A = Zel::Attr<SandCmicDmaChipHam>;
    using T = Zel::TypeTable<SandCmicDmaChipHam>;
    static T const t(
        hamShape<SandCmicDmaChipHam>(nullptr, &T::constructWith<&sandCmicDmaChipHamFactory>),
        {
            A::fixedConstructorArg<&SandCmicDmaChipHam::hamImpl>("hamImpl"),
            A::refusing(A::collection<&SandCmicDmaChipHam::dmaOperationInProgress,
                                      &SandCmicDmaChipHam::dmaOperationInProgressIs,
                                      Zel::overloadOf<CmicDmaOperation>(
                                          &SandCmicDmaChipHam::dmaOperationInProgressDel),
                                      &SandCmicDmaChipHam::dmaOperationInProgressMap,
                                      Zel::MemberReads::anyKey>("dmaOperationInProgress", true),
                        &refuseFlag),
            A::refusing(
                A::function<&SandCmicDmaChipHam::doTriggerDma>("doTriggerDma", {"dmaRequest"}),
                &refuseCrossedTrigger<SandCmicDmaChipHam>),
            A::refusing(A::function<&SandCmicDmaChipHam::dmaOperResult>("dmaOperResult"),
                        &refuseWithoutTransfer<SandCmicDmaChipHam>),
            A::refusing(A::function<&SandCmicDmaChipHam::doAbortDma>("doAbortDma"),
                        &refuseWithoutTransfer<SandCmicDmaChipHam>),
            A::stored<&SandCmicDmaChipHam::sendSigbusOnDmaRequest,
                      &SandCmicDmaChipHam::sendSigbusOnDmaRequestIs>("sendSigbusOnDmaRequest",
                                                                     true),
            A::function<&SandCmicDmaChipHam::doSendSigbusOnDmaRequestIfEnable>(
                "doSendSigbusOnDmaRequestIfEnable"),
            A::function<&SandCmicDmaChipHam::doTriggerSigbus>("doTriggerSigbus"),
            A::function<&SandCmicDmaChipHam::dmaReadOpResult>("dmaReadOpResult"),
        });
    return t;
  }
};

namespace {

template <class N>
void SandCmicDmaChipHamRelay<N>::onDmaOperationInProgress(CmicDmaOperation op) {
  static Zel::U32 const id =
      *SandCmicDmaChipHam::GenericIf_::table().idOf("dmaOperationInProgress");
  view_->relay(id, GenericValue::of(op));
}

template <class N>
void SandCmicDmaChipHamRelay<N>::onSendSigbusOnDmaRequest() {
  static Zel::U32 const id =
      *SandCmicDmaChipHam::GenericIf_::table().idOf("sendSigbusOnDmaRequest");
  view_->relay(id);
}

}  // namespace

Zel::Ptr<Zel::Type const> SandCmicDmaChipHam::fwkType() const {
  return _fwkType();
}

// ---- FE1600 ---------------------------------------------------------------------------------

class Fe1600CmicDmaCfgReg::GenericIf_ : public Zel::ValueGenericIf<Fe1600CmicDmaCfgReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe1600CmicDmaCfgReg> const& table() {
    using X = Fe1600CmicDmaCfgReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::constant<X::beatsShift>("beatsShift"),
                                         A::constant<X::enabledMask>("enabledMask"),
                                         A::constant<X::abortMask>("abortMask"),
                                         A::constant<X::doneMask>("doneMask"),
                                         A::constant<X::errorMask>("errorMask"),
                                         A::function<&X::beatsIs>("beatsIs", {"beats"}),
                                         A::function<&X::enabledIs>("enabledIs", {"en"}),
                                         A::computed<&X::enabled>("enabled"),
                                         A::computed<&X::error>("error"),
                                         A::computed<&X::done>("done"),
                                     });
    return t;
  }
};
// The channel variants take their base's attributes and add none.
#define ZEL_REGISTER_VARIANT(X, B)                                                     \
  class X::GenericIf_ : public Zel::ValueGenericIf<X> {                                \
   public:                                                                             \
    using BaseType = B;                                                                \
    using ValueGenericIf::ValueGenericIf;                                              \
    static Zel::TypeTable<X> const& table() {                                          \
      static Zel::TypeTable<X> const t(registerShape<X>(&B::GenericIf_::table()), {}); \
      return t;                                                                        \
    }                                                                                  \
  };

ZEL_REGISTER_VARIANT(Fe1600CmicSlamDmaCfgReg, Fe1600CmicDmaCfgReg)
ZEL_REGISTER_VARIANT(Fe1600CmicTableDmaCfgReg, Fe1600CmicDmaCfgReg)

// FE1600 and FE3200 share the shape of their HAM tables.
template <class X, auto factory>
Zel::TypeTable<X> const& feChipHamTable() {
  using A = Zel::Attr<X>;
  using T = Zel::TypeTable<X>;
  static T const t(
      hamShape<X>(&SandCmicDmaChipHam::GenericIf_::table(), &T::template constructWith<factory>),
      {
          A::refusing(A::template overrideOf<&X::doTriggerDma>("doTriggerDma", {"dmaRequest"}),
                      &refuseCrossedTrigger<X>),
          A::refusing(A::template overrideOf<&X::dmaOperResult>("dmaOperResult"),
                      &refuseWithoutTransfer<X>),
          A::refusing(A::template overrideOf<&X::doAbortDma>("doAbortDma"),
                      &refuseWithoutTransfer<X>),
          A::template function<&X::doTriggerDmaRead>(
              "doTriggerDmaRead", {"sbusAddr", "data", "entrySize", "numEntries"}),
          A::template function<&X::doTriggerDmaWrite>(
              "doTriggerDmaWrite", {"sbusAddr", "data", "entrySize", "numEntries"}),
      });
  return t;
}

class Fe1600CmicDmaChipHam::GenericIf_ : public Zel::ObjectGenericIf<Fe1600CmicDmaChipHam> {
 public:
  using BaseType = SandCmicDmaChipHam;
  using ObjectGenericIf::ObjectGenericIf;
  static Zel::TypeTable<Fe1600CmicDmaChipHam> const& table() {
    return feChipHamTable<Fe1600CmicDmaChipHam, &fe1600CmicDmaChipHamFactory>();
  }
};
Zel::Ptr<Zel::Type const> Fe1600CmicDmaChipHam::fwkType() const {
  return _fwkType();
}

// ---- FE3200 ---------------------------------------------------------------------------------

class Fe3200CmicDmaCfgReg::GenericIf_ : public Zel::ValueGenericIf<Fe3200CmicDmaCfgReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaCfgReg> const& table() {
    using X = Fe3200CmicDmaCfgReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::constant<X::enabledMask>("enabledMask"),
                                         A::constant<X::abortMask>("abortMask"),
                                         A::constant<X::abortShift>("abortShift"),
                                         A::constant<X::modeMask>("modeMask"),
                                         A::constant<X::modeShift>("modeShift"),
                                         A::function<&X::enabledIs>("enabledIs", {"en"}),
                                         A::function<&X::abortIs>("abortIs", {"abort"}),
                                         A::function<&X::modeIs>("modeIs", {"mode"}),
                                         A::computed<&X::enabled>("enabled"),
                                         A::computed<&X::abort>("abort"),
                                         A::computed<&X::mode>("mode"),
                                     });
    return t;
  }
};
class Fe3200CmicDmaReqReg::GenericIf_ : public Zel::ValueGenericIf<Fe3200CmicDmaReqReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaReqReg> const& table() {
    using X = Fe3200CmicDmaReqReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::constant<X::beatsMask>("beatsMask"),
                                         A::constant<X::beatsShift>("beatsShift"),
                                         A::function<&X::beatsIs>("beatsIs", {"beats"}),
                                     });
    return t;
  }
};
class Fe3200CmicDmaStatusReg::GenericIf_ : public Zel::ValueGenericIf<Fe3200CmicDmaStatusReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaStatusReg> const& table() {
    using X = Fe3200CmicDmaStatusReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(
        registerShape<X>(),
        {
            valueAttribute<X>(),
            A::bitField<&X::done, &X::doneIs>("done"),
            A::bitField<&X::error, &X::errorIs>("error"),
            A::bitField<&X::hostMemWrErr, &X::hostMemWrErrIs>("hostMemWrErr"),
            A::bitField<&X::hostMemRdErr, &X::hostMemRdErrIs>("hostMemRdErr"),
            A::bitField<&X::serChkFail, &X::serChkFailIs>("serChkFail"),
            A::bitField<&X::wrongBeatCount, &X::wrongBeatCountIs>("wrongBeatCount"),
            A::bitField<&X::wrongOpcode, &X::wrongOpcodeIs>("wrongOpcode"),
            A::bitField<&X::sbusNackErr, &X::sbusNackErrIs>("sbusNackErr"),
            A::bitField<&X::sbusAckErr, &X::sbusAckErrIs>("sbusAckErr"),
            A::bitField<&X::sbusAckTimeout, &X::sbusAckTimeoutIs>("sbusAckTimeout"),
            A::bitField<&X::descRdErr, &X::descRdErrIs>("descRdErr"),
            A::bitField<&X::active, &X::activeIs>("active"),
            A::bitField<&X::sbusDmaActive, &X::sbusDmaActiveIs>("sbusDmaActive"),
            A::bitField<&X::ecc2BitFail, &X::ecc2BitFailIs>("ecc2BitFail"),
        });
    return t;
  }
};
ZEL_REGISTER_VARIANT(Fe3200CmicSlamDmaCfgReg, Fe3200CmicDmaCfgReg)
ZEL_REGISTER_VARIANT(Fe3200CmicTableDmaCfgReg, Fe3200CmicDmaCfgReg)
ZEL_REGISTER_VARIANT(Fe3200CmicTableDmaReqReg, Fe3200CmicDmaReqReg)
ZEL_REGISTER_VARIANT(Fe3200CmicSlamDmaReqReg, Fe3200CmicDmaReqReg)

class Fe3200CmicDmaOpcodeReg::GenericIf_ : public Zel::ValueGenericIf<Fe3200CmicDmaOpcodeReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaOpcodeReg> const& table() {
    using X = Fe3200CmicDmaOpcodeReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::opcode, &X::opcodeIs>("opcode"),
                                         A::bitField<&X::dport, &X::dportIs>("dport"),
                                         A::bitField<&X::dlen, &X::dlenIs>("dlen"),
                                         A::bitField<&X::ecode, &X::ecodeIs>("ecode"),
                                         A::bitField<&X::err, &X::errIs>("err"),
                                         A::bitField<&X::dmaBit, &X::dmaBitIs>("dmaBit"),
                                     });
    return t;
  }
};
class Fe3200CmicDmaChipHam::GenericIf_ : public Zel::ObjectGenericIf<Fe3200CmicDmaChipHam> {
 public:
  using BaseType = SandCmicDmaChipHam;
  using ObjectGenericIf::ObjectGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaChipHam> const& table() {
    return feChipHamTable<Fe3200CmicDmaChipHam, &fe3200CmicDmaChipHamFactory>();
  }
};
Zel::Ptr<Zel::Type const> Fe3200CmicDmaChipHam::fwkType() const {
  return _fwkType();
}

// ---- Arad -----------------------------------------------------------------------------------

class AradCmicDmaOpcodeReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaOpcodeReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaOpcodeReg> const& table() {
    using X = AradCmicDmaOpcodeReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::opcode, &X::opcodeIs>("opcode"),
                                         A::bitField<&X::dport, &X::dportIs>("dport"),
                                         A::bitField<&X::dlen, &X::dlenIs>("dlen"),
                                         A::bitField<&X::dmaBit, &X::dmaBitIs>("dmaBit"),
                                     });
    return t;
  }
};
class AradCmicDmaControlReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaControlReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaControlReg> const& table() {
    using X = AradCmicDmaControlReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::start, &X::startIs>("start"),
                                         A::bitField<&X::abort, &X::abortIs>("abort"),
                                     });
    return t;
  }
};
class AradCmicDmaRequestReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaRequestReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaRequestReg> const& table() {
    using X = AradCmicDmaRequestReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::repWords, &X::repWordsIs>("repWords"),
                                         A::bitField<&X::reqWords, &X::reqWordsIs>("reqWords"),
                                     });
    return t;
  }
};
class AradCmicDmaStatusReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaStatusReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaStatusReg> const& table() {
    using X = AradCmicDmaStatusReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>(),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::done, &X::doneIs>("done"),
                                         A::bitField<&X::error, &X::errorIs>("error"),
                                     });
    return t;
  }
};
class AradCmicDmaChipHam::GenericIf_ : public Zel::ObjectGenericIf<AradCmicDmaChipHam> {
 public:
  using BaseType = SandCmicDmaChipHam;
  using ObjectGenericIf::ObjectGenericIf;

  // Adds cmicId to what the HAM base relays.
  class Relay : public SandCmicDmaChipHamRelay<AradCmicDmaChipHam::NotifieeConst> {
   public:
    using SandCmicDmaChipHamRelay::SandCmicDmaChipHamRelay;
    void onCmicId() override {
      static Zel::U32 const id = *table().idOf("cmicId");
      view_->relay(id);
    }
  };

  static Zel::TypeTable<AradCmicDmaChipHam> const& table() {
    using X = AradCmicDmaChipHam;
    using A = Zel::Attr<X>;
    using T = Zel::TypeTable<X>;
    static T const t(
        hamShape<X>(&SandCmicDmaChipHam::GenericIf_::table(),
                    &T::constructWith<&aradCmicDmaChipHamFactory>),
        {
            A::refusing(A::overrideOf<&X::doTriggerDma>("doTriggerDma", {"dmaRequest"}),
                        &refuseCrossedTrigger<X>),
            A::refusing(A::overrideOf<&X::dmaOperResult>("dmaOperResult"),
                        &refuseWithoutTransfer<X>),
            A::refusing(A::overrideOf<&X::doAbortDma>("doAbortDma"), &refuseWithoutTransfer<X>),
            A::overrideOf<&X::dmaReadOpResult>("dmaReadOpResult"),
            A::stored<&X::cmicId, &X::cmicIdIs>("cmicId", true),
            A::plain<&X::readChannel>("readChannel", AttributeKind::constant),
            A::plain<&X::writeChannel>("writeChannel", AttributeKind::constant),
            A::refusing(A::function<&X::dosigTriggerDma>("dosigTriggerDma", {"dmaRequest"}),
                        &refuseCrossedTrigger<X>),
            A::refusing(A::function<&X::sigdmaOperResult>("sigdmaOperResult"),
                        &refuseWithoutTransfer<X>),
        });
    return t;
  }
};
Zel::Ptr<Zel::Type const> AradCmicDmaChipHam::fwkType() const {
  return _fwkType();
}

// ---- attributeString ------------------------------------------------------------------------

namespace {

// The name that X's table, or a base's, gives identifier `id`; otherwise what Hardware::ChipHam
// names.
template <class X>
Zel::String8 tableAttributeString(X const& ham, Zel::U32 id) {
  if (char const* name = X::GenericIf_::table().nameOf(id)) return name;
  return ham.Hardware::ChipHam::attributeString(id);
}

}  // namespace

Zel::String8 SandCmicDmaChipHam::attributeString(Zel::U32 attributeId) const {
  return tableAttributeString(*this, attributeId);
}
Zel::String8 Fe1600CmicDmaChipHam::attributeString(Zel::U32 attributeId) const {
  return tableAttributeString(*this, attributeId);
}
Zel::String8 Fe3200CmicDmaChipHam::attributeString(Zel::U32 attributeId) const {
  return tableAttributeString(*this, attributeId);
}
Zel::String8 AradCmicDmaChipHam::attributeString(Zel::U32 attributeId) const {
  return tableAttributeString(*this, attributeId);
}

// ---- Registration and load time -------------------------------------------------------------

CMICDMA_SAND_CMIC_DMA_CHIP_HAM_TYPES(ZEL_CATALOGUE_FWK_TYPE)

namespace {

void zelInitSandCmicDmaChipHam() {
  Source::registration(kSandCmicDmaChipHamSource.name);
}

ZEL_CATALOGUE_SOURCE_LOAD(Source);

}  // namespace

}  // namespace Hardware::Sand
