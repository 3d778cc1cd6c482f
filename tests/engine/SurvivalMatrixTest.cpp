// The survival matrix: on each of the three real chip HAMs, every state the engine can be in
// (idle, a request queued, a transfer running, inside a status notification, after a refusal,
// after a caught SIGBUS, after clean-up) meets every client and operator action (adding,
// changing and withdrawing requests, re-initialisation, clean-up, re-pointing the engine's
// inputs and tunables, and every writable attribute and callable operation of the engine, its
// request reactors and the HAM through the generic view, with well-formed and out-of-range
// values). After each cell: the process lives, every config reaches a final status at its
// version within a bounded virtual time, and a fresh request is served.
//
// Each cell runs in a child process (SurvivalRig.h), so a cell that stops the process reports
// its assertion and the others still run. A refusal by the generic view (Zel::RangeException,
// Zel::NoImplementationException as a direct call raises it, or the runtime's name-in-use
// error for a second request reactor under a key) is an acceptable outcome of a generic
// action; an assertion, a fatal signal or a stranded request is not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <typeinfo>

#include "SurvivalRig.h"
#include "SystemCalls.h"
#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/Exception.h"
#include "runtime/GenericIf.h"

namespace Hardware::Test::Survival {
namespace {

using Zel::GenericIf;
using Zel::GenericValue;
using List = GenericIf::List_;
using Act = std::function<void(Moment)>;

template <class T>
GenericValue gv(T const& v) {
  return GenericValue::of(v);
}

// ---- States -------------------------------------------------------------------------------

// A state brings a fresh rig to where the action runs, and runs it there: at the end of the
// set-up (outside any notification) or from inside the notification the state waits for.
struct State {
  char const* name;
  void (*setup)(Rig& rig, Act const& act) = nullptr;
  // Ends with the hardware marked absent by a caught SIGBUS: until the engine is initialised
  // again, every request that ends must end dmaHwNotPresent.
  bool hardwareGone = false;
};

CmicDmaRequestKey const kAhead{"c", 0};  // a request running ahead of the state's own

// Waits for the armed notification; a state whose notification never comes tests nothing.
void awaitHook(Rig& rig, char const* state) {
  if (!rig.driveUntil([&] { return !rig.hookPending(); }, 1.0))
    rig.problem(std::string("state ") + state + ": the notification it waits for never came");
}

State const kStates[] = {
    {.name = "Idle",
     .setup =
         [](Rig& rig, Act const& act) {
           // One request served before, nothing pending; "next" has no config.
           rig.add(rig.self);
           rig.transfersEndIs(true);
           rig.driveUntil([&] { return rig.engine->pendingDmaRequests() == 0; }, 1.0);
           rig.transfersEndIs(false);
           rig.expectResult(rig.self, Sand::dmaSucceeded(), "Idle");
           act(Moment::outside);
         }},
    {.name = "QueuedBeforeStart",
     .setup =
         [](Rig& rig, Act const& act) {
           // "this" waits behind a running transfer, "next" behind it.
           rig.add(kAhead);
           rig.add(rig.self);
           rig.add(rig.next);
           rig.expectResult(kAhead, Sand::dmaInProgress(), "QueuedBeforeStart");
           act(Moment::outside);
         }},
    {.name = "HeadRunning",
     .setup =
         [](Rig& rig, Act const& act) {
           rig.add(rig.self);
           rig.add(rig.next);
           rig.expectResult(rig.self, Sand::dmaInProgress(), "HeadRunning");
           act(Moment::outside);
         }},
    {.name = "InsideFirstStatus",
     .setup =
         [](Rig& rig, Act const& act) {
           // The request ahead times out, "this" becomes the head: the action runs inside the
           // notification of its new status, before its start.
           rig.add(kAhead);
           rig.add(rig.self);
           rig.add(rig.next);
           rig.hook(Moment::insideFirstStatus, rig.self, act);
           awaitHook(rig, "InsideFirstStatus");
         }},
    {.name = "InsideFinalStatus",
     .setup =
         [](Rig& rig, Act const& act) {
           // "this" ends dmaSucceeded: the action runs inside that notification, before "next"
           // starts; "next" then runs held.
           rig.add(rig.self);
           rig.add(rig.next);
           rig.hook(Moment::insideFinalStatus, rig.self, [&rig, act](Moment m) {
             rig.transfersEndIs(false);
             act(m);
           });
           rig.transfersEndIs(true);
           awaitHook(rig, "InsideFinalStatus");
         }},
    {.name = "InsideRefusal",
     .setup =
         [](Rig& rig, Act const& act) {
           // "this" asks for a buffer outside DMA memory; when it reaches the head the HAM refuses
           // it at once, and the action runs inside the notification of its dmaFailed.
           rig.add(kAhead);
           rig.add(rig.self, Rig::refusedRequest());
           rig.add(rig.next);
           rig.hook(Moment::insideFinalStatus, rig.self, act);
           awaitHook(rig, "InsideRefusal");
         }},
    {.name = "AfterRefusal",
     .setup =
         [](Rig& rig, Act const& act) {
           rig.add(rig.self, Rig::refusedRequest());
           rig.expectResult(rig.self, Sand::dmaFailed(), "AfterRefusal");
           rig.add(rig.next);
           rig.expectResult(rig.next, Sand::dmaInProgress(), "AfterRefusal");
           act(Moment::outside);
         }},
    {.name = "HardwareGone",
     .setup =
         [](Rig& rig, Act const& act) {
           // The poll of "this" raises a genuine SIGBUS; the guard catches it, and "next" ends
           // without touching the chip.
           rig.add(rig.self);
           rig.add(rig.next);
           rig.regs->sigbusOnNextAccessIs();
           rig.driveUntil([&] { return rig.engine->pendingDmaRequests() == 0; }, 1.0);
           rig.expectResult(rig.self, Sand::dmaHwNotPresent(), "HardwareGone");
           rig.expectResult(rig.next, Sand::dmaHwNotPresent(), "HardwareGone");
           if (rig.engine->dmaHwPresent())
             rig.problem("state HardwareGone: the SIGBUS was not caught");
           // The HAM's flags stay as the bus error found them: the transfer cut off by it.
           if (!rig.engine->chipHam()->transferInProgress())
             rig.problem("state HardwareGone: the HAM's flags were cleared");
           act(Moment::outside);
         },
     .hardwareGone = true},
    {.name = "AfterCleanup",
     .setup =
         [](Rig& rig, Act const& act) {
           rig.add(rig.self);
           rig.add(rig.next);
           rig.engine->handleCleanup();
           act(Moment::outside);
         }},
};

// ---- Actions ------------------------------------------------------------------------------

struct Variant {
  std::string label;
  std::function<void(Rig&, Moment)> run;
  // Goes through the generic view, where a refusal is an acceptable outcome.
  bool generic = false;
};

struct Action {
  char const* name;
  // A direct action (one variant), or the variants of a generic one.
  void (*run)(Rig& rig, Moment moment) = nullptr;
  std::vector<Variant> (*variants)(ChipKind const& kind) = nullptr;
  // Goes through the generic view, where a refusal is an acceptable outcome.
  bool generic = false;
};

Zel::Ptr<CmicDmaRequestConfig> selfConfig(Rig& rig) {
  Zel::Ptr<CmicDmaRequestConfig> const c = rig.config(rig.self);
  if (!c) rig.problem("the action needs a config under " + text(rig.self) + " and there is none");
  return c;
}

// One write through the engine's generic view of the attribute called `name`.
void writeEngineAttribute(Rig& rig, char const* name, GenericValue const& value) {
  Zel::Ptr<GenericIf> const view = Zel::genericIfOf(gv(rig.engine));
  std::optional<U32> const id = view->attributeId(name);
  if (!id) {
    rig.problem(std::string("the engine's view has no attribute ") + name);
    return;
  }
  view->attributeOp(GenericIf::AttributeOp::set(*id), {}, value);
}

std::vector<Variant> genericEngineCalls(ChipKind const&);
std::vector<Variant> genericEngineWrites(ChipKind const&);
std::vector<Variant> genericHamCalls(ChipKind const& kind);
std::vector<Variant> genericHamWrites(ChipKind const& kind);
std::vector<Variant> genericRequestReactorCalls(ChipKind const&);

Action const kActions[] = {
    {.name = "Add",
     .run =
         [](Rig& rig, Moment) {
           rig.add({"c", 9});
         }},
    {.name = "ChangeRequest",
     .run =
         [](Rig& rig, Moment) {
           if (Zel::Ptr<CmicDmaRequestConfig> const c = selfConfig(rig)) {
             CmicDmaRequest r = c->request();
             r.operationIs(r.operation() == Sand::dmaRead() ? Sand::dmaWrite() : Sand::dmaRead());
             r.numEntriesIs(r.numEntries() + 1);
             c->requestIs(r);
           }
         }},
    {.name = "RaiseVersion",
     .run =
         [](Rig& rig, Moment) {
           if (Zel::Ptr<CmicDmaRequestConfig> const c = selfConfig(rig)) c->configVersionInc(1);
         }},
    {.name = "WithdrawThis",
     .run = [](Rig& rig, Moment) { rig.configDir->requestConfigDel(rig.self); }},
    {.name = "WithdrawNext",
     .run = [](Rig& rig, Moment) { rig.configDir->requestConfigDel(rig.next); }},
    {.name = "WithdrawEvery",
     .run = [](Rig& rig, Moment) { rig.configDir->requestConfigDelAll(); }},
    {.name = "RemoveThisStatusBeforeItsEnd",
     .run =
         [](Rig& rig, Moment) {
           // A client removing the status it watches before the final result (once final, the
           // client has its answer and what it does with the status is its own affair).
           Zel::Ptr<CmicDmaRequestStatus> const s = rig.statusDir->status(rig.self);
           if (s && !CmicDmaSm::isFinalResult(s->result())) rig.statusDir->statusDel(rig.self);
         }},
    {.name = "HandleInitialized", .run = [](Rig& rig, Moment) { rig.engine->handleInitialized(); }},
    {.name = "HandleCleanup", .run = [](Rig& rig, Moment) { rig.engine->handleCleanup(); }},
    {.name = "ChipHamOfTheSameKind",
     .run = [](Rig& rig, Moment) { rig.engine->chipHamIs(rig.otherHam); }},
    {.name = "ChipHamNullThroughTheGenericView",
     .run =
         [](Rig& rig, Moment) {
           writeEngineAttribute(rig, "chipHam", gv(Zel::Ptr<SandCmicDmaChipHam>()));
         },
     .generic = true},
    {.name = "ConfigDirSame",
     .run = [](Rig& rig, Moment) { rig.engine->configDirIs(rig.configDir); }},
    {.name = "ConfigDirOther",
     .run = [](Rig& rig, Moment) { rig.engine->configDirIs(rig.otherDir); }},
    {.name = "ConfigDirNull", .run = [](Rig& rig, Moment) { rig.engine->configDirIs(nullptr); }},
    {.name = "ClockSame", .run = [](Rig& rig, Moment) { rig.engine->clockIs(rig.clock); }},
    {.name = "ClockOther", .run = [](Rig& rig, Moment) { rig.engine->clockIs(rig.otherClock); }},
    {.name = "ClockNullThroughTheGenericView",
     .run = [](Rig& rig,
               Moment) { writeEngineAttribute(rig, "clock", gv(Zel::Ptr<Zel::Clock>())); },
     .generic = true},
    {.name = "MaxEventsInLogZero",
     .run = [](Rig& rig, Moment) { rig.engine->maxEventsInLogIs(0); }},
    {.name = "MaxEventsInLogOne", .run = [](Rig& rig, Moment) { rig.engine->maxEventsInLogIs(1); }},
    {.name = "MaxEventsInLogHuge",
     .run = [](Rig& rig, Moment) { rig.engine->maxEventsInLogIs(0xFFFFFFFF); }},
    {.name = "DmaRequestTimeoutZero",
     .run = [](Rig& rig, Moment) { rig.engine->dmaRequestTimeoutIs(0); }},
    {.name = "DmaRequestTimeoutHuge",
     .run = [](Rig& rig, Moment) { rig.engine->dmaRequestTimeoutIs(1e6); }},
    {.name = "StraySigbusAfterAFailedRestore",
     .run =
         [](Rig& rig, Moment) {
           // The engine's action outlives its call (the restore fails); a SIGBUS raised later,
           // outside any guarded call, must reach the host's own action and jump nowhere.
           SystemCalls::sigactionFailureIs(2, EINTR);
           rig.engine->sigbus_catch();
           rig.engine->sigbus_restore();
           SystemCalls::sigactionFailureIs(0, 0);
           sig_atomic_t const before = hostSigbusCount;
           ::raise(SIGBUS);
           if (hostSigbusCount != before + 1)
             rig.problem("a SIGBUS outside any guarded call did not reach the host's action");
         }},
    {.name = "GenericEngineCalls", .variants = &genericEngineCalls},
    {.name = "GenericEngineWrites", .variants = &genericEngineWrites},
    {.name = "GenericHamCalls", .variants = &genericHamCalls},
    {.name = "GenericHamWrites", .variants = &genericHamWrites},
    {.name = "GenericRequestReactorCalls", .variants = &genericRequestReactorCalls},
};

std::vector<Variant> variantsOf(Action const& action, ChipKind const& kind) {
  if (action.variants != nullptr) return action.variants(kind);
  return {{action.name, action.run, action.generic}};
}

// ---- Generic values -----------------------------------------------------------------------

// One value of a parameter, attribute or key, made in the cell's rig at the action's moment
// (the head and the queue's indexes are those of that moment). The first value of each type is
// the well-formed one; the others are out of range or aimed at the wrong request.
struct Maker {
  char const* label;
  GenericValue (*make)(Rig& rig);
};
using Makers = std::vector<Maker>;

CmicDmaRequest requestLike(Rig& rig) {
  Zel::Ptr<CmicDmaRequestConfig> const c = rig.config(rig.self);
  return c ? c->request() : Rig::goodRequest();
}

Zel::Seconds latestLogTime(Rig& rig) {
  auto const& log = rig.engine->dmaCompletedLogMap();
  return log.empty() ? Zel::now() : log.rbegin()->first;
}

// The index of the first queued entry of `key`, or the index past the tail.
U32 queueIndexOf(Rig& rig, CmicDmaRequestKey const& key) {
  U32 past = rig.engine->pendingDmaRequestMetadata().nextIndex;
  for (auto it = rig.engine->pendingDmaRequestIterator(); !it.atEnd(); ++it) {
    if (*it == key) return it.index();
    past = std::max(past, it.index() + 1);
  }
  return past;
}

std::string nameOf(Zel::Type const* type) {
  return type != nullptr ? std::string(type->name()) : std::string("?");
}

Makers const& makersOf(std::string const& typeName) {
  static std::map<std::string, Makers> const table = {
      {"bool",
       {{"true", [](Rig&) { return gv(true); }}, {"false", [](Rig&) { return gv(false); }}}},
      {"Zel::U8",
       {{"4", [](Rig&) { return gv(Zel::U8{4}); }},
        {"0", [](Rig&) { return gv(Zel::U8{0}); }},
        {"255", [](Rig&) { return gv(Zel::U8{255}); }}}},
      {"Zel::U32",
       {{"3", [](Rig&) { return gv(U32{3}); }},
        {"0", [](Rig&) { return gv(U32{0}); }},
        {"1", [](Rig&) { return gv(U32{1}); }},
        {"0xFFFFFFFF", [](Rig&) { return gv(U32{0xFFFFFFFF}); }}}},
      {"Zel::U64",
       {{"1", [](Rig&) { return gv(Zel::U64{1}); }},
        {"0", [](Rig&) { return gv(Zel::U64{0}); }},
        {"max", [](Rig&) { return gv(std::numeric_limits<Zel::U64>::max()); }}}},
      {"Zel::Seconds",
       {{"0.05", [](Rig&) { return gv(Zel::Seconds{0.05}); }},
        {"0", [](Rig&) { return gv(Zel::Seconds{0}); }},
        {"1e6", [](Rig&) { return gv(Zel::Seconds{1e6}); }},
        {"inf", [](Rig&) { return gv(std::numeric_limits<Zel::Seconds>::infinity()); }},
        {"-1", [](Rig&) { return gv(Zel::Seconds{-1}); }},
        {"NaN", [](Rig&) { return gv(std::numeric_limits<Zel::Seconds>::quiet_NaN()); }}}},
      {"Zel::Name",
       {{"x", [](Rig&) { return gv(Zel::Name("x")); }},
        {"empty", [](Rig&) { return gv(Zel::Name()); }}}},
      {"Zel::String8",
       {{"x", [](Rig&) { return gv(Zel::String8("x")); }},
        {"empty", [](Rig&) { return gv(Zel::String8()); }}}},
      {"Hardware::Sand::CmicDmaRequestKey",
       {{"this", [](Rig& r) { return gv(r.self); }},
        {"next", [](Rig& r) { return gv(r.next); }},
        {"ghost", [](Rig& r) { return gv(r.ghost); }},
        {"null", [](Rig&) { return gv(CmicDmaRequestKey()); }}}},
      {"Hardware::Sand::CmicDmaRequest",
       {{"like this", [](Rig& r) { return gv(requestLike(r)); }},
        {"other direction",
         [](Rig& r) {
           CmicDmaRequest q = requestLike(r);
           q.operationIs(q.operation() == Sand::dmaRead() ? Sand::dmaWrite() : Sand::dmaRead());
           return gv(q);
         }},
        {"outside DMA memory", [](Rig&) { return gv(Rig::refusedRequest()); }},
        {"operation 7",
         [](Rig&) {
           CmicDmaRequest q = Rig::goodRequest();
           q.operationIs(static_cast<CmicDmaOperation>(7));
           return gv(q);
         }},
        {"no entries",
         [](Rig&) {
           CmicDmaRequest q = Rig::goodRequest();
           q.numEntriesIs(0);
           return gv(q);
         }},
        {"entry size 0",
         [](Rig&) {
           CmicDmaRequest q = Rig::goodRequest();
           q.entrySizeBytesIs(0);
           return gv(q);
         }},
        {"blocking",
         [](Rig&) {
           CmicDmaRequest q = Rig::goodRequest(Sand::dmaWrite());
           q.blockingIs(true);
           return gv(q);
         }}}},
      {"Hardware::Sand::CmicDmaOperResult",
       {{"dmaSucceeded", [](Rig&) { return gv(Sand::dmaSucceeded()); }},
        {"dmaNotStarted", [](Rig&) { return gv(Sand::dmaNotStarted()); }},
        {"dmaInProgress", [](Rig&) { return gv(Sand::dmaInProgress()); }},
        {"dmaAborted", [](Rig&) { return gv(Sand::dmaAborted()); }},
        {"dmaTimedOut", [](Rig&) { return gv(Sand::dmaTimedOut()); }},
        {"dmaFailed", [](Rig&) { return gv(Sand::dmaFailed()); }},
        {"dmaHwNotPresent", [](Rig&) { return gv(Sand::dmaHwNotPresent()); }},
        {"99", [](Rig&) { return gv(static_cast<CmicDmaOperResult>(99)); }}}},
      {"Hardware::Sand::CmicDmaOperation",
       {{"dmaWrite", [](Rig&) { return gv(Sand::dmaWrite()); }},
        {"dmaRead", [](Rig&) { return gv(Sand::dmaRead()); }},
        {"7", [](Rig&) { return gv(static_cast<CmicDmaOperation>(7)); }}}},
      {"Hardware::Sand::CmicSbusAddr",
       {{"0x40:5", [](Rig&) { return gv(CmicSbusAddr(0x40, 5)); }},
        {"all ones", [](Rig&) { return gv(CmicSbusAddr(0xFFFFFFFF, 0xFF)); }}}},
      {"Hardware::Sand::CmicDmaRequestConfig",
       {{"this", [](Rig& r) { return gv(r.config(r.self)); }},
        {"next", [](Rig& r) { return gv(r.config(r.next)); }},
        {"not in the directory",
         [](Rig& r) {
           return gv(CmicDmaRequestConfig::CmicDmaRequestConfigIs(r.self, Rig::goodRequest()));
         }},
        {"null", [](Rig&) { return gv(Zel::Ptr<CmicDmaRequestConfig>()); }}}},
      {"Hardware::Sand::CmicDmaRequestConfigDir",
       {{"same", [](Rig& r) { return gv(r.configDir); }},
        {"other", [](Rig& r) { return gv(r.otherDir); }},
        {"null", [](Rig&) { return gv(Zel::Ptr<CmicDmaRequestConfigDir>()); }}}},
      {"Zel::Clock",
       {{"same", [](Rig& r) { return gv(r.clock); }},
        {"other", [](Rig& r) { return gv(r.otherClock); }},
        {"null", [](Rig&) { return gv(Zel::Ptr<Zel::Clock>()); }}}},
      {"Hardware::Sand::SandCmicDmaChipHam",
       {{"same", [](Rig& r) { return gv(r.ham); }},
        {"other of the same kind", [](Rig& r) { return gv(r.otherHam); }},
        {"null", [](Rig&) { return gv(Zel::Ptr<SandCmicDmaChipHam>()); }}}},
      {"Hardware::Sand::CmicDmaCompletedLog",
       {{"entry at the latest log time",
         [](Rig& r) {
           return gv(Sand::CmicDmaCompletedLog(latestLogTime(r), Rig::goodRequest(),
                                               Sand::dmaSucceeded()));
         }},
        {"entry at the latest log time, dmaInProgress",
         [](Rig& r) {
           return gv(Sand::CmicDmaCompletedLog(latestLogTime(r), Rig::goodRequest(),
                                               Sand::dmaInProgress()));
         }},
        {"entry at a time never logged", [](Rig&) {
           return gv(
               Sand::CmicDmaCompletedLog(1.5, Rig::goodRequest(), Sand::dmaSucceeded()));
         }}}},
  };
  static Makers const none;
  auto const it = table.find(typeName);
  return it == table.end() ? none : it->second;
}

// Indexes of the pending queue, as they stand at the action's moment.
Makers const kQueueIndexes = {
    {"head", [](Rig& r) { return gv(r.engine->pendingDmaRequestMetadata().firstIndex); }},
    {"this", [](Rig& r) { return gv(queueIndexOf(r, r.self)); }},
    {"next", [](Rig& r) { return gv(queueIndexOf(r, r.next)); }},
    {"past the tail", [](Rig& r) { return gv(queueIndexOf(r, r.ghost)); }},
    {"0xFFFFFFFF", [](Rig&) { return gv(U32{0xFFFFFFFF}); }},
};
// Keys of the completed log: a log time.
Makers const kLogTimes = {
    {"latest log time", [](Rig& r) { return gv(latestLogTime(r)); }},
    {"a time never logged", [](Rig&) { return gv(Zel::Seconds{1.5}); }},
    {"NaN", [](Rig&) { return gv(std::numeric_limits<Zel::Seconds>::quiet_NaN()); }},
};

// ---- Generic actions, from the catalogue ----------------------------------------------------

enum class Target { engine, ham, requestReactor };

// The generic view of the target object at the action's moment, or null when there is none.
Zel::Ptr<GenericIf> viewOf(Rig& rig, Target target) {
  switch (target) {
    case Target::engine:
      return Zel::genericIfOf(gv(rig.engine));
    case Target::ham:
      return Zel::genericIfOf(gv(rig.ham));
    case Target::requestReactor:
      if (Zel::Ptr<Sand::CmicDmaRequestSm> const sm = rig.engine->dmaRequestSm(rig.self))
        return Zel::genericIfOf(gv(sm));
      return nullptr;
  }
  return nullptr;
}

// Every attribute of `type` and its bases that has an identifier, the derived class's entry
// first where an operation is registered again.
std::vector<Zel::AttributeInfo const*> attributesOf(Zel::Type const* type) {
  std::vector<Zel::AttributeInfo const*> out;
  std::set<U32> seen;
  for (Zel::Type const* t = type; t != nullptr; t = t->base())
    for (Zel::AttributeInfo const& a : t->attributes())
      if (a.id && a.kind != Zel::AttributeKind::hook && seen.insert(*a.id).second)
        out.push_back(&a);
  return out;
}

// One generic operation: the attribute, the operation code, and the makers of its index and
// of its value or call arguments.
struct GenericCall {
  Target target = Target::engine;
  U32 id = 0;
  GenericIf::OpCode code = GenericIf::OpCode::get;
  Maker const* index = nullptr;
  Maker const* value = nullptr;
  std::vector<Maker const*> arguments;
  // A call's arguments go as a list; an instantiating collection's member is made from one.
  bool listValue = false;
};

GenericCall callOf(Target target, U32 id, GenericIf::OpCode code) {
  GenericCall c;
  c.target = target;
  c.id = id;
  c.code = code;
  return c;
}

bool isCollection(Zel::AttributeInfo const& a) {
  return a.kind == Zel::AttributeKind::collection ||
         a.kind == Zel::AttributeKind::instantiatingCollection ||
         a.kind == Zel::AttributeKind::queue;
}

Variant variantOf(std::string label, GenericCall call) {
  return {std::move(label),
          [call](Rig& rig, Moment) {
            Zel::Ptr<GenericIf> const view = viewOf(rig, call.target);
            if (!view) return;  // no request reactor under "this" at this moment
            GenericValue const index = call.index ? call.index->make(rig) : GenericValue();
            GenericValue value;
            if (call.listValue) {
              List args;
              for (Maker const* m : call.arguments) args.push_back(m->make(rig));
              value = gv(args);
            } else if (call.value) {
              value = call.value->make(rig);
            }
            view->attributeOp({call.code, call.id}, index, value);
          },
          true};
}

// A variant that fails the cell: the catalogue names a type the matrix has no values for, so
// the attribute would go untested.
Variant missingValues(std::string const& what, Zel::Type const* type) {
  std::string const text = what + ": the matrix has no values of type " + nameOf(type);
  return {text, [text](Rig& rig, Moment) { rig.problem(text); }, true};
}

std::string argumentsLabel(std::vector<Zel::ParameterInfo> const& parameters,
                           std::vector<Maker const*> const& arguments) {
  std::string out = "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ", ";
    out += parameters[i].name + "=" + arguments[i]->label;
  }
  return out + ")";
}

// The calls of a function: every parameter at its well-formed value, then each parameter in
// turn at each of its other values.
void callVariants(Target target, Zel::AttributeInfo const& a, std::vector<Variant>& out) {
  std::vector<Makers const*> sets;
  for (Zel::ParameterInfo const& p : a.parameters) {
    Makers const& m = makersOf(nameOf(p.type));
    if (m.empty()) {
      out.push_back(missingValues("call " + a.name, p.type));
      return;
    }
    sets.push_back(&m);
  }
  std::vector<Maker const*> base;
  for (Makers const* m : sets) base.push_back(&m->front());
  auto const add = [&](std::vector<Maker const*> const& args) {
    GenericCall c = callOf(target, *a.id, GenericIf::OpCode::call);
    c.arguments = args;
    c.listValue = true;
    out.push_back(variantOf("call " + a.name + argumentsLabel(a.parameters, args), c));
  };
  add(base);
  for (std::size_t p = 0; p < sets.size(); ++p) {
    for (std::size_t v = 1; v < sets[p]->size(); ++v) {
      std::vector<Maker const*> args = base;
      args[p] = &(*sets[p])[v];
      add(args);
    }
  }
}

Makers const& indexMakersOf(Zel::AttributeInfo const& a) {
  if (a.kind == Zel::AttributeKind::queue) return kQueueIndexes;
  if (a.keyType && a.keyType->name() == "Zel::Seconds") return kLogTimes;
  return makersOf(nameOf(a.keyType));
}

// The writes of an attribute: each value; for a collection each member (by each index) set to
// each value and deleted; an instantiating collection's member is made from its key and each
// config.
void writeVariants(Target target, Zel::AttributeInfo const& a, std::vector<Variant>& out) {
  U32 const id = *a.id;
  if (!isCollection(a)) {
    Makers const& values = makersOf(nameOf(a.type));
    if (values.empty()) return out.push_back(missingValues("write " + a.name, a.type));
    for (Maker const& v : values) {
      GenericCall c = callOf(target, id, GenericIf::OpCode::set);
      c.value = &v;
      out.push_back(variantOf("write " + a.name + " = " + v.label, c));
    }
    return;
  }
  Makers const& indexes = indexMakersOf(a);
  if (indexes.empty()) return out.push_back(missingValues("write " + a.name, a.keyType));
  if (a.kind == Zel::AttributeKind::instantiatingCollection) {
    // Members made from (key, config): the key is the index's, the config each of its values.
    if (a.parameters.size() != 2) return out.push_back(missingValues("write " + a.name, a.type));
    Makers const& configs = makersOf(nameOf(a.parameters[1].type));
    if (configs.empty())
      return out.push_back(missingValues("write " + a.name, a.parameters[1].type));
    for (Maker const& k : indexes) {
      for (Maker const& cfg : configs) {
        GenericCall c = callOf(target, id, GenericIf::OpCode::set);
        c.index = &k;
        c.arguments = {&k, &cfg};
        c.listValue = true;
        out.push_back(variantOf(
            "write " + a.name + "[" + k.label + "] = (" + k.label + ", " + cfg.label + ")", c));
      }
    }
  } else {
    Makers const& values = makersOf(nameOf(a.type));
    if (values.empty()) return out.push_back(missingValues("write " + a.name, a.type));
    for (Maker const& k : indexes) {
      for (Maker const& v : values) {
        GenericCall c = callOf(target, id, GenericIf::OpCode::set);
        c.index = &k;
        c.value = &v;
        out.push_back(variantOf("write " + a.name + "[" + k.label + "] = " + v.label, c));
      }
    }
  }
  for (Maker const& k : indexes) {
    GenericCall c = callOf(target, id, GenericIf::OpCode::del);
    c.index = &k;
    out.push_back(variantOf("delete " + a.name + "[" + k.label + "]", c));
  }
}

std::vector<Variant> variantsOf(Target target, Zel::Type const* type, bool calls) {
  std::vector<Variant> out;
  for (Zel::AttributeInfo const* a : attributesOf(type)) {
    if (calls && a->kind == Zel::AttributeKind::function) callVariants(target, *a, out);
    if (!calls && a->kind != Zel::AttributeKind::function && a->writable)
      writeVariants(target, *a, out);
  }
  return out;
}

std::vector<Variant> genericEngineCalls(ChipKind const&) {
  return variantsOf(Target::engine, CmicDmaSm::_fwkType(), true);
}
std::vector<Variant> genericEngineWrites(ChipKind const&) {
  return variantsOf(Target::engine, CmicDmaSm::_fwkType(), false);
}
std::vector<Variant> genericHamCalls(ChipKind const& kind) {
  return variantsOf(Target::ham, kind.type(), true);
}
std::vector<Variant> genericHamWrites(ChipKind const& kind) {
  return variantsOf(Target::ham, kind.type(), false);
}
std::vector<Variant> genericRequestReactorCalls(ChipKind const&) {
  return variantsOf(Target::requestReactor, Sand::CmicDmaRequestSm::_fwkType(), true);
}

// ---- One cell -----------------------------------------------------------------------------

// Runs the variant at its moment; a refusal is fine for a generic one, any other exception
// is a problem. Nothing escapes into the notification that runs it.
void perform(Rig& rig, Variant const& v, Moment moment) {
  auto const raised = [&](char const* kind, std::exception const& e) {
    if (v.generic) return;
    rig.problem(std::string("the action raised ") + kind + " " + momentName(moment) + ": " +
                e.what());
  };
  try {
    v.run(rig, moment);
  } catch (Zel::RangeException const& e) {
    raised("Zel::RangeException", e);
  } catch (Zel::NoImplementationException const& e) {
    raised("Zel::NoImplementationException", e);
  } catch (Zel::NameInUseException const& e) {
    raised("Zel::NameInUseException", e);
  } catch (std::exception const& e) {
    rig.problem(std::string("the action raised ") + typeid(e).name() + " " + momentName(moment) +
                ": " + e.what());
  }
}

// After the action: every config ends, by its time limit while transfers are held and by
// their end once the chip lets them end; then a fresh request is served.
void checkSurvival(Rig& rig, State const& state) {
  // Clean-up drops the requests the engine holds without a word; the operator's initialisation
  // that follows it queues every one whose version has no final status again.
  if (rig.engine->savedSigaction() == nullptr) rig.engine->handleInitialized();
  // A transfer is polled next at its estimate's end, so an estimate per entry of seconds puts
  // the next poll past any bound a cell drives to: the operator sets the usual one back and
  // re-initialises, which polls at once.
  if (!(rig.engine->dmaOperationTimeEstimatePerEntry() <= 0.001)) {
    rig.engine->dmaOperationTimeEstimatePerEntryIs(0.0000007);
    rig.engine->handleInitialized();
  }
  rig.driveUntil([&] { return rig.allServed(); }, 1.0);
  rig.transfersEndIs(true);
  rig.driveUntil([&] { return rig.allServed(); }, 1.0);
  for (std::string const& s : rig.stranded()) rig.problem("stranded: " + s);

  if (state.hardwareGone && !rig.engine->dmaHwPresent()) {
    for (auto const& [key, c] : rig.configDir->requestConfigMap()) {
      if (rig.served(*c) && rig.result(key) != Sand::dmaHwNotPresent()) {
        std::ostringstream os;
        os << key << " ended " << rig.result(key) << " while the hardware is gone";
        rig.problem(os.str());
      }
    }
  }

  // What the operator would put back before asking for more: the inputs taken away, and the
  // hardware marked absent or the engine cleaned up (without its SIGBUS guard's buffer it
  // touches no chip).
  if (!rig.engine->configDir()) rig.engine->configDirIs(rig.configDir);
  if (!rig.engine->clock()) rig.engine->clockIs(rig.clock);
  if (!rig.engine->dmaHwPresent() || rig.engine->savedSigaction() == nullptr)
    rig.engine->handleInitialized();
  Zel::Ptr<CmicDmaRequestConfig> const fresh =
      rig.engine->configDir()->requestConfigIs(rig.fresh, Rig::goodRequest(Sand::dmaWrite()));
  rig.driveUntil([&] { return rig.served(*fresh); }, 1.0);
  // The HAM's SIGBUS test switch, when an action left it on, fails every start.
  Zel::Ptr<SandCmicDmaChipHam> const ham = rig.engine->chipHam();
  CmicDmaOperResult const want =
      rig.kind.startFiresSigbusSwitch && ham && ham->sendSigbusOnDmaRequest()
          ? Sand::dmaHwNotPresent()
          : Sand::dmaSucceeded();
  Zel::Ptr<CmicDmaRequestStatus> const s = rig.statusDir->status(rig.fresh);
  if (!s || s->statusVersion() != fresh->configVersion() || s->result() != want) {
    std::ostringstream os;
    os << "fresh request not served: configVersion " << fresh->configVersion();
    if (s) {
      os << ", status at version " << s->statusVersion() << " says " << s->result();
    } else {
      os << ", no status";
    }
    os << "; wanted " << want;
    rig.problem(os.str());
  }
}

std::string runCell(ChipKind const& kind, State const& state, Variant const& variant) {
  // No real sleeps: the engine's blocking wait and Arad's poll sleep return at once.
  SystemCalls::sleepCaptureIs(true);
  Sand::aradPollSleepIs([](unsigned) { return 0; });
  // The rig is left to the child's exit: the cell is about the actions, not about teardown.
  Rig& rig = *new Rig(kind);
  bool ran = false;
  state.setup(rig, [&](Moment m) {
    ran = true;
    perform(rig, variant, m);
  });
  if (!ran) rig.problem("the action never ran");
  checkSurvival(rig, state);
  std::string out;
  for (std::string const& p : rig.problems) out += p + "\n";
  return out;
}

// ---- The matrix ---------------------------------------------------------------------------

struct Cell {
  ChipKind const* kind;
  State const* state;
  Action const* action;
  std::string name() const {
    return std::string(kind->name()) + "_" + state->name + "_" + action->name;
  }
};

void PrintTo(Cell const& cell, std::ostream* os) {
  *os << cell.name();
}

std::vector<Cell> allCells() {
  std::vector<Cell> cells;
  for (ChipKind const& kind : chipKinds())
    for (State const& state : kStates)
      for (Action const& action : kActions) cells.push_back({&kind, &state, &action});
  return cells;
}

// Named as a death test: each cell runs in child processes, some of which take a genuine bus
// error, so it runs before any thread starts and stays out of the memcheck run.
class SurvivalMatrixDeathTest : public ::testing::TestWithParam<Cell> {};

TEST_P(SurvivalMatrixDeathTest, ProcessLivesEveryRequestEndsAndAFreshOneIsServed) {
  Cell const& cell = GetParam();
  std::vector<Variant> const variants = variantsOf(*cell.action, *cell.kind);
  ASSERT_FALSE(variants.empty()) << "the action has nothing to do";
  std::string failures;
  for (Variant const& v : variants) {
    ChildOutcome const o = runInChild([&] { return runCell(*cell.kind, *cell.state, v); });
    if (o.passed) continue;
    std::string text = o.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
      text.replace(at, 1, "\n    ");
    failures += "\n[" + v.label + "] " + text;
  }
  EXPECT_TRUE(failures.empty()) << cell.name() << ":" << failures;
}

INSTANTIATE_TEST_SUITE_P(Cells, SurvivalMatrixDeathTest, ::testing::ValuesIn(allCells()),
                         [](::testing::TestParamInfo<Cell> const& info) {
                           return info.param.name();
                         });

// ---- Calls out of the engine --------------------------------------------------------------
//
// The outward dimension: at each point where the engine calls out on a request's road (the
// notifications of a first status, of dmaInProgress and of a final status, a HAM flag set and
// cleared inside the start, a flag cleared inside the poll, a trace sink), the code called out
// to acts: it throws, drops the last reference to the engine or to its HAM, makes an operator
// call, withdraws requests, re-points the engine, or makes a guarded call of a second engine
// and then pulls the first one's card. After each: the process lives, with no memory error
// (the matrix runs under AddressSanitizer too), every config reaches a final status, and a
// fresh request is served.

// What the code called out to throws; the exception reaches whoever made the change.
struct CallOutThrow : std::exception {
  char const* what() const noexcept override { return "thrown from inside a call out"; }
};

struct CallOutPoint {
  char const* name;
  Moment moment;
  // A transfer the engine did not start runs on the HAM first, so that the start stops it
  // (the HAM clears its flag inside the start).
  bool strayFirst = false;
};

CallOutPoint const kCallOutPoints[] = {
    {.name = "FirstStatus", .moment = Moment::insideFirstStatus},
    {.name = "InProgressStatus", .moment = Moment::insideInProgressStatus},
    {.name = "FinalStatus", .moment = Moment::insideFinalStatus},
    {.name = "HamFlagSetInStart", .moment = Moment::insideHamFlagSet},
    {.name = "HamFlagClearInStart", .moment = Moment::insideHamFlagClear, .strayFirst = true},
    {.name = "HamFlagClearInPoll", .moment = Moment::insideHamFlagClear},
    {.name = "TraceSink", .moment = Moment::insideTraceLine},
};

// A second chip with its own engine, directories, clock and HAM, made on first use.
struct SecondChip {
  explicit SecondChip(ChipKind const& kind, Zel::VirtualTime& time)
      : regs(ChipRegisters::ChipRegistersIs(kind, time)) {
    regs->transfersEndIs(true);
    engine = Sand::cmicDmaSmFactory(configDir, statusDir, clock, kind.hamIs("second", regs));
  }
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("second clock");
  Zel::Ptr<CmicDmaRequestConfigDir> configDir =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("second requests");
  Zel::Ptr<CmicDmaRequestStatusDir> statusDir =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("second statuses");
  Zel::Ptr<ChipRegisters> regs;
  Zel::Ptr<CmicDmaSm> engine;
};

// Actions of the outward dimension beyond those of the state matrix.
Action const kCallOutActions[] = {
    {.name = "Throw", .run = [](Rig&, Moment) { throw CallOutThrow(); }},
    {.name = "DropEngine", .run = [](Rig& rig, Moment) { rig.engine = nullptr; }},
    {.name = "DropHam",
     .run =
         [](Rig& rig, Moment) {
           // The engine's reference becomes the HAM's last, and the engine lets it go.
           rig.hamWatch->notifierIs(nullptr);
           rig.ham = nullptr;
           if (rig.engine) rig.engine->chipHamIs(rig.otherHam);
         }},
    {.name = "SecondEngineThenPulledCard",
     .run =
         [](Rig& rig, Moment) {
           // A guarded call of another engine made from here; then the card of this one is
           // pulled, so the rest of the call out's caller (a guarded call, as like as not) takes
           // a genuine bus error, which its guard must still catch.
           static SecondChip* const second = new SecondChip(rig.kind, rig.time);
           static U32 id = 0;
           CmicDmaRequest request = Rig::goodRequest();
           request.blockingIs(true);
           second->configDir->requestConfigIs({"s", ++id}, request);
           Zel::Ptr<CmicDmaRequestStatus> const s = second->statusDir->status({"s", id});
           if (!s || s->result() != Sand::dmaSucceeded())
             rig.problem("the second engine's blocking request did not succeed");
           rig.regs->sigbusOnNextAccessIs();
         }},
};

// The state matrix's actions that the outward dimension takes too.
constexpr char const* kCallOutStateActions[] = {
    "HandleInitialized", "HandleCleanup",        "WithdrawThis",
    "WithdrawNext",      "WithdrawEvery",        "ConfigDirOther",
    "ClockOther",        "ChipHamOfTheSameKind", "RemoveThisStatusBeforeItsEnd",
};

std::vector<Action const*> callOutActions() {
  std::vector<Action const*> out;
  for (Action const& a : kCallOutActions) out.push_back(&a);
  for (char const* name : kCallOutStateActions)
    for (Action const& a : kActions)
      if (std::string_view(a.name) == name) out.push_back(&a);
  return out;
}

void armCallOut(Rig& rig, TraceHook& trace, CallOutPoint const& point, Act const& act) {
  switch (point.moment) {
    case Moment::insideHamFlagSet:
    case Moment::insideHamFlagClear:
      rig.hamWatch->armIs(point.moment, act);
      return;
    case Moment::insideTraceLine:
      // The start's line, written inside the road between the status's first writes and the
      // HAM's start.
      trace.armIs("doTriggerDma(", act);
      return;
    default:
      rig.hook(point.moment, rig.self, act);
      return;
  }
}

std::string runCallOutCell(ChipKind const& kind, CallOutPoint const& point,
                           Variant const& variant) {
  SystemCalls::sleepCaptureIs(true);
  Sand::aradPollSleepIs([](unsigned) { return 0; });
  Zel::traceConfigIs("SandCmicDmaSm=all");
  TraceHook& trace = *new TraceHook();
  Rig& rig = *new Rig(kind);
  bool ran = false;
  bool thrown = false;
  bool const throws = variant.label == "Throw";
  Act const act = [&](Moment m) {
    ran = true;
    if (throws) {
      thrown = true;
      throw CallOutThrow();
    }
    perform(rig, variant, m);
  };
  if (point.strayFirst) rig.ham->doTriggerDma(Rig::goodRequest(Sand::dmaWrite()));
  armCallOut(rig, trace, point, act);
  // Whatever the code called out to throws reaches the step that made the change: the rig's own
  // add or drive, here.
  auto const step = [&](auto const& f) {
    try {
      f();
    } catch (CallOutThrow const&) {
      if (!thrown) rig.problem("a CallOutThrow came from nowhere");
    }
  };
  step([&] { rig.add(rig.self); });
  step([&] { rig.add(rig.next); });
  rig.transfersEndIs(true);
  for (int i = 0; i < 100 && !ran; ++i) step([&] { rig.drive(0.01); });
  if (!ran) rig.problem(std::string("the call out ") + point.name + " never came");
  if (!rig.engine) {
    // The host let its engine go from inside: its requests go with it. A new engine over the
    // same inputs serves what comes next.
    rig.configDir->requestConfigDelAll();
    if (!rig.ham) rig.ham = rig.otherHam;
    rig.makeEngine();
  }
  if (rig.engine->configDir() != rig.configDir) {
    // Added after the engine was re-pointed from inside (the rig's add of "next"): no engine
    // took these in, so none owes them a status.
    std::vector<CmicDmaRequestKey> unheard;
    for (auto const& [key, c] : rig.configDir->requestConfigMap())
      if (c->configVersion() == 0) unheard.push_back(key);
    for (CmicDmaRequestKey const& key : unheard) rig.configDir->requestConfigDel(key);
  }
  step([&] { checkSurvival(rig, State{.name = point.name}); });
  std::string out;
  for (std::string const& p : rig.problems) out += p + "\n";
  return out;
}

struct CallOutCell {
  ChipKind const* kind;
  CallOutPoint const* point;
  Action const* action;
  std::string name() const {
    return std::string(kind->name()) + "_" + point->name + "_" + action->name;
  }
};

void PrintTo(CallOutCell const& cell, std::ostream* os) {
  *os << cell.name();
}

std::vector<CallOutCell> allCallOutCells() {
  std::vector<CallOutCell> cells;
  for (ChipKind const& kind : chipKinds())
    for (CallOutPoint const& point : kCallOutPoints)
      for (Action const* action : callOutActions()) cells.push_back({&kind, &point, action});
  return cells;
}

class CallOutMatrixDeathTest : public ::testing::TestWithParam<CallOutCell> {};

TEST_P(CallOutMatrixDeathTest, ProcessLivesEveryRequestEndsAndAFreshOneIsServed) {
  CallOutCell const& cell = GetParam();
  std::vector<Variant> const variants = variantsOf(*cell.action, *cell.kind);
  ASSERT_FALSE(variants.empty()) << "the action has nothing to do";
  std::string failures;
  for (Variant const& v : variants) {
    ChildOutcome const o = runInChild([&] { return runCallOutCell(*cell.kind, *cell.point, v); });
    if (o.passed) continue;
    std::string text = o.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
      text.replace(at, 1, "\n    ");
    failures += "\n[" + v.label + "] " + text;
  }
  EXPECT_TRUE(failures.empty()) << cell.name() << ":" << failures;
}

INSTANTIATE_TEST_SUITE_P(CallOuts, CallOutMatrixDeathTest, ::testing::ValuesIn(allCallOutCells()),
                         [](::testing::TestParamInfo<CallOutCell> const& info) {
                           return info.param.name();
                         });

}  // namespace
}  // namespace Hardware::Test::Survival
