#include "sim/ChipModel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <queue>

#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/SigbusGuard.h"
#include "sim/BusOrder.h"

namespace Hardware::Sim {

namespace {

// The device's own SIGBUS guard (guardBusErrors): nothing to record in the handler, the look
// that the jump ends says what happened.
struct DeviceBusErrorTag {
  static void onSignal() noexcept {}
};
using DeviceGuard = Zel::SigbusGuard<DeviceBusErrorTag>;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CMICDMA_SIM_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CMICDMA_SIM_TSAN 1
#endif

// Under ThreadSanitizer an atomic access runs inside the sanitizer's own locks, which a SIGBUS
// jump out of the access would leave held: a read it does not see faults first.
#ifdef CMICDMA_SIM_TSAN
__attribute__((no_sanitize("thread"))) void faultFirst(U32 const* w) {
  (void)*static_cast<U32 const volatile*>(w);
}
#else
inline void faultFirst(U32 const*) {}
#endif

std::chrono::duration<double> realDuration(Seconds s) {
  return std::chrono::duration<double>(s);
}

}  // namespace

// The device service: one thread that steps every attached model in thread mode at its due
// ends. Each model has one time at which the service will step it (its entry in `at_`); the
// queue may hold older entries too, which are dropped when they come up. The service never
// holds its lock while it steps a model, and a model calls it only without its own lock.
class DeviceService {
 public:
  static DeviceService& instance() {
    static DeviceService* service = new DeviceService();  // never destroyed: no order at exit
    return *service;
  }

  void add(ChipModel* m) {
    std::lock_guard lock(mutex_);
    at_[m] = Zel::kNever;
    if (!thread_.joinable()) {
      U64 const generation = generation_;
      thread_ = std::thread([this, generation] { run(generation); });
    }
  }

  // Waits until the service is not stepping `m`; from then on it never steps it again. The
  // last model to go ends the thread (a later add starts another).
  void remove(ChipModel* m) {
    std::thread ending;
    {
      std::unique_lock lock(mutex_);
      at_.erase(m);
      stepped_.wait(lock, [&] { return stepping_ != m; });
      if (at_.empty() && thread_.joinable()) {
        ++generation_;
        ending = std::move(thread_);
      }
    }
    if (ending.joinable()) {
      wake_.notify_all();
      ending.join();
    }
  }

  // The model's next due end is now `t`; the service steps it then, waking up for it when it
  // would sleep past `t`.
  void stepAt(ChipModel* m, Seconds t) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      auto const it = at_.find(m);
      if (it == at_.end() || t >= it->second) return;
      it->second = t;
      queue_.push({t, m});
      wake = t < sleepUntil_;
    }
    if (wake) wake_.notify_one();
  }

 private:
  struct Entry {
    Seconds at;
    ChipModel* model;
    bool operator>(Entry const& o) const { return at > o.at; }
  };

  // Serves until the generation moves on (checked before each step, under the lock, so a
  // thread that is ending never steps again).
  void run(U64 generation) {
    std::unique_lock lock(mutex_);
    while (generation == generation_) {
      Seconds const now = Zel::now();
      if (!queue_.empty() && queue_.top().at <= now) {
        Entry const e = queue_.top();
        queue_.pop();
        auto const it = at_.find(e.model);
        if (it == at_.end() || it->second != e.at) continue;  // an older entry
        it->second = Zel::kNever;
        stepping_ = e.model;
        lock.unlock();
        Seconds const next = e.model->serviceStep(now);
        lock.lock();
        stepping_ = nullptr;
        stepped_.notify_all();
        if (auto const again = at_.find(e.model); again != at_.end() && next < again->second) {
          again->second = next;
          queue_.push({next, e.model});
        }
        continue;
      }
      sleepUntil_ = queue_.empty() ? Zel::kNever : queue_.top().at;
      if (sleepUntil_ == Zel::kNever) {
        wake_.wait(lock);
      } else {
        // At most kLongestSleep at a time: an end far off is checked again meanwhile, so a
        // virtual time that a test moves on (Zel::VirtualTime) is seen soon.
        wake_.wait_for(lock, realDuration(std::min(sleepUntil_ - now, kLongestSleep)));
      }
      sleepUntil_ = Zel::kNever;
    }
  }

  static constexpr Seconds kLongestSleep = 0.01;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable stepped_;
  std::unordered_map<ChipModel*, Seconds> at_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
  ChipModel* stepping_ = nullptr;
  Seconds sleepUntil_ = Zel::kNever;
  U64 generation_ = 0;
  std::thread thread_;
};

int reserveFileBlocks(int fd, U64 bytes) {
  int const e = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (e != EOPNOTSUPP && e != ENOTSUP) return e;
  static char const zeros[4096] = {};
  for (U64 off = 0; off < bytes;) {
    ssize_t const w =
        ::pwrite(fd, zeros, std::min<U64>(sizeof zeros, bytes - off), static_cast<off_t>(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : ENOSPC;
    off += static_cast<U64>(w);
  }
  return 0;
}

ChipModel::ChipModel(std::string windowPath, U32 windowBytes, U32 channels,
                     Zel::Ptr<DmaMemoryRegion> dmaMemory, ChipModelSettings const& settings)
    : windowPath_(std::move(windowPath)),
      windowBytes_(windowBytes),
      mappedBytes_(settings.busOrderPage ? BusOrder::windowFileBytes(windowBytes) : windowBytes),
      busOrder_(settings.busOrderPage ? BusOrder::pageOffset(windowBytes) : 0),
      dmaMemory_(std::move(dmaMemory)),
      channels_(channels) {
  if (!dmaMemory_) throw Zel::RangeException("chip model " + windowPath_ + ": no DMA memory");
  checkRate("failureRate", settings.failureRate);
  checkRate("stallRate", settings.stallRate);
  checkTime("latencyPerEntry", settings.latencyPerEntry);
  checkTime("pollInterval", settings.pollInterval);
  settings_ = settings;
  random_.seed(settings.seed);

  if (settings.windowExisting) {
    mapExisting();
  } else {
    mapFresh();
  }
  if (settings.guardBusErrors) {
    if (DeviceGuard::install(&busActionBefore_) != 0) {
      int const e = errno;
      ::munmap(window_, mappedBytes_);
      ::close(fd_);
      throw Zel::RangeException(std::string("chip model: cannot guard against bus errors: ") +
                                std::strerror(e));
    }
    guarded_ = true;
  }
}

void ChipModel::mapFresh() {
  // A fresh device: every register reads 0. The file's blocks are reserved before it is
  // mapped: a store into a page that a full filesystem cannot give would end the process with
  // SIGBUS, so a window that cannot have them is refused here.
  fd_ = ::open(windowPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw Zel::RangeException("chip model window " + windowPath_ + ": " + std::strerror(errno));
  auto refuse = [this](std::string const& why) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(windowPath_.c_str());
    return Zel::RangeException("chip model window " + windowPath_ + ": " + why);
  };
  if (int const e = reserveFileBlocks(fd_, mappedBytes_); e != 0)
    throw refuse("cannot reserve " + std::to_string(mappedBytes_) + " bytes: " + std::strerror(e));
  void* base = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) throw refuse(std::strerror(errno));
  window_ = static_cast<U32*>(base);
}

void ChipModel::mapExisting() {
  // Someone else's file (a host's window, a virtual machine's device memory): it is mapped as
  // it is, and whatever goes wrong leaves it so.
  fd_ = ::open(windowPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0)
    throw Zel::RangeException("chip model window " + windowPath_ + ": " + std::strerror(errno));
  auto refuse = [this](std::string const& why) {
    ::close(fd_);
    fd_ = -1;
    return Zel::RangeException("chip model window " + windowPath_ + ": " + why);
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
  if (static_cast<U64>(st.st_size) < mappedBytes_)
    throw refuse("holds " + std::to_string(st.st_size) + " bytes, the chip's registers need " +
                 std::to_string(mappedBytes_));
  void* base = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) throw refuse(std::strerror(errno));
  window_ = static_cast<U32*>(base);
}

ChipModel::~ChipModel() {
  // Subclasses stop the thread in their destructors, before their part of the object goes.
  deviceThreadIs(false);
  if (guarded_) DeviceGuard::restore(busActionBefore_);
  if (window_ != nullptr) ::munmap(window_, mappedBytes_);
  if (fd_ >= 0) ::close(fd_);
}

void ChipModel::checkRate(char const* name, double rate) {
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // too.
  if (!(rate >= 0.0 && rate <= 1.0))
    throw Zel::RangeException(std::string(name) + " must lie between 0 and 1, not " +
                              std::to_string(rate));
}

void ChipModel::checkTime(char const* name, Seconds t) {
  if (!(t >= 0.0 && std::isfinite(t)))
    throw Zel::RangeException(std::string(name) + " must be a finite time of 0 s or more, not " +
                              std::to_string(t));
}

ChipModelSettings ChipModel::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void ChipModel::latencyPerEntryIs(Seconds latency) {
  checkTime("latencyPerEntry", latency);
  std::lock_guard lock(mutex_);
  settings_.latencyPerEntry = latency;
}

void ChipModel::failureRateIs(double rate) {
  checkRate("failureRate", rate);
  std::lock_guard lock(mutex_);
  settings_.failureRate = rate;
}

void ChipModel::stallRateIs(double rate) {
  checkRate("stallRate", rate);
  std::lock_guard lock(mutex_);
  settings_.stallRate = rate;
}

void ChipModel::seedIs(U64 seed) {
  std::lock_guard lock(mutex_);
  settings_.seed = seed;
  // Restarts the sequence even when the seed is unchanged, so the next start uses the generator's
  // first two draws again.
  random_.seed(seed);
}

void ChipModel::pollIntervalIs(Seconds interval) {
  checkTime("pollInterval", interval);
  {
    std::lock_guard lock(mutex_);
    settings_.pollInterval = interval;
  }
  wake_.notify_all();
}

RegisterFault ChipModel::registerFault() const {
  std::lock_guard lock(mutex_);
  return fault_;
}

void ChipModel::registerFaultIs(RegisterFault fault) {
  std::lock_guard lock(mutex_);
  if (removed_ || fault == fault_) return;
  for (Channel& c : channels_) c = Channel();
  fault_ = fault;
  touchLocked([&] { fillRegisters(fault == RegisterFault::allOnes ? 0xFFFFFFFFu : 0u); });
}

void ChipModel::doReset() {
  {
    std::lock_guard lock(mutex_);
    if (removed_ || fault_ != RegisterFault::none) return;
    for (Channel& c : channels_) {
      if (c.busy) ++counts_.aborted;
      c = Channel();
    }
    touchLocked([&] { fillRegisters(0); });
  }
  ended_.notify_all();
}

bool ChipModel::busError() const {
  std::lock_guard lock(mutex_);
  return busError_;
}

template <class F>
bool ChipModel::touchLocked(F const& f) {
  if (removed_) return false;
  if (!guarded_) {
    f();
    return true;
  }
  // The jump of a bus error lands in run(), below the caller's lock: the lock stays held and
  // is released as usual; the frames it skips keep nothing with a destructor alive.
  bool const ok = DeviceGuard::run(
      [&] {
        f();
        return true;
      },
      [] { return false; });
  if (!ok) {
    busError_ = true;
    removed_ = true;
    for (Channel& c : channels_) c = Channel();
  }
  return ok;
}

void ChipModel::doRemove() {
  deviceThreadIs(false);
  std::lock_guard lock(mutex_);
  if (removed_) return;
  removed_ = true;
  for (Channel& c : channels_) c = Channel();
  // The host keeps its own mapping; with the file's pages gone its next access faults.
  (void)::ftruncate(fd_, 0);
  ::munmap(window_, mappedBytes_);
  window_ = nullptr;
}

bool ChipModel::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

void ChipModel::step(Seconds now) {
  bool ended = false;
  bool wake = false;
  Seconds serveAt = Zel::kNever;
  {
    std::lock_guard lock(mutex_);
    U64 const endedBefore = counts_.ended();
    touchLocked([&] { stepLocked(now); });
    // A waiter for ended transfers hears of each end; the device thread (or the service)
    // hears only of a transfer that ends before it would wake up by itself. A host's register
    // write that changes neither (most of a start's writes) wakes nobody.
    ended = counts_.ended() != endedBefore;
    Seconds const due = earliestDueLocked();
    wake = thread_.joinable() && due < deviceWakeAt_;
    if (served_ && due < serviceWakeAt_) serveAt = serviceWakeAt_ = due;
  }
  if (ended) ended_.notify_all();
  if (wake) wake_.notify_all();
  if (serveAt != Zel::kNever) DeviceService::instance().stepAt(this, serveAt);
}

Seconds ChipModel::serviceStep(Seconds now) {
  bool ended = false;
  Seconds next = Zel::kNever;
  {
    std::lock_guard lock(mutex_);
    U64 const endedBefore = counts_.ended();
    touchLocked([&] { stepLocked(now); });
    ++looks_;
    ended = counts_.ended() != endedBefore;
    next = serviceWakeAt_ = earliestDueLocked();
  }
  if (ended) ended_.notify_all();
  return next;
}

Seconds ChipModel::earliestDueLocked() const {
  Seconds due = Zel::kNever;
  for (Channel const& c : channels_)
    if (c.busy && !c.stall) due = std::min(due, c.due);
  return due;
}

void ChipModel::stepNow() {
  step(Zel::now());
}

bool ChipModel::stepLocked(Seconds now, Seconds startedBy) {
  if (removed_) return false;
  if (fault_ != RegisterFault::none) {
    // The host may have written since; a faulty device still reads its fault's value.
    fillRegisters(fault_ == RegisterFault::allOnes ? 0xFFFFFFFFu : 0u);
    return false;
  }
  bool active = false;
  for (U32 ch = 0; ch < channels_.size(); ++ch) active = stepChannel(ch, now, startedBy) || active;
  return active;
}

bool ChipModel::stepChannel(U32 ch, Seconds now, Seconds startedBy) {
  Channel& c = channels_[ch];
  bool active = true;
  switch (trigger(ch, c.busy)) {
    case Trigger::none:
      active = false;
      break;
    case Trigger::stop: {
      bool const wasBusy = c.busy;
      if (wasBusy) ++counts_.aborted;
      c = Channel();
      stopped(ch, wasBusy);
      break;
    }
    case Trigger::start:
      // A start while busy replaces the transfer under way.
      if (c.busy) ++counts_.aborted;
      begin(ch, startedBy);
      break;
  }
  if (c.busy && !c.stall && now >= c.due) {
    end(ch, now);
    active = true;
  }
  return active;
}

void ChipModel::begin(U32 ch, Seconds now) {
  Channel& c = channels_[ch];
  // Cleared first, so a rejected start leaves the channel idle.
  c = Channel();
  started(ch);
  ++counts_.started;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // Both numbers are drawn before the programming is looked at, so a rejected start uses up as
  // many as an accepted one and changing a rate does not shift the draws of later starts.
  double const stallDraw = uniform(random_);
  double const failDraw = uniform(random_);
  Programming const p = programming(ch);
  if (p.rejectBits != 0) {
    ++counts_.rejected;
    ended(ch, true, p.rejectBits);
    return;
  }
  c.busy = true;
  c.transfer = p.transfer;
  // Draws lie in [0, 1), so rate 0 never picks a transfer and rate 1 always does. With stallRate
  // 0.25, a draw of 0.3 does not stall.
  c.stall = stallDraw < settings_.stallRate;
  c.fail = !c.stall && failDraw < settings_.failureRate;
  // At 0.0000007 s per entry, 1000 entries are due 0.0007 s after the start.
  c.due = now + p.transfer.entries * settings_.latencyPerEntry;
  if (c.stall) ++counts_.stalled;
}

void ChipModel::end(U32 ch, Seconds now) {
  Channel& c = channels_[ch];
  Programming const p = programming(ch);
  if (p.rejectBits != 0 || !(p.transfer == c.transfer)) {
    // The host reprogrammed the channel without a start that this model saw (it polls and
    // missed the writes): what the registers hold now is the transfer to run.
    ++counts_.aborted;
    // Counts as a new start with its own draws and due time. The call to end() below reads the
    // registers once more, so it goes deeper only if they changed again in between.
    begin(ch, now);
    if (c.busy && !c.stall && now >= c.due) end(ch, now);
    return;
  }
  // Copied out because the channel is cleared before the copy and the status write.
  Transfer const t = c.transfer;
  bool const fail = c.fail;
  c = Channel();
  if (fail) {
    if (ended(ch, true, 0))
      ++counts_.failed;
    else
      ++counts_.aborted;
    return;
  }
  // The bytes are in place before done becomes visible (ended() stores with release).
  copy(t);
  // False means that the host rewrote the channel during the copy: the bytes have moved, but the
  // transfer counts as aborted and the byte totals leave it out.
  if (ended(ch, false, 0)) {
    ++counts_.succeeded;
    (t.toHost ? counts_.bytesToHost : counts_.bytesToTable) += U64{t.entries} * t.entryBytes;
  } else {
    ++counts_.aborted;
  }
}

void ChipModel::copy(Transfer const& t) {
  // Widened before multiplying: 33554432 entries of 128 bytes make 4294967296, which would be 0 in
  // 32 bits.
  U8* host = dmaMemory_->bytesAt(t.hostAddress, U64{t.entries} * t.entryBytes);
  if (host == nullptr) return;  // programming() has checked the range; never reached
  if (t.toHost) {
    table_.copyOut(t.block, t.sbusAddress, t.entries, t.entryBytes, host);
  } else {
    table_.copyIn(t.block, t.sbusAddress, t.entries, t.entryBytes, host);
  }
}

void ChipModel::fillRegisters(U32 value) {
  if (window_ == nullptr) return;
  if (registers_.empty()) registers_ = registerAddresses();
  for (U32 a : registers_) store(a, value);
}

U32 ChipModel::load(U32 address) const {
  faultFirst(&window_[address / 4]);
  return std::atomic_ref<U32>(window_[address / 4]).load(std::memory_order_acquire);
}

void ChipModel::store(U32 address, U32 value) {
  faultFirst(&window_[address / 4]);
  std::atomic_ref<U32>(window_[address / 4]).store(value, std::memory_order_release);
}

bool ChipModel::exchange(U32 address, U32 expected, U32 desired) {
  faultFirst(&window_[address / 4]);
  return std::atomic_ref<U32>(window_[address / 4])
      .compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}

bool ChipModel::hostRangeValid(U32 address, U64 bytes) const {
  return dmaMemory_->contains(address, bytes);
}

void ChipModel::deviceThreadIs(bool running) {
  std::unique_lock lock(mutex_);
  if (running) {
    if (removed_ || served_) return;
    if (thread_.joinable() && !threadEnded_) return;
    if (thread_.joinable()) {
      // Ended by itself and not yet joined: it has left its loop, so this returns at once.
      lock.unlock();
      thread_.join();
      lock.lock();
      if (thread_.joinable() || removed_ || served_) return;
    }
    if (attached_) {
      // The host's accesses step it: the service needs only its due ends.
      served_ = true;
      serviceWakeAt_ = Zel::kNever;
      Seconds const due = earliestDueLocked();
      lock.unlock();
      DeviceService::instance().add(this);
      lock.lock();
      if (served_ && due < serviceWakeAt_) {
        serviceWakeAt_ = due;
        lock.unlock();
        DeviceService::instance().stepAt(this, due);
      }
      return;
    }
    // The page says a device keeps it from the moment this returns.
    if (busOrder_ != 0 && !touchLocked([&] {
          hostWritesSeen_ = load(busOrder_ + BusOrder::kHostWrites);
          store(busOrder_ + BusOrder::kDeviceSeen, hostWritesSeen_);
          store(busOrder_ + BusOrder::kMagicOffset, BusOrder::kMagic);
        }))
      return;
    stopThread_ = false;
    threadEnded_ = false;
    thread_ = std::thread([this] { runDevice(); });
    return;
  }
  if (served_) {
    served_ = false;
    serviceWakeAt_ = Zel::kNever;
    lock.unlock();
    DeviceService::instance().remove(this);
    return;
  }
  if (!thread_.joinable()) return;
  stopThread_ = true;
  lock.unlock();
  wake_.notify_all();
  thread_.join();
}

bool ChipModel::deviceThread() const {
  std::lock_guard lock(mutex_);
  return served_ || (thread_.joinable() && !stopThread_ && !threadEnded_);
}

U64 ChipModel::deviceLooks() const {
  std::lock_guard lock(mutex_);
  return looks_;
}

void ChipModel::runDevice() {
  std::unique_lock lock(mutex_);
  // A device that polls asks for wake-ups as exact as the system gives (the default slack of
  // 50 us would set its floor); an attached one sleeps until its ends, where slack does no harm.
  if (!attached_) (void)::prctl(PR_SET_TIMERSLACK, 1000ul, 0ul, 0ul, 0ul);
  Seconds interval = kPollFloor;
  lastLook_ = Zel::now();
  while (!stopThread_) {
    Seconds const now = Zel::now();
    U64 const endedBefore = counts_.ended();
    bool active = false;
    // With the bus-order page: the host's writes counted before the look are all acted on when
    // it ends, which deviceSeen then says.
    if (!touchLocked([&] {
          U32 const writes = busOrder_ != 0 ? load(busOrder_ + BusOrder::kHostWrites) : 0;
          // A device that looks now and then dates a start it finds at its previous look, the
          // earliest the host can have written it: its transfer ends when it would have on a
          // device that saw the write at once, not a look's interval later.
          active = stepLocked(now, attached_ ? now : std::min(lastLook_, now));
          lastLook_ = now;
          if (busOrder_ != 0) {
            store(busOrder_ + BusOrder::kDeviceSeen, writes);
            active = active || writes != hostWritesSeen_;
            hostWritesSeen_ = writes;
          }
        }))
      break;
    ++looks_;
    // The adaptive poll: back to its floor after a look that found something to do (also one
    // that ended a transfer, whose next look comes at once), doubling after one that did not.
    interval = std::min(active ? kPollFloor : interval * 2, settings_.pollInterval);
    if (counts_.ended() != endedBefore) {
      lock.unlock();
      ended_.notify_all();
      lock.lock();
      continue;
    }
    Seconds const due = earliestDueLocked();
    Seconds const wakeAt = attached_ ? due : std::min(due, now + interval);
    deviceWakeAt_ = wakeAt;
    if (wakeAt == Zel::kNever) {
      wake_.wait(lock);
    } else {
      wake_.wait_for(lock, realDuration(std::max(0.0, wakeAt - now)));
    }
    deviceWakeAt_ = Zel::kNever;
  }
  // No device keeps the page any more.
  if (busOrder_ != 0) touchLocked([&] { store(busOrder_ + BusOrder::kMagicOffset, 0); });
  // A removed or stopped device has ended; a waiter for its ends must not wait on it in vain.
  threadEnded_ = true;
  lock.unlock();
  ended_.notify_all();
}

void ChipModel::attachTo(Fru::MmioHamImpl& mmio) {
  Zel::Ptr<ChipModel> self(this);
  {
    std::lock_guard lock(mutex_);
    attached_ = true;
  }
  wake_.notify_all();
  mmio.observerIs([self](Fru::MmioHamImpl::Access access, U32) {
    if (access == Fru::MmioHamImpl::Access::readDone) {
      // What the device did before the value the host just read happens before what the host
      // does next (the lock orders it; the two mappings of the window do not, for a detector).
      std::lock_guard lock(self->mutex_);
    } else {
      self->stepNow();
    }
  });
}

bool ChipModel::transfersEndedWait(U64 transfers, Seconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, realDuration(timeout), [&] { return counts_.ended() >= transfers; });
}

ChipModelCounts ChipModel::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<U8> ChipModel::tableEntry(U32 block, U32 sbusAddress) const {
  std::lock_guard lock(mutex_);
  return table_.entry(block, sbusAddress);
}

void ChipModel::tableEntryInto(U32 block, U32 sbusAddress, std::span<U8> out) const {
  std::lock_guard lock(mutex_);
  table_.copyOut(block, sbusAddress, 1, static_cast<U32>(out.size()), out.data());
}

void ChipModel::tableEntryIs(U32 block, U32 sbusAddress, std::vector<U8> bytes) {
  std::lock_guard lock(mutex_);
  table_.entryIs(block, sbusAddress, bytes.data(), bytes.size());
}

std::size_t ChipModel::tableEntryCount() const {
  std::lock_guard lock(mutex_);
  return table_.entries();
}

// ---- Table memory ---------------------------------------------------------------------------

ChipModel::Table::Page const* ChipModel::Table::page(U32 block, U32 sbusAddress) const {
  // Address 130 lies in page 2 of its block, slot 2, as pages hold 64 addresses.
  auto const it = pages_.find(pageKey(block, sbusAddress));
  return it == pages_.end() ? nullptr : &it->second;
}

ChipModel::Table::Page& ChipModel::Table::pageIs(U32 block, U32 sbusAddress) {
  return pages_[pageKey(block, sbusAddress)];
}

void ChipModel::Table::strideIs(Page& p, U32 stride) {
  // A stride only grows. Going from 8 to 16 moves slot 3 from byte 24 to byte 48.
  if (stride <= p.stride) return;
  std::vector<U8> bytes(std::size_t{kPageEntries} * stride);
  for (U32 slot = 0; slot < kPageEntries; ++slot) {
    U32 const n = p.length[slot];
    if (n == kAbsent || n == kLong || n == 0) continue;
    std::memcpy(bytes.data() + std::size_t{slot} * stride,
                p.bytes.data() + std::size_t{slot} * p.stride, n);
  }
  p.bytes.swap(bytes);
  p.stride = stride;
}

void ChipModel::Table::slotIs(Page& p, U32 slot, U8 const* bytes, std::size_t size) {
  U32& length = p.length[slot];
  if (length == kAbsent) ++entries_;
  // Kept apart so that one very long entry does not widen all 64 slots of the page.
  if (size > kMaxStride) {
    p.longEntries[slot].assign(bytes, bytes + size);
    length = kLong;
    return;
  }
  if (length == kLong) p.longEntries.erase(slot);
  strideIs(p, static_cast<U32>(size));
  // An empty entry has no bytes to copy but still counts as written, with length 0.
  if (size != 0) std::memcpy(p.bytes.data() + std::size_t{slot} * p.stride, bytes, size);
  length = static_cast<U32>(size);
}

std::vector<U8> ChipModel::Table::entry(U32 block, U32 sbusAddress) const {
  Page const* p = page(block, sbusAddress);
  if (p == nullptr) return {};
  U32 const slot = sbusAddress % kPageEntries;
  U32 const n = p->length[slot];
  if (n == kAbsent) return {};
  if (n == kLong) return p->longEntries.at(slot);
  U8 const* b = p->bytes.data() + std::size_t{slot} * p->stride;
  return std::vector<U8>(b, b + n);
}

void ChipModel::Table::entryIs(U32 block, U32 sbusAddress, U8 const* bytes, std::size_t size) {
  slotIs(pageIs(block, sbusAddress), sbusAddress % kPageEntries, bytes, size);
}

void ChipModel::Table::copyOut(U32 block, U32 sbusAddress, U32 count, U32 entryBytes,
                               U8* host) const {
  // Runs never cross a page; the address wraps from 0xFFFFFFFF to 0 at a page's end.
  while (count > 0) {
    U32 const first = sbusAddress % kPageEntries;
    // From address 60, 10 entries take slots 60 to 63 of one page, then 6 slots of the next.
    U32 const run = std::min(count, kPageEntries - first);
    std::size_t const runBytes = std::size_t{run} * entryBytes;
    Page const* p = page(block, sbusAddress);
    // An equal stride is not enough: a shorter entry written over a longer one leaves old bytes
    // behind it in the slot, so each length must match too.
    bool whole = p != nullptr && p->stride == entryBytes;
    for (U32 slot = first; whole && slot < first + run; ++slot)
      whole = p->length[slot] == entryBytes;
    if (p == nullptr) {
      std::memset(host, 0, runBytes);
    } else if (whole) {
      if (runBytes != 0)
        std::memcpy(host, p->bytes.data() + std::size_t{first} * p->stride, runBytes);
    } else {
      for (U32 i = 0; i < run; ++i) {
        U8* out = host + std::size_t{i} * entryBytes;
        U32 const slot = first + i;
        U32 const n = p->length[slot];
        U8 const* from = nullptr;
        std::size_t have = 0;
        if (n == kLong) {
          std::vector<U8> const& e = p->longEntries.at(slot);
          from = e.data();
          have = std::min<std::size_t>(e.size(), entryBytes);
        } else if (n != kAbsent) {
          from = p->bytes.data() + std::size_t{slot} * p->stride;
          have = std::min(n, entryBytes);
        }
        if (have != 0) std::memcpy(out, from, have);
        // Reading a 4-byte entry as 12 bytes gives its 4 bytes and 8 zeros; an absent entry gives
        // zeros alone.
        std::memset(out + have, 0, entryBytes - have);
      }
    }
    host += runBytes;
    sbusAddress += run;
    count -= run;
  }
}

void ChipModel::Table::copyIn(U32 block, U32 sbusAddress, U32 count, U32 entryBytes,
                              U8 const* host) {
  while (count > 0) {
    U32 const first = sbusAddress % kPageEntries;
    U32 const run = std::min(count, kPageEntries - first);
    std::size_t const runBytes = std::size_t{run} * entryBytes;
    Page& p = pageIs(block, sbusAddress);
    // Strides never pass kMaxStride, so longer entries fail the test below and reach longEntries
    // through slotIs().
    if (entryBytes <= kMaxStride) strideIs(p, entryBytes);
    if (p.stride == entryBytes) {
      for (U32 slot = first; slot < first + run; ++slot) {
        U32& length = p.length[slot];
        if (length == kAbsent) ++entries_;
        if (length == kLong) p.longEntries.erase(slot);
        length = entryBytes;
      }
      if (runBytes != 0)
        std::memcpy(p.bytes.data() + std::size_t{first} * p.stride, host, runBytes);
    } else {
      for (U32 i = 0; i < run; ++i)
        slotIs(p, first + i, host + std::size_t{i} * entryBytes, entryBytes);
    }
    host += runBytes;
    sbusAddress += run;
    count -= run;
  }
}

}  // namespace Hardware::Sim
