// RecordingHamImpl: a Fru::HamImpl for tests that records every register access, in order,
// in one list shared by all registers (so a test compares whole sequences across registers).
//
// Reads return, per address, the next value of a scripted sequence (the last value repeats
// once the sequence is used up); an address without a script reads what was last written to
// it, or 0. sigbusOnAccessIs(n) makes the n-th access from then on (1 = the next one) fault
// with a genuine SIGBUS instead of completing, as a pulled card does: it touches the kit's
// pulled-card page (PulledCard.h). That access is not recorded. The access path keeps
// nothing with a destructor alive while it faults, so a handler may jump out of it.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <ostream>
#include <vector>

#include "PulledCard.h"
#include "platform/HamImpl.h"
#include "runtime/Ptr.h"

namespace Hardware::Test {

struct RegisterAccess {
  enum Kind { read, write };
  Kind kind;
  Zel::U32 address;
  Zel::U32 value;
  bool operator==(RegisterAccess const&) const = default;
};

inline RegisterAccess readOf(Zel::U32 address, Zel::U32 value) {
  return {RegisterAccess::read, address, value};
}
inline RegisterAccess writeOf(Zel::U32 address, Zel::U32 value) {
  return {RegisterAccess::write, address, value};
}

inline std::ostream& operator<<(std::ostream& os, RegisterAccess const& a) {
  std::ios_base::fmtflags const flags = os.flags();
  os << (a.kind == RegisterAccess::read ? "read " : "write ") << std::hex << std::showbase
     << a.address << (a.kind == RegisterAccess::read ? " -> " : " <- ") << a.value;
  os.flags(flags);
  return os;
}

class RecordingHamImpl : public Fru::HamImpl {
 public:
  static Zel::Ptr<RecordingHamImpl> RecordingHamImplIs() {
    return Zel::Ptr<RecordingHamImpl>(new RecordingHamImpl());
  }

  void read32(Zel::U32 address, Zel::U32& value) override {
    maybeRaiseSigbus();
    value = nextRead(address);
    accesses_.push_back(readOf(address, value));
  }

  void write32(Zel::U32 address, Zel::U32 value) override {
    maybeRaiseSigbus();
    written_[address] = value;
    accesses_.push_back(writeOf(address, value));
  }

  // Every completed access so far, in the order issued.
  std::vector<RegisterAccess> const& accesses() const { return accesses_; }
  void accessesDelAll() { accesses_.clear(); }
  // Accesses attempted, including one cut off by SIGBUS.
  std::size_t accessCount() const { return accessCount_; }

  // The reads of `address` return these values in turn; the last one then repeats.
  void readValuesIs(Zel::U32 address, std::vector<Zel::U32> values) {
    scripts_[address] = std::deque<Zel::U32>(values.begin(), values.end());
  }
  void readValueIs(Zel::U32 address, Zel::U32 value) { readValuesIs(address, {value}); }

  // The n-th access from now (1 = the next one) raises SIGBUS; 0 switches this off.
  void sigbusOnAccessIs(std::size_t n) {
    pulledCardPage();  // made here, not on the faulting path
    sigbusAt_ = n == 0 ? 0 : accessCount_ + n;
  }

 private:
  RecordingHamImpl() = default;

  void maybeRaiseSigbus() {
    ++accessCount_;
    if (sigbusAt_ != 0 && accessCount_ == sigbusAt_) {
      sigbusAt_ = 0;
      touchPulledCard();
    }
  }

  Zel::U32 nextRead(Zel::U32 address) {
    auto const s = scripts_.find(address);
    if (s != scripts_.end() && !s->second.empty()) {
      Zel::U32 const v = s->second.front();
      if (s->second.size() > 1) s->second.pop_front();
      return v;
    }
    auto const w = written_.find(address);
    return w == written_.end() ? 0 : w->second;
  }

  std::vector<RegisterAccess> accesses_;
  std::map<Zel::U32, std::deque<Zel::U32>> scripts_;
  std::map<Zel::U32, Zel::U32> written_;
  std::size_t accessCount_ = 0;
  std::size_t sigbusAt_ = 0;
};

}  // namespace Hardware::Test
