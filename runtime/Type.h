// Type descriptors: one counted object per type, created on first use and kept for the life
// of the process. The catalogue (namespaces, attributes, identifiers) hangs off them.
#pragma once

#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Zel {

class Type : public PtrInterface {
 public:
  explicit Type(Name name = Name()) : name_(std::move(name)) {}
  Name const& name() const { return name_; }
  void nameIs(Name const& name) { name_ = name; }

 private:
  Name name_;
};

}  // namespace Zel
