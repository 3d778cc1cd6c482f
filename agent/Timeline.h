// Timeline: the run as a Chrome trace-event file (the JSON object form, {"traceEvents": [...]}),
// which the Perfetto UI and chrome://tracing open, written as the run goes.
//
// One process (the agent, its real pid) with, per chip, a transfer track named after the chip
// and queue tracks named "<chip> queue N". Each request that started is one complete event
// ("ph": "X", named read or write) on its chip's track, from its start to its final status, with
// its key, config version, entries, entry size, bytes, blocking and result in `args`; the time
// it waited before its start is a complete event "queued" on a queue track, the first one free
// at its submission, so that no two events of one track overlap. Instant events ("ph": "i")
// mark the pull of a card, each caught SIGBUS, each time-out and abort and each injected fault;
// counter events ("ph": "C") show each chip's pending queue and its results so far, at most
// every millisecond of the run. Times are microseconds from the run's start, to the nanosecond.
//
// Each event is one line, written through a fixed buffer, so memory does not depend on the
// number of requests; close() ends the JSON properly and puts the file in place (it is written
// beside its name and renamed over it, agent/OutputFile.h, so the timeline of the last run stays
// whole until this one is), and the destructor closes it on every way out, including an
// interrupted run. The file starts with an "otherData" object naming the producer, by which the
// agent knows a timeline of its own: any other existing file is refused (OptionError) when the
// OutputFile is made, and left as it was.
//
// Instants are written with phase "I" and thread scope ("s": "t"): Chrome DevTools' trace
// engine puts only "I" on a thread's track (it reads no "i"), Perfetto places "I" and "i" alike
// on the thread's track; speedscope, a flame-graph viewer, takes only "B", "E" and "X" and
// shows no instant of either form. Metadata events carry "ts": 0, without which older
// speedscope releases take the file for no trace at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "agent/OutputFile.h"
#include "agent/WorkloadClient.h"

namespace Agent {

class Timeline {
 public:
  // The first bytes of every timeline the agent writes.
  static constexpr std::string_view kSignature = "{\"otherData\":{\"producer\":\"cmicdma-agent\"";

  // Writes the timeline of the chips of the run into `file` (claimed: OutputFile::claim());
  // `start` is Zel::now() at the run's start, `about` extra members of "otherData" (already
  // JSON, without braces: "\"seed\":1").
  Timeline(std::unique_ptr<OutputFile> file, std::vector<std::string> const& chips, double start,
           std::string const& about);
  ~Timeline();
  Timeline(Timeline const&) = delete;
  Timeline& operator=(Timeline const&) = delete;

  // A request of chip `chip` that ended or was withdrawn; `args` (JSON members, without
  // braces) name it in the instants it brings (a time-out).
  void request(std::size_t chip, RequestEnd const& e, std::string const& args);
  // An instant event on the chip's transfer track.
  void instant(std::size_t chip, std::string_view name, double t, std::string const& args = "");
  // The chip's pending queue and results so far, when a millisecond has passed since the last
  // ones (or `force`).
  void counters(std::size_t chip, double t, std::uint64_t pending,
                std::map<std::string, std::uint64_t> const& results, bool force = false);
  // Ends the JSON, closes the file and puts it in place; "" when everything was written, else
  // why not (and the file at the name stays as it was).
  std::string close();
  std::string const& path() const { return output_->path(); }

 private:
  struct Lane {
    double freeAt;
    std::uint32_t index;
    bool operator>(Lane const& o) const {
      return freeAt != o.freeAt ? freeAt > o.freeAt : index > o.index;
    }
  };
  struct Chip {
    std::string name;
    std::priority_queue<Lane, std::vector<Lane>, std::greater<Lane>> lanes;
    std::uint32_t laneCount = 0;
    double lastCounters = -1;
    std::uint64_t lastPending = ~std::uint64_t{0};
    std::map<std::string, std::uint64_t> lastResults;
  };

  static long long tid(std::size_t chip, long long lane) {
    return (static_cast<long long>(chip) + 1) * 1000000 + lane + 1;
  }
  std::string ts(double t) const;  // microseconds from the start, "123.456"
  std::uint32_t lane(std::size_t chip, double from, double to);
  void thread(long long tid, std::string const& name);
  void event(std::string const& json);

  std::unique_ptr<OutputFile> output_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  double start_;
  long pid_;
  std::vector<Chip> chips_;
  bool first_ = true;
  int error_ = 0;           // errno of the first failed write
  std::string closeError_;  // why the file could not be put in place
};

}  // namespace Agent
