// The catalogue of the chip HAMs' source: SandCmicDmaChipHam, the three chip HAMs and their
// register value types. Each type's table below is read both by zelInitSandCmicDmaChipHam,
// which registers the nineteen types once per process, and by the type's generic view. The
// HAMs' views relay their notifying attributes (dmaOperationInProgress, sendSigbusOnDmaRequest
// and Arad's cmicId) to generic observers. The file's static initialiser runs after the
// engine's, and its type names follow the engine's in the .zel.type section.
#include <typeinfo>

#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/Type.h"

namespace Hardware::Sand {

using Zel::AttributeKind;
using Zel::GenericValue;
using Zel::TypeKind;
using List = Zel::GenericIf::List_;

namespace {

void zelInitSandCmicDmaChipHam();

// The descriptor of each type, created on first use and never destroyed.
template <class X>
Zel::Type* descriptor = nullptr;

template <class X>
Zel::Type const* descriptorOf() {
  if (descriptor<X> != nullptr) return descriptor<X>;
  zelInitSandCmicDmaChipHam();
  if (descriptor<X> == nullptr)
    descriptor<X> = Zel::Type::TypeIs(X::GenericIf_::table().fullName());
  return descriptor<X>;
}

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

// Common parts of the register value types' tables.
template <class X>
Zel::TypeTableBase::Shape registerShape(char const* fullName,
                                        Zel::TypeTableBase const* base = nullptr) {
  return {fullName,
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

Zel::TypeTableBase::Shape hamShape(char const* fullName, Zel::TypeTableBase const* base,
                                   Zel::TypeTableBase::Construct construct) {
  return {fullName,
          TypeKind::entity,
          base == nullptr ? 3u : 4u,
          base,
          base == nullptr ? "Hardware::ChipHam" : nullptr,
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
        hamShape("Hardware::Sand::SandCmicDmaChipHam", nullptr,
                 &T::constructWith<&sandCmicDmaChipHamFactory>),
        {
            A::fixedConstructorArg<&SandCmicDmaChipHam::hamImpl>("hamImpl"),
            inProgress(),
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

 private:
  using A = Zel::Attr<SandCmicDmaChipHam>;

  static A::Def inProgress() {
    A::Def d;
    d.name = "dmaOperationInProgress";
    d.kind = AttributeKind::collection;
    d.type = &Zel::typeOf<bool>;
    d.keyType = &Zel::typeOf<CmicDmaOperation>;
    d.writable = true;
    d.notifies = true;
    d.get = [](A::Def const& a, SandCmicDmaChipHam const& ham, GenericValue const& index) {
      return GenericValue::of(
          ham.dmaOperationInProgress(Zel::genericKey<CmicDmaOperation>(a, index)));
    };
    d.set = [](A::Def const& a, SandCmicDmaChipHam& ham, GenericValue const& index,
               GenericValue const& v) {
      ham.dmaOperationInProgressIs(Zel::genericKey<CmicDmaOperation>(a, index),
                                   Zel::genericArg<bool>(v, a.name));
    };
    // Members exist for the two directions only, and the two are never in progress together.
    d.refuse = [](A::Def const& a, SandCmicDmaChipHam const& ham, GenericValue const& index,
                  GenericValue const& v) {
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
    };
    d.del = [](A::Def const& a, SandCmicDmaChipHam& ham, GenericValue const& index) {
      ham.dmaOperationInProgressDel(Zel::genericKey<CmicDmaOperation>(a, index));
    };
    d.keys = [](SandCmicDmaChipHam const& ham) {
      List keys;
      for (auto const& [op, on] : ham.dmaOperationInProgressMap()) {
        keys.push_back(GenericValue::of(op));
      }
      return keys;
    };
    return d;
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

Zel::Type const* SandCmicDmaChipHam::_fwkType() {
  return descriptorOf<SandCmicDmaChipHam>();
}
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
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::Fe1600CmicDmaCfgReg"),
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
Zel::Type const* Fe1600CmicDmaCfgReg::_fwkType() {
  return descriptorOf<Fe1600CmicDmaCfgReg>();
}

// The channel variants take their base's attributes and add none.
#define ZEL_REGISTER_VARIANT(X, B)                                               \
  class X::GenericIf_ : public Zel::ValueGenericIf<X> {                          \
   public:                                                                       \
    using BaseType = B;                                                          \
    using ValueGenericIf::ValueGenericIf;                                        \
    static Zel::TypeTable<X> const& table() {                                    \
      static Zel::TypeTable<X> const t(                                          \
          registerShape<X>("Hardware::Sand::" #X, &B::GenericIf_::table()), {}); \
      return t;                                                                  \
    }                                                                            \
  };                                                                             \
  Zel::Type const* X::_fwkType() {                                               \
    return descriptorOf<X>();                                                    \
  }

ZEL_REGISTER_VARIANT(Fe1600CmicSlamDmaCfgReg, Fe1600CmicDmaCfgReg)
ZEL_REGISTER_VARIANT(Fe1600CmicTableDmaCfgReg, Fe1600CmicDmaCfgReg)

// FE1600 and FE3200 share the shape of their HAM tables.
template <class X, auto factory>
Zel::TypeTable<X> const& feChipHamTable(char const* fullName) {
  using A = Zel::Attr<X>;
  using T = Zel::TypeTable<X>;
  static T const t(
      hamShape(fullName, &SandCmicDmaChipHam::GenericIf_::table(),
               &T::template constructWith<factory>),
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
    return feChipHamTable<Fe1600CmicDmaChipHam, &fe1600CmicDmaChipHamFactory>(
        "Hardware::Sand::Fe1600CmicDmaChipHam");
  }
};
Zel::Type const* Fe1600CmicDmaChipHam::_fwkType() {
  return descriptorOf<Fe1600CmicDmaChipHam>();
}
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
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::Fe3200CmicDmaCfgReg"),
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
Zel::Type const* Fe3200CmicDmaCfgReg::_fwkType() {
  return descriptorOf<Fe3200CmicDmaCfgReg>();
}

class Fe3200CmicDmaReqReg::GenericIf_ : public Zel::ValueGenericIf<Fe3200CmicDmaReqReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaReqReg> const& table() {
    using X = Fe3200CmicDmaReqReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::Fe3200CmicDmaReqReg"),
                                     {
                                         valueAttribute<X>(),
                                         A::constant<X::beatsMask>("beatsMask"),
                                         A::constant<X::beatsShift>("beatsShift"),
                                         A::function<&X::beatsIs>("beatsIs", {"beats"}),
                                     });
    return t;
  }
};
Zel::Type const* Fe3200CmicDmaReqReg::_fwkType() {
  return descriptorOf<Fe3200CmicDmaReqReg>();
}

class Fe3200CmicDmaStatusReg::GenericIf_ : public Zel::ValueGenericIf<Fe3200CmicDmaStatusReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaStatusReg> const& table() {
    using X = Fe3200CmicDmaStatusReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(
        registerShape<X>("Hardware::Sand::Fe3200CmicDmaStatusReg"),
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
Zel::Type const* Fe3200CmicDmaStatusReg::_fwkType() {
  return descriptorOf<Fe3200CmicDmaStatusReg>();
}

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
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::Fe3200CmicDmaOpcodeReg"),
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
Zel::Type const* Fe3200CmicDmaOpcodeReg::_fwkType() {
  return descriptorOf<Fe3200CmicDmaOpcodeReg>();
}

class Fe3200CmicDmaChipHam::GenericIf_ : public Zel::ObjectGenericIf<Fe3200CmicDmaChipHam> {
 public:
  using BaseType = SandCmicDmaChipHam;
  using ObjectGenericIf::ObjectGenericIf;
  static Zel::TypeTable<Fe3200CmicDmaChipHam> const& table() {
    return feChipHamTable<Fe3200CmicDmaChipHam, &fe3200CmicDmaChipHamFactory>(
        "Hardware::Sand::Fe3200CmicDmaChipHam");
  }
};
Zel::Type const* Fe3200CmicDmaChipHam::_fwkType() {
  return descriptorOf<Fe3200CmicDmaChipHam>();
}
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
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::AradCmicDmaOpcodeReg"),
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
Zel::Type const* AradCmicDmaOpcodeReg::_fwkType() {
  return descriptorOf<AradCmicDmaOpcodeReg>();
}

class AradCmicDmaControlReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaControlReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaControlReg> const& table() {
    using X = AradCmicDmaControlReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::AradCmicDmaControlReg"),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::start, &X::startIs>("start"),
                                         A::bitField<&X::abort, &X::abortIs>("abort"),
                                     });
    return t;
  }
};
Zel::Type const* AradCmicDmaControlReg::_fwkType() {
  return descriptorOf<AradCmicDmaControlReg>();
}

class AradCmicDmaRequestReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaRequestReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaRequestReg> const& table() {
    using X = AradCmicDmaRequestReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::AradCmicDmaRequestReg"),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::repWords, &X::repWordsIs>("repWords"),
                                         A::bitField<&X::reqWords, &X::reqWordsIs>("reqWords"),
                                     });
    return t;
  }
};
Zel::Type const* AradCmicDmaRequestReg::_fwkType() {
  return descriptorOf<AradCmicDmaRequestReg>();
}

class AradCmicDmaStatusReg::GenericIf_ : public Zel::ValueGenericIf<AradCmicDmaStatusReg> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  static Zel::TypeTable<AradCmicDmaStatusReg> const& table() {
    using X = AradCmicDmaStatusReg;
    using A = Zel::Attr<X>;
    static Zel::TypeTable<X> const t(registerShape<X>("Hardware::Sand::AradCmicDmaStatusReg"),
                                     {
                                         valueAttribute<X>(),
                                         A::bitField<&X::done, &X::doneIs>("done"),
                                         A::bitField<&X::error, &X::errorIs>("error"),
                                     });
    return t;
  }
};
Zel::Type const* AradCmicDmaStatusReg::_fwkType() {
  return descriptorOf<AradCmicDmaStatusReg>();
}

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
        hamShape("Hardware::Sand::AradCmicDmaChipHam", &SandCmicDmaChipHam::GenericIf_::table(),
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
Zel::Type const* AradCmicDmaChipHam::_fwkType() {
  return descriptorOf<AradCmicDmaChipHam>();
}
Zel::Ptr<Zel::Type const> AradCmicDmaChipHam::fwkType() const {
  return _fwkType();
}

// ---- Registration and load time -------------------------------------------------------------

namespace {

bool registered = false;

template <class... X>
void descriptorsOf() {
  (X::_fwkType(), ...);
}

template <class... X>
void registerTypes(Zel::IntrospectionReactor& reactor) {
  (X::GenericIf_::table().registerWith(reactor, descriptor<X>, &X::GenericIf_::genericIfNew), ...);
}

// Load-time steps for each type: its descriptor, its full name, and a look-up by name of each
// attribute it declares (which checks that every name leads back to its own entry).
template <class... X>
void loadTypes() {
  auto const load = [](auto* tag) {
    using Y = std::remove_pointer_t<decltype(tag)>;
    Y::_fwkType();
    auto const& table = Y::GenericIf_::table();
    descriptor<Y>->nameIs(table.fullName());
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table.meta(i).idRule == Zel::IdRule::reserved) continue;
      ZEL_ASSERT_MSG(table.idOf(table.meta(i).name) == table.id(i),
                     "each attribute name of a type leads to its own identifier");
    }
  };
  (load(static_cast<X*>(nullptr)), ...);
}

// The file's types, in registration order.
#define SAND_CMIC_DMA_CHIP_HAM_TYPES                                                               \
  SandCmicDmaChipHam, Fe1600CmicDmaCfgReg, Fe1600CmicSlamDmaCfgReg, Fe1600CmicTableDmaCfgReg,      \
      Fe1600CmicDmaChipHam, Fe3200CmicDmaCfgReg, Fe3200CmicDmaReqReg, Fe3200CmicDmaStatusReg,      \
      Fe3200CmicSlamDmaCfgReg, Fe3200CmicTableDmaCfgReg, Fe3200CmicTableDmaReqReg,                 \
      Fe3200CmicSlamDmaReqReg, Fe3200CmicDmaOpcodeReg, Fe3200CmicDmaChipHam, AradCmicDmaOpcodeReg, \
      AradCmicDmaControlReg, AradCmicDmaRequestReg, AradCmicDmaStatusReg, AradCmicDmaChipHam

void zelInitSandCmicDmaChipHam() {
  if (registered) return;
  Zel::IntrospectionReactor& reactor = Zel::globalIntrospectionReactor();
  if (!reactor.active()) {
    reactor.deferredRegistrationIs(&zelInitSandCmicDmaChipHam);
    return;
  }
  registered = true;
  reactor.sourceNew("SandCmicDmaChipHam");
  descriptorsOf<SAND_CMIC_DMA_CHIP_HAM_TYPES>();
  reactor.namespaceOpen("Hardware");
  reactor.namespaceOpen("Sand");
  registerTypes<SAND_CMIC_DMA_CHIP_HAM_TYPES>(reactor);
  reactor.namespaceClose();
  reactor.namespaceClose();
}

struct SandCmicDmaChipHamLoad {
  SandCmicDmaChipHamLoad() {
    loadTypes<SAND_CMIC_DMA_CHIP_HAM_TYPES>();
    zelInitSandCmicDmaChipHam();
  }
} const sandCmicDmaChipHamLoad;

// The type-name section: one NUL-terminated name per type, each on a 32-byte boundary and
// zero-padded, in the reverse of the registration order.
#define ZEL_TYPE_NAME(X) alignas(32) char X[sizeof("Hardware::Sand::" #X)]
struct TypeNames {
  ZEL_TYPE_NAME(AradCmicDmaChipHam);
  ZEL_TYPE_NAME(AradCmicDmaStatusReg);
  ZEL_TYPE_NAME(AradCmicDmaRequestReg);
  ZEL_TYPE_NAME(AradCmicDmaControlReg);
  ZEL_TYPE_NAME(AradCmicDmaOpcodeReg);
  ZEL_TYPE_NAME(Fe3200CmicDmaChipHam);
  ZEL_TYPE_NAME(Fe3200CmicDmaOpcodeReg);
  ZEL_TYPE_NAME(Fe3200CmicSlamDmaReqReg);
  ZEL_TYPE_NAME(Fe3200CmicTableDmaReqReg);
  ZEL_TYPE_NAME(Fe3200CmicTableDmaCfgReg);
  ZEL_TYPE_NAME(Fe3200CmicSlamDmaCfgReg);
  ZEL_TYPE_NAME(Fe3200CmicDmaStatusReg);
  ZEL_TYPE_NAME(Fe3200CmicDmaReqReg);
  ZEL_TYPE_NAME(Fe3200CmicDmaCfgReg);
  ZEL_TYPE_NAME(Fe1600CmicDmaChipHam);
  ZEL_TYPE_NAME(Fe1600CmicTableDmaCfgReg);
  ZEL_TYPE_NAME(Fe1600CmicSlamDmaCfgReg);
  ZEL_TYPE_NAME(Fe1600CmicDmaCfgReg);
  ZEL_TYPE_NAME(SandCmicDmaChipHam);
};
#undef ZEL_TYPE_NAME
[[gnu::section(".zel.type"), gnu::used]] TypeNames const typeNames = {
    "Hardware::Sand::AradCmicDmaChipHam",       "Hardware::Sand::AradCmicDmaStatusReg",
    "Hardware::Sand::AradCmicDmaRequestReg",    "Hardware::Sand::AradCmicDmaControlReg",
    "Hardware::Sand::AradCmicDmaOpcodeReg",     "Hardware::Sand::Fe3200CmicDmaChipHam",
    "Hardware::Sand::Fe3200CmicDmaOpcodeReg",   "Hardware::Sand::Fe3200CmicSlamDmaReqReg",
    "Hardware::Sand::Fe3200CmicTableDmaReqReg", "Hardware::Sand::Fe3200CmicTableDmaCfgReg",
    "Hardware::Sand::Fe3200CmicSlamDmaCfgReg",  "Hardware::Sand::Fe3200CmicDmaStatusReg",
    "Hardware::Sand::Fe3200CmicDmaReqReg",      "Hardware::Sand::Fe3200CmicDmaCfgReg",
    "Hardware::Sand::Fe1600CmicDmaChipHam",     "Hardware::Sand::Fe1600CmicTableDmaCfgReg",
    "Hardware::Sand::Fe1600CmicSlamDmaCfgReg",  "Hardware::Sand::Fe1600CmicDmaCfgReg",
    "Hardware::Sand::SandCmicDmaChipHam",
};

}  // namespace

}  // namespace Hardware::Sand
