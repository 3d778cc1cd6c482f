// The workload. runWorkload() builds the simulated system the options plan (agent/SystemPlan.h),
// checks and takes the files they name once it stands, drives every chip's workload to its end
// on the one activity thread, pulls the cards it was asked to, and reports. (The shell builds
// the same system on its own, agent/AgentShell.h: it does not run a workload.)
//
// A stop signal (agent/StopSignals.h) ends a workload early: no new request is added, those in
// flight get at most kDrainSeconds (or twice the engines' time limit, when longer) to end, a
// second signal cuts that short, and what is still in flight is withdrawn. The report then says
// it was interrupted, by which signal, and what was withdrawn.
//
// Exit statuses: 0 when every request ended with a result that its injected faults explain and
// no byte mismatched; 1 when a fault was found (or the system could not be built, or a file
// could not be written); 2 for bad input, which the option parser and these functions report
// as OptionError; 128+N after signal N (the constants are in agent/Output.h).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "agent/Options.h"
#include "agent/Output.h"
#include "agent/Report.h"
#include "agent/SimulatedSystem.h"
#include "agent/SystemPlan.h"

namespace Agent {

inline constexpr double kDrainSeconds = 1.0;

// Runs the workload, with the progress bar on `err` when `progressOnErr` is set; returns the
// report once the system is gone (its folder removed), for main() to print.
RunReport runWorkload(AgentOptions const& o, std::ostream& err, bool progressOnErr);

// What a workload runs on: the simulated system, or the device mode's (agent/DeviceRun.h), whose
// chips have no model. `clientMade` is called with each chip's client once it is made.
struct RunTarget {
  Zel::Ptr<Zel::Clock> clock;
  Zel::ActivityLoop* loop = nullptr;
  std::vector<std::unique_ptr<SimulatedChip>> const* chips = nullptr;
  double requestTimeout = 0.1;
  std::function<void(std::size_t chip, WorkloadClient& client, RunReport& report)> clientMade;
  // Results a chip outside the process is said to inject (the device mode's --expect-failures
  // and --expect-stalls), explained as the in-process models' injected faults are.
  bool failuresExpected = false;
  bool stallsExpected = false;
};
// runWorkload() on a system that stands; opens the files the options name first.
RunReport runWorkloadOn(AgentOptions const& o, RunTarget const& target, std::ostream& err,
                        bool progressOnErr);

}  // namespace Agent
