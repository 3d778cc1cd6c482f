// What a client, a chip and the traces see of an engine's road, line by line, in the order they
// see it: every register access of the kit's scripted register file (ChipRegisterFile.h), every
// trace line (with where the engine's were written), and every notification of the statuses and
// of the configs that a client watches. The road fixture (RoadRig.h) keeps one; the road tests
// hold roads to their record with it and compare roads with one another.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChipRegisterFile.h"
#include "TestChipKinds.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "runtime/Trace.h"

namespace Hardware::Test {

// The pieces streamed one after another, doubles with 12 significant digits.
template <class... P>
std::string textOf(P const&... pieces) {
  std::ostringstream os;
  os.precision(12);
  (os << ... << pieces);
  return os.str();
}

struct Journal {
  std::vector<std::string> lines;
  // Where each of the engine's trace lines was written: its file and function.
  std::vector<std::string> sites;
  // While false nothing is composed or kept (the journal's own work is then not in a count).
  bool on = true;
  // A client's act on what it is shown, when set: it runs with each line as the line is added.
  static inline std::function<void(std::string const&)> actOnLine;

  void add(std::string line) {
    lines.push_back(std::move(line));
    if (actOnLine) actOnLine(lines.back());
  }
};

// The scripted register file of a chip kind, its transfers done at the first poll, noting every
// access.
class JournalRegisters : public ChipRegisterFile {
 public:
  JournalRegisters(TestChipKind const& kind, Journal& journal)
      : ChipRegisterFile(kind, 1), journal_(journal) {}
  void read32(Zel::U32 address, Zel::U32& value) override {
    ChipRegisterFile::read32(address, value);
    if (journal_.on) journal_.add(textOf("read ", std::hex, address, " ", value));
  }
  void write32(Zel::U32 address, Zel::U32 value) override {
    ChipRegisterFile::write32(address, value);
    if (journal_.on) journal_.add(textOf("write ", std::hex, address, " ", value));
  }

 private:
  Journal& journal_;
};

// Every trace line, with its facility and level; where each of the engine's was written.
class JournalSink : public Zel::TraceSink {
 public:
  explicit JournalSink(Journal& journal) : journal_(journal) { Zel::traceSinkIs(this); }
  ~JournalSink() override { Zel::traceSinkIs(nullptr); }
  JournalSink(JournalSink const&) = delete;
  JournalSink& operator=(JournalSink const&) = delete;
  void line(Zel::TraceRecord const& r) override {
    if (!journal_.on) return;
    journal_.add(textOf(r.facility, " ", r.level, " ", r.text));
    if (r.facility == "SandCmicDmaSm") journal_.sites.push_back(textOf(r.file, " ", r.function));
  }

 private:
  Journal& journal_;
};

// A client watching a status: each notification with the value it announces.
class StatusWatcher : public Sand::CmicDmaRequestStatus::NotifieeConst {
 public:
  StatusWatcher(Journal& journal, Zel::Ptr<Sand::CmicDmaRequestStatus> const& status)
      : journal_(journal) {
    notifierIs(status);
  }
  void onStatusVersion() override { note("statusVersion", notifier()->statusVersion()); }
  void onStartTime() override { note("startTime", notifier()->startTime()); }
  void onResult() override { note("result", notifier()->result()); }

 private:
  template <class V>
  void note(char const* what, V const& value) {
    if (journal_.on) journal_.add(textOf("status ", notifier()->key(), " ", what, " ", value));
  }
  Journal& journal_;
};

// Notes each member added to or removed from the status directory, and watches each new one.
class StatusDirWatcher : public Sand::CmicDmaRequestStatusDir::NotifieeConst {
 public:
  StatusDirWatcher(Journal& journal, Zel::Ptr<Sand::CmicDmaRequestStatusDir> const& dir)
      : journal_(journal) {
    notifierIs(dir);
  }
  void onStatus(Sand::CmicDmaRequestKey const& key) override {
    if (journal_.on) journal_.add(textOf("statusDir ", key));
    if (Zel::Ptr<Sand::CmicDmaRequestStatus> const s = notifier()->status(key))
      watchers_.push_back(std::make_unique<StatusWatcher>(journal_, s));
  }

 private:
  Journal& journal_;
  std::vector<std::unique_ptr<StatusWatcher>> watchers_;
};

// A client watching its config: both notifications, with the values they announce.
class ConfigWatcher : public Sand::CmicDmaRequestConfig::NotifieeConst {
 public:
  ConfigWatcher(Journal& journal, Zel::Ptr<Sand::CmicDmaRequestConfig> const& config)
      : journal_(journal) {
    notifierIs(config);
  }
  void onRequest() override {
    if (journal_.on) journal_.add(textOf("config ", notifier()->key(), " request"));
  }
  void onConfigVersion() override {
    if (journal_.on)
      journal_.add(
          textOf("config ", notifier()->key(), " configVersion ", notifier()->configVersion()));
  }

 private:
  Journal& journal_;
};

}  // namespace Hardware::Test
