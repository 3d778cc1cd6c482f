// EngineModel: a small reference model of the DMA engine, the oracle of the model-based tests.
// It follows what clients and the operator do and predicts what the engine must show after
// every step: each key's status (version, start time, result), the pending queue, the clock's
// wake-up time (a transfer's expected end), the counts and the bounded
// log of completions, whether the hardware counts as present, the request reactors, and the exact
// list of HAM calls (start, poll, abort) with the virtual time of each.
//
// The chip's behaviour comes from one TransferPlan per transfer the chip sees started
// (PlannedChip.h), drawn from the seed and the transfer's number, so the model and the chip
// follow the same plan without talking to each other. Time is the model's own: it moves only
// where the engine's does (a poll costs pollCost, a long blocking transfer sleeps its
// estimate, the client advances the clock), computed with the same floating-point
// operations, so predictions are exact.
//
// What the engine promises, as the model holds it:
//   - a withdrawn head is aborted on the HAM only when its transfer is under way and the HAM
//     shows a transfer in progress; otherwise it completes dmaAborted without a HAM call;
//   - handleInitialized() arms the clock at once while requests are pending;
//   - a HAM replaced while a transfer is under way: the transfer is aborted on the old HAM and
//     its request completes dmaFailed; the next request runs on the new HAM;
//   - handleCleanup() drops the request reactors, the log, the counts and the queue, and
//     neither stops the transfer under way nor writes a status; the next handleInitialized()
//     queues every config whose version has no final status again, in key order;
//   - a caught SIGBUS leaves the HAM's flags as the bus error found them;
//   - a start finding a transfer in progress on the HAM that the engine did not start stops it
//     first; a poll finding none fails the request without a HAM call;
//   - a request with no entries, no entry size, or a blocking estimate of 1 s or more completes
//     dmaFailed at once; an operation other than dmaWrite runs as a read.
// A client may arm a trap: withdraw a config from inside a status notification (the first
// appearance of a status, or a final result), as a client reacting to its statuses does. The
// model fires it at the very points where the engine notifies.
#pragma once

#include <time.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "PlannedChip.h"
#include "ReliabilitySupport.h"
#include "WithdrawingClient.h"
#include "engine/CmicDmaCompletedLog.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Clock.h"

namespace Hardware::Test {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;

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
    reactors_.insert(key);
    versionChanged(key);
  }
  void change(Key const& key, CmicDmaRequest const& request) {
    Config& c = configs_.at(key);
    if (c.request == request) return;  // no change, no notification
    c.request = request;
    if (reactors_.count(key) == 0) return;  // nobody raises the version
    ++c.version;
    versionChanged(key);
  }
  // The directory notifies `key` of a config without a request reactor: a new reactor raises
  // its version.
  void notified(Key const& key) {
    ++configs_.at(key).version;
    reactors_.insert(key);
    versionChanged(key);
  }
  void raise(Key const& key) {
    ++configs_.at(key).version;
    if (reactors_.count(key) != 0) versionChanged(key);
  }
  void withdraw(Key const& key) {
    if (configs_.erase(key) == 0) return;
    if (!queue_.empty() && queue_.front().key == key) {
      if (underWay()) abortTransfer();
      complete(key, Sand::dmaAborted());
    }
    statuses_.erase(key);
    leftInProgress_.erase(key);
    reactors_.erase(key);
  }
  void trapIs(WithdrawalTrap const& trap) { trap_ = trap; }
  std::optional<WithdrawalTrap> const& trap() const { return trap_; }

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
  // handleInitialized(): the hardware present again; the clock armed at once while requests
  // are pending, disarmed otherwise.
  void reinitialise() {
    if (cleanedUp_) {
      cleanedUp_ = false;
      for (auto const& [key, c] : configs_) {
        auto const s = statuses_.find(key);
        if (s != statuses_.end() && s->second.version == c.version &&
            isFinalResult(s->second.result))
          continue;
        queue_.push_back({key, nextId_++});
      }
    }
    wake_ = queue_.empty() ? Zel::kNever : t_;
    hwPresent_ = true;
  }
  // handleCleanup().
  void cleanup() {
    reactors_.clear();
    log_.clear();
    counts_.clear();
    completions_ = 0;
    queue_.clear();
    underWay_ = false;
    hwPresent_ = false;
    cleanedUp_ = true;
    for (auto const& [key, st] : statuses_)
      if (st.result == Sand::dmaInProgress()) leftInProgress_.insert(key);
  }
  // The keys whose status a clean-up left showing dmaInProgress, until they are started again
  // or withdrawn.
  std::set<Key> const& leftInProgress() const { return leftInProgress_; }
  // chipHamIs() with the engine's other HAM (0 or 1).
  void hamReplaced() {
    int const other = 1 - ham_;
    if (!underWay()) {
      ham_ = other;
      return;
    }
    Entry const head = queue_.front();
    abortTransfer();
    ham_ = other;
    if (underWay() && queue_.front().id == head.id) complete(head.key, Sand::dmaFailed());
  }

  Zel::Seconds now() const { return t_; }
  std::map<Key, Config> const& configs() const { return configs_; }
  std::map<Key, Status> const& statuses() const { return statuses_; }
  std::set<Key> const& reactors() const { return reactors_; }
  std::deque<Key> queue() const {
    std::deque<Key> keys;
    for (Entry const& e : queue_) keys.push_back(e.key);
    return keys;
  }
  bool queueEmpty() const { return queue_.empty(); }
  Zel::Seconds wake() const { return wake_; }
  bool hwPresent() const { return hwPresent_; }
  bool accessPresent() const { return accessPresent_; }
  // The head's transfer was started and has not completed.
  bool underWay() const { return underWay_ && !queue_.empty() && queue_.front().id == underWayId_; }
  int ham() const { return ham_; }
  // HAM `i` shows a transfer in progress.
  bool hamBusy(int i) const { return hamBusy_[i]; }
  std::map<CmicDmaOperResult, Zel::U64> const& counts() const { return counts_; }
  std::map<CmicDmaOperResult, Zel::U64> const& countsInAll() const { return countsInAll_; }
  // Completions logged since the last clean-up, and over the whole run.
  Zel::U64 completionsLogged() const { return completions_; }
  Zel::U64 completionsInAll() const { return completionsInAll_; }
  std::map<Zel::Seconds, Sand::CmicDmaCompletedLog> const& log() const { return log_; }
  std::vector<HamCall> const& calls() const { return calls_; }
  void callsDelAll() { calls_.clear(); }
  Zel::U64 transfers() const { return transfers_; }
  Zel::U64 sigbusCaught() const { return sigbusCaught_; }
  Zel::U64 refused() const { return refused_; }
  Zel::U64 trapsFired() const { return trapsFired_; }

  Zel::Seconds estimate(Zel::U32 entries) const {
    return static_cast<Zel::Seconds>(entries) * s_.estimatePerEntry;
  }
  // The client preconditions: entries, an entry size, a blocking one under 1 s.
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
  // A queue member; `id` tells apart two members of one key.
  struct Entry {
    Key key;
    std::uint64_t id;
  };

  bool accessible() const { return hwPresent_ && accessPresent_; }
  bool headMoved(std::uint64_t id) const { return queue_.empty() || queue_.front().id != id; }

  void versionChanged(Key const& key) {
    bool const idle = queue_.empty();
    queue_.push_back({key, nextId_++});
    if (idle) start(key);
  }

  // Starts the head `key`. Each status write notifies, and a client may withdraw there.
  void start(Key const& key) {
    std::uint64_t const id = queue_.front().id;
    leftInProgress_.erase(key);
    Config const c = configs_.at(key);
    CmicDmaRequest const request = c.request;
    auto const s = statuses_.find(key);
    if (s != statuses_.end()) {
      s->second.version = c.version;
    } else {
      statuses_[key] = Status{c.version, 0, Sand::dmaNotStarted()};
      statusCreated(key);
    }
    if (headMoved(id)) return;
    statuses_.at(key).startTime = t_;
    if (refusedByEngine(request)) {
      ++refused_;
      complete(key, Sand::dmaFailed());
      return;
    }
    CmicDmaOperResult result = Sand::dmaHwNotPresent();
    if (accessible()) {
      result = Sand::dmaInProgress();
      if (hamBusy_[ham_]) {
        // A transfer the engine did not start is stopped first, in the same guarded call.
        calls_.push_back({HamCall::Op::abort, {}, t_});
        hamBusy_[ham_] = false;
        if (plan_.kind == TransferPlan::Kind::sigbusAtAbort) {
          sigbusCaught();
          result = Sand::dmaHwNotPresent();
        }
      }
      if (result != Sand::dmaInProgress()) {
      } else if (!insideWindow(request)) {
        result = Sand::dmaFailed();  // the HAM refuses the buffer by raising; the chip sees nothing
      } else {
        calls_.push_back({HamCall::Op::trigger, request, t_});
        plan_ = planFor(s_.seed, transfers_++);
        polls_ = 0;
        hamBusy_[ham_] = true;
        if (plan_.kind == TransferPlan::Kind::sigbusAtStart) {
          sigbusCaught();
          result = Sand::dmaHwNotPresent();
        }
      }
    }
    if (result == Sand::dmaInProgress()) {
      underWay_ = true;
      underWayId_ = id;
    }
    writeResult(key, result);
    if (headMoved(id)) return;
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

  // doProcessDmaResult() for the head: poll (in place while blocking), time out, complete. A
  // head whose transfer is not under way is started (or dropped) by a walk instead.
  void processResult() {
    if (!underWay()) {
      walk();
      return;
    }
    Key const key = queue_.front().key;
    // The request as the config holds it now: a client may have changed it meanwhile.
    CmicDmaRequest const request = configs_.at(key).request;
    Zel::Seconds const startTime = statuses_.at(key).startTime;
    CmicDmaOperResult r;
    bool timedOut = false;
    for (;;) {
      r = poll();
      if (r != Sand::dmaInProgress()) break;  // a final answer, or no hardware
      if (t_ >= startTime + s_.timeout) {
        timedOut = true;
        break;
      }
      if (!request.blocking()) break;
    }
    if (timedOut) {
      r = Sand::dmaTimedOut();
      abortTransfer();
    }
    if (r == Sand::dmaInProgress()) {
      wake_ = t_ + estimate(request.numEntries());
      writeResult(key, r);
    } else {
      complete(key, r);
    }
  }

  CmicDmaOperResult poll() {
    if (!accessible()) return Sand::dmaHwNotPresent();
    if (!hamBusy_[ham_]) return Sand::dmaFailed();  // the transfer ended outside the engine
    calls_.push_back({HamCall::Op::poll, {}, t_});
    t_ += s_.pollCost;
    ++polls_;
    CmicDmaOperResult r = Sand::dmaInProgress();
    switch (plan_.kind) {
      case TransferPlan::Kind::finish:
        if (polls_ > plan_.polls) r = plan_.final;
        break;
      case TransferPlan::Kind::sigbusAtPoll:
        if (polls_ != plan_.polls) break;
        sigbusCaught();
        return Sand::dmaHwNotPresent();
      default:
        break;
    }
    if (r != Sand::dmaInProgress()) hamBusy_[ham_] = false;
    return r;
  }

  // doAbortDma(): no HAM call without the hardware or without a transfer in progress on it.
  void abortTransfer() {
    if (!accessible() || !hamBusy_[ham_]) return;
    calls_.push_back({HamCall::Op::abort, {}, t_});
    hamBusy_[ham_] = false;
    if (plan_.kind == TransferPlan::Kind::sigbusAtAbort) sigbusCaught();
  }

  // handleSigbus(): the hardware counts as absent; the HAM's flags stay as they were.
  void sigbusCaught() {
    hwPresent_ = false;
    ++sigbusCaught_;
  }

  // onDmaComplete for the head `key`, then the walk for the next request.
  void complete(Key const& key, CmicDmaOperResult result) {
    queue_.pop_front();
    underWay_ = false;
    auto const c = configs_.find(key);
    if (c != configs_.end()) {
      ++counts_[result];
      ++countsInAll_[result];
      ++completions_;
      ++completionsInAll_;
      if (log_.size() >= s_.maxEventsInLog && !log_.empty()) log_.erase(log_.begin());
      log_.insert_or_assign(t_, Sand::CmicDmaCompletedLog(t_, c->second.request, result));
      if (statuses_.count(key) == 0) {
        statuses_[key] = Status{c->second.version, 0, Sand::dmaNotStarted()};
        statusCreated(key);
      }
      writeResult(key, result);
    }
    walk();
  }

  void walk() {
    while (!queue_.empty()) {
      Key const key = queue_.front().key;
      auto const c = configs_.find(key);
      if (c == configs_.end()) {
        queue_.pop_front();
        continue;
      }
      auto const s = statuses_.find(key);
      if (s != statuses_.end() && s->second.result == Sand::dmaInProgress() && underWay()) return;
      if (s == statuses_.end() || s->second.result == Sand::dmaInProgress() ||
          s->second.version != c->second.version || !isFinalResult(s->second.result)) {
        start(key);
        return;
      }
      queue_.pop_front();  // this version was served by an earlier entry of the key
    }
    wake_ = Zel::kNever;
  }

  // A status write: the notification (and a trap) only when the value changes.
  void writeResult(Key const& key, CmicDmaOperResult r) {
    auto const s = statuses_.find(key);
    if (s == statuses_.end() || s->second.result == r) return;
    s->second.result = r;
    if (isFinalResult(r)) fire(WithdrawalTrap::Event::finalResult, key);
  }
  void statusCreated(Key const& key) { fire(WithdrawalTrap::Event::firstStatus, key); }

  void fire(WithdrawalTrap::Event event, Key const& key) {
    if (!trap_ || trap_->event != event || !(trap_->watched == key)) return;
    WithdrawalTrap const t = *trap_;
    trap_.reset();
    ++trapsFired_;
    std::optional<Key> target;
    switch (t.target) {
      case WithdrawalTrap::Target::watched:
        target = key;
        break;
      case WithdrawalTrap::Target::head:
        if (!queue_.empty()) target = queue_.front().key;
        break;
      case WithdrawalTrap::Target::behindHead:
        if (queue_.size() > 1) target = queue_[1].key;
        break;
    }
    if (target) withdraw(*target);
  }

  ModelSettings s_;
  Zel::Seconds t_;
  std::map<Key, Config> configs_;
  std::map<Key, Status> statuses_;
  std::set<Key> reactors_;
  std::deque<Entry> queue_;
  std::uint64_t nextId_ = 0;
  bool underWay_ = false;
  std::uint64_t underWayId_ = 0;
  Zel::Seconds wake_ = Zel::kNever;
  bool hwPresent_ = true;
  bool accessPresent_ = true;
  // A clean-up ran and no initialisation since.
  bool cleanedUp_ = false;
  std::set<Key> leftInProgress_;
  // Per HAM of the engine (it may be given the other one): a transfer flagged in progress.
  bool hamBusy_[2] = {false, false};
  int ham_ = 0;
  std::map<CmicDmaOperResult, Zel::U64> counts_;
  std::map<CmicDmaOperResult, Zel::U64> countsInAll_;
  Zel::U64 completions_ = 0;
  Zel::U64 completionsInAll_ = 0;
  std::map<Zel::Seconds, Sand::CmicDmaCompletedLog> log_;
  std::vector<HamCall> calls_;
  TransferPlan plan_;
  unsigned polls_ = 0;
  Zel::U64 transfers_ = 0;
  Zel::U64 sigbusCaught_ = 0;
  Zel::U64 refused_ = 0;
  Zel::U64 trapsFired_ = 0;
  std::optional<WithdrawalTrap> trap_;
};

}  // namespace Hardware::Test
