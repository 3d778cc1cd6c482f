// CmicDmaCompletedLog: one entry of the engine's log of completed transfers, a plain value.
// It records when the completion was logged (`logTime`, from Zel::now()), the request as its
// config held it at completion, and the final result. Two entries are equal when all three
// attributes are. The string form
//   Value('Hardware::Sand::CmicDmaCompletedLog', ** {'logTime': 1.5, 'dmaRequest': ...,
//         'dmaResult': dmaSucceeded})
// reads back to an equal entry; parse errors are Zel::RangeException naming what was wrong.
#pragma once

#include <ostream>

#include "cmicdma/Export.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

class CMICDMA_EXPORT CmicDmaCompletedLog {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  CmicDmaCompletedLog() = default;
  CmicDmaCompletedLog(Zel::Seconds logTime, CmicDmaRequest const& dmaRequest,
                      CmicDmaOperResult dmaResult)
      : logTime_(logTime), dmaRequest_(dmaRequest), dmaResult_(dmaResult) {}
  // Parsing constructor: reads the string form from `begin` and leaves `begin` after it.
  CmicDmaCompletedLog(Zel::String8::IteratorConst& begin, Zel::String8::IteratorConst const& end);

  Zel::Seconds logTime() const { return logTime_; }
  void logTimeIs(Zel::Seconds t) { logTime_ = t; }
  CmicDmaRequest const& dmaRequest() const { return dmaRequest_; }
  void dmaRequestIs(CmicDmaRequest const& r) { dmaRequest_ = r; }
  CmicDmaOperResult dmaResult() const { return dmaResult_; }
  void dmaResultIs(CmicDmaOperResult r) { dmaResult_ = r; }

  bool operator==(CmicDmaCompletedLog const& o) const {
    return logTime_ == o.logTime_ && dmaRequest_ == o.dmaRequest_ && dmaResult_ == o.dmaResult_;
  }
  bool operator!=(CmicDmaCompletedLog const& o) const { return !(*this == o); }

 private:
  Zel::Seconds logTime_ = 0;
  CmicDmaRequest dmaRequest_;
  CmicDmaOperResult dmaResult_ = dmaNotStarted();
};

CMICDMA_EXPORT Zel::String8 valueToStrep(CmicDmaCompletedLog const& entry);
// Writes the string form.
CMICDMA_EXPORT std::ostream& operator<<(std::ostream& os, CmicDmaCompletedLog const& entry);

// The whole text as an entry; left-over characters raise "junk at column ...". Same as
// strepToValue<CmicDmaCompletedLog>(text).
CMICDMA_EXPORT CmicDmaCompletedLog cmicDmaCompletedLogFromStrep(std::string_view text);

}  // namespace Hardware::Sand
