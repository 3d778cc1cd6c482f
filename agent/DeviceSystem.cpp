#include "agent/DeviceSystem.h"

#include <cstdio>

#include "agent/StopSignals.h"
#include "runtime/Exception.h"

namespace Agent {

namespace {

using Hardware::Pci::AccessPath;
using Hardware::Pci::DeviceRefusal;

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
  if (!d.device.empty()) {
    AccessPath const path = AccessPath::raw;
    if (!Hardware::Pci::iommuGroup(d.paths, address).empty()) {
      // Behind an IOMMU a physical address is not the chip's bus address: only VFIO's IOVA is.
      Hardware::Pci::requireAll(Hardware::Pci::iommuRequirements(d.paths, address));
      throw DeviceRefusal({"VFIO", false,
                           "device " + address + " is behind an IOMMU (group " +
                               Hardware::Pci::iommuGroup(d.paths, address) +
                               "); this agent maps devices through sysfs only",
                           "boot with the IOMMU off (intel_iommu=off or amd_iommu=off) and run "
                           "with --no-iommu"});
    }
    Hardware::Pci::requireAll(
        Hardware::Pci::deviceRequirements(d.paths, address, d.bar, kind->windowBytes, path));
    if (!d.noIommu)
      throw DeviceRefusal({"IOMMU", false,
                           "device " + address +
                               " has no IOMMU group: without an IOMMU the chip reaches all of "
                               "memory by DMA",
                           "turn the IOMMU on and use VFIO, or accept it with --no-iommu"});
    windowPath = Hardware::Pci::resourcePath(d.paths, address, d.bar);
    folder = Hardware::Pci::deviceFolder(d.paths, address);
    paths_.push_back("device " + address + " BAR " + std::to_string(d.bar) +
                     ": raw path, mapped through " + windowPath + " (no IOMMU: --no-iommu)");
  } else {
    paths_.push_back("register window " + windowPath + " (a plain file, --window)");
  }
  try {
    Hardware::PinnedDmaMemory::Settings m;
    m.paths = d.paths;
    m.bytes = static_cast<Zel::U32>((s.dmaBytes + 4095) / 4096 * 4096);
    if (!d.dmaMemory.empty()) {
      m.source = Hardware::PinnedDmaMemory::Source::file;
      m.file = d.dmaMemory;
      m.busBase = d.dmaBusBase;
    }
    dma_ = Hardware::PinnedDmaMemory::PinnedDmaMemoryIs(m);
    paths_.push_back("DMA memory: " + std::to_string(dma_->bytes()) + " bytes, " + dma_->how() +
                     ", window " + hex(dma_->busBase()) + " to " + hex(dma_->busEnd()));
    Zel::Ptr<Fru::MmioHamImpl> mmio;
    try {
      mmio = Fru::MmioHamImpl::MmioHamImplIs(windowPath, kind->windowBytes);
    } catch (Zel::RangeException const& e) {
      throw DeviceRefusal({"mapping", false, e.what(),
                           d.device.empty()
                               ? "name the window file the chip's process serves (--window)"
                               : "a kernel driver may hold the BAR's memory: unbind it, and "
                                 "check the kernel's log (dmesg)"});
    }
    impl_ = Zel::Ptr<DeviceHamImpl>(new DeviceHamImpl(mmio, kind->heldRegisters));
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
    watch_ = Zel::Ptr<PresenceWatch>(new PresenceWatch(w, impl_, c->engine));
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
  if (watch_) watch_->stop();
  watch_ = nullptr;
  for (auto& c : chips_) {
    c->engine = nullptr;  // its destructor cleans up and silences its reactors
    c->ham = nullptr;
    c->mmio = nullptr;
  }
  chips_.clear();
  impl_ = nullptr;
  dma_ = nullptr;
}

}  // namespace Agent
