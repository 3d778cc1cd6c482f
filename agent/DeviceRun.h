// The device mode's run: `cmicdma-agent --device PCI_ADDRESS --chip KIND [...]` (or --window).
// It refuses the options that need a model in the process, builds the device system
// (agent/DeviceSystem.h: every requirement checked before the device is touched) and runs the
// workload on it as runWorkload() does on simulated chips. The run's notes say which path it
// took; when the presence watch finds the device gone, the chip counts as pulled from then on
// (every later request ends dmaHwNotPresent, the process runs on) and the run fails, saying why.
#pragma once

#include <ostream>

#include "agent/DeviceOptions.h"
#include "agent/Options.h"
#include "agent/Report.h"

namespace Agent {

RunReport runDeviceWorkload(AgentOptions const& o, DeviceOptions const& d, std::ostream& err,
                            bool progressOnErr);

}  // namespace Agent
