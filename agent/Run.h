// The agent's two jobs. runWorkload() builds the simulated system for the options, drives every
// chip's workload to its end on the one activity thread, pulls the cards it was asked to, and
// reports; runShell() builds the same system and hands it to the console.
//
// Exit statuses: 0 when every request ended with a result that its injected faults explain and
// no byte mismatched; 1 when a fault was found (or the system could not be built); 2 for bad
// input, which the option parser and these functions report as OptionError.
#pragma once

#include <istream>
#include <ostream>

#include "agent/Options.h"
#include "agent/Report.h"
#include "agent/SimulatedSystem.h"

namespace Agent {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitBadInput = 2;

// The system's settings for these options; OptionError for a combination no chip can run.
SimulatedSystem::Settings systemSettings(AgentOptions const& o);
WorkloadSettings workloadSettings(AgentOptions const& o, std::size_t chipIndex);
// Applies --trace and --ravelog; OptionError naming the option when one cannot be applied.
void applyDiagnostics(AgentOptions const& o);

// Runs the workload; writes the summary (or the JSON object) to `out` and the progress bar to
// `err` when `progressOnErr` is set. Returns the report.
RunReport runWorkload(AgentOptions const& o, std::ostream& out, std::ostream& err,
                      bool progressOnErr);
int runShell(AgentOptions const& o, std::istream& in, std::ostream& out, bool prompt);

}  // namespace Agent
