/*
 * Converts a completed-transfer entry to and from its string form. Writing nests the string forms
 * of the request and the result; reading walks the text with one iterator, which the nested
 * parsers move past their own parts. The type name and the three attribute names have to match on
 * both sides, or written entries no longer read back.
 */
#include "engine/CmicDmaCompletedLog.h"

#include "runtime/StrRep.h"

namespace Hardware::Sand {

CmicDmaCompletedLog::CmicDmaCompletedLog(Zel::String8::IteratorConst& it,
                                         Zel::String8::IteratorConst const& end) {
  Zel::readValueHead(it, end, "Hardware::Sand::CmicDmaCompletedLog");
  Zel::readValueAttributes(it, end, "CmicDmaCompletedLog",
                           [this](Zel::String8 const& name, Zel::StrIt& i, Zel::StrIt const& e) {
                             if (name == "logTime") {
                               logTime_ = static_cast<Zel::Seconds>(Zel::readLongDouble(i, e));
                             } else if (name == "dmaRequest") {
                               dmaRequest_ = CmicDmaRequest(i, e);
                             } else if (name == "dmaResult") {
                               dmaResult_ = readCmicDmaOperResult(i, e);
                             } else {
                               // Reached for a name that is none of the three; the branches match
                               // by name, so they do not depend on attribute order.
                               return false;
                             }
                             return true;
                           });
}

Zel::String8 valueToStrep(CmicDmaCompletedLog const& entry) {
  return "Value('Hardware::Sand::CmicDmaCompletedLog', ** {'logTime': " +
         Zel::valueToStrep(entry.logTime()) +
         ", 'dmaRequest': " + valueToStrep(entry.dmaRequest()) +
         ", 'dmaResult': " + valueToStrep(entry.dmaResult()) + "})";
}

std::ostream& operator<<(std::ostream& os, CmicDmaCompletedLog const& entry) {
  return os << valueToStrep(entry);
}

CmicDmaCompletedLog cmicDmaCompletedLogFromStrep(std::string_view text) {
  return strepToValue<CmicDmaCompletedLog>(text);
}

}  // namespace Hardware::Sand
