/*
 * Turns the options into a simulated system, runs one workload client per chip on the system's
 * loop and gathers the outcome into a RunReport. systemSettings() refuses impossible combinations
 * before anything is built; runWorkload() then applies the diagnostics, builds the system, arms
 * the pulls, starts the clients and polls them until they finish or stall. Afterwards crossCheck()
 * compares the client's counts with those of the engine and the model. Clients and system.chips()
 * share one index order, so client i drives chip i.
 */
#include "agent/Run.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "agent/ProgressBar.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace Agent {

namespace {

// DMA memory and table bytes one chip's client may ask for.
constexpr std::size_t kMaxBytesPerChip = 64u << 20;
// With no request ending anywhere for this long (plus twice the engines' time limit, which
// grows with the modelled transfer time), the run is stuck: it stops and says so.
constexpr double kStuckAfter = 10.0;

using Hardware::Sand::CmicDmaOperResult;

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
  // The seed is the same for all chips of a run; the stream number is what sets their workloads
  // apart.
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
    // Relies on chipNames() listing the chips kind by kind: with two kinds and chipsEach = 2,
    // indexes 0 and 1 map to kinds[0], 2 and 3 to kinds[1].
    std::string const& kind = o.kinds[i / o.chipsEach];
    ChipKind const* k = chipKind(kind);
    if (k == nullptr) throw OptionError("--chip: unknown chip '" + kind + "'");
    if (o.entrySize % 4 != 0 || o.entrySize > k->maxEntrySize)
      throw OptionError("--entry-size: " + std::to_string(o.entrySize) + " bytes cannot be " +
                        "programmed on " + kind + " (a multiple of 4 up to " +
                        std::to_string(k->maxEntrySize) + ")");
    s.chips.push_back({names[i], kind});
  }
  // Chip 0 stands for them all: the settings of two chips differ in nothing but the stream.
  WorkloadSettings const w = workloadSettings(o, 0);
  std::size_t const dma = WorkloadClient::dmaBytesNeeded(w);
  // Widened to size_t before multiplying, so that the product is not computed in 32 bits ahead of
  // the limit check.
  std::size_t const table = std::size_t{WorkloadClient::tableEntriesNeeded(w)} * w.entrySize;
  if (dma > kMaxBytesPerChip || table > kMaxBytesPerChip)
    throw OptionError("--outstanding: " + std::to_string(o.outstanding) + " requests of up to " +
                      std::to_string(o.entriesMax) + " entries of " + std::to_string(o.entrySize) +
                      " bytes need " + std::to_string(std::max(dma, table) >> 20) +
                      " MiB per chip (at most " + std::to_string(kMaxBytesPerChip >> 20) + ")");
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

// An empty option leaves that facility untouched. Zel::RangeException is translated to OptionError
// so that the caller sees bad input with the option's name; other exceptions pass through.
void applyDiagnostics(AgentOptions const& o) {
  if (!o.trace.empty()) {
    try {
      Zel::traceConfigIs(o.trace);
    } catch (Zel::RangeException const& e) {
      throw OptionError("--trace: " + std::string(e.what()));
    }
  }
  if (!o.ravelog.empty()) {
    try {
      Zel::ravelogOpen(o.ravelog);
    } catch (Zel::RangeException const& e) {
      throw OptionError("--ravelog: " + std::string(e.what()));
    }
  }
}

namespace {

// What the engine and the model say must agree with what the client saw.
void crossCheck(SimulatedChip const& chip, ChipReport const& r, std::vector<std::string>& out) {
  // Walks the whole range of results rather than the client's map, so a result the engine counted
  // but the client did not see is reported too. A name absent from the map counts as 0.
  for (Zel::U32 v = 0; v < Hardware::Sand::kCmicDmaOperResults; ++v) {
    auto const result = static_cast<CmicDmaOperResult>(v);
    std::string const name = Hardware::Sand::cmicDmaOperResultName(result);
    auto const it = r.results.find(name);
    Zel::U64 const seen = it == r.results.end() ? 0 : it->second;
    Zel::U64 const counted = chip.engine->dmaCompletedCount(result);
    if (seen != counted)
      out.push_back(chip.name + ": the engine counted " + std::to_string(counted) + " " + name +
                    ", the client saw " + std::to_string(seen));
  }
  Hardware::Sim::ChipModelCounts const m = chip.model->counts();
  auto count = [&](char const* name) {
    auto const it = r.results.find(name);
    return it == r.results.end() ? Zel::U64{0} : it->second;
  };
  if (m.rejected > 0)
    out.push_back(chip.name + ": the model rejected the programming of " +
                  std::to_string(m.rejected) + " transfers");
  // Every injected failure ends dmaFailed and every injected stall dmaTimedOut, unless the
  // card was pulled under them.
  Zel::U64 const failed = count("dmaFailed"), timedOut = count("dmaTimedOut");
  bool const exact = !chip.pulled;
  // A pulled chip is held to an upper bound, as a pull can end a faulted request with another
  // result: with 3 failures injected, 2 seen passes and 4 is reported. Without a pull, 2 is
  // reported as well.
  if (exact ? failed != m.failed : failed > m.failed)
    out.push_back(chip.name + ": " + std::to_string(failed) + " requests ended dmaFailed, the " +
                  "model failed " + std::to_string(m.failed));
  if (exact ? timedOut != m.stalled : timedOut > m.stalled)
    out.push_back(chip.name + ": " + std::to_string(timedOut) + " requests ended dmaTimedOut, " +
                  "the model stalled " + std::to_string(m.stalled));
}

}  // namespace

RunReport runWorkload(AgentOptions const& o, std::ostream& out, std::ostream& err,
                      bool progressOnErr) {
  // Checked first, so that a refused combination is reported before tracing, the ravelog or the
  // system is touched.
  SimulatedSystem::Settings const settings = systemSettings(o);
  applyDiagnostics(o);
  SimulatedSystem system(settings);

  std::vector<std::unique_ptr<WorkloadClient>> clients;
  for (std::size_t i = 0; i < system.chips().size(); ++i) {
    SimulatedChip& chip = *system.chips()[i];
    clients.push_back(std::make_unique<WorkloadClient>(
        chip.name, chip.kind->name, workloadSettings(o, i), chip.configDir, chip.statusDir,
        system.clock(), chip.dma, chip.tableAccess()));
  }
  RunReport report;
  // A chip named by several --pull options is pulled at the earliest of them.
  std::map<std::string, std::uint64_t> pullAfter;
  for (Pull const& p : o.pulls) {
    auto [it, fresh] = pullAfter.emplace(p.chip, p.after);
    if (!fresh) it->second = std::min(it->second, p.after);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    auto const found = pullAfter.find(clients[i]->name());
    if (found == pullAfter.end()) continue;
    std::uint64_t const after = found->second;
    SimulatedChip* chip = system.chips()[i].get();
    WorkloadClient* client = clients[i].get();
    auto pull = [chip, client, &report, after] {
      chip->doPull();
      client->pulledIs(true);
      report.notes.push_back(chip->name + ": register window removed after " +
                             std::to_string(after) + " requests");
    };
    // Pulled before the clients start, since no completion would come to trigger a count of 0.
    if (after == 0) {
      pull();
    } else {
      // Inside the engine's completion of the N-th request: the engine's next register access
      // already meets the removed window.
      client->afterCompletionIs([pull, after](std::uint64_t n) {
        // Equality ties the pull to one completion. doPull() ignores a second call, but the note
        // would be added again.
        if (n == after) pull();
      });
    }
  }

  ProgressBar progress(err, progressOnErr);
  std::vector<ProgressItem> items(clients.size());
  Zel::Seconds const start = Zel::now();
  Zel::Seconds lastChange = start;
  Zel::Seconds const stuckAfter = kStuckAfter + 2 * settings.requestTimeout;
  // No real count, so the first poll registers as a change and the stall timer starts from there.
  std::uint64_t lastDone = ~std::uint64_t{0};
  bool stuck = false;
  for (auto& c : clients) c->start();
  // The loop's stop condition also does the polling: it refreshes the progress items, notes when
  // the sum of completions last changed and decides whether to end. It watches the sum over all
  // chips, so one idle chip is not called stuck while another still completes requests. With a
  // request timeout of 0.1 s the limit is 10 + 2 * 0.1 = 10.2 s.
  system.loop().runUntil([&] {
    std::uint64_t done = 0;
    bool all = true;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      items[i] = {clients[i]->name(), clients[i]->completed(), clients[i]->total()};
      done += clients[i]->completed();
      all = all && clients[i]->done();
    }
    Zel::Seconds const t = Zel::now();
    if (done != lastDone) {
      lastDone = done;
      lastChange = t;
    }
    progress.update(items);
    if (!all && t - lastChange > stuckAfter) stuck = true;
    return all || stuck;
  });
  report.elapsed = Zel::now() - start;
  progress.clear();

  for (std::size_t i = 0; i < clients.size(); ++i) {
    WorkloadClient& client = *clients[i];
    SimulatedChip const& chip = *system.chips()[i];
    ChipReport r = client.report();
    r.logEntries = chip.engine->dmaCompletedLogs();
    r.pulled = chip.pulled;
    report.requests += r.requests;
    for (auto const& p : client.problems()) report.problems.push_back(p);
    if (r.unexplained > 0)
      report.problems.push_back(chip.name + ": " + std::to_string(r.unexplained) +
                                " requests ended with a result no injected fault explains");
    if (!client.done())
      report.problems.push_back(chip.name + ": " + std::to_string(client.total() - r.requests) +
                                " requests did not end");
    // Must come before `r` is moved into the report below.
    crossCheck(chip, r, report.problems);
    if (chip.pulled) {
      auto const it = r.results.find("dmaHwNotPresent");
      report.notes.push_back(chip.name + ": " +
                             std::to_string(it == r.results.end() ? 0 : it->second) +
                             " later requests ended dmaHwNotPresent; the process ran on");
    }
    report.chips.push_back(std::move(r));
  }
  if (stuck) {
    std::ostringstream os;
    os << "no request ended for " << stuckAfter << " s; the run was stopped";
    report.problems.push_back(os.str());
  }
  report.ok = report.problems.empty();
  // Byte mismatches fail the run even when no problem line was written for them.
  for (auto const& c : report.chips)
    report.ok = report.ok && c.mismatches == 0 && c.unexplained == 0;
  // The clients were given the chips' directories, DMA memory and clock, so they withdraw and go
  // while the system still exists. The report is complete by now, so withdrawal cannot change its
  // figures.
  for (auto& c : clients) c->withdrawAll();
  clients.clear();

  out << (o.json ? summaryJson(report) : summaryTable(report)) << std::flush;
  return report;
}

}  // namespace Agent
