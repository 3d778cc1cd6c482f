// The agent's two jobs. runWorkload() builds the simulated system for the options, opens the
// files they name once it stands, drives every chip's workload to its end on the one activity
// thread, pulls the cards it was asked to, and reports; runShell() builds the same system and
// hands it to the console.
//
// A stop signal (agent/StopSignals.h) ends a workload early: no new request is added, those in
// flight get at most kDrainSeconds (or twice the engines' time limit, when longer) to end, a
// second signal cuts that short, and what is still in flight is withdrawn. The report then says
// it was interrupted, by which signal, and what was withdrawn.
//
// Exit statuses: 0 when every request ended with a result that its injected faults explain and
// no byte mismatched; 1 when a fault was found (or the system could not be built, or a file
// could not be written); 2 for bad input, which the option parser and these functions report
// as OptionError; 128+N after signal N.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "agent/Options.h"
#include "agent/Report.h"
#include "agent/SimulatedSystem.h"

namespace Agent {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr double kDrainSeconds = 1.0;

// The system's settings for these options; OptionError for a combination no chip can run,
// naming the option that was given among those at fault.
SimulatedSystem::Settings systemSettings(AgentOptions const& o);
WorkloadSettings workloadSettings(AgentOptions const& o, std::size_t chipIndex);
// Applies --trace; OptionError naming it when it cannot be read.
void applyTrace(AgentOptions const& o);
// Opens --ravelog (continued, or fresh with --ravelog-fresh) once the system stands.
// OptionError (bad input, exit 2) for a file that is not a ring of ours or cannot be opened,
// left as it was; Zel::RangeException naming the file (exit 1) when its blocks cannot be
// reserved or mapped.
void openRavelog(AgentOptions const& o);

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
};
// runWorkload() on a system that stands; opens the files the options name first.
RunReport runWorkloadOn(AgentOptions const& o, RunTarget const& target, std::ostream& err,
                        bool progressOnErr);
int runShell(AgentOptions const& o, std::istream& in, std::ostream& out, bool prompt);

}  // namespace Agent
