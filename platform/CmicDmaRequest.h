// The request records that clients and the DMA engine share: the key of a request, the
// transfer it asks for, and the result values of a transfer.
//
// Text forms (operator<<) are for trace lines and follow the stream's current number base,
// so a message that has switched to hexadecimal shows addresses in hexadecimal. String forms
// (valueToStrep) and their parsers round-trip exactly:
//   Value('Hardware::Sand::CmicDmaRequest', ** {'operation': dmaRead, 'dmaBufAddr': 4096,
//         'sbusAddr': Value('Hardware::Sand::CmicSbusAddr', ** {'address': 16, 'blockId': 5}),
//         'numEntries': 3, 'entrySizeBytes': 8, 'blocking': False})
// A result's string form is its name (dmaSucceeded); the parser also takes its number.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

#include "cmicdma/PlatformExport.h"
#include "runtime/StrRep.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

using Zel::U32;
using Zel::U64;
using Zel::U8;

class CMICDMA_PLATFORM_EXPORT CmicDmaRequestKey {
 public:
  CmicDmaRequestKey() = default;
  CmicDmaRequestKey(Zel::String8 name, U32 id) : name_(std::move(name)), id_(id) {}

  Zel::String8 const& name() const { return name_; }
  U32 id() const { return id_; }
  bool null() const { return name_.empty(); }
  std::size_t hash() const { return std::hash<std::string>()(name_) * 31u + id_; }

  // A key compared with itself (the engine passes the queue's own key along its road) is equal
  // without looking at its name.
  bool operator==(CmicDmaRequestKey const& o) const {
    return this == &o || (id_ == o.id_ && name_ == o.name_);
  }
  bool operator!=(CmicDmaRequestKey const& o) const { return !(*this == o); }
  bool operator<(CmicDmaRequestKey const& o) const {
    return name_ != o.name_ ? name_ < o.name_ : id_ < o.id_;
  }

 private:
  Zel::String8 name_;
  U32 id_ = 0;
};

struct CmicDmaRequestKeyHash {
  std::size_t operator()(CmicDmaRequestKey const& k) const { return k.hash(); }
};

enum class CmicDmaOperation : U32 { dmaWrite = 0, dmaRead = 1 };
constexpr CmicDmaOperation dmaWrite() {
  return CmicDmaOperation::dmaWrite;
}
constexpr CmicDmaOperation dmaRead() {
  return CmicDmaOperation::dmaRead;
}

enum class CmicDmaOperResult : U32 {
  dmaNotStarted = 0,
  dmaInProgress = 1,
  dmaAborted = 2,
  dmaTimedOut = 3,
  dmaFailed = 4,
  dmaHwNotPresent = 5,
  dmaSucceeded = 6,
};
constexpr CmicDmaOperResult dmaNotStarted() {
  return CmicDmaOperResult::dmaNotStarted;
}
constexpr CmicDmaOperResult dmaInProgress() {
  return CmicDmaOperResult::dmaInProgress;
}
constexpr CmicDmaOperResult dmaAborted() {
  return CmicDmaOperResult::dmaAborted;
}
constexpr CmicDmaOperResult dmaTimedOut() {
  return CmicDmaOperResult::dmaTimedOut;
}
constexpr CmicDmaOperResult dmaFailed() {
  return CmicDmaOperResult::dmaFailed;
}
constexpr CmicDmaOperResult dmaHwNotPresent() {
  return CmicDmaOperResult::dmaHwNotPresent;
}
constexpr CmicDmaOperResult dmaSucceeded() {
  return CmicDmaOperResult::dmaSucceeded;
}
inline constexpr U32 kCmicDmaOperResults = 7;

// The result's name ("dmaSucceeded"), or nullptr for a value outside the enumeration.
CMICDMA_PLATFORM_EXPORT char const* cmicDmaOperResultName(CmicDmaOperResult r);
CMICDMA_PLATFORM_EXPORT char const* cmicDmaOperationName(CmicDmaOperation op);

class CMICDMA_PLATFORM_EXPORT CmicSbusAddr {
 public:
  CmicSbusAddr() = default;
  CmicSbusAddr(U32 address, U8 blockId) : address_(address), blockId_(blockId) {}
  U32 address() const { return address_; }
  void addressIs(U32 a) { address_ = a; }
  U8 blockId() const { return blockId_; }
  void blockIdIs(U8 b) { blockId_ = b; }
  bool operator==(CmicSbusAddr const&) const = default;

  CmicSbusAddr(Zel::StrIt& begin, Zel::StrIt const& end);  // parsing constructor

 private:
  U32 address_ = 0;
  U8 blockId_ = 0;
};

class CMICDMA_PLATFORM_EXPORT CmicDmaRequest {
 public:
  CmicDmaRequest() = default;
  CmicDmaRequest(CmicDmaOperation operation, U32 dmaBufAddr, CmicSbusAddr sbusAddr, U32 numEntries,
                 U32 entrySizeBytes, bool blocking)
      : operation_(operation),
        dmaBufAddr_(dmaBufAddr),
        sbusAddr_(sbusAddr),
        numEntries_(numEntries),
        entrySizeBytes_(entrySizeBytes),
        blocking_(blocking) {}

  CmicDmaOperation operation() const { return operation_; }
  void operationIs(CmicDmaOperation o) { operation_ = o; }
  U32 dmaBufAddr() const { return dmaBufAddr_; }
  void dmaBufAddrIs(U32 a) { dmaBufAddr_ = a; }
  CmicSbusAddr const& sbusAddr() const { return sbusAddr_; }
  void sbusAddrIs(CmicSbusAddr const& a) { sbusAddr_ = a; }
  U32 numEntries() const { return numEntries_; }
  void numEntriesIs(U32 n) { numEntries_ = n; }
  U32 entrySizeBytes() const { return entrySizeBytes_; }
  void entrySizeBytesIs(U32 n) { entrySizeBytes_ = n; }
  bool blocking() const { return blocking_; }
  void blockingIs(bool b) { blocking_ = b; }

  bool operator==(CmicDmaRequest const&) const = default;

  CmicDmaRequest(Zel::StrIt& begin, Zel::StrIt const& end);  // parsing constructor

 private:
  CmicDmaOperation operation_ = dmaWrite();
  U32 dmaBufAddr_ = 0;
  CmicSbusAddr sbusAddr_;
  U32 numEntries_ = 0;
  U32 entrySizeBytes_ = 0;
  bool blocking_ = false;
};

// Text forms for trace lines.
CMICDMA_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os,
                                                 CmicDmaRequestKey const& k);             // name:id
CMICDMA_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os, CmicDmaOperation op);  // dmaRead
CMICDMA_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os,
                                                 CmicDmaOperResult r);  // dmaSucceeded
CMICDMA_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os,
                                                 CmicSbusAddr const& a);  // address:blockId
CMICDMA_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os, CmicDmaRequest const& r);

// String forms and whole-text parsers ("junk at column ..." on left-over text).
CMICDMA_PLATFORM_EXPORT Zel::String8 valueToStrep(CmicDmaOperation op);
CMICDMA_PLATFORM_EXPORT Zel::String8 valueToStrep(CmicDmaOperResult r);
CMICDMA_PLATFORM_EXPORT Zel::String8 valueToStrep(CmicSbusAddr const& a);
CMICDMA_PLATFORM_EXPORT Zel::String8 valueToStrep(CmicDmaRequest const& r);
CMICDMA_PLATFORM_EXPORT CmicDmaOperation readCmicDmaOperation(Zel::StrIt& begin,
                                                              Zel::StrIt const& end);
CMICDMA_PLATFORM_EXPORT CmicDmaOperResult readCmicDmaOperResult(Zel::StrIt& begin,
                                                                Zel::StrIt const& end);

// Parses a whole text into a T that has a parsing constructor T(begin, end).
template <class T>
T strepToValue(std::string_view text) {
  return Zel::parseWhole(text, [](Zel::StrIt& b, Zel::StrIt const& e) { return T(b, e); });
}
template <>
CMICDMA_PLATFORM_EXPORT CmicDmaOperation strepToValue<CmicDmaOperation>(std::string_view text);
template <>
CMICDMA_PLATFORM_EXPORT CmicDmaOperResult strepToValue<CmicDmaOperResult>(std::string_view text);

}  // namespace Hardware::Sand
