// The agent shell's command reader over a live simulated system of one Arad, one FE1600 and one
// FE3200 (chip models stepped by the register accesses, no device threads), built afresh for
// every input. Each line of the input is one command. Whatever a line says, the shell answers
// it and reads the next: a line either runs or is answered with exactly one line
// "error: <why>" (and counted as an error), and no exception leaves the shell.
//
// To keep every input within milliseconds, `run` turns the activity loop for at most 2 ms of
// real time, and after each line the engines' time limit and time estimate are held to values
// that end a stalled transfer within 5 ms and sleep for no blocking request; what the line
// asked for has been applied and read back by then.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "agent/AgentShell.h"
#include "agent/Options.h"
#include "agent/Run.h"
#include "agent/Shell.h"
#include "agent/SimulatedSystem.h"

namespace {

constexpr std::size_t kMaxLines = 48;
constexpr double kMaxRun = 0.002;
constexpr double kMaxTimeout = 0.005;
constexpr double kMaxEstimatePerEntry = 1e-8;

class FuzzShellHost : public Agent::AgentShellHost {
 public:
  FuzzShellHost(Agent::SimulatedSystem& system, std::uint32_t entrySize)
      : AgentShellHost(system, entrySize, 1), system_(system) {}
  void run(double seconds) override { AgentShellHost::run(std::min(seconds, kMaxRun)); }

  void holdTimes() {
    for (auto const& c : system_.chips()) {
      auto& e = *c->engine;
      if (!(e.dmaRequestTimeout() <= kMaxTimeout)) e.dmaRequestTimeoutIs(kMaxTimeout);
      if (!(e.dmaOperationTimeEstimatePerEntry() <= kMaxEstimatePerEntry))
        e.dmaOperationTimeEstimatePerEntryIs(kMaxEstimatePerEntry);
    }
  }

 private:
  Agent::SimulatedSystem& system_;
};

Agent::SimulatedSystem::Settings settings() {
  Agent::AgentOptions options;
  options.kinds = {"arad", "fe1600", "fe3200"};
  Agent::SimulatedSystem::Settings s = Agent::systemSettings(options);
  s.deviceThreads = false;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  Agent::SimulatedSystem system(settings());
  FuzzShellHost host(system, Agent::AgentOptions().entrySize);
  host.holdTimes();
  std::ostringstream out;
  Agent::Shell shell(host, out);
  std::size_t begin = 0;
  for (std::size_t n = 0; n < kMaxLines && begin <= text.size(); ++n) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string const line(text.substr(begin, end - begin));
    begin = end + 1;

    out.str("");
    unsigned const errorsBefore = shell.errors();
    bool const goOn = shell.line(line);
    host.holdTimes();
    std::string const answer = out.str();
    bool const error = answer.rfind("error: ", 0) == 0;
    FUZZ_CHECK(shell.errors() == errorsBefore + (error ? 1 : 0));
    if (error) {
      // One line, with a reason.
      FUZZ_CHECK(answer.size() > 8 && answer.back() == '\n');
      FUZZ_CHECK(answer.find('\n') == answer.size() - 1);
    }
    if (!goOn) break;
  }
  return 0;
}
