// The catalogue of the engine's source: CmicDmaCompletedLog, CmicDmaRequestSm and CmicDmaSm
// (introspection/CatalogueTypes.h lists them). Each type's table below is read both by
// zelInitSandCmicDmaSm, which registers the types once per process, and by the type's generic
// view. The file's static initialiser runs before the chip HAMs' (the build links this file
// first), and its type names open the .zel.type section.
#include <cmath>
#include <sstream>

#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/CatalogueSource.h"

namespace Hardware::Sand {

using Zel::AttributeKind;
using Zel::GenericValue;
using Zel::TypeKind;
using List = Zel::GenericIf::List_;

namespace {

// Declared ahead of its definition near the end of the file because the two halves call each
// other: descriptorOf runs this registration, and the registration comes back to descriptorOf
// through each type's _fwkType.
void zelInitSandCmicDmaSm();

using Source = Zel::CatalogueSource<&zelInitSandCmicDmaSm CMICDMA_SAND_CMIC_DMA_SM_TYPES(
    CMICDMA_CATALOGUE_TYPE_ARGUMENT)>;

// Each refusal below asks the engine's own predicate, the one its assertion checks (or the
// condition under which its handling would strand a request), so that the two cannot differ.

// The log and the counters take final results only.
void refuseUnfinishedResult(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const&,
                            GenericValue const&, GenericValue const& args) {
  List list;
  args.to(list);
  auto const r = Zel::genericArg<CmicDmaOperResult>(list[1], a.parameters[1].name);
  if (!CmicDmaSm::isFinalResult(r)) {
    throw Zel::RangeException(std::string(a.name) + " refused: " + valueToStrep(r) +
                              " is not the final result of a transfer");
  }
}

// A completion takes the head off the queue: only a head that is not under way, with a final
// result, and dmaAborted for a head whose config went.
void refuseCompletion(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                      GenericValue const& self, GenericValue const& args) {
  refuseUnfinishedResult(a, sm, self, args);
  List list;
  args.to(list);
  auto const key = Zel::genericArg<CmicDmaRequestKey>(list[0], a.parameters[0].name);
  auto const r = Zel::genericArg<CmicDmaOperResult>(list[1], a.parameters[1].name);
  if (sm.completionAllowed(key, r)) return;
  std::ostringstream os;
  os << a.name << " refused: ";
  if (!sm.isHead(key) || sm.pendingDmaRequests() == 0) {
    os << key << " is not the head of the pending queue";
  } else if (sm.transferUnderWay()) {
    os << "the transfer of " << key << " is under way; withdraw its config to stop it";
  } else {
    os << "the request directory holds no config under " << key << ", so it can only complete "
       << dmaAborted();
  }
  throw Zel::RangeException(os.str());
}

// The engine polls and aborts only the transfer it started and has not completed.
void refuseWithoutTransfer(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                           GenericValue const&, GenericValue const&) {
  if (!sm.transferUnderWay()) {
    throw Zel::RangeException(std::string(a.name) + " refused: no transfer is under way");
  }
}

// A start outside the queue's order would cut off the transfer under way.
void refuseTriggerUnderWay(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                           GenericValue const&, GenericValue const&) {
  if (sm.transferUnderWay()) {
    throw Zel::RangeException(std::string(a.name) +
                              " refused: the head's transfer is under way; withdraw its config "
                              "to stop it");
  }
}

// doProcessDmaRequest starts the head's transfer, for the config its directory lists.
void refuseStart(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm, GenericValue const&,
                 GenericValue const& args) {
  List list;
  args.to(list);
  auto const config =
      Zel::genericArg<Zel::Ptr<CmicDmaRequestConfig const>>(list[0], a.parameters[0].name);
  if (config && sm.startAllowed(*config)) return;
  std::ostringstream os;
  os << a.name << " refused: ";
  if (!config) {
    os << "no config";
  } else if (sm.transferUnderWay()) {
    os << "the head's transfer is under way";
  } else {
    os << "the config under " << config->key()
       << " is not the listed config of the head of the pending queue";
  }
  throw Zel::RangeException(os.str());
}

// The handlers of the directory's notifications need the directory.
void refuseWithoutDirectory(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                            GenericValue const&, GenericValue const&) {
  if (!sm.configDir()) {
    throw Zel::RangeException(std::string(a.name) + " refused: the engine watches no directory");
  }
}

// A null HAM cannot serve a request.
void refuseNullHam(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const&, GenericValue const&,
                   GenericValue const& v) {
  if (!Zel::genericArg<Zel::Ptr<SandCmicDmaChipHam>>(v, a.name)) {
    throw Zel::RangeException(std::string(a.name) + " refused: the engine needs a chip HAM");
  }
}

// A request reactor reaches the engine with its first version at once, and the engine stops
// the process when the key's config is not the one in its request directory.
void refuseUnlistedConfig(char const* what, CmicDmaSm const* sm, CmicDmaRequestKey const& key,
                          CmicDmaRequestConfig const* config) {
  // The name is checked first, so the directory is never asked about a key without one and the
  // message can give the real reason.
  if (key.null()) {
    // The engine refuses configs under a key without a name; a reactor for one would assert.
    std::ostringstream os;
    os << what << " refused: a request key needs a name, not " << key;
    throw Zel::RangeException(os.str());
  }
  // A missing engine, a missing directory and a key the directory does not hold all leave listed
  // null, so the single test below refuses all three.
  Zel::Ptr<CmicDmaRequestConfigDir> const dir = sm == nullptr ? nullptr : sm->configDir();
  Zel::Ptr<CmicDmaRequestConfig> const listed = dir ? dir->requestConfig(key) : nullptr;
  // A null config means that any config listed under the key will do. Otherwise the two are
  // compared by address, so a different object under the same key is refused even if its contents
  // are equal.
  if (!listed || (config != nullptr && listed.ptr() != config)) {
    std::ostringstream os;
    os << what << " refused: the request directory holds no such config under " << key;
    throw Zel::RangeException(os.str());
  }
}

void refuseUnlistedKey(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                       GenericValue const&, GenericValue const& args) {
  List list;
  args.to(list);
  auto const key = Zel::genericArg<CmicDmaRequestKey>(list[0], a.parameters[0].name);
  if (sm.requestListed(key)) return;
  refuseUnlistedConfig(a.name, &sm, key, nullptr);
}

// The collection of request reactors makes a member only for the config that the directory
// lists under its key.
void refuseUnlistedRequestSm(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                             GenericValue const& index, GenericValue const& v) {
  auto const [key, config] =
      Zel::Attr<CmicDmaSm>::memberArguments<&CmicDmaSm::dmaRequestSmIs>(a, index, v);
  refuseUnlistedConfig(a.name, &sm, key, config.ptr());
}

// A missing request reactor is named by its key's name.
Zel::String8 requestKeyText(CmicDmaRequestKey const& key) {
  return Zel::valueToStrep(key.name());
}

// A request reactor's handlers hand its config's version to the engine, which stops the
// process when its directory no longer holds that config.
void refuseUnlistedOwnConfig(Zel::AttributeDef<CmicDmaRequestSm> const& a,
                             CmicDmaRequestSm const& sm, GenericValue const&, GenericValue const&) {
  Zel::Ptr<CmicDmaRequestConfig> const config = sm.config();
  // A reactor that has lost its config or its engine passes, since there is nothing to compare.
  // Otherwise its own config is passed on, so the call is refused both when the key has been
  // withdrawn and when another config has taken its place.
  if (config && sm.dmaSm() != nullptr) {
    refuseUnlistedConfig(a.name, sm.dmaSm(), sm.key(), config.ptr());
  }
}

// handleDmaRequest asserts its engine: a reactor that its engine let go (its config withdrawn,
// the engine cleaned up) still watches its config, and raising its version has no engine to
// take it in. handleConfigVersion stays quiet on such a reactor, so it needs no refusal of this.
void refuseDetachedRequestSm(Zel::AttributeDef<CmicDmaRequestSm> const& a,
                             CmicDmaRequestSm const& sm, GenericValue const& self,
                             GenericValue const& v) {
  if (sm.config() && sm.dmaSm() == nullptr) {
    throw Zel::RangeException(std::string(a.name) +
                              " refused: this request reactor has no engine any more");
  }
  refuseUnlistedOwnConfig(a, sm, self, v);
}

// The engine's times are compared and added to the clock: a NaN or a negative time would make a
// poll loop or a clock wake-up that never ends. Infinity is kept for "never" where the clock
// reads it so (no time limit); an infinite estimate would arm a wake-up that never comes.
void refuseBadSeconds(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const&, GenericValue const&,
                      GenericValue const& v) {
  auto const t = Zel::genericArg<Zel::Seconds>(v, a.name);
  // NaN needs its own test because NaN < 0 is false. Zero and infinity both pass: 0 is not below
  // 0, and neither is infinity.
  if (std::isnan(t) || t < 0) {
    throw Zel::RangeException(std::string(a.name) + " refused: " + Zel::valueToStrep(t) +
                              " is not a time of zero or more seconds");
  }
}

void refuseBadEstimate(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm,
                       GenericValue const& self, GenericValue const& v) {
  refuseBadSeconds(a, sm, self, v);
  if (std::isinf(Zel::genericArg<Zel::Seconds>(v, a.name))) {
    throw Zel::RangeException(std::string(a.name) +
                              " refused: an infinite estimate would never wake the engine");
  }
}

// Removing or replacing the queue's head while its transfer is under way, or adding a member
// that could stand before it, would make the engine poll a key it never started (and assert);
// withdrawing the config is how a transfer is stopped. Other members may change meanwhile.
void refuseHeadUnderWay(Zel::AttributeDef<CmicDmaSm> const& a, CmicDmaSm const& sm, Zel::U32 i,
                        bool adding) {
  auto const head = sm.pendingDmaRequestIterator();
  if (head.atEnd()) return;
  bool const touchesHead =
      head.index() == i || (adding && sm.pendingDmaRequest(i).null() && i < head.index());
  if (!touchesHead) return;
  if (sm.transferUnderWay()) {
    throw Zel::RangeException(std::string(a.name) +
                              " refused: the head's transfer is under way; withdraw its config "
                              "to stop it");
  }
}

// cmicDmaRequestSmFactory, for a config that its engine's directory holds under the key.
GenericValue constructRequestSm(Zel::TypeTableBase const& table, List const& args) {
  // The arguments are read by position only when all three are there. Another count goes on to
  // constructWith as it came.
  if (args.size() == 3) {
    refuseUnlistedConfig(table.fullName(), Zel::genericArg<CmicDmaSm*>(args[2], "dmaSm"),
                         Zel::genericArg<CmicDmaRequestKey>(args[0], "key"),
                         Zel::genericArg<Zel::Ptr<CmicDmaRequestConfig>>(args[1], "config").ptr());
  }
  return Zel::TypeTable<CmicDmaRequestSm>::constructWith<&cmicDmaRequestSmFactory>(table, args);
}

}  // namespace

// ---- CmicDmaCompletedLog --------------------------------------------------------------------

class CmicDmaCompletedLog::GenericIf_ : public Zel::ValueGenericIf<CmicDmaCompletedLog> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;

  static Zel::TypeTable<CmicDmaCompletedLog> const& table() {
    using A = Zel::Attr<CmicDmaCompletedLog>;
    using T = Zel::TypeTable<CmicDmaCompletedLog>;
    static T const t({Zel::GenericType<CmicDmaCompletedLog>::fullName,
                      TypeKind::value,
                      0,
                      nullptr,
                      nullptr,
                      {{"logTime", &Zel::typeOf<Zel::Seconds>},
                       {"dmaRequest", &Zel::typeOf<CmicDmaRequest>},
                       {"dmaResult", &Zel::typeOf<CmicDmaOperResult>}},
                      &T::constructValue<Zel::Seconds, CmicDmaRequest, CmicDmaOperResult>},
                     {
                         A::fixedConstructorArg<&CmicDmaCompletedLog::logTime>("logTime"),
                         A::fixedConstructorArg<&CmicDmaCompletedLog::dmaRequest>("dmaRequest"),
                         A::fixedConstructorArg<&CmicDmaCompletedLog::dmaResult>("dmaResult"),
                     });
    return t;
  }
};

// ---- CmicDmaRequestSm -----------------------------------------------------------------------

class CmicDmaRequestSm::GenericIf_ : public Zel::ObjectGenericIf<CmicDmaRequestSm> {
 public:
  using BaseType = void;
  using ObjectGenericIf::ObjectGenericIf;

  static Zel::TypeTable<CmicDmaRequestSm> const& table() {
    using A = Zel::Attr<CmicDmaRequestSm>;
    using T = Zel::TypeTable<CmicDmaRequestSm>;
    static T const t(
        {Zel::GenericType<CmicDmaRequestSm>::fullName,
         TypeKind::counted,
         1,
         nullptr,
         nullptr,
         {{"key", &Zel::typeOf<CmicDmaRequestKey>},
          {"config", &Zel::typeOf<CmicDmaRequestConfig>},
          {"dmaSm", &Zel::typeOf<CmicDmaSm>}},
         &constructRequestSm},
        [] {
          A::Def dmaSm =
              A::hook("dmaSm", &Zel::typeOf<CmicDmaSm>, {}, AttributeKind::constructorArg);
          dmaSm.reference = true;
          return std::vector<A::Def>{
              A::hook("zelFwkActivity", &Zel::namedType<"Zel::ActivityConfig">),
              A::fixedConstructorArg<&CmicDmaRequestSm::key>("key"),
              A::constructorArg<&CmicDmaRequestSm::config>("config"),
              A::refusing(A::function<&CmicDmaRequestSm::handleDmaRequest>("handleDmaRequest"),
                          &refuseDetachedRequestSm),
              A::refusing(
                  A::function<&CmicDmaRequestSm::handleConfigVersion>("handleConfigVersion"),
                  &refuseUnlistedOwnConfig),
              dmaSm,
              A::hook("fwkKey", &Zel::typeOf<CmicDmaRequestKey>),
              A::hook("hasNotificationActiveIs", &Zel::typeOf<void>, {{"", &Zel::typeOf<bool>}}),
              A::hook("zelDoZombieReactors", &Zel::typeOf<void>, {{"on", &Zel::typeOf<bool>}}),
          };
        }());
    return t;
  }
};

// ---- CmicDmaSm ------------------------------------------------------------------------------

class CmicDmaSm::GenericIf_ : public Zel::ObjectGenericIf<CmicDmaSm> {
 public:
  using BaseType = void;
  using ObjectGenericIf::ObjectGenericIf;

  static Zel::TypeTable<CmicDmaSm> const& table() {
    using T = Zel::TypeTable<CmicDmaSm>;
    static T const t({Zel::GenericType<CmicDmaSm>::fullName,
                      TypeKind::counted,
                      1,
                      nullptr,
                      nullptr,
                      {{"configDir", &Zel::typeOf<CmicDmaRequestConfigDir>},
                       {"statusDir", &Zel::typeOf<CmicDmaRequestStatusDir>},
                       {"clock", &Zel::typeOf<Zel::Clock>},
                       {"chipHam", &Zel::typeOf<SandCmicDmaChipHam>}},
                      &T::constructWith<&cmicDmaSmFactory>},
                     attributes());
    return t;
  }

 private:
  using A = Zel::Attr<CmicDmaSm>;

  // The pending queue is not one of the map-like collections that Attr builds: its members are
  // the positions that the queue hands out (listed by its iterator, present while they hold a
  // named key), and a delete is refused like a write while it touches the head under way,
  // where a table's refusal runs before writes and calls only.
  static A::Def pendingQueue() {
    A::Def d;
    d.name = "pendingDmaRequest";
    d.kind = AttributeKind::queue;
    d.type = &Zel::typeOf<CmicDmaRequestKey>;
    d.keyType = &Zel::typeOf<Zel::U32>;
    d.writable = true;
    d.get = [](A::Def const& a, CmicDmaSm const& sm, GenericValue const& index) {
      auto const i = Zel::genericKey<Zel::U32>(a, index);
      CmicDmaRequestKey const key = sm.pendingDmaRequest(i);
      if (key.null()) Zel::throwNoMember(a.name, Zel::valueToStrep(i));
      return GenericValue::of(key);
    };
    d.set = [](A::Def const& a, CmicDmaSm& sm, GenericValue const& index, GenericValue const& v) {
      auto const key = Zel::genericArg<CmicDmaRequestKey>(v, a.name);
      if (key.null()) {
        // The engine asserts that every queued key has a name.
        throw Zel::RangeException(std::string(a.name) + " refused: a request key needs a name");
      }
      auto const i = Zel::genericKey<Zel::U32>(a, index);
      refuseHeadUnderWay(a, sm, i, true);
      sm.pendingDmaRequestIs(i, key);
    };
    d.del = [](A::Def const& a, CmicDmaSm& sm, GenericValue const& index) {
      auto const i = Zel::genericKey<Zel::U32>(a, index);
      refuseHeadUnderWay(a, sm, i, false);
      sm.pendingDmaRequestDel(i);
    };
    d.keys = [](CmicDmaSm const& sm) {
      List keys;
      for (auto it = sm.pendingDmaRequestIterator(); !it.atEnd(); ++it) {
        keys.push_back(GenericValue::of(it.index()));
      }
      return keys;
    };
    return d;
  }

  static std::vector<A::Def> attributes() {
    return {
        A::hook("zelFwkActivity", &Zel::namedType<"Zel::ActivityConfig">),
        A::constructorArg<&CmicDmaSm::configDir>("configDir"),
        A::fixedConstructorArg<&CmicDmaSm::statusDir>("statusDir"),
        A::constructorArg<&CmicDmaSm::clock>("clock"),
        A::refusing(A::constructorArg<&CmicDmaSm::chipHam, &CmicDmaSm::chipHamIs>("chipHam"),
                    &refuseNullHam),
        A::stored<&CmicDmaSm::dmaHwPresent, &CmicDmaSm::dmaHwPresentIs>("dmaHwPresent"),
        A::stored<&CmicDmaSm::sendSigbusOnDmaRequest, &CmicDmaSm::sendSigbusOnDmaRequestIs>(
            "sendSigbusOnDmaRequest"),
        A::stored<&CmicDmaSm::savedSigaction>("savedSigaction"),
        A::collectionKeyedBy<&CmicDmaCompletedLog::logTime, &CmicDmaSm::dmaCompletedLog,
                             &CmicDmaSm::dmaCompletedLogIs,
                             Zel::overloadOf<Zel::Seconds>(&CmicDmaSm::dmaCompletedLogDel),
                             &CmicDmaSm::dmaCompletedLogMap>("dmaCompletedLog"),
        A::collection<&CmicDmaSm::dmaCompletedCount, &CmicDmaSm::dmaCompletedCountIs,
                      Zel::overloadOf<CmicDmaOperResult>(&CmicDmaSm::dmaCompletedCountDel),
                      &CmicDmaSm::dmaCompletedCountMap>("dmaCompletedCount"),
        A::computed<&CmicDmaSm::name>("name"),
        A::stored<&CmicDmaSm::maxEventsInLog, &CmicDmaSm::maxEventsInLogIs>("maxEventsInLog"),
        A::refusing(
            A::function<&CmicDmaSm::handleDmaRequestConfig>("handleDmaRequestConfig", {"key"}),
            &refuseWithoutDirectory),
        A::function<&CmicDmaSm::maybeTriggerNextDmaRequest>("maybeTriggerNextDmaRequest"),
        A::reserved("pendingDmaRequestMetadata"),
        A::refusing(
            A::instantiatingCollection<&CmicDmaSm::dmaRequestSm, &CmicDmaSm::dmaRequestSmIs,
                                       &CmicDmaSm::dmaRequestSmDel, &CmicDmaSm::dmaRequestSmMap,
                                       &requestKeyText>("dmaRequestSm", {"key", "config"}),
            &refuseUnlistedRequestSm),
        A::refusing(
            A::function<&CmicDmaSm::handleDmaRequestChange>("handleDmaRequestChange", {"key"}),
            &refuseUnlistedKey),
        A::function<&CmicDmaSm::sigbus_catch>("sigbus_catch"),
        A::function<&CmicDmaSm::sigbus_restore>("sigbus_restore"),
        pendingQueue(),
        A::function<&CmicDmaSm::handleClock>("handleClock"),
        A::refusing(A::stored<&CmicDmaSm::dmaRequestTimeout, &CmicDmaSm::dmaRequestTimeoutIs>(
                        "dmaRequestTimeout"),
                    &refuseBadSeconds),
        A::refusing(A::stored<&CmicDmaSm::dmaOperationTimeEstimatePerEntry,
                              &CmicDmaSm::dmaOperationTimeEstimatePerEntryIs>(
                        "dmaOperationTimeEstimatePerEntry"),
                    &refuseBadEstimate),
        A::refusing(
            A::function<&CmicDmaSm::doProcessDmaRequest>("doProcessDmaRequest", {"dmaRequest"}),
            &refuseStart),
        A::function<&CmicDmaSm::doProcessDmaResult>("doProcessDmaResult"),
        A::function<&CmicDmaSm::dmaDurationEstimate>("dmaDurationEstimate", {"numEntries"}),
        A::refusing(A::function<&CmicDmaSm::doTriggerDma>("doTriggerDma", {"key", "dmaRequest"}),
                    &refuseTriggerUnderWay),
        A::refusing(A::function<&CmicDmaSm::dmaOperResult>("dmaOperResult", {"key"}),
                    &refuseWithoutTransfer),
        A::refusing(A::function<&CmicDmaSm::doAbortDma>("doAbortDma", {"key"}),
                    &refuseWithoutTransfer),
        A::refusing(A::function<&CmicDmaSm::doLogCompletedDma>("doLogCompletedDma",
                                                               {"failedRequest", "dmaResult"}),
                    &refuseUnfinishedResult),
        A::refusing(A::function<&CmicDmaSm::onDmaComplete>("onDmaComplete", {"key", "result"}),
                    &refuseCompletion),
        A::function<&CmicDmaSm::handleSigbus>("handleSigbus", {"key"}),
        A::function<&CmicDmaSm::handleCleanup>("handleCleanup"),
        A::stored<&CmicDmaSm::initialized, &CmicDmaSm::initializedIs>("initialized"),
        A::function<&CmicDmaSm::handleInitialized>("handleInitialized"),
        A::hook("hasNotificationActiveIs", &Zel::typeOf<void>, {{"", &Zel::typeOf<bool>}}),
        A::hook("zelDoZombieReactors", &Zel::typeOf<void>, {{"on", &Zel::typeOf<bool>}}),
    };
  }
};

// ---- Registration and load time -------------------------------------------------------------

CMICDMA_SAND_CMIC_DMA_SM_TYPES(ZEL_CATALOGUE_FWK_TYPE)

namespace {

void zelInitSandCmicDmaSm() {
  Source::registration(kSandCmicDmaSmSource.name);
}

ZEL_CATALOGUE_SOURCE_LOAD(Source);

}  // namespace

}  // namespace Hardware::Sand
