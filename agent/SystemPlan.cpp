#include "agent/SystemPlan.h"

#include <algorithm>
#include <string>

#include "runtime/Exception.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace Agent {

namespace {

// DMA memory and table bytes one chip's client may ask for.
constexpr std::size_t kMaxBytesPerChip = 64u << 20;

// The larger of the DMA memory and the table bytes one chip's client needs.
std::size_t bytesPerChip(WorkloadSettings const& w) {
  return std::max(WorkloadClient::dmaBytesNeeded(w),
                  std::size_t{WorkloadClient::tableEntriesNeeded(w)} * w.entrySize);
}

// Rounded up, so that a need just above the limit never reads as equal to it.
std::string kib(std::size_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// A workload too big for one chip's memory is the product of three options; the message names
// the one a person gave (--outstanding first, then --entries, then --entry-size) and the
// largest value of it that fits with the others.
std::string tooBigMessage(AgentOptions const& o, WorkloadSettings w) {
  std::string const need = std::to_string(o.outstanding) +
                           " requests in flight (--outstanding) of up to " +
                           std::to_string(o.entriesMax) + " entries (--entries) of " +
                           std::to_string(o.entrySize) + " bytes (--entry-size) need " +
                           kib(bytesPerChip(w)) + " per chip, at most " + kib(kMaxBytesPerChip);
  WorkloadSettings one = w;
  one.outstanding = 1;
  std::size_t const perSlot = bytesPerChip(one);
  if (o.wasGiven("--outstanding") && perSlot <= kMaxBytesPerChip)
    return "--outstanding: " + need + "; at most " + std::to_string(kMaxBytesPerChip / perSlot) +
           " fit";
  if (o.wasGiven("--entry-size") && !o.wasGiven("--entries")) {
    std::uint32_t size = w.entrySize;
    while (size > 4 && bytesPerChip(w) > kMaxBytesPerChip) w.entrySize = size -= 4;
    return "--entry-size: " + need +
           (bytesPerChip(w) <= kMaxBytesPerChip ? "; at most " + std::to_string(size) + " fit"
                                                : std::string());
  }
  std::uint32_t lo = 0, hi = w.entriesMax;  // the most entries that fit: in (lo, hi]
  while (hi - lo > 1) {
    std::uint32_t const mid = lo + (hi - lo) / 2;
    w.entriesMax = mid;
    (bytesPerChip(w) <= kMaxBytesPerChip ? lo : hi) = mid;
  }
  return "--entries: " + need + "; at most " + std::to_string(lo) +
         " entries fit with --outstanding " + std::to_string(o.outstanding);
}

}  // namespace

WorkloadSettings workloadSettings(AgentOptions const& o, std::size_t chipIndex) {
  WorkloadSettings w;
  w.requests = o.requests;
  w.entriesMin = o.entriesMin;
  w.entriesMax = o.entriesMax;
  w.entrySize = o.entrySize;
  w.blockingPercent = o.blockingPercent;
  w.outstanding = o.outstanding;
  w.seed = o.seed;
  w.stream = chipIndex;
  w.estimatePerEntry = o.latencyPerEntry;
  w.failuresExpected = o.failRate > 0;
  w.stallsExpected = o.stallRate > 0;
  return w;
}

SimulatedSystem::Settings systemSettings(AgentOptions const& o) {
  SimulatedSystem::Settings s;
  std::vector<std::string> const names = o.chipNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string const& kind = o.kinds[i / o.chipsEach];
    ChipKind const* k = chipKind(kind);
    if (k == nullptr) throw OptionError("--chip: unknown chip '" + kind + "'");
    if (o.entrySize % 4 != 0 || o.entrySize > k->maxEntrySize)
      throw OptionError("--entry-size: " + std::to_string(o.entrySize) + " bytes cannot be " +
                        "programmed on " + kind + " (a multiple of 4 up to " +
                        std::to_string(k->maxEntrySize) + ")");
    s.chips.push_back({names[i], kind});
  }
  WorkloadSettings const w = workloadSettings(o, 0);
  std::size_t const dma = WorkloadClient::dmaBytesNeeded(w);
  if (bytesPerChip(w) > kMaxBytesPerChip) throw OptionError(tooBigMessage(o, w));
  s.dmaBytesPerChip = dma;
  s.model.latencyPerEntry = o.latencyPerEntry;
  s.model.failureRate = o.failRate;
  s.model.stallRate = o.stallRate;
  s.model.seed = o.seed;
  s.estimatePerEntry = o.latencyPerEntry;
  // The engine's limit of 0.1 s suits the default transfers; longer modelled transfers get a
  // limit that covers them, so that only a stall times out.
  s.requestTimeout = std::max(0.1, 4.0 * o.entriesMax * o.latencyPerEntry + 0.05);
  return s;
}

void applyTrace(AgentOptions const& o) {
  if (o.trace.empty()) return;
  try {
    Zel::traceConfigIs(o.trace);
  } catch (Zel::RangeException const& e) {
    throw OptionError("--trace: " + std::string(e.what()));
  }
}

void openRavelog(AgentOptions const& o) {
  if (o.ravelog.empty()) return;
  try {
    Zel::ravelogOpen(
        o.ravelog, 1 << 20,
        o.ravelogFresh ? Zel::RavelogOpenMode::kFresh : Zel::RavelogOpenMode::kContinue);
  } catch (Zel::RangeException const& e) {
    std::string why = e.what();
    // Space or memory the machine could not give is not the person's doing: the run fails
    // (exit 1). Anything else is about the file named: bad input, and the file is untouched.
    if (why.find("cannot reserve") != std::string::npos ||
        why.find("cannot map") != std::string::npos)
      throw;
    if (why.rfind("ravelog: ", 0) == 0) why.erase(0, 9);
    throw OptionError("--ravelog: " + why);
  }
}

}  // namespace Agent
