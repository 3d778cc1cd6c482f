// EngineModel: a small reference model of the DMA engine, the oracle of the model-based tests.
// It follows what clients do to their configs and predicts what the engine must show after
// every step: each key's status (version, start time, result), the pending queue, the clock's
// wake-up time, the counts and the bounded log of completions, whether the hardware counts as
// present, and the exact list of HAM calls (start, poll, abort) with the virtual time of each.
//
// The chip's behaviour comes from one TransferPlan per started transfer, drawn from the seed
// and the transfer's number, so the model and the test's HAM follow the same plan without
// talking to each other. Time is the model's own: it moves only where the engine's does (a
// poll costs pollCost, a long blocking transfer sleeps its estimate, the client advances the
// clock), computed with the same floating-point operations, so predictions are exact.
#pragma once

#include <time.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "ReliabilitySupport.h"
#include "engine/CmicDmaCompletedLog.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Clock.h"

namespace Hardware::Test {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;

// What the chip does with one started transfer.
struct TransferPlan {
  enum class Kind {
    finish,         // `polls` polls answer dmaInProgress, then every poll answers `final`
    stall,          // every poll answers dmaInProgress
    sigbusAtStart,  // the start raises SIGBUS
    sigbusAtPoll,   // poll number `polls` (1 = the first) raises SIGBUS
    sigbusAtAbort,  // stalls, and an abort raises SIGBUS
  };
  Kind kind = Kind::finish;
  unsigned polls = 0;
  // dmaSucceeded, dmaFailed, or dmaHwNotPresent (the status read all ones).
  CmicDmaOperResult final = Sand::dmaSucceeded();
};

// The plan of transfer number `transfer` (0 = the first started) of the run `seed`.
inline TransferPlan planFor(std::uint64_t seed, std::uint64_t transfer) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + transfer * 0xBF58476D1CE4E5B9ull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  unsigned const pick = static_cast<unsigned>(z % 100);
  unsigned const polls = static_cast<unsigned>((z >> 8) % 3);
  using K = TransferPlan::Kind;
  if (pick < 52) return {K::finish, polls, Sand::dmaSucceeded()};
  if (pick < 60) return {K::finish, polls + 4, Sand::dmaSucceeded()};
  if (pick < 72) return {K::finish, polls, Sand::dmaFailed()};
  if (pick < 78) return {K::finish, polls % 2, Sand::dmaHwNotPresent()};
  if (pick < 90) return {K::stall, 0, Sand::dmaSucceeded()};
  if (pick < 93) return {K::sigbusAtStart, 0, Sand::dmaSucceeded()};
  if (pick < 97) return {K::sigbusAtPoll, polls + 1, Sand::dmaSucceeded()};
  return {K::sigbusAtAbort, 0, Sand::dmaSucceeded()};
}

struct HamCall {
  enum class Op { trigger, poll, abort };
  Op op;
  CmicDmaRequest request;  // the started request (trigger only)
  Zel::Seconds time;
  bool operator==(HamCall const&) const = default;
};

struct ModelSettings {
  std::uint64_t seed = 1;
  Zel::Seconds estimatePerEntry = 1.0 / 1024;
  Zel::Seconds timeout = 0.1;
  Zel::Seconds pollCost = 1.0 / 256;
  Zel::U32 maxEventsInLog = 256;
  Zel::U32 windowBase = 0;
  Zel::U32 windowEnd = 0;
};

class EngineModel {
 public:
  struct Config {
    CmicDmaRequest request;
    Zel::U32 version = 0;
  };
  struct Status {
    Zel::U32 version = 0;
    Zel::Seconds startTime = 0;
    CmicDmaOperResult result = Sand::dmaNotStarted();
    bool operator==(Status const&) const = default;
  };
  using Key = CmicDmaRequestKey;

  EngineModel(ModelSettings const& settings, Zel::Seconds start) : s_(settings), t_(start) {}

  // Client operations, each as the engine sees it through its notifications.
  void add(Key const& key, CmicDmaRequest const& request) {
    configs_[key] = Config{request, 1};  // the new request reactor raises the version to 1
    versionChanged(key);
  }
  void change(Key const& key, CmicDmaRequest const& request) {
    Config& c = configs_.at(key);
    if (c.request == request) return;  // no change, no notification
    c.request = request;
    ++c.version;
    versionChanged(key);
  }
  void raise(Key const& key) {
    ++configs_.at(key).version;
    versionChanged(key);
  }
  void withdraw(Key const& key) {
    if (configs_.erase(key) == 0) return;
    if (!queue_.empty() && queue_.front() == key) {
      abort();
      complete(key, Sand::dmaAborted());
    }
    statuses_.erase(key);
  }
  // The client's activity loop runs the clock forward by dt.
  void advanceBy(Zel::Seconds dt) {
    Zel::Seconds const target = t_ + dt;
    while (wake_ <= target) {
      if (wake_ > t_) t_ = wake_;
      if (queue_.empty()) {
        wake_ = Zel::kNever;
        continue;
      }
      processResult();
    }
    if (target > t_) t_ = target;
  }
  // The register access object reports the device present or absent.
  void accessPresentIs(bool present) { accessPresent_ = present; }
  // handleInitialized(): the clock disarmed, the hardware present again.
  void reinitialise() {
    wake_ = Zel::kNever;
    hwPresent_ = true;
  }

  Zel::Seconds now() const { return t_; }
  std::map<Key, Config> const& configs() const { return configs_; }
  std::map<Key, Status> const& statuses() const { return statuses_; }
  std::deque<Key> const& queue() const { return queue_; }
  Zel::Seconds wake() const { return wake_; }
  bool hwPresent() const { return hwPresent_; }
  bool accessPresent() const { return accessPresent_; }
  std::map<CmicDmaOperResult, Zel::U64> const& counts() const { return counts_; }
  Zel::U64 completionsLogged() const { return completions_; }
  std::map<Zel::Seconds, Sand::CmicDmaCompletedLog> const& log() const { return log_; }
  std::vector<HamCall> const& calls() const { return calls_; }
  void callsDelAll() { calls_.clear(); }
  Zel::U64 transfers() const { return transfers_; }
  Zel::U64 sigbusCaught() const { return sigbusCaught_; }
  Zel::U64 refused() const { return refused_; }

  Zel::Seconds estimate(Zel::U32 entries) const {
    return static_cast<Zel::Seconds>(entries) * s_.estimatePerEntry;
  }
  // The client preconditions: entries, an entry size, and a blocking one under 1 s.
  bool refusedByEngine(CmicDmaRequest const& r) const {
    return r.numEntries() == 0 || r.entrySizeBytes() == 0 ||
           (r.blocking() && !(estimate(r.numEntries()) < 1.0));
  }
  bool insideWindow(CmicDmaRequest const& r) const {
    std::uint64_t const length = std::uint64_t{r.entrySizeBytes()} * r.numEntries();
    return length <= 0xFFFFFFFFull && s_.windowBase <= r.dmaBufAddr() &&
           r.dmaBufAddr() + length <= s_.windowEnd;
  }

 private:
  bool accessible() const { return hwPresent_ && accessPresent_; }

  void versionChanged(Key const& key) {
    bool const idle = queue_.empty();
    queue_.push_back(key);
    if (idle) start(key);
  }

  // Starts the head `key`.
  void start(Key const& key) {
    Config const& c = configs_.at(key);
    CmicDmaRequest const request = c.request;
    Status& status = statuses_[key];
    status.version = c.version;
    status.startTime = t_;
    if (refusedByEngine(request)) {
      ++refused_;
      complete(key, Sand::dmaFailed());
      return;
    }
    CmicDmaOperResult result = Sand::dmaHwNotPresent();
    if (accessible()) {
      calls_.push_back({HamCall::Op::trigger, request, t_});
      plan_ = planFor(s_.seed, transfers_++);
      polls_ = 0;
      if (!insideWindow(request)) {
        result = Sand::dmaFailed();  // the HAM refuses the buffer by raising
      } else if (plan_.kind == TransferPlan::Kind::sigbusAtStart) {
        sigbusCaught();
      } else {
        result = Sand::dmaInProgress();
      }
    }
    status.result = result;
    if (result != Sand::dmaInProgress()) {
      complete(key, result);
      return;
    }
    Zel::Seconds const est = estimate(request.numEntries());
    if (request.blocking()) {
      if (est > 0.001) t_ += secondsOf(timespec{0, static_cast<long>(est * 1000 * 1000 * 1000)});
      processResult();
    } else {
      wake_ = t_ + est;
    }
  }

  // doProcessDmaResult() for the head: poll (in place while blocking), time out, complete.
  void processResult() {
    Key const key = queue_.front();
    // The request as the config holds it now: a client may have changed it meanwhile.
    CmicDmaRequest const request = configs_.at(key).request;
    Status& status = statuses_.at(key);
    CmicDmaOperResult r;
    bool timedOut = false;
    for (;;) {
      r = poll();
      if (r != Sand::dmaInProgress()) break;  // a final answer, or no hardware
      if (t_ >= status.startTime + s_.timeout) {
        timedOut = true;
        break;
      }
      if (!request.blocking()) break;
    }
    if (timedOut) {
      r = Sand::dmaTimedOut();
      abort();
    }
    if (r == Sand::dmaInProgress()) {
      wake_ = t_ + estimate(request.numEntries());
      status.result = r;
    } else {
      complete(key, r);
    }
  }

  CmicDmaOperResult poll() {
    if (!accessible()) return Sand::dmaHwNotPresent();
    calls_.push_back({HamCall::Op::poll, {}, t_});
    t_ += s_.pollCost;
    ++polls_;
    switch (plan_.kind) {
      case TransferPlan::Kind::finish:
        return polls_ <= plan_.polls ? Sand::dmaInProgress() : plan_.final;
      case TransferPlan::Kind::sigbusAtPoll:
        if (polls_ != plan_.polls) return Sand::dmaInProgress();
        sigbusCaught();
        return Sand::dmaHwNotPresent();
      default:
        return Sand::dmaInProgress();
    }
  }

  void abort() {
    if (!accessible()) return;
    calls_.push_back({HamCall::Op::abort, {}, t_});
    if (plan_.kind == TransferPlan::Kind::sigbusAtAbort) sigbusCaught();
  }

  void sigbusCaught() {
    hwPresent_ = false;
    ++sigbusCaught_;
  }

  // onDmaComplete for the head `key`, then the walk for the next request.
  void complete(Key const& key, CmicDmaOperResult result) {
    queue_.pop_front();
    auto const c = configs_.find(key);
    if (c != configs_.end()) {
      ++counts_[result];
      ++completions_;
      if (log_.size() >= s_.maxEventsInLog && !log_.empty()) log_.erase(log_.begin());
      log_.insert_or_assign(t_, Sand::CmicDmaCompletedLog(t_, c->second.request, result));
      statuses_.at(key).result = result;
    }
    walk();
  }

  void walk() {
    while (!queue_.empty()) {
      Key const key = queue_.front();
      auto const c = configs_.find(key);
      if (c == configs_.end()) {
        queue_.pop_front();
        continue;
      }
      auto const s = statuses_.find(key);
      if (s == statuses_.end() || s->second.result == Sand::dmaInProgress() ||
          s->second.version != c->second.version) {
        start(key);
        return;
      }
      queue_.pop_front();  // this version was served by an earlier entry of the key
    }
    wake_ = Zel::kNever;
  }

  ModelSettings s_;
  Zel::Seconds t_;
  std::map<Key, Config> configs_;
  std::map<Key, Status> statuses_;
  std::deque<Key> queue_;
  Zel::Seconds wake_ = Zel::kNever;
  bool hwPresent_ = true;
  bool accessPresent_ = true;
  std::map<CmicDmaOperResult, Zel::U64> counts_;
  Zel::U64 completions_ = 0;
  std::map<Zel::Seconds, Sand::CmicDmaCompletedLog> log_;
  std::vector<HamCall> calls_;
  TransferPlan plan_;
  unsigned polls_ = 0;
  Zel::U64 transfers_ = 0;
  Zel::U64 sigbusCaught_ = 0;
  Zel::U64 refused_ = 0;
};

}  // namespace Hardware::Test
