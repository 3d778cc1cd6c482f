/*
 * Turns request keys, operations, results, SBUS addresses and whole requests into text, and reads
 * all but the keys back. The stream operators write trace text, while valueToStrep builds the form
 * that the readers and parsing constructors accept. Those readers advance one shared iterator, so
 * a nested address is read in the middle of its request and parsing continues right after it.
 * Names come from the same lookups in both output forms, with the plain number as the fallback.
 */
#include "platform/CmicDmaRequest.h"

#include <ios>

namespace Hardware::Sand {

namespace {

// Indexed by the numeric value of the result, so the order must follow the enumeration: entry 6 is
// dmaSucceeded. When a result is added, kCmicDmaOperResults and this list must grow together,
// because an entry left out would be a null pointer that the parser compares with a string.
constexpr char const* kResultNames[kCmicDmaOperResults] = {
    "dmaNotStarted", "dmaInProgress",   "dmaAborted",   "dmaTimedOut",
    "dmaFailed",     "dmaHwNotPresent", "dmaSucceeded",
};

// Restores a stream's flags when a text form that changed them is done.
class FlagsSaver {
 public:
  // Captures just the format flags, which include the number base; width, fill and precision are
  // not covered.
  explicit FlagsSaver(std::ostream& os) : os_(os), flags_(os.flags()) {}
  ~FlagsSaver() { os_.flags(flags_); }

 private:
  std::ostream& os_;
  std::ios_base::fmtflags flags_;
};

}  // namespace

// The unsigned cast makes one comparison enough as a bounds check: 7 and above give nullptr, and
// the callers here then show the number.
char const* cmicDmaOperResultName(CmicDmaOperResult r) {
  auto const i = static_cast<U32>(r);
  return i < kCmicDmaOperResults ? kResultNames[i] : nullptr;
}

// The switch has no default, so a compiler that checks enumerations can point out an operation
// added without a name. The return after it serves values cast from outside the enumeration.
char const* cmicDmaOperationName(CmicDmaOperation op) {
  switch (op) {
    case CmicDmaOperation::dmaWrite:
      return "dmaWrite";
    case CmicDmaOperation::dmaRead:
      return "dmaRead";
  }
  return nullptr;
}

// The id is decimal even on a stream switched to hexadecimal, so id 16 prints as 16 and not as 10;
// the stream gets its old base back on return.
std::ostream& operator<<(std::ostream& os, CmicDmaRequestKey const& k) {
  FlagsSaver saver(os);
  return os << k.name() << ':' << std::dec << k.id();
}

std::ostream& operator<<(std::ostream& os, CmicDmaOperation op) {
  if (char const* n = cmicDmaOperationName(op)) return os << n;
  return os << "CmicDmaOperation(" << static_cast<U32>(op) << ')';
}

std::ostream& operator<<(std::ostream& os, CmicDmaOperResult r) {
  if (char const* n = cmicDmaOperResultName(r)) return os << n;
  return os << "CmicDmaOperResult(" << static_cast<U32>(r) << ')';
}

// The block id is widened because a U8 would be streamed as a character. The base is left alone,
// so address 16 in block 5 prints as 16:5 in decimal and 10:5 in hexadecimal.
std::ostream& operator<<(std::ostream& os, CmicSbusAddr const& a) {
  return os << a.address() << ':' << static_cast<unsigned>(a.blockId());
}

// Sets the base before each group of numbers, so the output doesn't depend on the stream: a buffer
// address of 4096 shows as 0x1000, while block id, entry count and entry size stay decimal. The
// first std::dec covers an operation printed by number.
std::ostream& operator<<(std::ostream& os, CmicDmaRequest const& r) {
  FlagsSaver saver(os);
  os << std::dec << "{operation " << r.operation() << " dmaBufAddr 0x" << std::hex << r.dmaBufAddr()
     << " sbusAddr 0x" << r.sbusAddr().address() << ':' << std::dec
     << static_cast<unsigned>(r.sbusAddr().blockId()) << " numEntries " << r.numEntries()
     << " entrySizeBytes " << r.entrySizeBytes() << " blocking " << (r.blocking() ? 1 : 0) << '}';
  return os;
}

Zel::String8 valueToStrep(CmicDmaOperation op) {
  if (char const* n = cmicDmaOperationName(op)) return n;
  return Zel::valueToStrep(static_cast<U32>(op));
}

Zel::String8 valueToStrep(CmicDmaOperResult r) {
  if (char const* n = cmicDmaOperResultName(r)) return n;
  return Zel::valueToStrep(static_cast<U32>(r));
}

// The block id is widened so that it is written by the U32 conversion, as a number.
Zel::String8 valueToStrep(CmicSbusAddr const& a) {
  return "Value('Hardware::Sand::CmicSbusAddr', ** {'address': " + Zel::valueToStrep(a.address()) +
         ", 'blockId': " + Zel::valueToStrep(static_cast<U32>(a.blockId())) + "})";
}

// The attribute names here must match those tested in the parsing constructor, or a written
// request could not be read back.
Zel::String8 valueToStrep(CmicDmaRequest const& r) {
  return "Value('Hardware::Sand::CmicDmaRequest', ** {'operation': " + valueToStrep(r.operation()) +
         ", 'dmaBufAddr': " + Zel::valueToStrep(r.dmaBufAddr()) +
         ", 'sbusAddr': " + valueToStrep(r.sbusAddr()) +
         ", 'numEntries': " + Zel::valueToStrep(r.numEntries()) +
         ", 'entrySizeBytes': " + Zel::valueToStrep(r.entrySizeBytes()) +
         ", 'blocking': " + Zel::valueToStrep(r.blocking()) + "})";
}

// Takes a number when the next character is a digit and a name otherwise, so 1 and dmaRead give
// the same operation.
CmicDmaOperation readCmicDmaOperation(Zel::StrIt& it, Zel::StrIt const& end) {
  Zel::skipBlanks(it, end);
  if (it != end && *it >= '0' && *it <= '9') {
    Zel::StrIt const start = it;
    U32 const v = Zel::readU32(it, end);
    if (v > 1) {
      // Puts the caller's iterator back on the first digit, so it is not left beyond the number
      // that was refused.
      it = start;
      throw Zel::RangeException("CmicDmaOperation has no value " + std::to_string(v));
    }
    return static_cast<CmicDmaOperation>(v);
  }
  Zel::String8 const name = Zel::readIdentifier(it, end);
  if (name == "dmaWrite") return dmaWrite();
  if (name == "dmaRead") return dmaRead();
  throw Zel::RangeException("CmicDmaOperation has no value " + name);
}

// Accepts 6 as well as dmaSucceeded. Names are searched in the table that the output uses, so the
// two directions can't drift apart.
CmicDmaOperResult readCmicDmaOperResult(Zel::StrIt& it, Zel::StrIt const& end) {
  Zel::skipBlanks(it, end);
  if (it != end && *it >= '0' && *it <= '9') {
    U32 const v = Zel::readU32(it, end);
    // Checked before the cast, so a number such as 7 throws instead of becoming a result without a
    // name.
    if (v >= kCmicDmaOperResults)
      throw Zel::RangeException("CmicDmaOperResult has no value " + std::to_string(v));
    return static_cast<CmicDmaOperResult>(v);
  }
  Zel::String8 const name = Zel::readIdentifier(it, end);
  for (U32 i = 0; i < kCmicDmaOperResults; ++i)
    if (name == kResultNames[i]) return static_cast<CmicDmaOperResult>(i);
  throw Zel::RangeException("CmicDmaOperResult has no value " + name);
}

// The lambda handles one attribute at a time and picks the member by name, not by position. A
// member whose attribute is not handed to it keeps its default of 0.
CmicSbusAddr::CmicSbusAddr(Zel::StrIt& it, Zel::StrIt const& end) {
  Zel::readValueHead(it, end, "Hardware::Sand::CmicSbusAddr");
  Zel::readValueAttributes(it, end, "CmicSbusAddr",
                           [&](Zel::String8 const& n, Zel::StrIt& i, Zel::StrIt const& e) {
                             if (n == "address")
                               address_ = Zel::readU32(i, e);
                             else if (n == "blockId")
                               blockId_ = Zel::readU8(i, e);
                             else
                               return false;
                             // True reports that the name was known and its value consumed; false
                             // above reports an unknown attribute name.
                             return true;
                           });
}

// Works like the address parser, with one level of nesting: for sbusAddr the address constructor
// runs on the same iterator and leaves it behind the inner value, where the outer attribute list
// goes on.
CmicDmaRequest::CmicDmaRequest(Zel::StrIt& it, Zel::StrIt const& end) {
  Zel::readValueHead(it, end, "Hardware::Sand::CmicDmaRequest");
  Zel::readValueAttributes(it, end, "CmicDmaRequest",
                           [&](Zel::String8 const& n, Zel::StrIt& i, Zel::StrIt const& e) {
                             if (n == "operation")
                               operation_ = readCmicDmaOperation(i, e);
                             else if (n == "dmaBufAddr")
                               dmaBufAddr_ = Zel::readU32(i, e);
                             else if (n == "sbusAddr")
                               sbusAddr_ = CmicSbusAddr(i, e);
                             else if (n == "numEntries")
                               numEntries_ = Zel::readU32(i, e);
                             else if (n == "entrySizeBytes")
                               entrySizeBytes_ = Zel::readU32(i, e);
                             else if (n == "blocking")
                               blocking_ = Zel::readBool(i, e);
                             else
                               return false;
                             return true;
                           });
}

// The general template needs a constructor taking two iterators, which an enumeration can't have,
// so both enumerations pass their reader function instead.
template <>
CmicDmaOperation strepToValue<CmicDmaOperation>(std::string_view text) {
  return Zel::parseWhole(text, readCmicDmaOperation);
}

template <>
CmicDmaOperResult strepToValue<CmicDmaOperResult>(std::string_view text) {
  return Zel::parseWhole(text, readCmicDmaOperResult);
}

}  // namespace Hardware::Sand
