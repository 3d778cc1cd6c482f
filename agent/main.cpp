// cmicdma-agent: the host agent over simulated Arad, FE1600 and FE3200 chips. See agent/Run.h
// for what it does and its exit statuses, and the README for its options.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "agent/Options.h"
#include "agent/Run.h"

int main(int argc, char** argv) {
  using namespace Agent;
  AgentOptions options;
  try {
    options = parseOptions(argc, argv);
  } catch (CLI::CallForHelp const&) {
    std::cout << usage();
    return kExitOk;
  } catch (OptionError const& e) {
    std::cerr << "cmicdma-agent: " << e.what() << '\n';
    return kExitBadInput;
  }
  try {
    if (options.shell) return runShell(options, std::cin, std::cout, ::isatty(0) != 0);
    bool const progress = options.progress && ::isatty(2) != 0;
    RunReport const report = runWorkload(options, std::cout, std::cerr, progress);
    return report.ok ? kExitOk : kExitFault;
  } catch (OptionError const& e) {
    std::cerr << "cmicdma-agent: " << e.what() << '\n';
    return kExitBadInput;
  } catch (std::exception const& e) {
    std::cerr << "cmicdma-agent: " << e.what() << '\n';
    return kExitFault;
  }
}
