// The generic interface of engines over the real chip HAMs. Three engines, one per chip kind
// (Arad, FE1600, FE3200), each over the HAM its chip's factory makes, on registers that play a
// chip whose transfers follow a plan drawn from the input (success, failure, all ones, stalls,
// genuine bus errors at start, poll or abort: tests/reliability/PlannedChip.h), with a second
// HAM of the same kind over the same registers, a request and a status directory of its own,
// and one clock. The input is a script of steps: client actions on a directory (add, withdraw,
// change `request`, raise `configVersion`, a withdrawal from inside a status notification, the
// removal of a status), clock advances, the device switched absent and present, and generic
// operations, look-ups and constructions on views of the engines and the HAMs and of whatever
// reads hand back (GenericDriver.h says what every operation must do). A step may arm a call
// out: at the next point where an engine calls out (a status's first appearance, its
// dmaInProgress, its final result, a HAM flag set or cleared inside a guarded call, a trace
// line), the code called out to acts from inside: it throws, drops the last reference to the
// engine or to its HAM, makes an operator call or a generic operation read from the script,
// withdraws every request, or drives another engine.
//
// After the script the chips settle (every transfer ends, nothing faults), the devices are
// present and time runs on: then no engine may hold a pending request, and every config that an
// engine has taken in (its request reactor watches the config its directory lists) must show a
// final status at its version. A failed check, or an assertion of the library, aborts: libFuzzer
// keeps the input.
//
// Stopping the process by design, and never made by the script: a HAM's doTriggerSigbus, and
// its SIGBUS test hook (doSendSigbusOnDmaRequestIfEnable, and doTriggerDma of an FE HAM) while
// its sendSigbusOnDmaRequest is on, raise SIGBUS outside every guard. For the same reason the
// chips raise no planned bus error while a HAM is called through its own view (outside the
// engine's guard), as a present device would not. Left out as a setting nobody makes: an engine
// made through the catalogue over a status directory that another engine writes (two engines
// would answer for the same keys in one directory); it may have a spare directory instead.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "GenericDriver.h"
#include "PlannedChip.h"
#include "WithdrawingClient.h"
#include "chipham/DmaWindowTesting.h"
#include "platform/DmaMemory.h"
#include "runtime/Trace.h"

using namespace GenericFuzz;
using Hardware::Test::ClientWatch;
using Hardware::Test::PlannedChip;
using Hardware::Test::PlannedRegisters;
using Hardware::Test::TestChipKind;
using Hardware::Test::WithdrawalTrap;

namespace {

constexpr std::size_t kMaxSteps = 128;

// The engine's trace facility, by its name.
Zel::TraceFacility& engineTraceFacility() {
  static Zel::TraceFacility& f = Zel::traceFacility("SandCmicDmaSm");
  return f;
}

// What code called out to throws; it reaches the step that made the change.
struct CallOutThrow {};

// Where an armed call out fires.
enum class Point { firstStatus, inProgress, finalResult, flagSet, flagCleared, traceLine };
constexpr int kPoints = 6;

// Watches one set's statuses and its first HAM for the armed call out.
struct CallOutWatch : CmicDmaRequestStatusDir::NotifieeConst {
  std::function<void()> hook;
  Point point = Point::firstStatus;

  void fire() {
    if (!hook) return;
    std::function<void()> const h = std::move(hook);
    hook = nullptr;
    h();
  }
  void onStatus(CmicDmaRequestKey const& key) override {
    Ptr<CmicDmaRequestStatus> const s = notifier()->status(key);
    if (!s) return;
    Ptr<ResultWatch> const w(new ResultWatch(this));
    w->notifierIs(s);
    results.push_back(w);
    if (point == Point::firstStatus) fire();
  }
  struct ResultWatch : CmicDmaRequestStatus::NotifieeConst {
    explicit ResultWatch(CallOutWatch* o) : owner(o) {}
    void onResult() override {
      CmicDmaOperResult const r = notifier()->result();
      if ((owner->point == Point::inProgress && r == dmaInProgress()) ||
          (owner->point == Point::finalResult && CmicDmaSm::isFinalResult(r)))
        owner->fire();
    }
    CallOutWatch* owner;
  };
  struct HamWatch : SandCmicDmaChipHam::NotifieeConst {
    explicit HamWatch(CallOutWatch* o) : owner(o) {}
    void onDmaOperationInProgress(CmicDmaOperation op) override {
      auto const* ham = static_cast<SandCmicDmaChipHam const*>(notifier().ptr());
      bool const set = ham->dmaOperationInProgress(op);
      if ((owner->point == Point::flagSet && set) || (owner->point == Point::flagCleared && !set))
        owner->fire();
    }
    CallOutWatch* owner;
  };
  std::vector<Ptr<ResultWatch>> results;
  Ptr<HamWatch> ham{new HamWatch(this)};
};

// A trace sink that fires the armed call out at the engine's next line.
struct CallOutSink : Zel::TraceSink {
  std::function<void()> hook;
  void line(Zel::TraceRecord const& record) override {
    if (!hook || record.facility != "SandCmicDmaSm") return;
    if (verbose)
      std::fprintf(stderr, "  at the line \"%.*s\" of %s\n", static_cast<int>(record.text.size()),
                   record.text.data(), record.function);
    std::function<void()> const h = std::move(hook);
    hook = nullptr;
    h();
  }
};
constexpr Zel::Seconds kPollCost = 0.001;

bool hamStopsByDesign(GenericIf& view, Op op) {
  auto* ham = dynamic_cast<SandCmicDmaChipHam*>(view.value().object());
  if (ham == nullptr || op.code != GenericIf::OpCode::call) return false;
  Zel::AttributeInfo const* a = view.type()->attribute(op.id);
  if (a == nullptr) return false;
  std::string const name = a->name;
  if (name == "doTriggerSigbus") return true;
  return ham->sendSigbusOnDmaRequest() &&
         (name == "doSendSigbusOnDmaRequestIfEnable" || name == "doTriggerDma");
}

// One chip with its engine.
struct ChipSet {
  ChipSet(TestChipKind const& layout, std::uint64_t seed, Zel::VirtualTime& time,
          Ptr<Zel::Clock> const& clock)
      : chip(seed, kPollCost, time),
        registers(PlannedRegisters::PlannedRegistersIs(layout, chip)),
        configs(CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs(std::string(layout.name) +
                                                                   "-requests")),
        statuses(CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs(std::string(layout.name) +
                                                                    "-statuses")),
        client(statuses, configs) {
    chip.pollBudgetIs(2000);
    for (int i = 0; i < 2; ++i)
      hams[i] = layout.kind().ham(std::string(layout.name) + std::to_string(i), registers);
    engine = cmicDmaSmFactory(configs, statuses, clock, hams[0]);
    client.engineIs(engine.ptr());
    callOut->notifierIs(statuses);
    callOut->ham->notifierIs(hams[0]);
  }
  ~ChipSet() {
    callOut->hook = nullptr;
    callOut->ham->notifierIs(nullptr);
    callOut->notifierIs(nullptr);
    client.engineIs(nullptr);
    engine = nullptr;
  }

  PlannedChip chip;
  Ptr<PlannedRegisters> registers;
  Ptr<SandCmicDmaChipHam> hams[2];
  Ptr<CmicDmaRequestConfigDir> configs;
  Ptr<CmicDmaRequestStatusDir> statuses;
  ClientWatch client;
  Ptr<CmicDmaSm> engine;
  Ptr<CallOutWatch> callOut{new CallOutWatch()};
};

struct World {
  Zel::VirtualTime time{100.0};
  Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop{clock};
  std::vector<std::unique_ptr<ChipSet>> sets;
  std::vector<Ptr<TimedRegisters>> timed;  // the chips' registers as the catalogue hands them out
  // Status directories for engines made through the catalogue, each given to one at most.
  std::vector<std::pair<Ptr<CmicDmaRequestStatusDir>, bool>> spareStatuses = {
      {CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("spare-statuses-0"), false},
      {CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("spare-statuses-1"), false},
      {CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("spare-statuses-2"), false}};
  GenericDriver driver;
  CallOutSink sink;
  Zel::TraceSink* previousSink = Zel::traceSink();
  Zel::U32 previousLevels = engineTraceFacility().levels();
  Ptr<Zel::Clock> clockKept;

  ~World() {
    Zel::traceSinkIs(previousSink);
    engineTraceFacility().levelsIs(previousLevels);
  }

  explicit World(std::uint64_t seed) {
    Zel::traceSinkIs(&sink);
    for (TestChipKind const& kind : Hardware::Test::testChipKinds())
      sets.push_back(std::make_unique<ChipSet>(kind, seed + sets.size(), time, clock));
    driver.stopsByDesign = [](GenericIf& view, Op op, GenericValue const&) {
      return hamStopsByDesign(view, op);
    };
    // An engine made through the catalogue gets a status directory of its own: two engines
    // writing one directory's statuses under the same keys overwrite each other's answers.
    driver.constructionLeftOut = [this](Zel::Type const* type, List const& args) {
      if (type->name() != "Hardware::Sand::CmicDmaSm") return false;
      for (GenericValue const& a : args) {
        for (auto const& set : sets)
          if (a.object() == set->statuses.ptr()) return true;
        for (auto& [spare, given] : spareStatuses) {
          if (a.object() != spare.ptr()) continue;
          if (given) return true;
          given = true;
        }
      }
      return false;
    };
    // A HAM called through its own view runs outside the engine's guard: no planned bus error.
    driver.around = [this](GenericIf& view, bool begin) {
      if (dynamic_cast<SandCmicDmaChipHam*>(view.value().object()) == nullptr) return;
      for (auto const& set : sets) set->chip.faultsIs(!begin);
    };
    for (auto const& set : sets) {
      driver.configDirs.push_back(set->configs);
      driver.viewOf(GenericValue::of(set->engine));
      for (auto const& h : set->hams) driver.viewOf(GenericValue::of(h));
    }
    for (auto const& set : sets) {
      // A HAM made through the catalogue gets the chip's registers through a timed access, as
      // it may be of another kind than the chip (its transfers never end there).
      timed.push_back(
          Ptr<TimedRegisters>(new TimedRegisters(Ptr<Fru::HamImpl>(set->registers.ptr()), time)));
      driver.objects.push_back(GenericValue::of(Ptr<Fru::HamImpl>(timed.back().ptr())));
      driver.objects.push_back(GenericValue::of(set->configs));
      driver.objects.push_back(GenericValue::of(set->statuses));
    }
    for (auto const& [spare, given] : spareStatuses)
      driver.objects.push_back(GenericValue::of(spare));
    driver.objects.push_back(GenericValue::of(clock));
    driver.objects.push_back(GenericValue::of(Ptr<CmicDmaSm>()));
    driver.objects.push_back(GenericValue::of(Ptr<CmicDmaRequestConfig>()));
  }

  ChipSet& anySet(Script& s) { return *sets[s.byte() % sets.size()]; }

  // Forgets every view and object of the driver that refers to `object`, so that the world's
  // own reference is the last.
  void forget(Zel::PtrInterface const* object) {
    std::erase_if(driver.views,
                  [&](Ptr<GenericIf> const& v) { return v->value().object() == object; });
    std::erase_if(driver.objects, [&](GenericValue const& v) { return v.object() == object; });
  }

  // What the code called out to does, chosen by the script when the call out is armed; a
  // generic operation or a step it makes reads the script when it fires.
  void callOutActs(ChipSet& set, U8 what, Script& s) {
    if (verbose)
      std::fprintf(stderr, "  call out of %s acts: %u\n", set.configs->name().c_str(), what % 9);
    switch (what % 9) {
      case 0:
        throw CallOutThrow();
      case 1: {
        // The host lets its engine go and makes a new one over the same inputs; the requests
        // of the old one go with it, so the new one takes the directory over afresh.
        forget(set.engine.ptr());
        set.client.engineIs(nullptr);
        set.engine = nullptr;
        // The old engine lives on in the frames below until they end, so the withdrawal reaches
        // it, and a call out armed further down may throw from inside: the host still withdraws
        // every config and makes its new engine before that exception goes on.
        std::exception_ptr thrown;
        for (int tries = 0; set.configs->requestConfigs() != 0 && tries < 16; ++tries) {
          try {
            set.configs->requestConfigDelAll();
          } catch (...) {
            if (!thrown) thrown = std::current_exception();
          }
        }
        set.engine = cmicDmaSmFactory(set.configs, set.statuses, clock, set.hams[1]);
        set.client.engineIs(set.engine.ptr());
        driver.viewOf(GenericValue::of(set.engine));
        if (thrown) std::rethrow_exception(thrown);
        return;
      }
      case 2: {
        // The engine's HAM is replaced and its last reference goes with the replacement.
        Ptr<SandCmicDmaChipHam> const other = set.hams[1];
        set.callOut->ham->notifierIs(nullptr);
        forget(set.hams[0].ptr());
        set.hams[0] = nullptr;
        if (set.engine) set.engine->chipHamIs(other);
        set.hams[0] = other;
        return;
      }
      case 3:
        if (set.engine) set.engine->handleInitialized();
        return;
      case 4:
        if (set.engine) set.engine->handleCleanup();
        return;
      case 5:
        set.configs->requestConfigDelAll();
        return;
      case 6:
        driver.genericOp(s);
        return;
      case 7:
        if (set.engine) set.engine->maybeTriggerNextDmaRequest();
        return;
      default: {
        // Another engine's road from here: a step of the script on any set.
        step(s);
        return;
      }
    }
  }

  void armCallOut(Script& s) {
    ChipSet& set = anySet(s);
    auto const point = static_cast<Point>(s.byte() % kPoints);
    U8 const what = s.byte();
    if (verbose)
      std::fprintf(stderr, "call out armed on %s at point %d, action %u\n",
                   set.configs->name().c_str(), static_cast<int>(point), what % 9);
    std::function<void()> hook = [this, &set, what, &s] { callOutActs(set, what, s); };
    if (point == Point::traceLine) {
      engineTraceFacility().levelsIs(0x3FF);
      sink.hook = [this, hook] {
        engineTraceFacility().levelsIs(previousLevels);
        hook();
      };
      return;
    }
    set.callOut->point = point;
    set.callOut->hook = std::move(hook);
    if (point == Point::flagSet || point == Point::flagCleared) {
      if (set.hams[0]) set.callOut->ham->notifierIs(set.hams[0]);
    }
  }

  void step(Script& s) {
    if (++depth_ > 4) {
      --depth_;
      return;
    }
    try {
      stepOnce(s);
    } catch (CallOutThrow const&) {
      // Reached the change that led to the call out; the chips' faults are back on, as after
      // any generic operation.
      for (auto const& set : sets) set->chip.faultsIs(true);
    }
    --depth_;
  }
  int depth_ = 0;

  void stepOnce(Script& s) {
    for (auto const& t : timed) t->stepBegins();
    switch (s.byte() % 14) {
      case 0: {
        ChipSet& set = anySet(s);
        CmicDmaRequestKey const key = anyKey(s);
        CmicDmaRequest const request = anyRequest(s);
        if (verbose)
          std::fprintf(stderr, "client adds %s to %s: %s\n",
                       describe(GenericValue::of(key)).c_str(), set.configs->name().c_str(),
                       valueToStrep(request).c_str());
        try {
          set.configs->requestConfigIs(key, request);
        } catch (Zel::Exception const& e) {
          FUZZ_CHECK(documented(e));
        }
        return;
      }
      case 1: {
        ChipSet& set = anySet(s);
        CmicDmaRequestKey const key = anyKey(s);
        if (verbose)
          std::fprintf(stderr, "client withdraws %s from %s\n",
                       describe(GenericValue::of(key)).c_str(), set.configs->name().c_str());
        // A config another engine's call out put under the key before this engine heard of
        // the removal is a replacement, which the engine refuses as documented.
        try {
          set.configs->requestConfigDel(key);
        } catch (Zel::Exception const& e) {
          FUZZ_CHECK(documented(e));
        }
        return;
      }
      case 2: {
        ChipSet& set = anySet(s);
        CmicDmaRequestKey const key = anyKey(s);
        CmicDmaRequest const request = anyRequest(s);
        Ptr<CmicDmaRequestConfig> const config = set.configs->requestConfig(key);
        if (!config) return;
        if (verbose)
          std::fprintf(stderr, "client changes %s in %s: %s\n",
                       describe(GenericValue::of(key)).c_str(), set.configs->name().c_str(),
                       valueToStrep(request).c_str());
        config->requestIs(request);
        return;
      }
      case 3: {
        ChipSet& set = anySet(s);
        CmicDmaRequestKey const key = anyKey(s);
        Ptr<CmicDmaRequestConfig> const config = set.configs->requestConfig(key);
        if (!config) return;
        if (verbose)
          std::fprintf(stderr, "client raises %s in %s\n", describe(GenericValue::of(key)).c_str(),
                       set.configs->name().c_str());
        config->configVersionInc(1);
        return;
      }
      case 4: {
        Zel::Seconds const dt = kTimes[s.byte() % 6];
        if (verbose) std::fprintf(stderr, "advance %g\n", dt);
        loop.advanceBy(dt);
        return;
      }
      case 5: {
        ChipSet& set = anySet(s);
        auto const event = static_cast<WithdrawalTrap::Event>(s.byte() % 2);
        CmicDmaRequestKey const key = anyKey(s);
        auto const target = static_cast<WithdrawalTrap::Target>(s.byte() % 3);
        if (verbose)
          std::fprintf(
              stderr, "client of %s arms a withdrawal at %s of %s, target %d\n",
              set.configs->name().c_str(),
              event == WithdrawalTrap::Event::firstStatus ? "the first status" : "a final result",
              describe(GenericValue::of(key)).c_str(), static_cast<int>(target));
        set.client.trapIs({event, key, target});
        return;
      }
      case 6: {
        ChipSet& set = anySet(s);
        bool const present = !set.registers->hwPresent();
        if (verbose)
          std::fprintf(stderr, "device of %s %s\n", set.configs->name().c_str(),
                       present ? "present" : "absent");
        set.registers->hwPresentIs(present);
        return;
      }
      case 12: {
        // A client that removes a status it reads before its final result: the engine must
        // not rely on finding it. Once final, the client has its answer, and a status it then
        // removes is its own affair (the drain would count it as never ended).
        ChipSet& set = anySet(s);
        CmicDmaRequestKey const key = anyKey(s);
        Zel::Ptr<CmicDmaRequestStatus> const status = set.statuses->status(key);
        if (status && CmicDmaSm::isFinalResult(status->result())) return;
        if (verbose)
          std::fprintf(stderr, "client removes the status of %s from %s\n",
                       describe(GenericValue::of(key)).c_str(), set.statuses->name().c_str());
        set.statuses->statusDel(key);
        return;
      }
      case 13:
        armCallOut(s);
        return;
      case 7:
        driver.construct(s);
        return;
      case 8:
        driver.lookUp(s);
        return;
      default:
        driver.genericOp(s);
        return;
    }
  }

  // The chips settle, the devices are back, and time runs on until nothing is pending.
  void drain() {
    if (verbose) std::fprintf(stderr, "drain\n");
    std::vector<CmicDmaSm*> engines;
    sink.hook = nullptr;
    engineTraceFacility().levelsIs(previousLevels);
    for (auto const& set : sets) {
      set->callOut->hook = nullptr;
      // The operator's word after a clean-up: initialisation serves what clean-up dropped.
      if (set->engine->savedSigaction() == nullptr) set->engine->handleInitialized();
      set->client.trapDel();
      set->chip.settledIs(true);
      set->registers->hwPresentIs(true);
      engines.push_back(set->engine.ptr());
    }
    drainEngines(time, loop, clock, engines);
  }

  void checkEveryRequestEnded() const {
    for (auto const& set : sets) checkRequestsEnded(*set->engine, set->configs->name());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Requests at 0x1000 up to 1 MiB lie in the window; others are refused by the HAMs.
  Hardware::dmaMemoryWindowIs(0x1000, 0x100000);
  udmaRangeCacheClear();
  Script script(data, size);
  U32 const low = script.byte();
  U32 const seed = low | U32{script.byte()} << 8;
  {
    World world(seed);
    for (std::size_t i = 0; i < kMaxSteps && script.more(); ++i) world.step(script);
    world.drain();
    world.checkEveryRequestEnded();
  }
  return 0;
}
