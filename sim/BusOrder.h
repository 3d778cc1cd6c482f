// The bus-order page: what a register window shared as plain memory lacks, and a bus has.
//
// On PCI a read never passes the writes before it: when the host reads a chip's status after
// writing its start, the chip has taken the start first. A register window that host and device
// share as memory (cmicdma-chipsim's window file, a virtual machine's ivshmem BAR over it) has
// no such order: the device sees the host's words only when it looks, so a status read right
// after a start can find the previous transfer's end (the Arad and the FE3200 keep their status
// apart from the start word: a stale "done" would read as this transfer's success). The page
// restores the order with two words of its own, one writer each:
//
//   hostWrites   (host)    the count of the host's register writes, stored (release) after each
//   deviceSeen   (device)  the hostWrites the device read (acquire) at the start of its last
//                          completed look, stored (release) when that look is done
//   magic        (device)  kMagic while a device that keeps deviceSeen serves the window
//
// A host read waits until deviceSeen has reached its own count of writes, so the device has
// acted on every write before the read: the order a bus gives. The wait is bounded (a device
// that has gone away must not hang the host): past its patience the read is not answered and
// reads 0xFFFFFFFF, as a read of a device that has gone away does (the window's word would be
// whatever the device last left there: a stale "done" read as a new transfer's success), and
// later reads do not wait again but read 0xFFFFFFFF at once until the device answers again. The
// page lies at the first page boundary past the chip's registers (pageOffset), so a window file
// that carries it is windowFileBytes(windowBytes) long; a window without it (a real BAR) is used
// plainly.
#pragma once

#include <string>

#include "platform/MmioHamImpl.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Hardware::Sim::BusOrder {

using Zel::U32;

constexpr U32 kPageBytes = 4096;
constexpr U32 kHostWrites = 0;  // byte offsets inside the page
constexpr U32 kDeviceSeen = 4;
constexpr U32 kMagicOffset = 8;
constexpr U32 kMagic = 0x4F535542u;  // "BUSO"

constexpr U32 pageOffset(U32 windowBytes) {
  return (windowBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}
constexpr U32 windowFileBytes(U32 windowBytes) {
  return pageOffset(windowBytes) + kPageBytes;
}

// Whether the window file at `path` carries a page that a device keeps now (its magic word is
// set): read from the file, nothing mapped. A host over a plain window file asks this to choose
// OrderedHamImpl; a real BAR never carries one.
bool keptIn(std::string const& path, U32 windowBytes);

// The host side: register access over a window that carries the page. Every access is
// mmio's; writes are counted on the page, and a read after writes waits for the device.
class OrderedHamImpl : public Fru::HamImpl {
 public:
  // mmio maps at least windowFileBytes(windowBytes). Throws Zel::RangeException when it does
  // not, or when no device keeps the page (its magic word is not there).
  static Zel::Ptr<OrderedHamImpl> OrderedHamImplIs(Zel::Ptr<Fru::MmioHamImpl> mmio, U32 windowBytes,
                                                   double patience = 0.1);

  void read32(U32 address, U32& value) override;
  void write32(U32 address, U32 value) override;
  bool hwPresent() const override;

  Fru::MmioHamImpl& mmio() const { return *mmio_; }
  // Reads that waited for the device, reads whose wait ran out of patience, and reads that
  // the device did not answer (read 0xFFFFFFFF): the timed-out ones and those after them.
  Zel::U64 waits() const { return waits_; }
  Zel::U64 timeouts() const { return timeouts_; }
  Zel::U64 unanswered() const { return unanswered_; }

 private:
  OrderedHamImpl(Zel::Ptr<Fru::MmioHamImpl> mmio, U32 page, double patience);
  // True when the device has acted on every write so far.
  bool waitForDevice();

  Zel::Ptr<Fru::MmioHamImpl> mmio_;
  U32 page_;
  double patience_;
  U32 writes_ = 0;
  bool seen_ = true;     // the device has seen every write so far
  bool silent_ = false;  // the last wait ran out of patience: reads do not wait until it answers
  Zel::U64 waits_ = 0;
  Zel::U64 timeouts_ = 0;
  Zel::U64 unanswered_ = 0;
};

}  // namespace Hardware::Sim::BusOrder
