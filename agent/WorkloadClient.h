// WorkloadClient: the agent's built-in client of one chip's DMA engine. It talks to the engine
// only through the request and status directories, as any client on a switch would.
//
// It keeps up to `outstanding` requests in flight, each in a slot that owns a disjoint range of
// the chip's table and of its DMA memory slice. A slot adds its config under its key, waits for
// the status to reach the config's version with a final result, then reuses the key by changing
// `request` (a new version), or now and then withdraws the config and goes on under a new key.
// A blocking request is sent only while none of the client's requests is pending, because the
// engine serves a blocking request in place. Every write lays a seeded pattern, every read is
// compared with the table's shadow. All of it runs on the activity thread: status callbacks
// only take note and arm the client's clock reactor, which does the work between handlers.
// The work per completion does not depend on `outstanding`: a callback queues its slot for the
// next tick, which looks at queued slots only, and free slots wait on a stack. Memory does not
// grow with the number of requests (latencies go into a fixed histogram).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/Report.h"
#include "agent/TableShadow.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "runtime/Clock.h"

namespace Agent {

// The chip's part of the process's DMA memory: host view and bus address of its first byte.
struct DmaSlice {
  std::uint8_t* host = nullptr;
  std::uint32_t bus = 0;
  std::size_t bytes = 0;
};

struct WorkloadSettings {
  std::uint64_t requests = 0;
  std::uint32_t entriesMin = 1;
  std::uint32_t entriesMax = 1;
  std::uint32_t entrySize = 4;
  unsigned blockingPercent = 0;
  unsigned outstanding = 1;
  unsigned withdrawPercent = 2;  // of completed requests whose config is then withdrawn
  std::uint64_t seed = 1;
  std::uint64_t stream = 0;  // distinguishes the chips of one run
  // The engine's expected time per entry; a blocking request must be expected below 1 s.
  double estimatePerEntry = 0.0000007;
  bool failuresExpected = false;  // dmaFailed is explained by injected failures
  bool stallsExpected = false;    // dmaTimedOut is explained by injected stalls
};

// How the client reaches the modelled table: the SBUS address of a table entry, and (when the
// model offers it) a look at one entry of the table's own bytes (`out` is one entry long), for
// the shadow check after each write.
struct TableAccess {
  std::function<Hardware::Sand::CmicSbusAddr(std::uint32_t entry)> sbusAddr;
  std::function<bool(std::uint32_t entry, std::span<std::uint8_t> out)> peek;
};

// One request of the client that has ended (or was withdrawn unfinished), for observers such
// as the timeline. Times are Zel::now(); `started` is the status's startTime (-1 when the
// request never started), `ended` when its final status was seen.
struct RequestEnd {
  Hardware::Sand::CmicDmaRequestKey key;
  std::uint32_t configVersion = 0;
  Hardware::Sand::CmicDmaRequest request;
  double submitted = -1;
  double started = -1;
  double ended = -1;
  Hardware::Sand::CmicDmaOperResult result = Hardware::Sand::CmicDmaOperResult::dmaNotStarted;
  bool withdrawn = false;  // removed unfinished when an interrupted run stopped
};

class WorkloadClient {
 public:
  // Bytes of each slot's DMA buffer kept before and after its data, filled with a poison
  // byte before a read, so that a transfer that goes too far is seen.
  static constexpr std::uint32_t kGuardBytes = 64;
  static constexpr std::uint8_t kPoison = 0xE5;

  // DMA memory a client needs for these settings.
  static std::size_t dmaBytesNeeded(WorkloadSettings const& s);
  // Table entries a client needs for these settings.
  static std::uint32_t tableEntriesNeeded(WorkloadSettings const& s);

  WorkloadClient(std::string name, std::string chip, WorkloadSettings settings,
                 Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> configDir,
                 Zel::Ptr<Hardware::Sand::CmicDmaRequestStatusDir> statusDir,
                 Zel::Ptr<Zel::Clock> clock, DmaSlice dma, TableAccess table);
  ~WorkloadClient();
  WorkloadClient(WorkloadClient const&) = delete;
  WorkloadClient& operator=(WorkloadClient const&) = delete;

  std::string const& name() const { return name_; }
  // Arms the client; the activity loop then does the rest.
  void start();
  bool done() const { return completed_ == settings_.requests && inFlight_ == 0; }
  std::uint64_t completed() const { return completed_; }
  std::uint64_t total() const { return settings_.requests; }
  unsigned inFlight() const { return inFlight_; }
  // Requests added to the directory so far.
  std::uint64_t issued() const { return issued_; }

  // From now on no new request is added (a blocking one waiting for an idle engine is
  // dropped); those in flight go on to their end.
  void stopIssuing();
  bool issuing() const { return issuing_; }
  // Asked before each new request: once it says true, the client stops issuing as above. (A
  // run of blocking requests is served in place, one after another within one tick, so a stop
  // must be seen here and not only between ticks.)
  void stopWhenIs(std::function<bool()> f) { stopWhen_ = std::move(f); }
  // Takes in what has ended, then withdraws every request still in flight (the engine aborts
  // the one under way); returns how many were withdrawn.
  std::uint64_t withdrawInFlight();
  // Called for each request that ended or was withdrawn, on the activity thread, between
  // handlers.
  void requestEndedIs(std::function<void(RequestEnd const&)> f) { requestEnded_ = std::move(f); }

  // Called, on the activity thread and inside the engine's completion, each time one more of
  // the client's requests has reached its final result; the argument is the count so far.
  void afterCompletionIs(std::function<void(std::uint64_t)> f) { afterCompletion_ = std::move(f); }
  // From now on the chip is gone: every later request must end dmaHwNotPresent.
  void pulledIs(bool pulled) { pulled_ = pulled; }
  bool pulled() const { return pulled_; }

  // Removes every config the client still holds (nothing may be in flight).
  void withdrawAll();

  ChipReport const& report() const { return report_; }
  // One line per fault found (mismatch, unexplained result), for the summary.
  std::vector<std::string> const& problems() const { return problems_; }

 private:
  struct Slot;
  class Tick;
  class StatusDirWatch;
  class StatusWatch;

  void onTick();
  void onStatusAdded(Hardware::Sand::CmicDmaRequestKey const& key);
  void onStatusChanged(Slot& slot);
  void queueCheck(Slot& slot);
  void count(Slot& slot);
  bool harvest(Slot& slot);
  void finish(Slot& slot, Hardware::Sand::CmicDmaOperResult result);
  bool submitNext();
  void submit(Slot& slot, Hardware::Sand::CmicDmaRequest const& request);
  Hardware::Sand::CmicDmaRequest nextRequest(Slot& slot);
  bool explained(Hardware::Sand::CmicDmaOperResult r, bool afterPull) const;
  void problem(std::string text);
  void arm();

  std::string name_;
  WorkloadSettings settings_;
  Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> configDir_;
  Zel::Ptr<Hardware::Sand::CmicDmaRequestStatusDir> statusDir_;
  Zel::Ptr<Zel::Clock> clock_;
  DmaSlice dma_;
  TableAccess table_;
  TableShadow shadow_;
  std::mt19937_64 rng_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;   // slots with nothing in flight, the next on top
  std::vector<std::size_t> ready_;  // slots a status callback saw change, for the next tick
  std::unordered_map<Hardware::Sand::CmicDmaRequestKey, std::size_t,
                     Hardware::Sand::CmicDmaRequestKeyHash>
      slotOfKey_;
  Zel::Ptr<Tick> tick_;
  Zel::Ptr<StatusDirWatch> statusDirWatch_;
  std::function<void(std::uint64_t)> afterCompletion_;
  std::function<void(RequestEnd const&)> requestEnded_;
  std::function<bool()> stopWhen_;
  bool issuing_ = true;
  std::uint64_t issued_ = 0;
  std::uint64_t completed_ = 0;  // final results seen (counted in the status callbacks)
  unsigned inFlight_ = 0;
  bool pulled_ = false;
  // The slot whose blocking request waits until none of ours is pending, or kNoSlot.
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  std::size_t held_ = kNoSlot;
  ChipReport report_;
  std::vector<std::string> problems_;
};

}  // namespace Agent
