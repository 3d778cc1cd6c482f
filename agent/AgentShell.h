// AgentShell: the console's view of a live SimulatedSystem.
//
// Each chip gives three objects: "<chip>" (its engine), "<chip>.ham" (its HAM) and
// "<chip>.model" (the chip model's settings and faults, for bring-up experiments). Attributes
// are read and written through the objects' own accessors; hardware operations are reached
// only through the engine, inside its SIGBUS guard, so a pulled card never stops the shell.
// Requests submitted here take keys named "shell", each its own buffer in the chip's DMA memory
// (one in use by a request in flight is never rewritten) and the start of the chip's table; they
// are followed until their end has been shown, so that `wait` and the end of the input know what is
// still in flight.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <ostream>

#include "agent/Options.h"
#include "agent/Shell.h"
#include "agent/SimulatedSystem.h"

namespace Agent {

class AgentShellHost : public ShellHost {
 public:
  AgentShellHost(SimulatedSystem& system, std::uint32_t entrySize, std::uint64_t seed);
  ~AgentShellHost() override;

  std::vector<std::string> objectNames() const override;
  ShellObject* object(std::string const& name) override;
  std::string chips() const override;
  std::string submit(std::string const& chip, std::string const& operation, std::uint32_t entries,
                     bool blocking) override;
  std::string statuses(std::string const& chip) const override;
  std::string log(std::string const& chip) const override;
  std::string counters(std::string const& chip) const override;
  void run(double seconds) override;
  std::string pull(std::string const& chip) override;
  std::vector<std::string> inFlight() const override;
  std::vector<std::string> takeEnded() override;
  void runUntilIdle(double seconds) override;

 private:
  struct Submitted {
    SimulatedChip* chip;
    Hardware::Sand::CmicDmaRequestKey key;
    std::size_t offset;  // its buffer in the chip's DMA memory
    std::size_t bytes;
  };
  static constexpr std::size_t kBufferAlign = 64;
  static bool ended(Submitted const& r);
  SimulatedChip& chip(std::string const& name) const;

  SimulatedSystem& system_;
  std::uint32_t entrySize_;
  std::uint64_t seed_;
  std::vector<std::string> names_;
  std::map<std::string, std::unique_ptr<ShellObject>> objects_;
  Zel::U32 nextId_ = 0;
  std::vector<Submitted> submitted_;  // until their end is shown (takeEnded)
  std::map<SimulatedChip const*, std::size_t> nextOffset_;
};

// `cmicdma-agent shell`: builds the system the options plan (agent/SystemPlan.h), opens the ring
// once it stands, and runs the console on `in` and `out` (with a prompt on a terminal). Returns
// the exit status: kExitOk when every line was carried out, kExitFault otherwise; throws for
// input or output that failed.
int runShell(AgentOptions const& o, std::istream& in, std::ostream& out, bool prompt);

}  // namespace Agent
