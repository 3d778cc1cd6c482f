#include "agent/WorkloadClient.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "runtime/Assert.h"

namespace Agent {

using Hardware::Sand::CmicDmaOperResult;
using Hardware::Sand::CmicDmaRequest;
using Hardware::Sand::CmicDmaRequestConfig;
using Hardware::Sand::CmicDmaRequestKey;
using Hardware::Sand::CmicDmaRequestStatus;
using Hardware::Sand::CmicDmaRequestStatusDir;

namespace {

std::size_t slotBytes(WorkloadSettings const& s) {
  std::size_t const raw =
      2 * std::size_t{WorkloadClient::kGuardBytes} + std::size_t{s.entriesMax} * s.entrySize;
  return (raw + 63) / 64 * 64;
}

bool finalResult(CmicDmaOperResult r) {
  return r != Hardware::Sand::dmaNotStarted() && r != Hardware::Sand::dmaInProgress();
}

}  // namespace

struct WorkloadClient::Slot {
  std::size_t index = 0;
  std::uint32_t generation = 0;
  CmicDmaRequestKey key;
  Zel::Ptr<CmicDmaRequestConfig> config;
  Zel::Ptr<StatusWatch> watch;
  std::uint8_t* host = nullptr;  // first data byte of the slot's buffer
  std::uint32_t bus = 0;
  std::uint32_t tableFirst = 0;  // first table entry of the slot

  // The request in flight.
  bool awaiting = false;
  bool queued = false;  // in ready_, to be looked at by the next tick
  Zel::Seconds submitted = -1;
  Zel::Seconds noticed = -1;  // the last status callback's time
  bool counted = false;       // its final result has been counted
  bool afterPull = false;     // ... after the chip was pulled
  Zel::Seconds resultTime = -1;
  CmicDmaRequest request;
  std::uint32_t first = 0;  // table entry, relative to tableFirst
  std::uint64_t transfer = 0;

  // The range of the slot's last successful write, for read-backs.
  bool lastWriteValid = false;
  std::uint32_t lastWriteFirst = 0;
  std::uint32_t lastWriteCount = 0;
};

// The client's reactor on the activity loop's clock: all work happens in its onTime().
class WorkloadClient::Tick : public Zel::Clock::NotifieeConst {
 public:
  explicit Tick(WorkloadClient* client) : client_(client) {}
  void onTime() override {
    if (client_ != nullptr) client_->onTick();
  }
  WorkloadClient* client_;
};

class WorkloadClient::StatusDirWatch : public CmicDmaRequestStatusDir::NotifieeConst {
 public:
  explicit StatusDirWatch(WorkloadClient* client) : client_(client) {}
  void onStatus(CmicDmaRequestKey const& key) override {
    if (client_ != nullptr) client_->onStatusAdded(key);
  }
  WorkloadClient* client_;
};

class WorkloadClient::StatusWatch : public CmicDmaRequestStatus::NotifieeConst {
 public:
  StatusWatch(WorkloadClient* client, Slot* slot) : client_(client), slot_(slot) {}
  void onStatusVersion() override {
    if (client_ != nullptr) client_->queueCheck(*slot_);
  }
  void onStartTime() override {
    if (client_ != nullptr) client_->queueCheck(*slot_);
  }
  void onResult() override {
    if (client_ != nullptr) client_->onStatusChanged(*slot_);
  }
  WorkloadClient* client_;
  Slot* slot_;
};

std::size_t WorkloadClient::dmaBytesNeeded(WorkloadSettings const& s) {
  return slotBytes(s) * s.outstanding;
}

std::uint32_t WorkloadClient::tableEntriesNeeded(WorkloadSettings const& s) {
  return s.entriesMax * s.outstanding;
}

WorkloadClient::WorkloadClient(std::string name, std::string chip, WorkloadSettings settings,
                               Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> configDir,
                               Zel::Ptr<CmicDmaRequestStatusDir> statusDir,
                               Zel::Ptr<Zel::Clock> clock, DmaSlice dma, TableAccess table)
    : name_(std::move(name)),
      settings_(settings),
      configDir_(std::move(configDir)),
      statusDir_(std::move(statusDir)),
      clock_(std::move(clock)),
      dma_(dma),
      table_(std::move(table)),
      shadow_(tableEntriesNeeded(settings), settings.entrySize),
      rng_(settings.seed * 0x9E3779B97F4A7C15ull + settings.stream) {
  ZEL_ASSERT(settings_.outstanding >= 1 && settings_.entriesMin >= 1 &&
             settings_.entriesMin <= settings_.entriesMax && settings_.entrySize >= 1);
  ZEL_ASSERT(dma_.bytes >= dmaBytesNeeded(settings_));
  report_.name = name_;
  report_.chip = std::move(chip);
  slots_.resize(settings_.outstanding);
  std::size_t const stride = slotBytes(settings_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    s.index = i;
    s.host = dma_.host + i * stride + kGuardBytes;
    s.bus = static_cast<std::uint32_t>(dma_.bus + i * stride + kGuardBytes);
    s.tableFirst = static_cast<std::uint32_t>(i) * settings_.entriesMax;
  }
  free_.reserve(slots_.size());
  for (std::size_t i = slots_.size(); i-- > 0;) free_.push_back(i);
  ready_.reserve(slots_.size());
  tick_ = Zel::Ptr<Tick>(new Tick(this));
  tick_->notifierIs(clock_);
  statusDirWatch_ = Zel::Ptr<StatusDirWatch>(new StatusDirWatch(this));
  statusDirWatch_->notifierIs(statusDir_);
}

WorkloadClient::~WorkloadClient() {
  tick_->client_ = nullptr;
  statusDirWatch_->client_ = nullptr;
  for (Slot& s : slots_)
    if (s.watch) s.watch->client_ = nullptr;
}

void WorkloadClient::start() {
  arm();
}

void WorkloadClient::arm() {
  tick_->timeMinIs(Zel::now());
}

void WorkloadClient::withdrawAll() {
  for (Slot& s : slots_) {
    if (!s.config) continue;
    s.watch = nullptr;
    slotOfKey_.erase(s.key);
    configDir_->requestConfigDel(s.key);
    s.config = nullptr;
  }
}

void WorkloadClient::onStatusAdded(CmicDmaRequestKey const& key) {
  auto it = slotOfKey_.find(key);
  if (it == slotOfKey_.end()) return;
  Slot& s = slots_[it->second];
  Zel::Ptr<CmicDmaRequestStatus> status = statusDir_->status(key);
  if (!status) {
    s.watch = nullptr;
    return;
  }
  if (!s.watch) s.watch = Zel::Ptr<StatusWatch>(new StatusWatch(this, &s));
  s.watch->notifierIs(status);
  onStatusChanged(s);
}

// A status callback runs inside the engine's handlers: it only notes the time and queues the
// slot for the next tick, which looks at it between handlers, in the order the callbacks came.
void WorkloadClient::queueCheck(Slot& s) {
  if (!s.awaiting) return;
  s.noticed = Zel::now();
  if (s.queued) return;
  s.queued = true;
  ready_.push_back(s.index);
  arm();
}

// Runs inside the engine's handlers: it only takes note. A result notified here is final for
// the config's version (the engine writes `statusVersion` before `result`), so counting here
// is exact, and a pull made from the count takes effect before the engine's next access.
void WorkloadClient::onStatusChanged(Slot& s) {
  if (!s.awaiting) return;
  queueCheck(s);
  if (s.counted) return;
  // A new key's first request can end before requestConfigIs has returned its config.
  Zel::Ptr<CmicDmaRequestConfig> config = s.config ? s.config : configDir_->requestConfig(s.key);
  Zel::Ptr<CmicDmaRequestStatus> status = statusDir_->status(s.key);
  if (!config || !status || status->statusVersion() != config->configVersion() ||
      !finalResult(status->result()))
    return;
  s.resultTime = Zel::now();
  count(s);
}

void WorkloadClient::count(Slot& s) {
  s.counted = true;
  s.afterPull = pulled_;
  ++completed_;
  if (afterCompletion_) afterCompletion_(completed_);
}

void WorkloadClient::onTick() {
  tick_->timeMinIs(Zel::kNever);
  for (;;) {
    bool progress = false;
    for (std::size_t i = 0; i < ready_.size(); ++i) {
      Slot& s = slots_[ready_[i]];
      s.queued = false;
      progress = harvest(s) || progress;
    }
    ready_.clear();
    while (submitNext()) progress = true;
    if (!progress && ready_.empty()) return;
  }
}

// A status whose version is the config's and whose result is final, seen between handlers,
// is the end of the slot's request (also when no result callback saw it: a result written
// again with the value it already had notifies nothing, but its new `statusVersion` and
// `startTime` do, and queued the slot).
bool WorkloadClient::harvest(Slot& s) {
  if (!s.awaiting || !s.config) return false;
  Zel::Ptr<CmicDmaRequestStatus> status = statusDir_->status(s.key);
  if (!status || status->statusVersion() != s.config->configVersion() ||
      !finalResult(status->result()))
    return false;
  if (!s.counted) {
    // No result callback: the result was written with the value it had, in the same handler
    // as the last change a callback noticed (a start that failed at once).
    s.resultTime = std::max(s.noticed, status->startTime());
    count(s);
  }
  Zel::Seconds const started = status->startTime();
  report_.latency.add(s.resultTime - started);
  if (report_.firstStart < 0 || started < report_.firstStart) report_.firstStart = started;
  report_.lastEnd = std::max(report_.lastEnd, s.resultTime);
  RequestEnd const end{s.key,        s.config->configVersion(), s.request, s.submitted, started,
                       s.resultTime, status->result(),          false};
  finish(s, end.result);
  if (requestEnded_) requestEnded_(end);
  return true;
}

void WorkloadClient::stopIssuing() {
  issuing_ = false;
  if (held_ < slots_.size()) free_.push_back(held_);
  held_ = kNoSlot;
}

std::uint64_t WorkloadClient::withdrawInFlight() {
  for (Slot& s : slots_) harvest(s);
  std::uint64_t withdrawn = 0;
  for (Slot& s : slots_) {
    if (!s.awaiting) continue;
    RequestEnd end{s.key, s.config ? s.config->configVersion() : 0, s.request, s.submitted};
    end.withdrawn = true;
    end.ended = Zel::now();
    Zel::Ptr<CmicDmaRequestStatus> status = statusDir_->status(s.key);
    if (status && s.config && status->statusVersion() == s.config->configVersion()) {
      end.started = status->startTime();
      end.result = status->result();
    }
    // A write withdrawn under way may have moved part of its range.
    if (s.request.operation() == Hardware::Sand::dmaWrite()) {
      shadow_.forget(s.tableFirst + s.first, s.request.numEntries());
      s.lastWriteValid = false;
    }
    s.watch = nullptr;
    slotOfKey_.erase(s.key);
    configDir_->requestConfigDel(s.key);  // the engine aborts it if it is under way
    s.config = nullptr;
    ++s.generation;
    s.awaiting = false;
    --inFlight_;
    ++withdrawn;
    free_.push_back(s.index);
    if (requestEnded_) requestEnded_(end);
  }
  report_.withdrawn += withdrawn;
  return withdrawn;
}

void WorkloadClient::finish(Slot& s, CmicDmaOperResult result) {
  s.awaiting = false;
  --inFlight_;
  ++report_.requests;
  char const* resultName = Hardware::Sand::cmicDmaOperResultName(result);
  ++report_.results[resultName != nullptr ? resultName : "?"];
  ++report_
        .resultsByOperation[{s.request.operation() == Hardware::Sand::dmaRead() ? "read" : "write",
                             resultName != nullptr ? resultName : "?"}];
  if (!explained(result, s.afterPull)) {
    ++report_.unexplained;
    std::ostringstream os;
    os << name_ << ": request " << s.key << " ("
       << Hardware::Sand::cmicDmaOperationName(s.request.operation()) << ", "
       << s.request.numEntries() << " entries) ended " << result
       << (s.afterPull ? " after the chip was pulled" : ", which no injected fault explains");
    problem(os.str());
  }

  std::uint32_t const n = s.request.numEntries();
  std::uint32_t const tableEntry = s.tableFirst + s.first;
  std::size_t const bytes = std::size_t{n} * settings_.entrySize;
  bool const ok = result == Hardware::Sand::dmaSucceeded();
  if (s.request.operation() == Hardware::Sand::dmaWrite()) {
    if (!ok) {
      shadow_.forget(tableEntry, n);
      if (s.lastWriteValid && s.lastWriteFirst < s.first + n &&
          s.first < s.lastWriteFirst + s.lastWriteCount)
        s.lastWriteValid = false;
    } else {
      report_.bytesMoved += bytes;
      std::vector<std::uint8_t> pattern(bytes);
      fillPattern(pattern, settings_.seed, settings_.stream, s.transfer);
      shadow_.written(tableEntry, pattern);
      s.lastWriteValid = true;
      s.lastWriteFirst = s.first;
      s.lastWriteCount = n;
      // The table itself must hold the slot's shadow: a write that went beyond its range (or
      // landed elsewhere) shows here at once, before any read-back.
      if (table_.peek) {
        std::uint32_t const span = settings_.entriesMax;
        std::size_t const size = settings_.entrySize;
        std::vector<std::uint8_t> now(span * size);
        bool seen = true;
        for (std::uint32_t e = 0; e < span && seen; ++e)
          seen =
              table_.peek(s.tableFirst + e, std::span<std::uint8_t>(now.data() + e * size, size));
        CompareResult const c = seen ? shadow_.compare(s.tableFirst, now) : CompareResult{};
        if (c.bytesMismatched > 0) {
          report_.mismatches += c.bytesMismatched;
          std::ostringstream os;
          os << name_ << ": after write " << s.key << " the table holds " << c.bytesMismatched
             << " unexpected bytes, first at entry " << c.firstMismatchEntry;
          problem(os.str());
        }
      }
    }
  } else if (ok) {
    report_.bytesMoved += bytes;
    CompareResult const c =
        shadow_.compare(tableEntry, std::span<std::uint8_t const>(s.host, bytes));
    std::uint64_t guardBad = 0;
    for (std::uint32_t i = 0; i < kGuardBytes; ++i) {
      guardBad += s.host[bytes + i] != kPoison ? 1 : 0;
      guardBad += s.host[-static_cast<std::ptrdiff_t>(i) - 1] != kPoison ? 1 : 0;
    }
    report_.bytesVerified += c.bytesCompared;
    report_.mismatches += c.bytesMismatched + guardBad;
    if (c.bytesMismatched > 0) {
      std::ostringstream os;
      os << name_ << ": read " << s.key << " brought back " << c.bytesMismatched
         << " wrong bytes, first at table entry " << c.firstMismatchEntry;
      problem(os.str());
    }
    if (guardBad > 0) {
      std::ostringstream os;
      os << name_ << ": read " << s.key << " wrote " << guardBad << " bytes outside its buffer";
      problem(os.str());
    }
  }

  if (settings_.withdrawPercent > 0 &&
      std::uniform_int_distribution<unsigned>(0, 99)(rng_) < settings_.withdrawPercent) {
    s.watch = nullptr;
    slotOfKey_.erase(s.key);
    configDir_->requestConfigDel(s.key);
    s.config = nullptr;
    ++s.generation;
  }
  free_.push_back(s.index);
}

bool WorkloadClient::explained(CmicDmaOperResult r, bool afterPull) const {
  using namespace Hardware::Sand;
  if (afterPull) return r == dmaHwNotPresent();
  switch (r) {
    case CmicDmaOperResult::dmaSucceeded:
      return true;
    case CmicDmaOperResult::dmaFailed:
      return settings_.failuresExpected;
    case CmicDmaOperResult::dmaTimedOut:
      return settings_.stallsExpected;
    default:
      return false;
  }
}

void WorkloadClient::problem(std::string text) {
  // A broken model can fail every request; the first lines tell the story.
  constexpr std::size_t kMaxProblems = 20;
  if (problems_.size() < kMaxProblems) problems_.push_back(std::move(text));
}

bool WorkloadClient::submitNext() {
  if (issuing_ && stopWhen_ && stopWhen_()) stopIssuing();
  if (!issuing_ || issued_ >= settings_.requests) return false;
  Slot* s = nullptr;
  CmicDmaRequest request;
  if (held_ < slots_.size()) {
    s = &slots_[held_];
    request = s->request;
  } else {
    if (free_.empty()) return false;
    s = &slots_[free_.back()];
    free_.pop_back();
    request = nextRequest(*s);
  }
  if (request.blocking() && inFlight_ > 0) {
    // Served in place by the engine: it waits until nothing of ours is pending.
    held_ = s->index;
    s->request = request;
    return false;
  }
  held_ = kNoSlot;
  submit(*s, request);
  return true;
}

CmicDmaRequest WorkloadClient::nextRequest(Slot& s) {
  std::uint32_t const n = std::uniform_int_distribution<std::uint32_t>(settings_.entriesMin,
                                                                       settings_.entriesMax)(rng_);
  std::uint32_t first =
      std::uniform_int_distribution<std::uint32_t>(0, settings_.entriesMax - n)(rng_);
  bool const anyKnown = shadow_.knownEntries(s.tableFirst, settings_.entriesMax) > 0;
  bool read = anyKnown && std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
  std::uint32_t count = n;
  if (read && s.lastWriteValid && std::uniform_int_distribution<int>(0, 1)(rng_) == 1) {
    first = s.lastWriteFirst;
    count = s.lastWriteCount;
  }
  bool blocking = std::uniform_int_distribution<unsigned>(0, 99)(rng_) < settings_.blockingPercent;
  // The engine serves a blocking request only when it expects it to end within a second.
  if (static_cast<double>(count) * settings_.estimatePerEntry >= 1.0) blocking = false;
  s.first = first;
  return CmicDmaRequest(read ? Hardware::Sand::dmaRead() : Hardware::Sand::dmaWrite(), s.bus,
                        table_.sbusAddr(s.tableFirst + first), count, settings_.entrySize,
                        blocking);
}

void WorkloadClient::submit(Slot& s, CmicDmaRequest const& request) {
  s.transfer = issued_++;
  std::size_t const bytes = std::size_t{request.numEntries()} * settings_.entrySize;
  if (request.operation() == Hardware::Sand::dmaWrite()) {
    fillPattern(std::span<std::uint8_t>(s.host, bytes), settings_.seed, settings_.stream,
                s.transfer);
  } else {
    std::memset(s.host - kGuardBytes, kPoison, bytes + 2 * std::size_t{kGuardBytes});
  }
  s.request = request;
  s.awaiting = true;
  s.counted = false;
  s.resultTime = -1;
  s.noticed = -1;
  s.submitted = Zel::now();
  ++inFlight_;
  // The engine may serve the request (a blocking one to its end) before these calls return;
  // the status callbacks and the next tick take it from there.
  if (!s.config) {
    s.key = CmicDmaRequestKey("slot" + std::to_string(s.index), s.generation);
    slotOfKey_[s.key] = s.index;
    s.config = configDir_->requestConfigIs(s.key, request);
  } else if (s.config->request() == request) {
    s.config->configVersionInc(1);  // the same transfer again: a new version asks for it
  } else {
    s.config->requestIs(request);
  }
  arm();
}

}  // namespace Agent
