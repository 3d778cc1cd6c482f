// cmicdma-bench-chipsim: how fast cmicdma-chipsim, in a process of its own, reacts to a start.
//
//   cmicdma-bench-chipsim CHIPSIM [--chip KIND] [--idle N] [--busy N] [--poll-max S]
//
// The bench is the host: the chip's real HAM over Fru::MmioHamImpl and the bus-order page
// (sim/BusOrder.h) of a window the chipsim serves, DMA memory in a file both map. The chipsim's
// latency per entry is 0, so the look that takes a start also ends it; the reaction is the time
// from the HAM's start (its register writes) to the moment the bus-order page says the device
// has acted on the start's last write. Two cases: idle (each start after the device has slept
// long enough to back off to --poll-max) and busy (each start right after the previous one
// ended, as a host that keeps the chip busy does). Prints, in tools/bench's form:
//   figure chipsim_reaction_idle_us <p50> us   (and _p99)
//   figure chipsim_reaction_busy_us <p50> us   (and _p99)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chipham/DmaWindowTesting.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemoryRegion.h"
#include "platform/MmioHamImpl.h"
#include "sim/BusOrder.h"

namespace {

using Zel::U32;
namespace BusOrder = Hardware::Sim::BusOrder;

double monotonic() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleepFor(double seconds) {
  timespec t{static_cast<time_t>(seconds),
             static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (::nanosleep(&t, &t) != 0) {
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

int fail(std::string const& why) {
  std::fprintf(stderr, "cmicdma-bench-chipsim: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return fail(
        "usage: cmicdma-bench-chipsim CHIPSIM [--chip KIND] [--idle N] [--busy N] [--poll-max S]");
  std::string const chipsim = argv[1];
  std::string kindName = "fe1600";
  int idle = 200;
  int busy = 20000;
  std::string pollMax = "0.001";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string const a = argv[i];
    if (a == "--chip") {
      kindName = argv[i + 1];
    } else if (a == "--idle") {
      idle = std::atoi(argv[i + 1]);
    } else if (a == "--busy") {
      busy = std::atoi(argv[i + 1]);
    } else if (a == "--poll-max") {
      pollMax = argv[i + 1];
    } else {
      return fail("unknown option " + a);
    }
  }
  Hardware::Kinds::ChipKind const* kind = Hardware::Kinds::chipKind(kindName);
  if (kind == nullptr || idle < 1 || busy < 1) return fail("bad --chip, --idle or --busy");

  char folder[] = "/tmp/cmicdma-bench-chipsim.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return fail(std::string("mkdtemp: ") + std::strerror(errno));
  std::string const window = std::string(folder) + "/window";
  std::string const dmaFile = std::string(folder) + "/dma";
  constexpr U32 kBusBase = 0x10000000;
  constexpr U32 kDmaBytes = 1u << 20;
  int status = 0;
  pid_t pid = -1;
  int err[2] = {-1, -1};
  {
    auto const memory =
        Hardware::DmaMemoryRegion::DmaMemoryRegionIs({dmaFile, kBusBase, kDmaBytes});
    if (::pipe(err) != 0) return fail("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      int const null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      std::string const base = std::to_string(kBusBase);
      char const* args[] = {chipsim.c_str(),
                            "--chip",
                            kind->name,
                            "--window",
                            window.c_str(),
                            "--dma-memory",
                            dmaFile.c_str(),
                            "--dma-bus-base",
                            base.c_str(),
                            "--latency-per-entry",
                            "0",
                            "--poll-max",
                            pollMax.c_str(),
                            nullptr};
      ::execv(args[0], const_cast<char**>(args));
      ::_exit(127);
    }
    ::close(err[1]);
    // Its ready line (a bounded wait: its stderr ends if it fails).
    std::string line;
    char c = 0;
    while (line.find("serving") == std::string::npos || line.back() != '\n') {
      if (::read(err[0], &c, 1) != 1) break;
      line += c;
    }
    if (line.find("serving") == std::string::npos) {
      status = fail("the chipsim did not start: " + line);
    } else {
      Hardware::Sand::udmaRangeCacheClear();
      auto const mmio =
          Fru::MmioHamImpl::MmioHamImplIs(window, BusOrder::windowFileBytes(kind->windowBytes));
      auto const ordered = BusOrder::OrderedHamImpl::OrderedHamImplIs(mmio, kind->windowBytes, 1.0);
      auto const ham = kind->ham(Zel::Name("bench"), ordered);
      U32 const page = BusOrder::pageOffset(kind->windowBytes);
      U32 writes = 0;
      mmio->read32(page + BusOrder::kHostWrites, writes);
      Hardware::Sand::CmicDmaRequest const request(
          Hardware::Sand::dmaWrite(), kBusBase,
          Hardware::Sand::CmicSbusAddr(0x100, kind->requestBlock), 1, 16, false);
      // One start: the time until the device has acted on the start's last write.
      auto const react = [&] {
        double const t0 = monotonic();
        ham->doTriggerDma(request);
        U32 hostWrites = 0;
        mmio->read32(page + BusOrder::kHostWrites, hostWrites);
        for (U32 seen = 0;;) {
          mmio->read32(page + BusOrder::kDeviceSeen, seen);
          if (static_cast<Zel::S32>(seen - hostWrites) >= 0) break;
        }
        double const t1 = monotonic();
        if (ham->dmaOperResult() != Hardware::Sand::dmaSucceeded()) return -1.0;
        return (t1 - t0) * 1e6;
      };
      std::vector<double> idleUs, busyUs;
      double const backOff = 4 * std::atof(pollMax.c_str());
      for (int i = 0; i < idle && status == 0; ++i) {
        sleepFor(backOff);
        double const us = react();
        if (us < 0) status = fail("a transfer did not succeed");
        idleUs.push_back(us);
      }
      for (int i = 0; i < busy && status == 0; ++i) {
        double const us = react();
        if (us < 0) status = fail("a transfer did not succeed");
        busyUs.push_back(us);
      }
      if (status == 0) {
        std::printf("figure chipsim_reaction_idle_us %.1f us\n", percentile(idleUs, 0.5));
        std::printf("figure chipsim_reaction_idle_p99_us %.1f us\n", percentile(idleUs, 0.99));
        std::printf("figure chipsim_reaction_busy_us %.1f us\n", percentile(busyUs, 0.5));
        std::printf("figure chipsim_reaction_busy_p99_us %.1f us\n", percentile(busyUs, 0.99));
      }
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    if (status == 0 && !(WIFEXITED(ws) && WEXITSTATUS(ws) == 0))
      status = fail("the chipsim did not end cleanly");
  }
  if (err[0] >= 0) ::close(err[0]);
  ::unlink(window.c_str());
  ::unlink(dmaFile.c_str());
  ::rmdir(folder);
  return status;
}
