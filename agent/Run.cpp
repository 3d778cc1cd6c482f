#include "agent/Run.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "agent/Metrics.h"
#include "agent/OutputFile.h"
#include "agent/ProgressBar.h"
#include "agent/StopSignals.h"
#include "agent/Timeline.h"
#include "cmicdma/Version.h"
#include "runtime/Ravelog.h"

namespace Agent {

namespace {

// With no request ending anywhere for this long (plus twice the engines' time limit, which
// grows with the modelled transfer time), the run is stuck: it stops and says so.
constexpr double kStuckAfter = 10.0;

using Hardware::Sand::CmicDmaOperResult;

}  // namespace

namespace {

// What the engine and the model say must agree with what the client saw. After a stop signal
// the requests withdrawn unfinished may have ended in the engine unseen by the client.
void crossCheck(SimulatedChip const& chip, ChipReport const& r, bool interrupted,
                std::vector<std::string>& out) {
  for (Zel::U32 v = 0; v < Hardware::Sand::kCmicDmaOperResults; ++v) {
    auto const result = static_cast<CmicDmaOperResult>(v);
    std::string const name = Hardware::Sand::cmicDmaOperResultName(result);
    auto const it = r.results.find(name);
    Zel::U64 const seen = it == r.results.end() ? 0 : it->second;
    Zel::U64 const counted = chip.engine->dmaCompletedCount(result);
    if (interrupted ? counted < seen || counted > seen + r.withdrawn : seen != counted)
      out.push_back(chip.name + ": the engine counted " + std::to_string(counted) + " " + name +
                    ", the client saw " + std::to_string(seen));
  }
  if (!chip.model) return;  // a chip of the device mode: no model counts anything
  Hardware::Sim::ChipModelCounts const m = chip.model->counts();
  auto count = [&](char const* name) {
    auto const it = r.results.find(name);
    return it == r.results.end() ? Zel::U64{0} : it->second;
  };
  if (m.rejected > 0)
    out.push_back(chip.name + ": the model rejected the programming of " +
                  std::to_string(m.rejected) + " transfers");
  // Every injected failure ends dmaFailed and every injected stall dmaTimedOut, unless the
  // card was pulled under them (or the run was interrupted with them in flight).
  Zel::U64 const failed = count("dmaFailed"), timedOut = count("dmaTimedOut");
  bool const exact = !chip.pulled && !interrupted;
  if (exact ? failed != m.failed : failed > m.failed)
    out.push_back(chip.name + ": " + std::to_string(failed) + " requests ended dmaFailed, the " +
                  "model failed " + std::to_string(m.failed));
  if (exact ? timedOut != m.stalled : timedOut > m.stalled)
    out.push_back(chip.name + ": " + std::to_string(timedOut) + " requests ended dmaTimedOut, " +
                  "the model stalled " + std::to_string(m.stalled));
}

}  // namespace

namespace {

// Closes the ring the run opened, on every way out of it.
struct RavelogGuard {
  bool opened = false;
  ~RavelogGuard() {
    if (opened) Zel::ravelogClose();
  }
};

// Work the run does at its own times, as a reactor on the system's clock: under load the activity
// loop runs due reactors back to back without coming back to the run's own loop, so periodic
// work (the metrics file, the progress bar) must be a reactor too, or it would wait for the load
// to pass.
class Every : public Zel::Clock::NotifieeConst {
 public:
  Every(Zel::Seconds period, std::function<void()> f) : period_(period), f_(std::move(f)) {}
  void onTime() override {
    timeMinIs(Zel::now() + period_);
    if (f_) f_();
  }
  void stop() {
    f_ = nullptr;
    timeMinIs(Zel::kNever);
  }

 private:
  Zel::Seconds period_;
  std::function<void()> f_;
};

long peakRssKib() {
  rusage u{};
  return ::getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_maxrss : 0;  // KiB on Linux
}

}  // namespace

namespace {

// Two of the files the options name that are one file (one name spelled twice, a link, the
// same folder reached two ways) would overwrite each other: refused, naming both.
void refuseOneFileTwice(AgentOptions const& o, std::vector<OutputFile const*> const& outputs) {
  struct Named {
    std::string option, path;
    FileIdentity identity;
  };
  std::vector<Named> files;
  if (!o.ravelog.empty()) files.push_back({"--ravelog", o.ravelog, fileIdentity(o.ravelog)});
  for (OutputFile const* f : outputs)
    if (f != nullptr) files.push_back({f->option(), f->path(), f->identity()});
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j)
      if (files[i].identity == files[j].identity)
        throw OptionError(files[j].option + ": " + files[j].path + " is the file " +
                          files[i].option + " names (" + files[i].path +
                          "); each option needs a file of its own");
}

}  // namespace

RunReport runWorkload(AgentOptions const& o, std::ostream& err, bool progressOnErr) {
  SimulatedSystem::Settings const settings = systemSettings(o);
  applyTrace(o);
  SimulatedSystem system(settings);
  RunTarget target;
  target.clock = system.clock();
  target.loop = &system.loop();
  target.chips = &system.chips();
  target.requestTimeout = settings.requestTimeout;
  return runWorkloadOn(o, target, err, progressOnErr);
}

RunReport runWorkloadOn(AgentOptions const& o, RunTarget const& system, std::ostream& err,
                        bool progressOnErr) {
  std::vector<std::unique_ptr<SimulatedChip>> const& chipsOf = *system.chips;
  // Every file is looked at before any is opened for writing, the ring included: a refused
  // run leaves them all as they were. Then each output is taken for this run alone (another
  // agent on it is refused) and the ring opened last: nothing that can still refuse comes after
  // it.
  std::unique_ptr<OutputFile> timelineFile;
  if (!o.timeline.empty())
    timelineFile = std::make_unique<OutputFile>("--timeline", o.timeline, Timeline::kSignature);
  std::unique_ptr<MetricsFile> metrics;
  if (!o.metrics.empty()) metrics = std::make_unique<MetricsFile>(o.metrics);
  refuseOneFileTwice(o, {timelineFile.get(), metrics ? &metrics->file() : nullptr});
  if (timelineFile) timelineFile->claim();
  if (metrics) metrics->claim();
  RavelogGuard ravelog;
  openRavelog(o);
  ravelog.opened = !o.ravelog.empty();
  std::vector<std::string> names;
  names.reserve(chipsOf.size());
  for (auto const& c : chipsOf) names.push_back(c->name);
  Zel::Seconds const start = Zel::now();
  std::unique_ptr<Timeline> timeline;
  if (timelineFile)
    timeline = std::make_unique<Timeline>(std::move(timelineFile), names, start,
                                          std::string("\"version\":\"") + CMICDMA_VERSION_STRING +
                                              "\",\"seed\":" + std::to_string(o.seed) +
                                              ",\"options\":" + optionsJsonText(o));

  auto settingsOf = [&](std::size_t i) {
    WorkloadSettings w = workloadSettings(o, i);
    w.failuresExpected = w.failuresExpected || system.failuresExpected;
    w.stallsExpected = w.stallsExpected || system.stallsExpected;
    return w;
  };
  RunReport report;
  std::vector<std::unique_ptr<WorkloadClient>> clients;
  for (std::size_t i = 0; i < chipsOf.size(); ++i) {
    SimulatedChip& chip = *chipsOf[i];
    clients.push_back(std::make_unique<WorkloadClient>(chip.name, chip.kind->name, settingsOf(i),
                                                       chip.configDir, chip.statusDir, system.clock,
                                                       chip.dma, chip.tableAccess()));
    if (system.clientMade) system.clientMade(i, *clients.back(), report);
  }
  report.planned = o.requests * clients.size();
  // What the run sees of each chip beyond its client's report: a SIGBUS its engine's guard
  // caught shows as the engine marking the hardware absent, an injected fault or an abort as
  // the model's own counts going up. The model counts a fault when it injects it, which may be
  // in the next transfer, started before the status of this one is told; so each fault counted
  // is marked on the first request that ends with the result it causes (a failure dmaFailed, a
  // stall dmaTimedOut, an abort one of those the engine aborts), which is the one it hit.
  struct ChipWatch {
    bool hwPresent = true;
    std::uint64_t sigbus = 0;
    Hardware::Sim::ChipModelCounts model{};
    std::uint64_t failuresMarked = 0, stallsMarked = 0, abortsMarked = 0;
  };
  std::vector<ChipWatch> watch(clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SimulatedChip* chip = chipsOf[i].get();
    WorkloadClient* client = clients[i].get();
    ChipWatch* w = &watch[i];
    Timeline* t = timeline.get();
    client->requestEndedIs([i, chip, client, w, t](RequestEnd const& e) {
      using Hardware::Sand::CmicDmaOperResult;
      std::ostringstream args;
      args << "\"key\":\"" << e.key << "\",\"config_version\":" << e.configVersion;
      bool const sigbus = w->hwPresent && !chip->engine->dmaHwPresent() && !e.withdrawn &&
                          e.result == CmicDmaOperResult::dmaHwNotPresent;
      if (sigbus) {
        w->hwPresent = false;
        ++w->sigbus;
      }
      if (t == nullptr) return;
      if (sigbus) t->instant(i, "SIGBUS caught", e.started, args.str());
      t->request(i, e, args.str());
      if (chip->model) w->model = chip->model->counts();
      if (e.started >= 0 && !e.withdrawn) {
        if (e.result == CmicDmaOperResult::dmaFailed && w->failuresMarked < w->model.failed) {
          ++w->failuresMarked;
          t->instant(i, "fault injected: failure", e.started, args.str());
        }
        if (e.result == CmicDmaOperResult::dmaTimedOut && w->stallsMarked < w->model.stalled) {
          ++w->stallsMarked;
          t->instant(i, "fault injected: stall", e.started, args.str());
        }
      }
      bool const abortable = e.withdrawn || e.result == CmicDmaOperResult::dmaTimedOut ||
                             e.result == CmicDmaOperResult::dmaAborted;
      if (e.started >= 0 && abortable && w->abortsMarked < w->model.aborted) {
        ++w->abortsMarked;
        t->instant(i, "abort", e.ended, args.str());
      }
      t->counters(i, Zel::now(), chip->engine->pendingDmaRequests(), client->report().results);
    });
  }
  auto metricsNow = [&](bool interrupted) {
    std::vector<MetricsChip> chips;
    for (std::size_t i = 0; i < clients.size(); ++i)
      chips.push_back({&clients[i]->report(), chipsOf[i]->engine->pendingDmaRequests(),
                       watch[i].sigbus, chipsOf[i]->pulled});
    return metricsText(chips, {Zel::now() - start, interrupted});
  };
  if (metrics) {
    std::string const why = metrics->write(metricsNow(false));
    if (!why.empty())
      throw std::runtime_error("cannot write the metrics " + o.metrics + ": " + why);
  }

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
    SimulatedChip* chip = chipsOf[i].get();
    WorkloadClient* client = clients[i].get();
    Timeline* t = timeline.get();
    auto pull = [chip, client, &report, after, t, i] {
      chip->doPull();
      client->pulledIs(true);
      if (t != nullptr) t->instant(i, "card pulled", Zel::now());
      report.notes.push_back(chip->name + ": register window removed after " +
                             std::to_string(after) + " requests");
    };
    if (after == 0) {
      pull();
    } else {
      // Inside the engine's completion of the N-th request: the engine's next register access
      // already meets the removed window.
      client->afterCompletionIs([pull, after](std::uint64_t n) {
        if (n == after) pull();
      });
    }
  }

  ProgressBar progress(err, progressOnErr);
  std::vector<ProgressItem> items(clients.size());
  Zel::Seconds lastChange = start;
  Zel::Seconds const stuckAfter = kStuckAfter + 2 * system.requestTimeout;
  Zel::Seconds const drain = std::max(kDrainSeconds, 2 * system.requestTimeout);
  Zel::Seconds drainUntil = Zel::kNever;
  std::uint64_t lastDone = ~std::uint64_t{0};
  bool stuck = false;
  std::string metricsError;
  auto drawProgress = [&] {
    for (std::size_t i = 0; i < clients.size(); ++i)
      items[i] = {clients[i]->name(), clients[i]->completed(), clients[i]->total()};
    progress.update(items);
  };
  std::vector<Zel::Ptr<Every>> periodic;
  auto every = [&](Zel::Seconds period, std::function<void()> f) {
    Zel::Ptr<Every> p(new Every(period, std::move(f)));
    p->notifierIs(system.clock);
    p->timeMinIs(start + period);
    periodic.push_back(p);
  };
  if (progress.enabled()) every(0.1, drawProgress);
  if (metrics)
    every(o.metricsInterval, [&] {
      if (metricsError.empty()) metricsError = metrics->write(metricsNow(report.interrupted()));
    });
  for (auto& c : clients) {
    c->stopWhenIs([] { return StopSignals::received() != 0; });
    c->start();
  }
  system.loop->runUntil([&] {
    Zel::Seconds const t = Zel::now();
    if (StopSignals::received() != 0 && report.signal == 0) {
      report.signal = StopSignals::received();
      for (auto& c : clients) c->stopIssuing();
      drainUntil = t + drain;
    }
    std::uint64_t done = 0;
    bool all = true;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      items[i] = {clients[i]->name(), clients[i]->completed(), clients[i]->total()};
      done += clients[i]->completed();
      all = all && (report.interrupted() ? clients[i]->inFlight() == 0 : clients[i]->done());
    }
    if (done != lastDone) {
      lastDone = done;
      lastChange = t;
    }
    progress.update(items);
    if (!all && t - lastChange > stuckAfter) stuck = true;
    bool const cut = report.interrupted() && (StopSignals::count() > 1 || t >= drainUntil);
    return all || stuck || cut;
  });
  for (auto const& p : periodic) p->stop();
  periodic.clear();
  for (auto& c : clients) report.withdrawn += c->withdrawInFlight();
  report.elapsed = Zel::now() - start;
  progress.clear();

  for (std::size_t i = 0; i < clients.size(); ++i) {
    WorkloadClient& client = *clients[i];
    SimulatedChip const& chip = *chipsOf[i];
    ChipReport r = client.report();
    r.logEntries = chip.engine->dmaCompletedLogs();
    r.pulled = chip.pulled;
    r.sigbusCaught = watch[i].sigbus;
    report.requests += r.requests;
    for (auto const& p : client.problems()) report.problems.push_back(p);
    if (r.unexplained > 0)
      report.problems.push_back(chip.name + ": " + std::to_string(r.unexplained) +
                                " requests ended with a result no injected fault explains");
    if (!report.interrupted() && !client.done())
      report.problems.push_back(chip.name + ": " + std::to_string(client.total() - r.requests) +
                                " requests did not end");
    crossCheck(chip, r, report.interrupted(), report.problems);
    if (chip.pulled) {
      auto const it = r.results.find("dmaHwNotPresent");
      report.notes.push_back(chip.name + ": " +
                             std::to_string(it == r.results.end() ? 0 : it->second) +
                             " later requests ended dmaHwNotPresent; the process ran on");
    }
    if (timeline)
      timeline->counters(i, Zel::now(), chip.engine->pendingDmaRequests(), r.results, true);
    report.chips.push_back(std::move(r));
  }
  if (stuck) {
    std::ostringstream os;
    os << "no request ended for " << stuckAfter << " s; the run was stopped";
    report.problems.push_back(os.str());
  }
  // A signal that came after the last request still ends the agent with its status.
  if (report.signal == 0) report.signal = StopSignals::received();
  if (timeline) {
    if (std::string const why = timeline->close(); !why.empty())
      report.fileErrors.push_back("cannot write the timeline " + o.timeline + ": " + why);
  }
  if (metrics) {
    if (metricsError.empty()) metricsError = metrics->write(metricsNow(report.interrupted()));
    if (!metricsError.empty())
      report.fileErrors.push_back("cannot write the metrics " + o.metrics + ": " + metricsError);
  }
  for (auto const& e : report.fileErrors) report.problems.push_back(e);
  for (auto& c : clients) c->withdrawAll();
  clients.clear();
  report.ok = report.problems.empty() && !report.interrupted();
  for (auto const& c : report.chips)
    report.ok = report.ok && c.mismatches == 0 && c.unexplained == 0;
  report.peakRssKib = peakRssKib();
  return report;
}

}  // namespace Agent
