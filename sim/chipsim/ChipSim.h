// cmicdma-chipsim: one chip model as a process of its own, serving a register window file and
// reaching a DMA memory file, as the chip on a PCI card serves its BAR and reaches host memory.
//
//   cmicdma-chipsim --chip KIND --window FILE --dma-memory FILE --dma-bus-base ADDR
//                   [--dma-offset N] [--dma-bytes N] [--latency-per-entry S] [--fail-rate P]
//                   [--stall-rate P] [--register-fault none|allOnes|reset] [--seed S]
//                   [--poll-max S] [--json]
//
// The chip's facts (its register window's size, its model) come from the chip-kind registry
// (kinds/ChipKinds.h); --chip takes the names it lists.
//
// The files, and what each side does with them:
//   window       The chip's registers: byte n of the file is register address n, each register
//                a little-endian 32-bit word at an address that is a multiple of 4, as the
//                chip's layout in platform/<Chip>Constants.h places it, and at the first page
//                boundary past them the bus-order page (sim/BusOrder.h). Both sides map the
//                file shared and access whole aligned words. The file holds at least
//                BusOrder::windowFileBytes(windowBytes) (a longer one is fine: a BAR is often
//                larger than what the chip decodes; the rest is left alone). An existing file
//                is used as it is, never truncated. A missing one is created (0600, exclusive,
//                never through a symlink) at that size with its blocks reserved, and removed
//                again when the chipsim ends. One chipsim per window: it holds an exclusive
//                flock(2) on the file while it serves, and a second is refused.
//                The host side: Fru::MmioHamImpl::MmioHamImplIs(FILE, windowFileBytes) and
//                over it BusOrder::OrderedHamImpl::OrderedHamImplIs(mmio, windowBytes), which
//                the chip's HAM takes as its register access.
//   DMA memory   The host memory the chip reaches by DMA: bus address ADDR + n is byte N + n
//                of the file (N = --dma-offset, 0 by default), for --dma-bytes bytes (by
//                default to the file's end, and never past bus address 2^32 - 1). The file
//                must exist: the host owns it (it is the host's DMA memory, or a virtual
//                machine's RAM file, where a guest-physical address is the file's offset);
//                the chipsim maps it shared and never creates, resizes or truncates it. The
//                host side is Hardware::DmaMemoryRegion over the same file
//                ({.path = FILE, .busBase = ADDR, .bytes = ...}), which reports its window
//                through dmamem_get_limits, so that the HAMs check every buffer against it.
//   The window and the DMA memory must be two different files.
//
// How the device sees the host. There is no channel between the two processes other than the
// words of the window: the device thread looks at them with a bounded adaptive poll (one look:
// every channel's start, stop and programming words, the ends that are due, and the bus-order
// page's count of host writes). After a look that found something to do (a start, a stop, an
// end, new host writes) the next comes after 1 us; each look that finds nothing doubles the
// interval, up to --poll-max (1 ms by default); a transfer under way is also looked at when it
// is due. So a start is seen at most --poll-max after it is written (a few us while the host
// keeps the chip busy), and no start is lost: a start is a level in the start word (its start
// bit set and the device's own "taken" mark clear; on the FE1600 a value the device has not
// yet taken), not an edge, so a look that comes late still sees it. The start word is the
// host's last write of a start and both sides use acquire loads and release stores, so the
// programming written before the start is what the device reads. A start that a look finds is
// dated at the look before it, the earliest moment the host can have written it, so the
// transfer ends when it would have on a chip that saw the write at once, not a poll interval
// later (the host's engine expects it then). What a bus gives and shared
// memory does not, that a read never passes the writes before it (a status read right after a
// start must not find the previous transfer's end), the bus-order page gives back: the host
// counts its writes there, the device says which count its last look has acted on, and the
// host's read waits (bounded; unanswered, it reads 0xFFFFFFFF) until it has (sim/BusOrder.h).
// tools/bench-agent measures the reaction time (chipsim_reaction_idle_us, _busy_us).
//
// Start-up: the chip is reset (every register it decodes is written 0, so write nothing to the
// window before the chipsim serves), then the register fault is applied, then the device
// thread starts (the page's magic word is set), and only then one line goes to standard error:
//   cmicdma-chipsim: serving KIND on WINDOW (B bytes of registers, the bus-order page at P),
//   DMA memory FILE at bus 0xBASE-0xEND
// A host waits for that line before its first access.
//
// Faults, as the agent's models have them: --fail-rate P (a transfer ends with the error bit
// and moves nothing), --stall-rate P (a transfer never ends until the host aborts it; the
// host's engine times it out), --register-fault allOnes (every register reads 0xFFFFFFFF: the
// device is gone without a bus error) or reset (every register reads 0); decisions are drawn
// from --seed, two per start, so a run repeats.
//
// Ending: SIGINT, SIGTERM and SIGHUP stop the device cleanly (exit status 0): the device thread
// finishes its look, the summary of what it served is printed (with --json as one JSON object
// on standard output: version, chip, window, dma_memory, dma_bus_base, dma_bytes, options,
// stopped_by, ok, transfers {started, succeeded, failed, rejected, aborted, stalled},
// bytes_to_host, bytes_to_table, bytes_moved, looks, elapsed_s), and a window it created is
// removed. A window or DMA memory file that shrinks under the device (another process truncated
// it) would raise SIGBUS in the device: the device's own guard catches it, the device stops, the
// summary says which file, and the exit status is 1 (also when the summary cannot be written).
// Bad options: one line naming the option and what is wrong, exit status 2, and no file is
// created, opened for writing, or changed.
#pragma once

namespace Hardware::Sim::ChipSim {

// The program: parses argv, serves until a stop signal or a bus error, prints the summary.
// Returns the exit status.
int run(int argc, char** argv);

}  // namespace Hardware::Sim::ChipSim
