#include "agent/DeviceSystem.h"

#include <cstdio>

#include <sys/stat.h>

#include "agent/StopSignals.h"
#include "runtime/Exception.h"
#include "sim/BusOrder.h"

namespace Agent {

namespace {

using Hardware::Pci::AccessPath;
using Hardware::Pci::DeviceRefusal;

// The bus address of the DMA memory behind an IOMMU: low, below the 32-bit bus's end and clear
// of the interrupt window at 0xfee00000.
constexpr Zel::U64 kIova = 0x10000000;
// How long a register read waits for a chip in another process to have seen the writes before
// it: longer than any look of a live chip on a loaded machine, short enough for a dead one.
constexpr double kBusOrderPatience = 0.5;

std::string hex(Zel::U64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

DeviceSystem::DeviceSystem(Settings const& s)
    : clock_(Zel::Clock::ClockIs(Zel::Name("agent-clock"))), loop_(clock_) {
  StopSignalsBlocked const noStopSignalInHere;
  DeviceOptions const& d = s.device;
  ChipKind const* kind = chipKind(s.kind);
  if (kind == nullptr) throw Zel::RangeException("unknown chip kind " + s.kind);
  std::string windowPath = d.window;
  std::string folder;
  std::string const address = Hardware::Pci::canonicalAddress(d.device);
  // Every check before anything of the device is opened.
  AccessPath path = AccessPath::raw;
  if (!d.device.empty()) {
    // Behind an IOMMU a physical address is not the chip's bus address: only an IOVA mapped
    // through VFIO is.
    path = Hardware::Pci::iommuGroup(d.paths, address).empty() ? AccessPath::raw : AccessPath::vfio;
    Hardware::Pci::requireAll(
        Hardware::Pci::deviceRequirements(d.paths, address, d.bar, kind->windowBytes, path));
    if (path == AccessPath::raw && !d.noIommu)
      throw DeviceRefusal({"IOMMU", false,
                           "device " + address +
                               " has no IOMMU group: without an IOMMU the chip reaches all of "
                               "memory by DMA",
                           "turn the IOMMU on and use VFIO, or accept it with --no-iommu"});
    folder = Hardware::Pci::deviceFolder(d.paths, address);
    if (path == AccessPath::raw) {
      windowPath = Hardware::Pci::resourcePath(d.paths, address, d.bar);
      paths_.push_back("device " + address + " BAR " + std::to_string(d.bar) +
                       ": raw path, mapped through " + windowPath + " (no IOMMU: --no-iommu)");
    } else {
      paths_.push_back("device " + address + " BAR " + std::to_string(d.bar) +
                       ": VFIO path, IOMMU group " + Hardware::Pci::iommuGroup(d.paths, address) +
                       ", DMA memory mapped at IOVA " + hex(kIova));
    }
  } else {
    paths_.push_back("register window " + windowPath + " (a plain file, --window)");
  }
  try {
    Hardware::PinnedDmaMemory::Settings m;
    m.paths = d.paths;
    m.bytes = static_cast<Zel::U32>((s.dmaBytes + 4095) / 4096 * 4096);
    if (path == AccessPath::vfio) {
      vfio_ = Hardware::VfioDevice::VfioDeviceIs(d.paths, address, d.bar, kind->windowBytes);
      m.source = Hardware::PinnedDmaMemory::Source::iova;
      m.busBase = kIova;
    }
    if (!d.dmaMemory.empty()) {
      m.source = Hardware::PinnedDmaMemory::Source::file;
      m.file = d.dmaMemory;
      m.busBase = d.dmaBusBase;
    }
    dma_ = Hardware::PinnedDmaMemory::PinnedDmaMemoryIs(m);
    if (vfio_) vfio_->doMapDma(dma_->base(), dma_->busBase(), dma_->mappedBytes());
    paths_.push_back("DMA memory: " + std::to_string(dma_->bytes()) + " bytes, " + dma_->how() +
                     ", window " + hex(dma_->busBase()) + " to " + hex(dma_->busEnd()));
    // A window served by a chip in another process carries the bus-order page past the
    // registers (sim/BusOrder.h): mapped when the BAR or file is long enough to hold it, and
    // used when the chip keeps it. A BAR no longer than the register map is never read beyond.
    Zel::U64 available = 0;
    if (vfio_) {
      available = vfio_->barBytes();
    } else if (struct stat st{}; ::stat(windowPath.c_str(), &st) == 0) {
      available = static_cast<Zel::U64>(st.st_size);
    }
    Zel::U32 const withPage = Hardware::Sim::BusOrder::windowFileBytes(kind->windowBytes);
    Zel::U64 const mapBytes = available >= withPage ? withPage : kind->windowBytes;
    Zel::Ptr<Fru::MmioHamImpl> mmio;
    try {
      mmio = vfio_ ? Fru::MmioHamImpl::MmioHamImplOf(
                         vfio_->deviceFd(), vfio_->barOffset(), mapBytes,
                         "device " + address + " BAR " + std::to_string(d.bar) + " (VFIO)")
                   : Fru::MmioHamImpl::MmioHamImplIs(windowPath, mapBytes);
    } catch (Zel::RangeException const& e) {
      throw DeviceRefusal({"mapping", false, e.what(),
                           d.device.empty()
                               ? "name the window file the chip's process serves (--window)"
                               : "a kernel driver may hold the BAR's memory: unbind it, and "
                                 "check the kernel's log (dmesg)"});
    }
    // Everything stands: the chip may reach its memory from now on.
    if (vfio_) vfio_->busMasterIs(true);
    Zel::Ptr<Hardware::Sim::BusOrder::OrderedHamImpl> ordered;
    if (mapBytes == withPage) {
      Zel::U32 magic = 0;
      mmio->read32(Hardware::Sim::BusOrder::pageOffset(kind->windowBytes) +
                       Hardware::Sim::BusOrder::kMagicOffset,
                   magic);
      if (magic == Hardware::Sim::BusOrder::kMagic) {
        ordered = Hardware::Sim::BusOrder::OrderedHamImpl::OrderedHamImplIs(mmio, kind->windowBytes,
                                                                            kBusOrderPatience);
        paths_.push_back("bus order: the chip keeps the bus-order page past its registers");
      }
    }
    impl_ = Zel::Ptr<DeviceHamImpl>(new DeviceHamImpl(mmio, ordered, kind->heldRegisters));
    chips_.push_back(std::make_unique<SimulatedChip>());
    SimulatedChip* c = chips_.back().get();
    c->name = s.kind + "-0";
    c->kind = kind;
    c->mmio = mmio;
    c->dma.host = dma_->base();
    c->dma.bus = dma_->busBase();
    c->dma.bytes = dma_->bytes();
    c->ham = kind->ham(Zel::Name(c->name), impl_);
    c->configDir =
        Hardware::Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs(Zel::Name(c->name));
    c->statusDir = Hardware::Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs(
        Zel::Name(c->name + ".status"));
    c->engine = Hardware::Sand::cmicDmaSmFactory(c->configDir, c->statusDir, clock_, c->ham);
    c->engine->dmaOperationTimeEstimatePerEntryIs(s.estimatePerEntry);
    c->engine->dmaRequestTimeoutIs(s.requestTimeout);
    PresenceWatch::Settings w;
    w.sysfsFolder = folder;
    if (s.stallsExpected) w.timeoutsInARow = 0;
    watch_ = Zel::Ptr<PresenceWatch>(new PresenceWatch(w, impl_, c->engine));
    PresenceWatch* watch = watch_.ptr();
    impl_->unansweredIs([watch] { watch->doUnanswered(); });
    watch_->start(clock_);
  } catch (...) {
    release();
    throw;
  }
}

DeviceSystem::~DeviceSystem() {
  release();
}

void DeviceSystem::release() {
  if (impl_) impl_->unansweredIs(nullptr);
  if (watch_) watch_->stop();
  watch_ = nullptr;
  for (auto& c : chips_) {
    c->engine = nullptr;  // its destructor cleans up and silences its reactors
    c->ham = nullptr;
    c->mmio = nullptr;
  }
  chips_.clear();
  impl_ = nullptr;
  vfio_ = nullptr;  // its DMA mappings go before the memory
  dma_ = nullptr;
}

}  // namespace Agent
