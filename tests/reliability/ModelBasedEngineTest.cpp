// Model-based random testing of the engine. Each run is a seeded sequence of client operations
// (add, change `request`, raise `configVersion`, withdraw, re-add; blocking and non-blocking;
// requests with no entries, no entry size, a buffer outside the DMA window or a blocking
// estimate of 1 s or more), clock advances, the device switched absent and present, and
// re-initialisation after a bus error, against a HAM that follows a plan per transfer
// (success, failure, all ones, stall to time-out, SIGBUS at start, poll or abort). After every
// step the engine must show exactly what EngineModel predicts, and these invariants hold:
//   - only the head of the queue is in progress, and only one transfer runs on the HAM;
//   - a final result is written at most once per key and version; at the end of the run every
//     config that was not withdrawn has exactly one final status at its version;
//   - the counters equal the completions logged; the log stays within its bound and in time
//     order;
//   - every HAM call runs inside the engine's SIGBUS guard, and outside one the SIGBUS action
//     is the process's own;
//   - nothing asserts (an assertion stops the process; the death note names the seed).
// CMICDMA_SEED=n reruns sequence n alone and prints its steps; CMICDMA_SOAK=n runs n sequences
// instead of 2000; CMICDMA_OPS=n makes each sequence n operations long instead of 200.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include "ChipHamTesting.h"
#include "EngineModel.h"
#include "RecordingHamImpl.h"
#include "ReliabilitySupport.h"
#include "engine/CmicDmaSm.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaSm;
using Op = HamCall::Op;

constexpr Zel::Seconds kStart = 100.0;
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

bool finalResult(CmicDmaOperResult r) {
  return r != Sand::dmaNotStarted() && r != Sand::dmaInProgress();
}

// A chip HAM that does what the transfer plans say and records every call with its time. Each
// poll takes pollCost of virtual time, as a register read and the engine's busy-wait take real
// time, so a blocking transfer that never ends reaches its time limit. Faults are genuine bus
// errors, raised last, with nothing alive that has a destructor.
class PlannedChipHam : public Sand::SandCmicDmaChipHam {
 public:
  static Zel::Ptr<PlannedChipHam> PlannedChipHamIs(std::uint64_t seed, Zel::Seconds pollCost,
                                                   Zel::VirtualTime& time) {
    return Zel::Ptr<PlannedChipHam>(new PlannedChipHam(seed, pollCost, time));
  }

  void doTriggerDma(CmicDmaRequest const& request) override {
    record(Op::trigger, request);
    plan_ = planFor(seed_, transfers_++);
    polls_ = 0;
    doCheckDmaBufferRange(request);  // Zel::RangeException for a buffer outside the window
    if (plan_.kind == TransferPlan::Kind::sigbusAtStart) touchPulledCard();
  }

  CmicDmaOperResult dmaOperResult() override {
    record(Op::poll, {});
    time_.advance(pollCost_);
    ++polls_;
    switch (plan_.kind) {
      case TransferPlan::Kind::finish:
        if (polls_ <= plan_.polls) return Sand::dmaInProgress();
        return plan_.final;
      case TransferPlan::Kind::sigbusAtPoll:
        if (polls_ == plan_.polls) touchPulledCard();
        return Sand::dmaInProgress();
      default:
        return Sand::dmaInProgress();
    }
  }

  void doAbortDma() override {
    record(Op::abort, {});
    if (plan_.kind == TransferPlan::Kind::sigbusAtAbort) touchPulledCard();
  }

  std::vector<HamCall> const& calls() const { return calls_; }
  void callsDelAll() { calls_.clear(); }
  // HAM calls made while the process's own SIGBUS action was in force.
  std::size_t unguarded() const { return unguarded_; }

 private:
  PlannedChipHam(std::uint64_t seed, Zel::Seconds pollCost, Zel::VirtualTime& time)
      : SandCmicDmaChipHam(Zel::Name("planned"), RecordingHamImpl::RecordingHamImplIs()),
        seed_(seed),
        pollCost_(pollCost),
        time_(time) {
    calls_.reserve(1024);
  }

  void record(Op op, CmicDmaRequest const& request) {
    calls_.push_back({op, request, Zel::now()});
    if (SentinelSigbusScope::inForce()) ++unguarded_;
  }

  std::uint64_t seed_;
  Zel::Seconds pollCost_;
  Zel::VirtualTime& time_;
  TransferPlan plan_;
  unsigned polls_ = 0;
  std::uint64_t transfers_ = 0;
  std::vector<HamCall> calls_;
  std::size_t unguarded_ = 0;
};

// Watches every status the engine creates and records each final result written, by key and
// statusVersion; a second final result for the same version is a violation.
class FinalResultWatch : public Sand::CmicDmaRequestStatusDir::NotifieeConst {
 public:
  explicit FinalResultWatch(Zel::Ptr<Sand::CmicDmaRequestStatusDir> const& dir) : dir_(dir) {
    notifierIs(dir);
  }

  void onStatus(CmicDmaRequestKey const& key) override {
    watches_.erase(key);
    for (auto it = finals_.lower_bound({key, 0}); it != finals_.end() && it->first == key;)
      it = finals_.erase(it);
    if (Zel::Ptr<Sand::CmicDmaRequestStatus> const s = dir_->status(key))
      watches_[key] = Zel::Ptr<Watch>(new Watch(this, s));
  }

  std::vector<std::string> const& violations() const { return violations_; }

 private:
  class Watch : public Sand::CmicDmaRequestStatus::NotifieeConst {
   public:
    Watch(FinalResultWatch* owner, Zel::Ptr<Sand::CmicDmaRequestStatus> const& s) : owner_(owner) {
      notifierIs(s);
    }
    void onResult() override {
      Sand::CmicDmaRequestStatus const& s = *notifier();
      if (!finalResult(s.result())) return;
      if (!owner_->finals_.insert({s.key(), s.statusVersion()}).second) {
        std::ostringstream os;
        os << "a second final result " << s.result() << " for " << s.key() << " at version "
           << s.statusVersion();
        owner_->violations_.push_back(os.str());
      }
    }

   private:
    FinalResultWatch* owner_;
  };

  Zel::Ptr<Sand::CmicDmaRequestStatusDir> dir_;
  std::map<CmicDmaRequestKey, Zel::Ptr<Watch>> watches_;
  std::set<std::pair<CmicDmaRequestKey, Zel::U32>> finals_;
  std::vector<std::string> violations_;
};

// Figures summed over all sequences.
struct Figures {
  std::uint64_t sequences = 0, operations = 0, transfers = 0, sigbus = 0, refused = 0,
                completions = 0, failures = 0;
  std::map<CmicDmaOperResult, std::uint64_t> results;
};

// A deliberate difference between the engine and the model, to show that the checks bite.
enum class Skew { none, engineTimeout, engineLogBound };

// One sequence: an engine over a planned HAM next to its model, driven by one seed.
class SequenceRun {
 public:
  explicit SequenceRun(std::uint64_t seed, Skew skew = Skew::none) : rng_(seed) {
    static constexpr Zel::U32 kLogBounds[] = {0, 1, 3, 8, 256};
    static constexpr Zel::Seconds kTimeouts[] = {0.1, 0.1, 0.1, 0.0, 1.0 / 64};
    settings_.seed = seed;
    settings_.maxEventsInLog = kLogBounds[pick(5)];
    settings_.timeout = kTimeouts[pick(5)];
    settings_.windowBase = kWindowBase;
    settings_.windowEnd = kWindowEnd;
    model_.emplace(settings_, kStart);
    ham_ = PlannedChipHam::PlannedChipHamIs(seed, settings_.pollCost, time_);
    virtualSleepIs(&time_);
    engine_ = Sand::cmicDmaSmFactory(configDir_, statusDir_, clock_, ham_);
    engine_->dmaOperationTimeEstimatePerEntryIs(settings_.estimatePerEntry);
    engine_->dmaRequestTimeoutIs(skew == Skew::engineTimeout ? settings_.timeout + 0.05
                                                             : settings_.timeout);
    engine_->maxEventsInLogIs(skew == Skew::engineLogBound ? settings_.maxEventsInLog + 1
                                                           : settings_.maxEventsInLog);
  }
  ~SequenceRun() {
    engine_ = nullptr;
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
    for (int i = 0; i < 64 && !model_->queue().empty(); ++i) {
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
    f.completions += model_->completionsLogged();
    for (auto const& [r, n] : model_->counts()) f.results[r] += n;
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
    return CmicDmaRequest(
        chance(50) ? Sand::dmaRead() : Sand::dmaWrite(), address,
        Sand::CmicSbusAddr(static_cast<Zel::U32>(pick(4096)), static_cast<Zel::U8>(pick(8))),
        entries, size, chance(30));
  }

  void advance(Zel::Seconds dt) {
    loop_.advanceBy(dt);
    model_->advanceBy(dt);
  }

  // One random client step, applied to the engine and the model; returns its description.
  std::string step() {
    std::ostringstream what;
    CmicDmaRequestKey const key = randomKey();
    bool const exists = model_->configs().count(key) != 0;
    try {
      if (!model_->hwPresent() && chance(35)) {
        what << "re-initialise";
        engine_->handleInitialized();
        model_->reinitialise();
        return what.str();
      }
      unsigned const p = static_cast<unsigned>(pick(100));
      if (p < 3 || (!model_->accessPresent() && p < 25)) {
        bool const present = !model_->accessPresent();
        what << "device " << (present ? "present" : "absent");
        ham_->hamImpl()->hwPresentIs(present);
        model_->accessPresentIs(present);
      } else if (p < 38) {
        static constexpr Zel::Seconds kSteps[] = {0.0,     1.0 / 4096, 1.0 / 512, 1.0 / 64,
                                                  1.0 / 8, 0.25,       6.0};
        Zel::Seconds const dt = kSteps[pick(7)];
        what << "advance " << dt;
        advance(dt);
      } else if (!exists) {
        CmicDmaRequest const r = randomRequest();
        what << "add " << key << " " << r;
        configDir_->requestConfigIs(key, r);
        model_->add(key, r);
      } else if (p < 44) {
        CmicDmaRequest const r = randomRequest();
        what << "re-add " << key << " " << r;
        configDir_->requestConfigDel(key);
        model_->withdraw(key);
        configDir_->requestConfigIs(key, r);
        model_->add(key, r);
      } else if (p < 66) {
        CmicDmaRequest const r = randomRequest();
        what << "change " << key << " " << r;
        configDir_->requestConfig(key)->requestIs(r);
        model_->change(key, r);
      } else if (p < 84) {
        what << "raise " << key;
        configDir_->requestConfig(key)->configVersionInc(1);
        model_->raise(key);
      } else {
        what << "withdraw " << key;
        configDir_->requestConfigDel(key);
        model_->withdraw(key);
      }
    } catch (std::exception const& e) {
      what << " -> the client's call raised: " << e.what();
      raised_ = what.str();
    }
    return what.str();
  }

  // Compares the engine with the model and checks the invariants; the mismatches, or "".
  std::string check() {
    std::ostringstream f;
    f.precision(17);
    if (!raised_.empty()) f << "\n  a client call raised: " << raised_;
    if (Zel::now() != model_->now())
      f << "\n  time " << Zel::now() << ", the model says " << model_->now();
    if (ham_->calls() != model_->calls())
      f << "\n  HAM calls " << listOf(ham_->calls()) << "\n  the model expects "
        << listOf(model_->calls());
    ham_->callsDelAll();
    model_->callsDelAll();
    if (ham_->unguarded() != 0) f << "\n  " << ham_->unguarded() << " HAM calls ran unguarded";
    if (!SentinelSigbusScope::inForce())
      f << "\n  the SIGBUS action in force is not the process's own";

    std::map<CmicDmaRequestKey, EngineModel::Status> statuses;
    for (auto const& [key, s] : statusDir_->statusMap())
      statuses[key] = {s->statusVersion(), s->startTime(), s->result()};
    if (statuses != model_->statuses()) {
      f << "\n  statuses:";
      for (auto const& [key, s] : statuses)
        f << ' ' << key << "=v" << s.version << '@' << s.startTime << ':' << s.result;
      f << "\n  the model:";
      for (auto const& [key, s] : model_->statuses())
        f << ' ' << key << "=v" << s.version << '@' << s.startTime << ':' << s.result;
    }
    std::vector<CmicDmaRequestKey> queue;
    for (auto it = engine_->pendingDmaRequestIterator(); !it.atEnd(); ++it) queue.push_back(*it);
    if (!std::equal(queue.begin(), queue.end(), model_->queue().begin(), model_->queue().end()))
      f << "\n  queue " << listOf(queue) << ", the model " << listOf(model_->queue());
    int inProgress = 0;
    for (auto const& [key, s] : statuses) {
      if (s.result != Sand::dmaInProgress()) continue;
      ++inProgress;
      if (queue.empty() || queue.front() != key)
        f << "\n  " << key << " is in progress, not the head";
    }
    if (inProgress > 1) f << "\n  " << inProgress << " requests in progress";

    if (engine_->dmaCompletedCountMap() != model_->counts())
      f << "\n  counts differ from the model's";
    Zel::U64 counted = 0;
    for (auto const& [r, n] : engine_->dmaCompletedCountMap()) counted += n;
    if (counted != model_->completionsLogged())
      f << "\n  " << counted << " completions counted, " << model_->completionsLogged()
        << " logged";
    auto const& log = engine_->dmaCompletedLogMap();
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
    if (engine_->dmaHwPresent() != model_->hwPresent())
      f << "\n  dmaHwPresent " << engine_->dmaHwPresent() << ", the model " << model_->hwPresent();
    if (engine_->zelClock()->timeMin() != model_->wake())
      f << "\n  wake-up " << engine_->zelClock()->timeMin() << ", the model " << model_->wake();
    if (engine_->dmaRequestSms() != model_->configs().size())
      f << "\n  " << engine_->dmaRequestSms() << " request reactors for "
        << model_->configs().size() << " configs";
    for (std::string const& v : watch_.violations()) f << "\n  " << v;
    return f.str();
  }

  std::string checkEnd() {
    std::ostringstream f;
    if (!model_->queue().empty()) f << "\n  the queue did not drain";
    for (auto const& [key, c] : configDir_->requestConfigMap()) {
      auto const s = statusDir_->status(key);
      if (!s || s->statusVersion() != c->configVersion() || !finalResult(s->result()))
        f << "\n  " << key << " at version " << c->configVersion() << " has no final status";
    }
    return f.str().empty() ? "" : "at the end:" + f.str() + recentOps();
  }

  std::string recentOps() const {
    std::string out = "\n  last steps before it:";
    for (std::string const& s : steps_) out += "\n    " + s;
    return out;
  }

  std::mt19937_64 rng_;
  ModelSettings settings_;
  std::optional<EngineModel> model_;
  Zel::VirtualTime time_{kStart};
  Zel::Ptr<Zel::Clock> clock_ = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop_{clock_};
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> configDir_ =
      Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir_ =
      Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  FinalResultWatch watch_{statusDir_};
  Zel::Ptr<PlannedChipHam> ham_;
  Zel::Ptr<CmicDmaSm> engine_;
  std::deque<std::string> steps_;
  std::string raised_;
};

class ModelBasedEngineTest : public ::testing::Test {
 protected:
  // The engine's handler writes "sigbus" for each of thousands of caught bus errors.
  ModelBasedEngineTest() { Zel::traceConfigIs("SandCmicDmaSm=none SandCmicDmaChipHam=none"); }
  ~ModelBasedEngineTest() override { Zel::traceConfigIs("SandCmicDmaSm=0 SandCmicDmaChipHam=0"); }
  void SetUp() override { pulledCardPrepare(); }
  void TearDown() override { ::unlink(ravelogPath_.c_str()); }
  std::string const ravelogPath_ =
      ::testing::TempDir() + "reliability-ravelog-" + std::to_string(::getpid());
  DmaWindowScope window_{kWindowBase, kWindowEnd};
  SentinelSigbusScope sentinel_;
  DeathNoteScope deathNote_;
};

TEST_F(ModelBasedEngineTest, RandomSequencesShowWhatTheModelPredicts) {
  bool const one = envSet("CMICDMA_SEED");
  std::uint64_t const first = one ? envCount("CMICDMA_SEED", 1) : 1;
  std::uint64_t const count = one ? 1 : envCount("CMICDMA_SOAK", 2000);
  std::size_t const ops = envCount("CMICDMA_OPS", 200);
  Figures figures;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    DeathNoteScope::noteIs("model-based sequence " + std::to_string(seed) +
                           "; rerun it alone with CMICDMA_SEED=" + std::to_string(seed));
    // Every 20th sequence runs with every trace level on and a Ravelog ring, so that the text
    // of every message is composed too; each caught SIGBUS must show its handler's line.
    bool const traced = seed % 20 == 0;
    std::optional<Zel::TraceCapture> capture;
    if (traced) {
      capture.emplace();
      Zel::traceConfigIs("SandCmicDmaSm=all SandCmicDmaChipHam=all");
      Zel::ravelogOpen(ravelogPath_, 1 << 16);
    }
    SequenceRun run(seed);
    std::string failure = run.run(ops, one);
    if (traced) {
      Zel::traceConfigIs("SandCmicDmaSm=none SandCmicDmaChipHam=none");
      Zel::ravelogClose();
      auto const lines = capture->lines("SandCmicDmaSm");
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
    ADD_FAILURE() << "sequence " << seed << " failed at " << failure
                  << "\n  rerun it alone with CMICDMA_SEED=" << seed;
    if (figures.failures >= 3) break;
  }
  std::ostringstream summary;
  summary << "model-based: " << figures.sequences << " sequences, " << figures.operations
          << " operations, " << figures.transfers << " transfers started, " << figures.refused
          << " requests refused, " << figures.sigbus << " SIGBUS caught, " << figures.completions
          << " completions logged (";
  for (auto const& [r, n] : figures.results) summary << r << ' ' << n << ", ";
  summary << "), " << figures.failures << " failures";
  std::cout << summary.str() << '\n';
  RecordProperty("figures", summary.str());
}

// The checks must catch an engine that differs from the model; with a time limit or a log
// bound other than the model's, some of these sequences must fail.
TEST_F(ModelBasedEngineTest, ChecksCatchAnEngineThatDiffersFromTheModel) {
  for (Skew skew : {Skew::engineTimeout, Skew::engineLogBound}) {
    int caught = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      SequenceRun run(seed, skew);
      caught += !run.run(200, false).empty();
    }
    EXPECT_GT(caught, 0) << "skew " << static_cast<int>(skew) << " went unnoticed";
  }
}

}  // namespace
}  // namespace Hardware::Test
