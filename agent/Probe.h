// `cmicdma-agent probe [PCI_ADDRESS] [--chip KIND] [--bar N] [--json]`: the device mode's
// preflight. It lists each requirement of running the agent on the device (the device, its BAR
// and its size against the chip's register map, the rights, lockdown, driver, enabled, bus
// mastering), of its DMA memory (huge pages, the memlock limit, pagemap frames readable,
// contiguous and below 4 GiB) and the IOMMU and VFIO group, each met or not, with the fix. It
// only looks: nothing of the device is opened for writing or mapped. Without an address it looks
// at the machine alone. Exit status 0 when the agent can run (`ready`), 1 when something it
// needs is missing, 2 for bad input.
#pragma once

#include <string>
#include <vector>

namespace Agent {

// argv as main() has it, argv[1] being "probe". The report goes to stdout, errors to stderr.
int runProbe(int argc, char const* const* argv);

}  // namespace Agent
