// SystemPlan: what the options make of the system, before and beside any run of it. The
// settings of the simulated system and of each chip's workload (refused when no chip can run
// them), the trace levels, and the ring file, opened once the system stands. The workload
// (agent/Run.h), the shell (agent/AgentShell.h) and the device mode build on this; it knows
// neither of them.
#pragma once

#include <cstddef>

#include "agent/Options.h"
#include "agent/SimulatedSystem.h"

namespace Agent {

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

}  // namespace Agent
