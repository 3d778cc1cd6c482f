// GenericIf: the generic view of one object or one value, through which tools read, write,
// delete and call attributes by identifier without knowing the class.
//
//   view->attributeOp(GenericIf::AttributeOp::set(id), index, value)
//     --> the type's table handles `id`, or its base type's view, or (at the top) the runtime
//
// A view made const refuses every modifying operation (a write, or a delete of a collection
// member) before anything else, and every refusal is one of the exceptions below, each a
// Zel::RangeException that names what was refused; a refused operation changes nothing.
// A view of an entity with notifying attributes relays each notification to its observers,
// naming the attribute by identifier (and a collection member by its key), while
// hasNotificationActiveIs(true) is in force; it starts switched off.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Exception.h"
#include "runtime/GenericValue.h"
#include "runtime/Ptr.h"
#include "runtime/Type.h"

namespace Zel {

class ZEL_EXPORT GenericIf : public PtrInterface {
 public:
  // The runtime's list: the arguments of a call or of a constructor, the keys of a collection.
  class List_ : public std::vector<GenericValue> {
   public:
    using std::vector<GenericValue>::vector;
  };

  enum class OpCode : U8 {
    get,   // read an attribute, or a collection's member by key
    set,   // write an attribute, or a collection's member by key
    del,   // delete a collection's member by key
    call,  // call a function with a List_ of its arguments
    keys,  // a collection's keys (a queue's indexes) as a List_, in the runtime's order
  };
  struct AttributeOp {
    OpCode code;
    U32 id;
    static AttributeOp get(U32 id) { return {OpCode::get, id}; }
    static AttributeOp set(U32 id) { return {OpCode::set, id}; }
    static AttributeOp del(U32 id) { return {OpCode::del, id}; }
    static AttributeOp call(U32 id) { return {OpCode::call, id}; }
    static AttributeOp keys(U32 id) { return {OpCode::keys, id}; }
    bool modifying() const { return code == OpCode::set || code == OpCode::del; }
  };

  // Receives the notifications that a view relays.
  class Observer {
   public:
    virtual ~Observer() = default;
    // `key` is empty unless the attribute is a collection.
    virtual void onAttribute(GenericIf const& view, U32 attributeId, GenericValue const& key) = 0;
  };

  class ConstException : public RangeException {
   public:
    using RangeException::RangeException;
  };
  class OpNotSupportedException : public RangeException {
   public:
    using RangeException::RangeException;
  };
  class BadIndexAttrException : public RangeException {
   public:
    using RangeException::RangeException;
  };
  class TypeException : public RangeException {
   public:
    using RangeException::RangeException;
  };
  class UnknownArgException : public RangeException {
   public:
    using RangeException::RangeException;
  };
  class UnknownAttrException : public RangeException {
   public:
    using RangeException::RangeException;
  };

  // "attempting to modify a const instance"
  [[noreturn]] static void throwConstException();
  [[noreturn]] static void throwOpNotSupportedException(std::string_view attribute);
  [[noreturn]] static void throwBadIndexAttrException(std::string_view attribute);
  // `what` (an attribute or parameter) wanted a value of type `expected` and got `got`.
  [[noreturn]] static void throwTypeException(std::string_view what, std::string_view expected,
                                              std::string_view got);
  // `function` got `given` arguments where it takes `wanted`.
  [[noreturn]] static void throwUnknownArgException(std::string_view function, std::size_t given,
                                                    std::size_t wanted);
  [[noreturn]] static void throwUnknownAttrException(U32 attributeId, std::string_view type);

  ~GenericIf() override;

  bool isConst() const { return isConst_; }
  // The descriptor of the type that the view shows.
  virtual Type const* type() const = 0;
  // The view's object (a reference) or its own copy of the value.
  virtual GenericValue value() const = 0;

  // Reads, writes, deletes or calls attribute op.id. Here, at the top of every type's
  // hierarchy, an identifier is unknown.
  virtual GenericValue attributeOp(AttributeOp op, GenericValue const& index = {},
                                   GenericValue const& value = {});
  // The identifier of the attribute called `name`; the runtime's own lookup knows none.
  virtual std::optional<U32> attributeId(std::string_view name) const;
  // A new object or value of the view's type made from `args`, its constructor arguments in
  // the registered order. Refused here.
  virtual GenericValue genericIfListConstructor(List_ const& args) const;
  // The string form of the view's value or object reference.
  virtual String8 strRep() const;

  // Switches the relay of notifications to the observers on or off.
  void hasNotificationActiveIs(bool on) override;
  bool notificationActive() const { return notificationActive_; }
  void observerIs(Observer* observer);
  void observerDel(Observer* observer);
  // Hands one notification to every observer, while the relay is on. Called by the view's
  // forwarding reactor.
  void relay(U32 attributeId, GenericValue const& key = {}) const;

 protected:
  explicit GenericIf(bool isConst) : isConst_(isConst) {}
  // Called when the relay is first switched on; a view with notifying attributes binds its
  // forwarding reactor here.
  virtual void doStartRelay() {}

 private:
  bool isConst_;
  bool notificationActive_ = false;
  bool relayStarted_ = false;
  std::vector<Observer*> observers_;
};

template <>
struct GenericType<GenericIf::List_> {
  static Type const* type() {
    static Type const* const descriptor = builtinType("Zel::GenericIf::List_");
    return descriptor;
  }
};

}  // namespace Zel
