#include "agent/SimulatedSystem.h"

#include "agent/StopSignals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Agent {

namespace {

constexpr std::size_t kSliceAlign = 4096;

}  // namespace

TableAccess SimulatedChip::tableAccess() const {
  TableAccess t;
  Zel::U8 const block = kind->requestBlock;
  Zel::U32 const tableBlock = kind->tableBlock;
  t.sbusAddr = [block](std::uint32_t entry) { return Hardware::Sand::CmicSbusAddr(entry, block); };
  Hardware::Sim::ChipModel* m = model.ptr();
  if (m == nullptr) return t;  // a chip of the device mode: its table is the chip's own
  // The model's table keeps what was last written in each entry; the client's slots own
  // disjoint entries, so this look never races a transfer of the same entries.
  t.peek = [m, tableBlock](std::uint32_t entry, std::span<std::uint8_t> out) {
    m->tableEntryInto(tableBlock, entry, out);
    return true;
  };
  return t;
}

void SimulatedChip::doPull() {
  if (pulled) return;
  model->doRemove();
  // Set after doRemove() returns, so a throw there does not mark the chip as pulled.
  pulled = true;
}

SimulatedSystem::SimulatedSystem(Settings const& s)
    : clock_(Zel::Clock::ClockIs(Zel::Name("agent-clock"))), loop_(clock_) {
  StopSignalsBlocked const deviceThreadsTakeNoStopSignal;
  try {
    folder_ = std::make_unique<TempFolder>("cmicdma-agent");
    std::size_t const slice = (s.dmaBytesPerChip + kSliceAlign - 1) / kSliceAlign * kSliceAlign;
    std::size_t const total = slice * std::max<std::size_t>(1, s.chips.size());
    Hardware::DmaMemoryRegion::Settings region;
    if (total > 0xF0000000u - region.busBase)
      throw Zel::RangeException("DMA memory of " + std::to_string(total) +
                                " bytes does not fit below 4 GiB of bus addresses");
    region.bytes = static_cast<Zel::U32>(total);
    dma_ = Hardware::DmaMemoryRegion::DmaMemoryRegionIs(region);
    for (std::size_t i = 0; i < s.chips.size(); ++i) {
      chips_.push_back(std::make_unique<SimulatedChip>());
      SimulatedChip* c = chips_.back().get();
      c->name = s.chips[i].name;
      c->kind = chipKind(s.chips[i].kind);
      if (c->kind == nullptr) throw Zel::RangeException("unknown chip kind " + s.chips[i].kind);
      c->dma.bus = static_cast<std::uint32_t>(dma_->busBase() + i * slice);
      c->dma.host = dma_->bytesAt(c->dma.bus, slice);
      c->dma.bytes = slice;
      Hardware::Sim::ChipModelSettings model = s.model;
      model.seed = s.model.seed * 1000003u + i;
      c->model = c->kind->model(folder_->path() + "/" + c->name + ".regs", dma_, model);
      c->mmio = Fru::MmioHamImpl::MmioHamImplIs(c->model->windowPath(), c->model->windowBytes());
      // The device sees each register access as the bus delivers it, and its own thread
      // finishes transfers in the meantime, as hardware does.
      c->model->attachTo(*c->mmio);
      if (s.deviceThreads) c->model->deviceThreadIs(true);
      c->ham = c->kind->ham(Zel::Name(c->name), c->mmio);
      c->configDir =
          Hardware::Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs(Zel::Name(c->name));
      c->statusDir = Hardware::Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs(
          Zel::Name(c->name + ".status"));
      c->engine = Hardware::Sand::cmicDmaSmFactory(c->configDir, c->statusDir, clock_, c->ham);
      c->engine->dmaOperationTimeEstimatePerEntryIs(s.estimatePerEntry);
      c->engine->dmaRequestTimeoutIs(s.requestTimeout);
    }
  } catch (...) {
    release();
    throw;
  }
}

SimulatedSystem::~SimulatedSystem() {
  release();
}

void SimulatedSystem::release() {
  for (auto& c : chips_) {
    if (c->model) c->model->deviceThreadIs(false);
    c->engine = nullptr;  // its destructor cleans up and silences its reactors
    c->ham = nullptr;
    c->mmio = nullptr;
    std::string const path = c->model ? c->model->windowPath() : std::string();
    c->model = nullptr;
    if (!path.empty()) ::unlink(path.c_str());
  }
  chips_.clear();
  dma_ = nullptr;
  folder_ = nullptr;  // also removes a window file whose model failed half-made
}

// The system keeps ownership; the pointer is valid until release(), and null means no chip has
// that name.
SimulatedChip* SimulatedSystem::chip(std::string const& name) const {
  for (auto const& c : chips_)
    if (c->name == name) return c.get();
  return nullptr;
}

}  // namespace Agent
