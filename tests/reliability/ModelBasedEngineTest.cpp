// Model-based random testing of the engine, over a HAM double and over each real chip HAM.
//
// Each run is a seeded sequence of client and operator operations: add, change `request`,
// raise `configVersion`, withdraw, re-add (blocking and non-blocking; requests with no
// entries, no entry size, an operation that is neither dmaWrite nor dmaRead, a buffer outside
// the DMA window or a blocking estimate of 1 s or more); withdrawals from inside a status
// notification (when a status first appears, at a final result: the watched config itself, the
// queue's head or the one behind it, so the next queued request from inside the previous one's
// final status); clock advances; the device switched absent and present; handleInitialized()
// mid-transfer and after a bus error; handleCleanup() (then handleInitialized() in time); and
// chipHamIs() with the engine's other HAM, also mid-transfer. The chip follows a plan per
// transfer (success, failure, all ones, stall to time-out, SIGBUS at start, poll or abort):
// the double answers it at its operations, and for Arad, FE1600 and FE3200 the HAM made by the
// chip's factory reads it from the registers (PlannedChip.h). After every step the engine must
// show exactly what EngineModel predicts, and these invariants hold:
//   - only the head of the queue is in progress, and only one transfer runs on the HAM;
//   - a final result is written at most once per key and version; at the end of the run every
//     config that was not withdrawn has exactly one final status at its version;
//   - the counters equal the completions logged; the log stays within its bound and in time
//     order;
//   - every HAM call runs inside the engine's SIGBUS guard, and outside one the SIGBUS action
//     is the process's own;
//   - no HAM precondition is broken (the double reports each break), nothing asserts (an
//     assertion stops the process; the death note names the chip and the seed).
// CMICDMA_SEED=n reruns sequence n alone (on every chip) and prints its steps; CMICDMA_SOAK=n
// runs n sequences per chip instead of 2000; CMICDMA_OPS=n makes each sequence n operations
// long instead of 200.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "ChipHamTesting.h"
#include "EngineModel.h"
#include "EngineTestRig.h"
#include "PlannedChip.h"
#include "RecordingHamImpl.h"
#include "ReliabilitySupport.h"
#include "WithdrawingClient.h"
#include "engine/CmicDmaSm.h"
#include "kinds/ChipKinds.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaSm;
using Op = HamCall::Op;

constexpr Zel::U32 kWindowBase = 0x10000000;
constexpr Zel::U32 kWindowEnd = 0x10100000;

std::ostream& operator<<(std::ostream& os, HamCall const& c) {
  static char const* const names[] = {"start", "poll", "abort"};
  os << names[static_cast<int>(c.op)] << " at " << c.time;
  if (c.op == Op::trigger) os << " of " << c.request;
  return os;
}

template <class T>
std::string listOf(T const& items) {
  std::ostringstream os;
  os.precision(17);
  os << '[';
  for (auto const& i : items) os << (os.tellp() > 1 ? ", " : "") << i;
  os << ']';
  return os.str();
}

// The HAM under the engine: the double, or a chip's real HAM over its registers.
struct ChipKind {
  char const* name;
  TestChipKind const* layout;  // nullptr: the double
};
void PrintTo(ChipKind const& kind, std::ostream* os) {
  *os << kind.name;
}
// The double, then every kind of the registry over its layout.
std::vector<ChipKind> chipKindsUnderTest() {
  std::vector<ChipKind> kinds{{"double", nullptr}};
  for (Kinds::ChipKind const& k : Kinds::chipKinds()) kinds.push_back({k.name, &testChipKind(k)});
  return kinds;
}

// Figures summed over all sequences of one chip kind.
struct Figures {
  std::uint64_t sequences = 0, operations = 0, transfers = 0, sigbus = 0, refused = 0,
                completions = 0, traps = 0, reinitialisedMidTransfer = 0,
                hamReplacedMidTransfer = 0, cleanups = 0, failures = 0;
  std::map<CmicDmaOperResult, std::uint64_t> results;
};

// A deliberate difference between the engine and the model, to show that the checks bite.
enum class Skew { none, engineTimeout, engineLogBound };

// One sequence: an engine over a planned chip next to its model, driven by one seed. The
// engine is given two HAMs over the chip in turn.
class SequenceRun : EngineTestRig<> {
 public:
  SequenceRun(ChipKind const& kind, std::uint64_t seed, Skew skew = Skew::none)
      : EngineTestRig(kStart),
        kind_(kind),
        rng_(seed),
        chip_(seed, ModelSettings().pollCost, time) {
    static constexpr Zel::U32 kLogBounds[] = {0, 1, 3, 8, 256};
    static constexpr Zel::Seconds kTimeouts[] = {0.1, 0.1, 0.1, 0.0, 1.0 / 64};
    settings_.seed = seed;
    settings_.maxEventsInLog = kLogBounds[pick(5)];
    settings_.timeout = kTimeouts[pick(5)];
    settings_.windowBase = kWindowBase;
    settings_.windowEnd = kWindowEnd;
    model_.emplace(settings_, kStart);
    for (int i = 0; i < 2; ++i) {
      Zel::Name const name(std::string(kind.name) + std::to_string(i));
      if (kind.layout == nullptr) {
        if (!access_) access_ = RecordingHamImpl::RecordingHamImplIs();
        hams_[i] = PlannedChipHam::PlannedChipHamIs(name, chip_, access_);
      } else {
        if (!access_) access_ = PlannedRegisters::PlannedRegistersIs(*kind.layout, chip_);
        hams_[i] = kind.layout->kind().ham(name, access_);
      }
    }
    virtualSleepIs(&time);
    // The process's own: the sentinel, or the handler of a Ravelog ring opened since, which
    // passes every other SIGBUS on to it.
    ::sigaction(SIGBUS, nullptr, &atStart_);
    ham = hams_[0];
    makeEngine();
    watch_.engineIs(engine.ptr());
    engine->dmaOperationTimeEstimatePerEntryIs(settings_.estimatePerEntry);
    engine->dmaRequestTimeoutIs(skew == Skew::engineTimeout ? settings_.timeout + 0.05
                                                            : settings_.timeout);
    engine->maxEventsInLogIs(skew == Skew::engineLogBound ? settings_.maxEventsInLog + 1
                                                          : settings_.maxEventsInLog);
  }
  ~SequenceRun() {
    // The engine's clean-up at destruction writes statuses; no client acts on them any more.
    watch_.trapDel();
    watch_.engineIs(nullptr);
    engine = nullptr;
    ham = nullptr;  // the HAMs go before the chip they answer for
    virtualSleepIs(nullptr);
  }

  // Runs `ops` random steps and then drains the queue; the first mismatch, or "".
  std::string run(std::size_t ops, bool verbose) {
    for (std::size_t i = 0; i < ops; ++i) {
      std::string const what = step();
      if (verbose) std::cout << "  op " << i << ": " << what << '\n';
      if (std::string const f = check(); !f.empty())
        return "op " + std::to_string(i) + " (" + what + "): " + f + recentOps();
      steps_.push_back(what);
      if (steps_.size() > 12) steps_.pop_front();
    }
    // The operator's last word: the hardware is usable again, and the queue drains.
    if (!model_->hwPresent()) {
      engine->handleInitialized();
      model_->reinitialise();
      steps_.push_back("re-initialise before draining");
    }
    // A config whose request reactor a clean-up dropped is heard again when its directory next
    // notifies its key: the directory does so for each.
    std::vector<CmicDmaRequestKey> unheard;
    for (auto const& [key, c] : model_->configs())
      if (model_->reactors().count(key) == 0) unheard.push_back(key);
    for (CmicDmaRequestKey const& key : unheard) {
      engine->handleDmaRequestConfig(key);
      model_->notified(key);
      steps_.push_back("notify " + key.name());
      if (std::string const f = check(); !f.empty()) return "notifying: " + f + recentOps();
    }
    for (int i = 0; i < 64 && !model_->queueEmpty(); ++i) {
      advance(8.0);
      if (std::string const f = check(); !f.empty()) return "draining: " + f + recentOps();
    }
    return checkEnd();
  }

  std::uint64_t sigbusCaught() const { return model_->sigbusCaught(); }

  void addTo(Figures& f) const {
    f.transfers += model_->transfers();
    f.sigbus += model_->sigbusCaught();
    f.refused += model_->refused();
    f.completions += model_->completionsInAll();
    f.traps += model_->trapsFired();
    f.reinitialisedMidTransfer += reinitialisedMidTransfer_;
    f.hamReplacedMidTransfer += hamReplacedMidTransfer_;
    f.cleanups += cleanups_;
    for (auto const& [r, n] : model_->countsInAll()) f.results[r] += n;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool chance(unsigned percent) { return pick(100) < percent; }

  CmicDmaRequestKey randomKey() {
    static char const* const names[] = {"a", "b", "c"};
    return CmicDmaRequestKey(names[pick(3)], static_cast<Zel::U32>(pick(2)));
  }

  CmicDmaRequest randomRequest() {
    // Most transfers end within the time limit; 200 and more cannot, 1023 is the longest
    // blocking one the engine takes and 1024 the first it refuses (1 s at 1/1024 s per entry).
    static constexpr Zel::U32 kEntries[] = {1,  1,  2,  3,   4,    8,    8,   16,
                                            40, 60, 90, 200, 1023, 1024, 5000};
    static constexpr Zel::U32 kSizes[] = {4, 8, 8, 16};
    Zel::U32 const entries = chance(4) ? 0 : kEntries[pick(std::size(kEntries))];
    Zel::U32 const size = chance(4) ? 0 : kSizes[pick(4)];
    Zel::U32 address = kWindowBase + 0x1000 * static_cast<Zel::U32>(pick(16));
    if (chance(8)) {
      static constexpr Zel::U32 kOutside[] = {kWindowBase - 0x1000, kWindowEnd - 8, 0};
      address = kOutside[pick(3)];
    }
    Sand::CmicDmaOperation operation = chance(50) ? Sand::dmaRead() : Sand::dmaWrite();
    if (chance(3)) operation = static_cast<Sand::CmicDmaOperation>(2 + pick(5));
    return CmicDmaRequest(
        operation, address,
        Sand::CmicSbusAddr(static_cast<Zel::U32>(pick(4096)), static_cast<Zel::U8>(pick(8))),
        entries, size, chance(30));
  }

  void advance(Zel::Seconds dt) {
    loop.advanceBy(dt);
    model_->advanceBy(dt);
  }

  // One random step, applied to the engine and the model; returns its description.
  std::string step() {
    std::ostringstream what;
    CmicDmaRequestKey const key = randomKey();
    bool const exists = model_->configs().count(key) != 0;
    try {
      if (!model_->hwPresent() && chance(35)) {
        what << "re-initialise";
        engine->handleInitialized();
        model_->reinitialise();
        return what.str();
      }
      if (model_->underWay() && chance(3)) {
        what << "re-initialise mid-transfer";
        ++reinitialisedMidTransfer_;
        engine->handleInitialized();
        model_->reinitialise();
        return what.str();
      }
      if (chance(model_->underWay() ? 4 : 1)) {
        int const other = 1 - model_->ham();
        what << "chipHamIs " << hams_[other]->name();
        if (model_->underWay()) ++hamReplacedMidTransfer_;
        engine->chipHamIs(hams_[other]);
        model_->hamReplaced();
        return what.str();
      }
      if (chance(1)) {
        what << "clean up";
        ++cleanups_;
        engine->handleCleanup();
        model_->cleanup();
        return what.str();
      }
      unsigned const p = static_cast<unsigned>(pick(100));
      if (p < 3 || (!model_->accessPresent() && p < 25)) {
        bool const present = !model_->accessPresent();
        what << "device " << (present ? "present" : "absent");
        access_->hwPresentIs(present);
        model_->accessPresentIs(present);
      } else if (p < 35) {
        static constexpr Zel::Seconds kSteps[] = {0.0,     1.0 / 4096, 1.0 / 512, 1.0 / 64,
                                                  1.0 / 8, 0.25,       6.0};
        Zel::Seconds const dt = kSteps[pick(7)];
        what << "advance " << dt;
        advance(dt);
      } else if (p < 40) {
        static char const* const kEvents[] = {"its first status", "a final result"};
        static char const* const kTargets[] = {"it", "the head", "the one behind the head"};
        WithdrawalTrap const trap{static_cast<WithdrawalTrap::Event>(pick(2)), key,
                                  static_cast<WithdrawalTrap::Target>(pick(3))};
        what << "trap: at " << kEvents[static_cast<int>(trap.event)] << " of " << key
             << " withdraw " << kTargets[static_cast<int>(trap.target)];
        watch_.trapIs(trap);
        model_->trapIs(trap);
      } else if (!exists) {
        CmicDmaRequest const r = randomRequest();
        what << "add " << key << " " << r;
        configDir->requestConfigIs(key, r);
        model_->add(key, r);
      } else if (p < 46) {
        CmicDmaRequest const r = randomRequest();
        what << "re-add " << key << " " << r;
        configDir->requestConfigDel(key);
        model_->withdraw(key);
        configDir->requestConfigIs(key, r);
        model_->add(key, r);
      } else if (p < 66) {
        CmicDmaRequest const r = randomRequest();
        what << "change " << key << " " << r;
        configDir->requestConfig(key)->requestIs(r);
        model_->change(key, r);
      } else if (p < 84) {
        what << "raise " << key;
        configDir->requestConfig(key)->configVersionInc(1);
        model_->raise(key);
      } else {
        what << "withdraw " << key;
        configDir->requestConfigDel(key);
        model_->withdraw(key);
      }
    } catch (std::exception const& e) {
      what << " -> the call raised: " << e.what();
      raised_ = what.str();
    }
    return what.str();
  }

  std::vector<HamCall> modelCalls() const {
    std::vector<HamCall> calls = model_->calls();
    if (kind_.layout != nullptr) {
      for (HamCall& c : calls)
        if (c.op == Op::trigger) c.request = registerView(c.request);
    }
    return calls;
  }

  std::size_t brokenPreconditions() const {
    std::size_t n = 0;
    for (auto const& h : hams_)
      if (auto const* d = dynamic_cast<ChipHamDouble const*>(h.ptr()))
        n += d->brokenPreconditions();
    return n;
  }

  // Compares the engine with the model and checks the invariants; the mismatches, or "".
  std::string check() {
    std::ostringstream f;
    f.precision(17);
    if (!raised_.empty()) f << "\n  a call raised: " << raised_;
    if (Zel::now() != model_->now())
      f << "\n  time " << Zel::now() << ", the model says " << model_->now();
    std::vector<HamCall> const expected = modelCalls();
    if (chip_.calls() != expected)
      f << "\n  HAM calls " << listOf(chip_.calls()) << "\n  the model expects "
        << listOf(expected);
    chip_.callsDelAll();
    model_->callsDelAll();
    if (chip_.unguarded() != 0) f << "\n  " << chip_.unguarded() << " HAM calls ran unguarded";
    if (std::size_t const broken = brokenPreconditions(); broken != 0)
      f << "\n  " << broken << " HAM calls broke a precondition";
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    if (now.sa_handler != atStart_.sa_handler || now.sa_flags != atStart_.sa_flags)
      f << "\n  the SIGBUS action in force is not the process's own";
    if (engine->chipHam().ptr() != hams_[model_->ham()].ptr())
      f << "\n  the engine holds another HAM than the model's";

    std::map<CmicDmaRequestKey, EngineModel::Status> statuses;
    for (auto const& [key, s] : statusDir->statusMap())
      statuses[key] = {s->statusVersion(), s->startTime(), s->result()};
    if (statuses != model_->statuses()) {
      f << "\n  statuses:";
      for (auto const& [key, s] : statuses)
        f << ' ' << key << "=v" << s.version << '@' << s.startTime << ':' << s.result;
      f << "\n  the model:";
      for (auto const& [key, s] : model_->statuses())
        f << ' ' << key << "=v" << s.version << '@' << s.startTime << ':' << s.result;
    }
    std::vector<CmicDmaRequestKey> const queue = pendingKeys();
    std::deque<CmicDmaRequestKey> const modelQueue = model_->queue();
    if (!std::equal(queue.begin(), queue.end(), modelQueue.begin(), modelQueue.end()))
      f << "\n  queue " << listOf(queue) << ", the model " << listOf(modelQueue);
    if (engine->transferUnderWay() != model_->underWay())
      f << "\n  transfer under way " << engine->transferUnderWay() << ", the model "
        << model_->underWay();
    int inProgress = 0;
    for (auto const& [key, s] : statuses) {
      if (s.result != Sand::dmaInProgress()) continue;
      // Left so by a clean-up, which writes no status, until the key is started again.
      if (model_->leftInProgress().count(key) != 0) continue;
      ++inProgress;
      if (queue.empty() || queue.front() != key)
        f << "\n  " << key << " is in progress, not the head";
    }
    if (inProgress > 1) f << "\n  " << inProgress << " requests in progress";
    // A HAM the engine could not reach when it gave the HAM up (the device absent) keeps its
    // flag; the engine stops that transfer when it starts on the HAM again.
    for (int i = 0; i < 2; ++i) {
      if (hams_[i]->transferInProgress() != model_->hamBusy(i))
        f << "\n  " << hams_[i]->name()
          << " shows a transfer in progress: " << hams_[i]->transferInProgress() << ", the model "
          << model_->hamBusy(i);
    }

    if (engine->dmaCompletedCountMap() != model_->counts())
      f << "\n  counts differ from the model's";
    Zel::U64 counted = 0;
    for (auto const& [r, n] : engine->dmaCompletedCountMap()) counted += n;
    if (counted != model_->completionsLogged())
      f << "\n  " << counted << " completions counted, " << model_->completionsLogged()
        << " logged";
    auto const& log = engine->dmaCompletedLogMap();
    if (log != model_->log())
      f << "\n  the log (" << log.size() << " entries) differs from the model's";
    if (log.size() > std::max<std::size_t>(settings_.maxEventsInLog, 1))
      f << "\n  the log holds " << log.size() << " entries, beyond " << settings_.maxEventsInLog;
    Zel::Seconds last = -1;
    for (auto const& [t, e] : log) {
      if (e.logTime() != t || t <= last || t > Zel::now())
        f << "\n  log out of time order at " << t;
      last = t;
    }
    if (engine->dmaHwPresent() != model_->hwPresent())
      f << "\n  dmaHwPresent " << engine->dmaHwPresent() << ", the model " << model_->hwPresent();
    if (engine->zelClock()->timeMin() != model_->wake())
      f << "\n  wake-up " << engine->zelClock()->timeMin() << ", the model " << model_->wake();
    if (engine->dmaRequestSms() != model_->reactors().size())
      f << "\n  " << engine->dmaRequestSms() << " request reactors, the model "
        << model_->reactors().size();
    for (std::string const& v : watch_.violations()) f << "\n  " << v;
    return f.str();
  }

  std::string checkEnd() {
    std::ostringstream f;
    if (!model_->queueEmpty()) f << "\n  the queue did not drain";
    for (auto const& [key, c] : configDir->requestConfigMap()) {
      auto const s = statusDir->status(key);
      if (!s || s->statusVersion() != c->configVersion() || !isFinalResult(s->result()))
        f << "\n  " << key << " at version " << c->configVersion() << " has no final status";
    }
    return f.str().empty() ? "" : "at the end:" + f.str() + recentOps();
  }

  std::string recentOps() const {
    std::string out = "\n  last steps before it:";
    for (std::string const& s : steps_) out += "\n    " + s;
    return out;
  }

  ChipKind const& kind_;
  std::mt19937_64 rng_;
  ModelSettings settings_;
  std::optional<EngineModel> model_;
  PlannedChip chip_;
  Zel::Ptr<Fru::HamImpl> access_;
  Zel::Ptr<Sand::SandCmicDmaChipHam> hams_[2];  // the engine is made over the first
  ClientWatch watch_{statusDir, configDir};
  std::deque<std::string> steps_;
  std::string raised_;
  struct sigaction atStart_ {};
  std::uint64_t reinitialisedMidTransfer_ = 0, hamReplacedMidTransfer_ = 0, cleanups_ = 0;
};

class ModelBasedEngineTest : public ::testing::TestWithParam<ChipKind> {
 protected:
  // The engine's handler writes "sigbus" for each of thousands of caught bus errors.
  ModelBasedEngineTest() { Zel::traceConfigIs("SandCmicDmaSm=none SandCmicDmaChipHam=none"); }
  ~ModelBasedEngineTest() override { Zel::traceConfigIs("SandCmicDmaSm=0 SandCmicDmaChipHam=0"); }
  void SetUp() override { pulledCardPage(); }  // made here, off the faulting path
  void TearDown() override { ::unlink(ravelogPath_.c_str()); }
  std::string const ravelogPath_ =
      ::testing::TempDir() + "reliability-ravelog-" + std::to_string(::getpid());
  DmaWindowScope window_{kWindowBase, kWindowEnd};
  SentinelSigbusScope sentinel_;
  DeathNoteScope deathNote_;
};

TEST_P(ModelBasedEngineTest, RandomSequencesShowWhatTheModelPredicts) {
  ChipKind const& kind = GetParam();
  bool const one = envSet("CMICDMA_SEED");
  std::uint64_t const first = one ? envCount("CMICDMA_SEED", 1) : 1;
  std::uint64_t const count = one ? 1 : envCount("CMICDMA_SOAK", 2000);
  std::size_t const ops = envCount("CMICDMA_OPS", 200);
  Figures figures;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    DeathNoteScope::noteIs(std::string("model-based sequence ") + std::to_string(seed) + " on " +
                           kind.name +
                           "; rerun it alone with CMICDMA_SEED=" + std::to_string(seed));
    // Every 20th sequence runs with every trace level on and a Ravelog ring, so that the text
    // of every message is composed too; each caught SIGBUS must show its handler's line.
    // A sequence rerun alone is traced too, and its engine's lines are printed when it fails.
    bool const traced = seed % 20 == 0 || one;
    std::optional<Zel::TraceCapture> capture;
    if (traced) {
      capture.emplace();
      Zel::traceConfigIs("SandCmicDmaSm=all SandCmicDmaChipHam=all");
      Zel::ravelogOpen(ravelogPath_, 1 << 16);
    }
    SequenceRun run(kind, seed);
    std::string failure = run.run(ops, one);
    if (traced) {
      Zel::traceConfigIs("SandCmicDmaSm=none SandCmicDmaChipHam=none");
      Zel::ravelogClose();
      auto const lines = capture->lines("SandCmicDmaSm");
      if (one && !failure.empty())
        for (std::string const& l : lines) std::cout << "  trace: " << l << '\n';
      auto const handled = std::count(lines.begin(), lines.end(), std::string("sigbus"));
      if (failure.empty() && static_cast<std::uint64_t>(handled) != run.sigbusCaught())
        failure = "the end: " + std::to_string(handled) + " \"sigbus\" lines for " +
                  std::to_string(run.sigbusCaught()) + " bus errors caught";
    }
    ++figures.sequences;
    figures.operations += ops;
    run.addTo(figures);
    if (failure.empty()) continue;
    ++figures.failures;
    ADD_FAILURE() << "sequence " << seed << " on " << kind.name << " failed at " << failure
                  << "\n  rerun it alone with CMICDMA_SEED=" << seed;
    if (figures.failures >= 3) break;
  }
  std::ostringstream summary;
  summary << "model-based on " << kind.name << ": " << figures.sequences << " sequences, "
          << figures.operations << " operations, " << figures.transfers << " transfers started, "
          << figures.refused << " requests refused, " << figures.sigbus << " SIGBUS caught, "
          << figures.traps << " withdrawals from inside a notification, "
          << figures.reinitialisedMidTransfer << " re-initialisations and "
          << figures.hamReplacedMidTransfer << " HAM replacements mid-transfer, "
          << figures.cleanups << " clean-ups, " << figures.completions << " completions logged (";
  for (auto const& [r, n] : figures.results) summary << r << ' ' << n << ", ";
  summary << "), " << figures.failures << " failures";
  std::cout << summary.str() << '\n';
  RecordProperty("figures", summary.str());
}

// The checks must catch an engine that differs from the model; with a time limit or a log
// bound other than the model's, some of these sequences must fail.
TEST_P(ModelBasedEngineTest, ChecksCatchAnEngineThatDiffersFromTheModel) {
  for (Skew skew : {Skew::engineTimeout, Skew::engineLogBound}) {
    int caught = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      SequenceRun run(GetParam(), seed, skew);
      caught += !run.run(200, false).empty();
    }
    EXPECT_GT(caught, 0) << "skew " << static_cast<int>(skew) << " went unnoticed";
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, ModelBasedEngineTest, ::testing::ValuesIn(chipKindsUnderTest()),
                         [](::testing::TestParamInfo<ChipKind> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Hardware::Test
