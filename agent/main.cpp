// cmicdma-agent: the host agent over simulated Arad, FE1600 and FE3200 chips. See agent/Run.h
// for what it does and its exit statuses, and the README for its options.
//
// Everything the agent made goes before it prints: the run returns its report once the system
// and its temporary folder are gone, and only then is the summary written, checked to its last
// byte (agent/Output.h). Stop signals are handled from the first line (agent/StopSignals.h).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

#include "agent/AgentShell.h"
#include "agent/DeviceOptions.h"
#include "agent/DeviceRun.h"
#include "agent/Options.h"
#include "agent/Output.h"
#include "agent/Probe.h"
#include "agent/Run.h"
#include "agent/StopSignals.h"

namespace {

int fail(int status, std::string const& text) {
  (void)Agent::writeAll(2, "cmicdma-agent: " + text + "\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Agent;
  reserveStandardDescriptors();
  StopSignals stopSignals;
  bool const shellMode = argc > 1 && std::strcmp(argv[1], "shell") == 0;
  if (argc > 1 && std::strcmp(argv[1], "probe") == 0) return runProbe(argc, argv);
  AgentOptions options;
  DeviceOptions device;
  try {
    std::vector<std::string> const rest = takeDeviceOptions(argc, argv, device);
    std::vector<char const*> args;
    args.reserve(rest.size());
    for (auto const& a : rest) args.push_back(a.c_str());
    options = parseOptions(static_cast<int>(args.size()), args.data());
  } catch (OptionError const& e) {
    return fail(kExitBadInput, std::string(e.what()) + " " + helpHint(shellMode));
  }
  if (!options.info.empty())
    return writeStdout(
        options.info +
            (options.infoName == "the help text" && !shellMode ? deviceUsage() : std::string()),
        options.infoName);
  for (auto const& w : options.warnings) (void)fail(0, "warning: " + w);
  try {
    if (options.shell) {
      // Standard input that ends at a stop signal, however close to a read the signal comes.
      StopAwareInput stdinBuffer(0);
      std::istream input(&stdinBuffer);
      int status = runShell(options, input, std::cout, ::isatty(0) != 0);
      errno = 0;
      std::cout.flush();
      if (!std::cout)
        status = fail(kExitFault, std::string("cannot write the shell's answers to stdout") +
                                      (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
      if (int const s = StopSignals::received(); s != 0) return 128 + s;
      return status;
    }
    bool const progress = options.progress && ::isatty(2) != 0;
    RunReport const report = device.active()
                                 ? runDeviceWorkload(options, device, std::cerr, progress)
                                 : runWorkload(options, std::cerr, progress);
    for (auto const& e : report.fileErrors) (void)fail(0, e);
    int const written =
        writeStdout(options.json ? summaryJson(report, options) : summaryTable(report),
                    options.json ? "the JSON summary" : "the summary");
    if (report.interrupted()) return 128 + report.signal;
    if (written != 0) return written;
    return report.ok ? kExitOk : kExitFault;
  } catch (OptionError const& e) {
    return fail(kExitBadInput, std::string(e.what()) + " " + helpHint(shellMode));
  } catch (std::exception const& e) {
    int const s = StopSignals::received();
    return fail(s != 0 ? 128 + s : kExitFault, e.what());
  }
}
