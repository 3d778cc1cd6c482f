#include "sim/BusOrder.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "runtime/Exception.h"

namespace Hardware::Sim::BusOrder {

namespace {

// The wait's own clock: real time, whatever Zel::now() is (a test's virtual time does not move
// while the host waits for another process).
double monotonic() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

bool keptIn(std::string const& path, U32 windowBytes) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  U32 magic = 0;
  ssize_t const n = ::pread(fd, &magic, sizeof magic, pageOffset(windowBytes) + kMagicOffset);
  ::close(fd);
  return n == sizeof magic && magic == kMagic;
}

Zel::Ptr<OrderedHamImpl> OrderedHamImpl::OrderedHamImplIs(Zel::Ptr<Fru::MmioHamImpl> mmio,
                                                          U32 windowBytes, double patience) {
  if (!mmio) throw Zel::RangeException("bus-order page: no register window");
  U32 const page = pageOffset(windowBytes);
  if (mmio->windowBytes() < Zel::U64{page} + kPageBytes)
    throw Zel::RangeException(
        "register window " + mmio->path() + ": " + std::to_string(mmio->windowBytes()) +
        " bytes mapped, no room for the bus-order page at " + std::to_string(page));
  U32 magic = 0;
  mmio->read32(page + kMagicOffset, magic);
  if (magic != kMagic)
    throw Zel::RangeException("register window " + mmio->path() +
                              ": no device keeps its bus-order page");
  return Zel::Ptr<OrderedHamImpl>(new OrderedHamImpl(std::move(mmio), page, patience));
}

OrderedHamImpl::OrderedHamImpl(Zel::Ptr<Fru::MmioHamImpl> mmio, U32 page, double patience)
    : mmio_(std::move(mmio)), page_(page), patience_(patience) {
  // A host before this one may have counted writes: the count goes on from there.
  mmio_->read32(page_ + kHostWrites, writes_);
}

bool OrderedHamImpl::hwPresent() const {
  return mmio_->hwPresent() && HamImpl::hwPresent();
}

void OrderedHamImpl::write32(U32 address, U32 value) {
  mmio_->write32(address, value);
  mmio_->write32(page_ + kHostWrites, ++writes_);
  seen_ = false;
}

void OrderedHamImpl::read32(U32 address, U32& value) {
  if (!seen_ && !waitForDevice()) {
    ++unanswered_;
    value = 0xFFFFFFFFu;
    return;
  }
  mmio_->read32(address, value);
}

bool OrderedHamImpl::waitForDevice() {
  // Nothing here has a destructor: a SIGBUS (the window pulled) may jump out of the loop.
  U32 seen = 0;
  auto const caughtUp = [&] {
    mmio_->read32(page_ + kDeviceSeen, seen);
    return static_cast<Zel::S32>(seen - writes_) >= 0;
  };
  if (caughtUp()) {
    seen_ = true;
    silent_ = false;
    return true;
  }
  if (silent_) return false;
  ++waits_;
  double const deadline = monotonic() + patience_;
  for (unsigned spins = 0;; ++spins) {
    if (caughtUp()) {
      seen_ = true;
      return true;
    }
    if ((spins & 63) == 63 && monotonic() >= deadline) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  ++timeouts_;
  silent_ = true;
  return false;
}

}  // namespace Hardware::Sim::BusOrder
