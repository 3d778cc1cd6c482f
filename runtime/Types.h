// Basic value types of the Zel runtime: fixed-width integers, seconds, text and names.
// Zel::String8 is 8-bit text with the iterator names the value parsers use;
// Zel::Name names an entity. Both are plain values with std::string semantics.
#pragma once

#include "cmicdma/ZelExport.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Zel {

// The descriptor of a type (runtime/Type.h); declared here so that any class can name its own.
class Type;

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

// A count of seconds on the clock's base (see runtime/Clock.h).
using Seconds = double;

class ZEL_EXPORT String8 : public std::string {
 public:
  using IteratorConst = std::string::const_iterator;
  using std::string::string;
  String8() = default;
  String8(std::string const& s) : std::string(s) {}
  String8(std::string&& s) : std::string(std::move(s)) {}
  String8(std::string_view s) : std::string(s) {}
};

class ZEL_EXPORT Name : public String8 {
 public:
  using String8::String8;
  Name() = default;
  Name(String8 const& s) : String8(s) {}
};

}  // namespace Zel
