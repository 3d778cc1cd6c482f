// Hardware::Sim::ChipModel: what the three chip models share. A model is the device side of one
// chip's SBUS DMA channels: it maps a register window file (the host maps the same file with
// Fru::MmioHamImpl), reaches host memory through a DmaMemoryRegion by bus address, and keeps
// the chip's table memory. It knows nothing of the library: it sees register values and bytes.
//
// On a start it takes the channel's programming, and after entries x latencyPerEntry copies
// the entries (read: table to host memory; write: host memory to table), then shows done (and
// error) where that chip's registers show them. A host write that aborts or reprograms the
// channel stops the transfer. One step(now) does all of it for every channel; the same code
// runs in two modes:
//   step mode     the test calls step(now) (or stepNow()) with its virtual time;
//   thread mode   deviceThreadIs(true): a device thread steps the model by itself.
// attachTo(mmio) makes the host's register accesses step the model too (before each read,
// after each write), so the device sees every write as it happens, as a bus delivers it. An
// attached model in thread mode then needs no thread of its own and never polls: one device
// service thread in the process serves every such model, sleeping until the earliest due end
// of them all, and a host access wakes it only when it brings that end forward (the host agent
// attaches every model it runs in its own process, so a thousand chips cost one thread). A model
// that is not attached sees the host only through the window's words, as a device on a real bus
// does (cmicdma-chipsim), and looks at them with a bounded adaptive poll: after a look that found
// something to do (a start, a stop, an end) the next look comes after kPollFloor, and every look
// that finds nothing doubles the interval up to pollInterval. A start is a level, not an event: the
// channel's start word holds it until the device marks it taken (or, on the FE1600, until the host
// writes the word again), so a look that comes late still sees it and no start is lost; the start
// word is the host's last write of a start and the device reads it with acquire, so the programming
// written before it is what it reads. Writes that follow each other faster than the device looks
// merge, as they do on a bus that a device samples: a start then an abort before the next look is
// one abort.
//
// Faults, each a setting: failureRate (a transfer ends with the error bit and moves nothing),
// stallRate (a transfer never ends until the host aborts it), the register faults allOnes
// (every register reads 0xFFFFFFFF: the device is gone without a bus error) and reset (every
// register reads 0), and doRemove() (the window file is truncated: the host's next access
// raises a genuine SIGBUS). Decisions are drawn from a generator seeded by `seed`, two draws per
// start, so a run repeats exactly. Every method is safe to call from any thread.
//
// A device in a process of its own (guardBusErrors) survives its files shrinking under it: the
// device thread runs each look inside a SIGBUS guard of its own, and a bus error (the window or
// the DMA memory file truncated by another process) stops the device: busError() turns true, the
// thread ends, nothing more is touched. The SIGBUS action is process-wide, so this is only for a
// process whose host side does not guard accesses of its own.
#pragma once

#include <signal.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <random>
#include <span>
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

// Gives the empty file at `fd` `bytes` bytes of zeros with their blocks reserved (where the
// filesystem cannot reserve, they are written), so that a store into its mapping never meets a
// full filesystem as SIGBUS. Returns 0 or an errno value.
int reserveFileBlocks(int fd, U64 bytes);

struct ChipModelSettings {
  Seconds latencyPerEntry = 0.0000007;  // the engine's own estimate per entry
  double failureRate = 0.0;             // 0 to 1
  double stallRate = 0.0;               // 0 to 1
  U64 seed = 1;
  // Thread mode, a model that is not attached: the longest time between two looks at the
  // window (the adaptive poll's ceiling). An attached model does not poll.
  Seconds pollInterval = 0.00005;
  // Construction only. windowExisting: map the file at the window path as it is (it must hold
  // at least the chip's window; nothing is created, truncated or removed) instead of making a
  // fresh one. guardBusErrors: the device thread guards its looks against SIGBUS (see above).
  // busOrderPage: the window file carries the bus-order page past the registers
  // (sim/BusOrder.h), which the device thread keeps; for a model that is not attached.
  bool windowExisting = false;
  bool guardBusErrors = false;
  bool busOrderPage = false;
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
  // The adaptive poll's first interval after a look that found something to do.
  static constexpr Seconds kPollFloor = 0.000001;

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
  // A bus error stopped the device (guardBusErrors only); the model does nothing from then on.
  bool busError() const;
  // Resets the device: every transfer under way is dropped (counted aborted) and every register
  // the chip decodes reads 0, as at power-on. A model over an existing window does this before
  // it serves. Nothing happens to a removed model or one with a register fault on.
  void doReset();

  // Step mode: brings every channel up to time `now` (seconds on the caller's clock; the same
  // clock for every call). stepNow() uses Zel::now().
  void step(Seconds now);
  void stepNow();
  // Thread mode, on Zel::now(): the model's own thread, or the device service for a model
  // attached before. Stopping waits for the thread (or the service) to finish its step. A
  // thread that a bus error stopped has ended by itself: deviceThread() is false, and stopping
  // joins it.
  void deviceThreadIs(bool running);
  bool deviceThread() const;
  // Looks the device thread (or the service) took at the window, each a step of its own.
  U64 deviceLooks() const;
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
  // The entry's first out.size() bytes into `out`, zeros where it is shorter or was never
  // written, as a read transfer of that entry size finds it; allocates nothing.
  void tableEntryInto(U32 block, U32 sbusAddress, std::span<U8> out) const;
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
  // filesystem is refused here, never met later as SIGBUS); a refused file is removed. With
  // windowExisting it maps the file as it is instead, refusing one shorter than windowBytes.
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
  friend class DeviceService;
  // The service's step: steps the model at `now`; the next time the service must step it
  // (its earliest due end), kNever when none.
  Seconds serviceStep(Seconds now);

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

  // Steps every channel; true when a look found something to do (a start, a stop or an end). A
  // start found now is dated `startedBy` (at most now): the earliest moment the host can have
  // written it, for a device that only looks now and then.
  bool stepLocked(Seconds now, Seconds startedBy);
  bool stepLocked(Seconds now) { return stepLocked(now, now); }
  // One look of the device thread, guarded against SIGBUS when the settings say so; false when
  // a bus error cut it off.
  bool lookLocked(Seconds now, bool& active);
  // Runs f() (which touches the window or DMA memory) with the lock held by the caller,
  // inside the model's SIGBUS guard when it has one; a bus error marks the device stopped.
  // False when it did.
  template <class F>
  bool touchLocked(F const& f);
  // The earliest end of a busy channel that is not stalled; kNever when there is none.
  Seconds earliestDueLocked() const;
  bool stepChannel(U32 channel, Seconds now, Seconds startedBy);
  void begin(U32 channel, Seconds now);
  void end(U32 channel, Seconds now);
  void copy(Transfer const& t);
  void mapFresh();
  void mapExisting();
  void fillRegisters(U32 value);
  void runDevice();
  static void checkRate(char const* name, double rate);
  static void checkTime(char const* name, Seconds t);

  std::string const windowPath_;
  U32 const windowBytes_;
  U32 mappedBytes_;   // the registers, and the bus-order page when there is one
  U32 busOrder_ = 0;  // the page's offset, 0 without one
  Zel::Ptr<DmaMemoryRegion> const dmaMemory_;
  int fd_ = -1;
  bool guarded_ = false;  // the model's SIGBUS guard is installed (guardBusErrors)
  struct sigaction busActionBefore_ {};
  U32* window_ = nullptr;

  // Every register the chip decodes, made once (registerAddresses()) for the register faults:
  // a look keeps nothing with a destructor alive while it touches the window.
  std::vector<U32> registers_;

  mutable std::mutex mutex_;
  // ended_: a transfer has ended (transfersEndedWait); wake_: the device thread's own, for a
  // wake-up brought forward, a setting changed, or a stop.
  mutable std::condition_variable ended_;
  std::condition_variable wake_;
  ChipModelSettings settings_;
  std::mt19937_64 random_;
  RegisterFault fault_ = RegisterFault::none;
  bool removed_ = false;
  bool busError_ = false;
  bool attached_ = false;
  std::vector<Channel> channels_;
  Table table_;
  ChipModelCounts counts_;

  std::thread thread_;
  bool served_ = false;                  // the device service steps this model
  Seconds serviceWakeAt_ = Zel::kNever;  // when the service will step it next
  bool stopThread_ = false;
  bool threadEnded_ = false;  // the thread left its loop by itself (a bus error)
  U64 looks_ = 0;
  U32 hostWritesSeen_ = 0;
  Seconds lastLook_ = 0.0;  // own thread, not attached: when its last look was
  // When the device thread, waiting, wakes up by itself (never while it is not waiting): a step
  // by the host wakes it only to bring that time forward.
  Seconds deviceWakeAt_ = Zel::kNever;
};

}  // namespace Hardware::Sim
