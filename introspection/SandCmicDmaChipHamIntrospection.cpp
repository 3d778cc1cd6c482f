// The catalogue of the chip HAMs' source: SandCmicDmaChipHam, the three chip HAMs and their
// register value types (introspection/CatalogueTypes.h lists them). Each type's table below is
// read both by zelInitSandCmicDmaChipHam, which registers the source's types once per process,
// and by the type's generic view; a register value type's table comes from its member list
// (chipham/RegisterField.h). Each HAM's attributeString is read from its table too. The
// HAMs' views relay their notifying attributes (dmaOperationInProgress, sendSigbusOnDmaRequest
// and Arad's cmicId) to generic observers. The file's static initialiser runs after the
// engine's, and its type names follow the engine's in the .zel.type section.
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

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

// Declared early because descriptorOf calls it, while its definition needs the GenericIf_ class of
// each type and so has to stand near the end.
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

// The rows of a register value type's table: `value`, then one row per entry of the type's
// member list (chipham/RegisterField.h), in the list's order.
template <class X>
class RegisterRows {
 public:
  using A = Zel::Attr<X>;

  template <auto Get, auto Set>
  void field(char const* name) {
    rows.push_back(A::template bitField<Get, Set>(name));
  }
  template <Zel::U64 V>
  void constant(char const* name) {
    rows.push_back(A::template constant<V>(name));
  }
  template <auto Fn>
  void function(char const* name, char const* parameter) {
    rows.push_back(A::template function<Fn>(name, {parameter}));
  }
  template <auto Get>
  void computed(char const* name) {
    rows.push_back(A::template computed<Get>(name));
  }

  std::vector<Zel::AttributeDef<X>> rows{A::template stored<&X::value, &X::valueIs>("value")};
};

// The generic view of register value type X. A type with no library base has the rows of its
// member list; a channel variant of Base adds none and takes its base's, under the same
// identifiers.
template <class X, class Base>
class RegisterGenericIf : public Zel::ValueGenericIf<X> {
 public:
  using BaseType = Base;
  using Zel::ValueGenericIf<X>::ValueGenericIf;

  static Zel::TypeTable<X> const& table() {
    if constexpr (std::is_void_v<Base>) {
      static Zel::TypeTable<X> const t(registerShape<X>(), memberRows());
      return t;
    } else {
      static Zel::TypeTable<X> const t(registerShape<X>(&Base::GenericIf_::table()), {});
      return t;
    }
  }

 private:
  static std::vector<Zel::AttributeDef<X>> memberRows() {
    RegisterRows<X> rows;
    X::template visitMembers<X>(rows);
    return std::move(rows.rows);
  }
};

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
  // The view is held as a plain pointer and not owned, so it has to outlive the relay.
  SandCmicDmaChipHamRelay(Zel::GenericIf* view, Zel::Ptr<SandCmicDmaChipHam> const& ham)
      : view_(view) {
    // Subscribing comes after view_ is set, so that a callback can never find it uninitialised.
    // The call needs this-> because notifierIs belongs to a base that depends on N.
    this->notifierIs(ham);
  }
  using N::onDmaOperationInProgress;
  // Declaring this override would hide N's other overloads of the name; the using declaration
  // above keeps them visible. The bodies of both callbacks follow SandCmicDmaChipHam::GenericIf_,
  // whose table they read.
  void onDmaOperationInProgress(CmicDmaOperation op) override;
  void onSendSigbusOnDmaRequest() override;

 protected:
  // Protected, not private, because Arad's relay derives from this class and forwards cmicId
  // through the same view.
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
  // Looked up once for each instantiation of the template and then kept. The name is declared in
  // the table above, so the result can be dereferenced; renaming the attribute there means
  // renaming it here too.
  static Zel::U32 const id =
      *SandCmicDmaChipHam::GenericIf_::table().idOf("dmaOperationInProgress");
  // The direction travels with the notification as the index, so an observer learns which flag to
  // read again.
  view_->relay(id, GenericValue::of(op));
}

template <class N>
void SandCmicDmaChipHamRelay<N>::onSendSigbusOnDmaRequest() {
  // The identifier comes from the root HAM's table even when the relay belongs to an Arad HAM,
  // because that is where the attribute is declared.
  static Zel::U32 const id =
      *SandCmicDmaChipHam::GenericIf_::table().idOf("sendSigbusOnDmaRequest");
  // A single-valued attribute, so no index is sent.
  view_->relay(id);
}

}  // namespace

Zel::Ptr<Zel::Type const> SandCmicDmaChipHam::fwkType() const {
  return _fwkType();
}

// ---- Register value types -------------------------------------------------------------------

// Each register value type's view; a channel variant names its base.
#define CMICDMA_REGISTER_VIEW(X, Base)                      \
  class X::GenericIf_ : public RegisterGenericIf<X, Base> { \
   public:                                                  \
    using RegisterGenericIf::RegisterGenericIf;             \
  };

CMICDMA_REGISTER_VIEW(Fe1600CmicDmaCfgReg, void)
CMICDMA_REGISTER_VIEW(Fe1600CmicSlamDmaCfgReg, Fe1600CmicDmaCfgReg)
CMICDMA_REGISTER_VIEW(Fe1600CmicTableDmaCfgReg, Fe1600CmicDmaCfgReg)
CMICDMA_REGISTER_VIEW(Fe3200CmicDmaCfgReg, void)
CMICDMA_REGISTER_VIEW(Fe3200CmicDmaReqReg, void)
CMICDMA_REGISTER_VIEW(Fe3200CmicDmaStatusReg, void)
CMICDMA_REGISTER_VIEW(Fe3200CmicSlamDmaCfgReg, Fe3200CmicDmaCfgReg)
CMICDMA_REGISTER_VIEW(Fe3200CmicTableDmaCfgReg, Fe3200CmicDmaCfgReg)
CMICDMA_REGISTER_VIEW(Fe3200CmicTableDmaReqReg, Fe3200CmicDmaReqReg)
CMICDMA_REGISTER_VIEW(Fe3200CmicSlamDmaReqReg, Fe3200CmicDmaReqReg)
CMICDMA_REGISTER_VIEW(Fe3200CmicDmaOpcodeReg, void)
CMICDMA_REGISTER_VIEW(AradCmicDmaOpcodeReg, void)
CMICDMA_REGISTER_VIEW(AradCmicDmaControlReg, void)
CMICDMA_REGISTER_VIEW(AradCmicDmaRequestReg, void)
CMICDMA_REGISTER_VIEW(AradCmicDmaStatusReg, void)

#undef CMICDMA_REGISTER_VIEW

// ---- FE1600 ---------------------------------------------------------------------------------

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

class AradCmicDmaChipHam::GenericIf_ : public Zel::ObjectGenericIf<AradCmicDmaChipHam> {
 public:
  using BaseType = SandCmicDmaChipHam;
  using ObjectGenericIf::ObjectGenericIf;

  // Adds cmicId to what the HAM base relays.
  class Relay : public SandCmicDmaChipHamRelay<AradCmicDmaChipHam::NotifieeConst> {
   public:
    using SandCmicDmaChipHamRelay::SandCmicDmaChipHamRelay;
    // The identifier comes from Arad's own table, because cmicId is declared there and not in the
    // root. The call to table(), which is declared further down, works because a member function's
    // body is compiled as if the enclosing class were complete.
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
