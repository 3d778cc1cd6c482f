/*
 * Turns the parsed options into a DeviceSystem and a RunTarget, lets runWorkloadOn() drive them,
 * then completes the report. A loss of the device arrives during the run through the watch's
 * listener, which marks the chip and client as pulled and leaves its text in `gone` for the
 * verdict at the end.
 */
#include "agent/DeviceRun.h"

#include "agent/DeviceSystem.h"
#include "agent/Run.h"

namespace Agent {

RunReport runDeviceWorkload(AgentOptions const& o, DeviceOptions const& d, std::ostream& err,
                            bool progressOnErr) {
  // Must come before the system is built, so that refused options never reach the device;
  // kinds.front() below also relies on it.
  checkDeviceMode(o, d);
  // The same limits as on simulated chips: entry sizes the kind can program, memory per chip.
  SimulatedSystem::Settings const planned = systemSettings(o);
  applyTrace(o);
  DeviceSystem::Settings s;
  s.device = d;
  s.kind = o.kinds.front();
  s.dmaBytes = planned.dmaBytesPerChip;
  s.estimatePerEntry = planned.estimatePerEntry;
  s.requestTimeout = planned.requestTimeout;
  s.stallsExpected = d.expectStalls;
  DeviceSystem system(s);
  RunTarget target;
  target.clock = system.clock();
  target.loop = &system.loop();
  target.chips = &system.chips();
  target.requestTimeout = s.requestTimeout;
  target.failuresExpected = d.expectFailures;
  target.stallsExpected = d.expectStalls;
  std::string gone;
  // The listener needs the client and its report, so it can be set only once the run has made
  // them.
  target.clientMade = [&system, &gone](std::size_t i, WorkloadClient& client, RunReport& report) {
    SimulatedChip* chip = system.chips()[i].get();
    system.watch().absentListenerIs([chip, &client, &report, &gone](std::string const& why) {
      chip->pulled = true;
      client.pulledIs(true);
      gone = chip->name + ": the device went away after " + std::to_string(client.completed()) +
             " requests: " + why;
      report.notes.push_back(gone);
    });
  };
  RunReport report = runWorkloadOn(o, target, err, progressOnErr);
  // The listener refers to the run's client and to `gone`, which is destroyed before `system`, so
  // it must not outlast the run.
  system.watch().absentListenerIs(nullptr);
  report.notes.insert(report.notes.begin(), system.paths().begin(), system.paths().end());
  if (!gone.empty()) {
    report.problems.push_back(gone);
    report.ok = false;
  }
  return report;
}

}  // namespace Agent
