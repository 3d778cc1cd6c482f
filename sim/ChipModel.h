// Hardware::Sim::ChipModel: what the three chip models share. A model is the device side of one
// chip's SBUS DMA channels: it owns a register window file (the host maps the same file with
// Fru::MmioHamImpl), reaches host memory through a DmaMemoryRegion by bus address, and keeps
// the chip's table memory. It knows nothing of the library: it sees register values and bytes.
//
// On a start it takes the channel's programming, and after entries x latencyPerEntry copies
// the entries (read: table to host memory; write: host memory to table), then shows done (and
// error) where that chip's registers show them. A host write that aborts or reprograms the
// channel stops the transfer. One step(now) does all of it for every channel; the same code
// runs in two modes:
//   step mode     the test calls step(now) (or stepNow()) with its virtual time;
//   thread mode   deviceThreadIs(true): a thread steps at each due time and every pollInterval.
// attachTo(mmio) makes the host's register accesses step the model too (before each read,
// after each write), so the device sees every write as it happens, as a bus delivers it. A
// model that only polls can miss writes that follow each other quickly; the host agent
// attaches every model it runs.
//
// Faults, each a setting: failureRate (a transfer ends with the error bit and moves nothing),
// stallRate (a transfer never ends until the host aborts it), the register faults allOnes
// (every register reads 0xFFFFFFFF: the device is gone without a bus error) and reset (every
// register reads 0), and doRemove() (the window file is truncated: the host's next access
// raises a genuine SIGBUS). Decisions are drawn from a generator seeded by `seed`, two draws per
// start, so a run repeats exactly. Every method is safe to call from any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/DmaMemoryRegion.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Clock.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Hardware::Sim {

using Zel::Seconds;
using Zel::U32;
using Zel::U64;
using Zel::U8;

enum class RegisterFault { none, allOnes, reset };

struct ChipModelSettings {
  Seconds latencyPerEntry = 0.0000007;  // the engine's own estimate per entry
  double failureRate = 0.0;             // 0 to 1
  double stallRate = 0.0;               // 0 to 1
  U64 seed = 1;
  Seconds pollInterval = 0.00005;  // thread mode: longest time between two looks at the window
};

// What the model has done since it was made. A transfer ends exactly once: succeeded, failed
// (injected), rejected (bad programming, error bit at once) or aborted (stopped by the host).
struct ChipModelCounts {
  U64 started = 0;
  U64 succeeded = 0;
  U64 failed = 0;
  U64 rejected = 0;
  U64 aborted = 0;
  U64 stalled = 0;  // of the started, how many were picked to stall
  U64 bytesToHost = 0;
  U64 bytesToTable = 0;
  U64 ended() const { return succeeded + failed + rejected + aborted; }
};

class ChipModel : public Zel::PtrInterface {
 public:
  // Subclasses call deviceThreadIs(false) first in their destructors: the thread calls them.
  ~ChipModel() override;

  std::string const& windowPath() const { return windowPath_; }
  U32 windowBytes() const { return windowBytes_; }
  Zel::Ptr<DmaMemoryRegion> const& dmaMemory() const { return dmaMemory_; }

  // Settings. Throw Zel::RangeException naming the setting for a rate outside [0, 1] or a
  // negative or non-finite time; nothing changes then. They apply from the next start on.
  ChipModelSettings settings() const;
  void latencyPerEntryIs(Seconds latency);
  void failureRateIs(double rate);
  void stallRateIs(double rate);
  void seedIs(U64 seed);
  void pollIntervalIs(Seconds interval);

  // A register fault holds until it is switched off: while on, the registers read its value
  // whatever the host writes, and nothing runs. Switching one on drops the transfers under
  // way; switching it off leaves every register 0 and every channel idle, as after a reset.
  RegisterFault registerFault() const;
  void registerFaultIs(RegisterFault fault);

  // Pulls the card: stops the device thread, then truncates the window file. The host's next
  // access to its mapping raises SIGBUS. The model does nothing from then on.
  void doRemove();
  bool removed() const;

  // Step mode: brings every channel up to time `now` (seconds on the caller's clock; the same
  // clock for every call). stepNow() uses Zel::now().
  void step(Seconds now);
  void stepNow();
  // Thread mode, on Zel::now(). Stopping waits for the thread to finish its step.
  void deviceThreadIs(bool running);
  bool deviceThread() const;
  // Makes mmio's accesses step this model (see above); the mapping keeps the model alive.
  void attachTo(Fru::MmioHamImpl& mmio);

  // Waits (real time, at most `timeout`) until `transfers` transfers have ended in all; true
  // when they have. For thread mode: it synchronises with the device, it measures nothing.
  bool transfersEndedWait(U64 transfers, Seconds timeout) const;
  ChipModelCounts counts() const;

  // Table memory: one entry per (block, SBUS address); a transfer's entry i lives at its SBUS
  // address + i. A read transfer finds zeros in an entry never written, and where it asks for
  // more bytes than the entry holds; it takes the first bytes of a longer entry. tableEntry()
  // is empty for an entry never written.
  std::vector<U8> tableEntry(U32 block, U32 sbusAddress) const;
  void tableEntryIs(U32 block, U32 sbusAddress, std::vector<U8> bytes);
  std::size_t tableEntryCount() const;

 protected:
  struct Transfer {
    bool toHost = false;  // read: table to host memory
    U32 block = 0;
    U32 sbusAddress = 0;
    U32 hostAddress = 0;
    U32 entries = 0;
    U32 entryBytes = 0;
    bool operator==(Transfer const&) const = default;
  };
  // A channel's programming: a transfer, or the status bits that reject it (non-zero).
  struct Programming {
    Transfer transfer;
    U32 rejectBits = 0;
  };
  enum class Trigger { none, start, stop };

  // Creates (or empties) the window file, sized windowBytes with its blocks reserved, and maps
  // it. Throws Zel::RangeException naming the file and the reason when it cannot (a full
  // filesystem is refused here, never met later as SIGBUS); a refused file is removed.
  ChipModel(std::string windowPath, U32 windowBytes, U32 channels,
            Zel::Ptr<DmaMemoryRegion> dmaMemory, ChipModelSettings const& settings);

  // The chip's register conventions, called with the model's lock held.
  // What the host's writes to the channel's start register ask for. A chip that marks a start
  // as taken does so here, when it answers start.
  virtual Trigger trigger(U32 channel, bool busy) = 0;
  virtual Programming programming(U32 channel) const = 0;
  // The device has taken a start (status shows it running).
  virtual void started(U32 channel) = 0;
  // Shows the end of a transfer: done, with error and `detailBits` when `error`. False when
  // the host has rewritten the channel meanwhile, so the end no longer belongs to it.
  virtual bool ended(U32 channel, bool error, U32 detailBits) = 0;
  // The host stopped the channel; `wasBusy` tells whether a transfer was under way.
  virtual void stopped(U32 channel, bool wasBusy) = 0;
  // Every register the chip decodes, for the register faults.
  virtual std::vector<U32> registerAddresses() const = 0;

  // Acquire loads, release stores and a compare-exchange on the window, by byte address.
  U32 load(U32 address) const;
  void store(U32 address, U32 value);
  bool exchange(U32 address, U32 expected, U32 desired);
  // True when [address, address + bytes) lies in DMA memory.
  bool hostRangeValid(U32 address, U64 bytes) const;

 private:
  // Table memory in pages of kPageEntries consecutive SBUS addresses of one block. An entry's
  // bytes sit at its slot times the page's stride (the longest entry the page has held), so
  // the entries of a transfer that all have its entry size are copied with one memcpy per
  // page. An entry longer than kMaxStride is kept on its own.
  class Table {
   public:
    std::vector<U8> entry(U32 block, U32 sbusAddress) const;
    void entryIs(U32 block, U32 sbusAddress, U8 const* bytes, std::size_t size);
    std::size_t entries() const { return entries_; }
    // `count` entries of `entryBytes` each from (block, sbusAddress) on, to `host`; zeros where
    // an entry was never written or is shorter.
    void copyOut(U32 block, U32 sbusAddress, U32 count, U32 entryBytes, U8* host) const;
    // `count` entries of `entryBytes` each from `host` into the table.
    void copyIn(U32 block, U32 sbusAddress, U32 count, U32 entryBytes, U8 const* host);

   private:
    static constexpr U32 kPageEntries = 64;
    static constexpr U32 kMaxStride = 1024;
    static constexpr U32 kAbsent = 0xFFFFFFFFu;  // a slot's length: never written
    static constexpr U32 kLong = 0xFFFFFFFEu;    // a slot's length: kept in `longEntries`
    struct Page {
      Page() { length.fill(kAbsent); }
      U32 stride = 0;
      std::vector<U8> bytes;  // kPageEntries * stride
      std::array<U32, kPageEntries> length;
      std::unordered_map<U32, std::vector<U8>> longEntries;  // by slot
    };
    static U64 pageKey(U32 block, U32 sbusAddress) {
      return (U64{block} << 32) | (sbusAddress / kPageEntries);
    }
    Page const* page(U32 block, U32 sbusAddress) const;
    Page& pageIs(U32 block, U32 sbusAddress);
    // Gives the page a stride of at least `stride`, keeping every entry.
    static void strideIs(Page& p, U32 stride);
    // Stores `size` bytes in the slot; counts a slot written for the first time.
    void slotIs(Page& p, U32 slot, U8 const* bytes, std::size_t size);

    std::unordered_map<U64, Page> pages_;
    std::size_t entries_ = 0;
  };

  struct Channel {
    bool busy = false;
    bool stall = false;
    bool fail = false;
    Seconds due = 0.0;
    Transfer transfer;
  };

  void stepLocked(Seconds now);
  // The earliest end of a busy channel that is not stalled; kNever when there is none.
  Seconds earliestDueLocked() const;
  void stepChannel(U32 channel, Seconds now);
  void begin(U32 channel, Seconds now);
  void end(U32 channel, Seconds now);
  void copy(Transfer const& t);
  void fillRegisters(U32 value);
  void runDevice();
  static void checkRate(char const* name, double rate);
  static void checkTime(char const* name, Seconds t);

  std::string const windowPath_;
  U32 const windowBytes_;
  Zel::Ptr<DmaMemoryRegion> const dmaMemory_;
  int fd_ = -1;
  U32* window_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ChipModelSettings settings_;
  std::mt19937_64 random_;
  RegisterFault fault_ = RegisterFault::none;
  bool removed_ = false;
  std::vector<Channel> channels_;
  Table table_;
  ChipModelCounts counts_;

  std::thread thread_;
  bool stopThread_ = false;
  // When the device thread, waiting, wakes up by itself (never while it is not waiting): a step
  // by the host wakes it only to bring that time forward.
  Seconds deviceWakeAt_ = Zel::kNever;
};

}  // namespace Hardware::Sim
