// The agent shell's command reader over a live simulated system of one Arad, one FE1600 and one
// FE3200 (chip models stepped by the register accesses, no device threads), built afresh for
// every input. Each line of the input is one command, read as the shell reads its stdin (NUL
// bytes, any bytes, lines beyond the length limit). Whatever a line says, the shell answers it
// and reads the next: a line either runs or is answered with exactly one line
// "error: line N: <why>" (and counted as an error), no exception leaves the shell, and no
// answer holds a byte outside printable ASCII or quotes much of the input: a line of any length
// gets an answer of bounded length. At the end of the input the shell waits for (or reports)
// the requests still in flight.
//
// To keep every input within milliseconds, `run` turns the activity loop for at most 2 ms of
// real time (so does the wait at `wait` and at the end of the input), and after each line the
// engines' time limit and time estimate are held to values
// that end a stalled transfer within 5 ms and sleep for no blocking request; what the line
// asked for has been applied and read back by then.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "agent/AgentShell.h"
#include "agent/Options.h"
#include "agent/Shell.h"
#include "agent/SimulatedSystem.h"
#include "agent/SystemPlan.h"
#include "kinds/ChipKinds.h"

namespace {

constexpr std::size_t kMaxLines = 48;
constexpr double kMaxRun = 0.002;
constexpr double kMaxTimeout = 0.005;
constexpr double kMaxEstimatePerEntry = 1e-8;
// An answer quotes at most a short excerpt of its line: bounded whatever the line's length.
constexpr std::size_t kMaxErrorBytes = 1024;

class FuzzShellHost : public Agent::AgentShellHost {
 public:
  FuzzShellHost(Agent::SimulatedSystem& system, std::uint32_t entrySize)
      : AgentShellHost(system, entrySize, 1), system_(system) {}
  void run(double seconds) override { AgentShellHost::run(std::min(seconds, kMaxRun)); }
  void runUntilIdle(double seconds) override {
    AgentShellHost::runUntilIdle(std::min(seconds, kMaxRun));
  }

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
  // One chip of every kind the registry knows, as the agent builds them without --chip.
  options.kinds = Hardware::Kinds::chipKindNames();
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
  std::istringstream in{std::string(text)};
  auto const printable = [](std::string const& answer) {
    return std::all_of(answer.begin(), answer.end(), [](char c) {
      return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c < 0x7f);
    });
  };
  for (std::size_t n = 1; n <= kMaxLines; ++n) {
    out.str("");
    unsigned const errorsBefore = shell.errors();
    bool const goOn = shell.next(in);
    host.holdTimes();
    std::string const answer = out.str();
    FUZZ_CHECK(printable(answer));
    // An error is one line, the answer's last, with a reason, of bounded length.
    std::string const prefix = "error: line " + std::to_string(n) + ": ";
    // Found at the start of a line only: the error's excerpt of the input may hold the same text.
    std::size_t at = answer.compare(0, prefix.size(), prefix) == 0 ? 0 : std::string::npos;
    for (std::size_t nl = answer.find('\n'); nl != std::string::npos;
         nl = answer.find('\n', nl + 1))
      if (answer.compare(nl + 1, prefix.size(), prefix) == 0) at = nl + 1;
    bool const error = at != std::string::npos;
    FUZZ_CHECK(shell.errors() == errorsBefore + (error ? 1 : 0));
    if (error) {
      FUZZ_CHECK(answer.size() > at + prefix.size() + 1 && answer.back() == '\n');
      FUZZ_CHECK(answer.find('\n', at) == answer.size() - 1);
      FUZZ_CHECK(answer.size() - at <= kMaxErrorBytes);
    }
    if (!goOn) break;
  }
  out.str("");
  unsigned const errorsBefore = shell.errors();
  FUZZ_CHECK(shell.finish());
  std::string const answer = out.str();
  FUZZ_CHECK(printable(answer));
  // Left in flight: reported as one error; otherwise their ends are shown.
  std::size_t const errorLines = answer.find("error: ") == std::string::npos ? 0 : 1;
  FUZZ_CHECK(shell.errors() == errorsBefore + errorLines);
  FUZZ_CHECK(host.inFlight().empty() == (errorLines == 0));
  return 0;
}
