// The runtime's exceptions. Every error kind the library raises is one of these classes, and
// every one carries the message that explains it. Hardware trouble is never an exception
// (it becomes a result value); exceptions are for generic access, parsing, unimplemented
// operations and misuse of names.
#pragma once

#include <exception>
#include <string>

#include "cmicdma/ZelExport.h"
#include "runtime/Types.h"

namespace Zel {

class ZEL_EXPORT Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  char const* what() const noexcept override { return message_.c_str(); }
  String8 const& message() const { return message_; }

 private:
  String8 message_;
};

// An out-of-range value, or text a value parser could not read.
class ZEL_EXPORT RangeException : public Exception {
 public:
  using Exception::Exception;
};

// An operation a class declares but does not implement.
class ZEL_EXPORT NoImplementationException : public Exception {
 public:
  using Exception::Exception;
};

// A name (or key) already taken by another object.
class ZEL_EXPORT NameInUseException : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] ZEL_EXPORT void throwNameInUseException(std::string const& message);

// printf-style formatting for messages built from a fixed format ("%s must be implemented
// in the derived class", "junk at column %lld deserializing %s").
ZEL_EXPORT std::string formatMessage(char const* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Zel
