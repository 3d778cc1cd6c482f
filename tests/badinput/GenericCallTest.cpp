// Generic-interface calls that a tool can get wrong, on live objects: an engine over a scripted
// HAM, an FE1600 HAM over recording register access and a register value. Each is refused with
// the generic interface's exception for its kind and a message naming the attribute (or the
// function, parameter or type), and the attribute it aimed at is left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EngineTestRig.h"
#include "RecordingHamImpl.h"
#include "ScriptedChipHam.h"
#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/GenericIf.h"

namespace Hardware::Test {
namespace {

using namespace Hardware::Sand;
using Zel::GenericIf;
using Zel::GenericValue;
using Zel::U32;
using List = GenericIf::List_;
using Op = GenericIf::AttributeOp;
using Code = GenericIf::OpCode;

// T is deduced from the argument's static type, and the generic interface checks types by it:
// U32{5} and true arrive as different types. This is why a HAM is first converted to a pointer to
// its base class where that is the type expected.
template <class T>
GenericValue gv(T const& v) {
  return GenericValue::of(v);
}

// The kinds of refusal, one for each exception class of the generic interface that is tested here,
// and `range` for the plain base exception.
enum class Refusal { constView, opNotSupported, badIndex, type, unknownArg, unknownAttr, range };

bool is(Refusal r, Zel::RangeException const& e) {
  switch (r) {
    case Refusal::constView:
      return dynamic_cast<GenericIf::ConstException const*>(&e) != nullptr;
    case Refusal::opNotSupported:
      return dynamic_cast<GenericIf::OpNotSupportedException const*>(&e) != nullptr;
    case Refusal::badIndex:
      return dynamic_cast<GenericIf::BadIndexAttrException const*>(&e) != nullptr;
    case Refusal::type:
      return dynamic_cast<GenericIf::TypeException const*>(&e) != nullptr;
    case Refusal::unknownArg:
      return dynamic_cast<GenericIf::UnknownArgException const*>(&e) != nullptr;
    case Refusal::unknownAttr:
      return dynamic_cast<GenericIf::UnknownAttrException const*>(&e) != nullptr;
    case Refusal::range:
      // The base class accepts any of the others too, so for these cases the exact message is what
      // tells one refusal from another.
      return true;
  }
  // Reached only by a value that is none of the enumerators, and it then fails the check.
  return false;
}

// Joins the engine rig with a second HAM, an FE1600 over recording registers. Calls on the
// scripted HAM's engine and on real HAM code can thus be tried side by side, and any register
// access by the latter can be seen afterwards.
class GenericCalls : public ::testing::Test, public EngineTestRig<ScriptedChipHam> {
 protected:
  GenericCalls() : EngineTestRig(10.0, ScriptedChipHam::ScriptedChipHamIs("ham")) { makeEngine(); }

  // Turns the name used in the case table into a generic view, where a second argument of true
  // makes the view const. The register views wrap a fresh value of 0x5 at each call, so a case has
  // to keep one view to notice a change in it.
  Zel::Ptr<GenericIf> view(std::string const& which) const {
    if (which == "engine") return Zel::genericIfOf(gv(engine));
    if (which == "const engine") return Zel::genericIfOf(gv(engine), true);
    if (which == "fe1600") return Zel::genericIfOf(gv(Zel::Ptr<SandCmicDmaChipHam>(fe1600.ptr())));
    if (which == "register") return Zel::genericIfOf(gv(Fe1600CmicDmaCfgReg(0x5)));
    if (which == "const register") return Zel::genericIfOf(gv(Fe1600CmicDmaCfgReg(0x5)), true);
    // A name not listed above is a mistake in the case table, so it is recorded as a test failure.
    ADD_FAILURE() << which;
    return nullptr;
  }

  // Declared before the HAM because the factory below takes it as an argument, and members are
  // built in the order they are declared.
  Zel::Ptr<RecordingHamImpl> registers = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<Fe1600CmicDmaChipHam> fe1600 = fe1600CmicDmaChipHamFactory("fe1600", registers);
};

struct BadCall {
  char const* what;
  char const* view;
  Code code;
  std::optional<U32> id;  // none: the identifier of `attribute`
  // Null goes together with a given `id`: such a case aims at an identifier that no attribute has,
  // so there is nothing to look up and nothing to compare.
  char const* attribute;  // the target, read before and after when it can be read
  GenericValue index;
  GenericValue value;
  Refusal refusal;
  // Compared whole, not searched for a part, so a change in the wording of a refusal has to be
  // made here too.
  std::string message;
  bool writeInProgress = false;  // on the HAM, before the call
};

TEST_F(GenericCalls, AreRefusedNamingWhatWasWrongAndChangeNothing) {
  // A valid read request, used by the last case, which must be refused for the write in progress
  // and not for anything in its arguments.
  CmicDmaRequest const read(dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 4, 8, false);
  // The table is built inside the test because some values, such as statusDir, belong to the
  // fixture. Apart from the fault under test, a case is kept correct, so that one refusal is
  // possible: the write of statusDir passes the directory it already holds, and the deletion names
  // an index of the right type.
  std::vector<BadCall> const cases = {
      {.what = "write through a const view",
       .view = "const engine",
       .code = Code::set,
       .id = {},
       .attribute = "maxEventsInLog",
       .index = {},
       .value = gv(U32{5}),
       .refusal = Refusal::constView,
       .message = "attempting to modify a const instance"},
      {.what = "delete through a const view",
       .view = "const engine",
       .code = Code::del,
       .id = {},
       .attribute = "dmaCompletedCount",
       .index = gv(dmaSucceeded()),
       .value = {},
       .refusal = Refusal::constView,
       .message = "attempting to modify a const instance"},
      {.what = "bit-field write through a const view",
       .view = "const register",
       .code = Code::set,
       .id = {},
       .attribute = "value",
       .index = {},
       .value = gv(U32{0}),
       .refusal = Refusal::constView,
       .message = "attempting to modify a const instance"},
      {.what = "write of a fixed attribute",
       .view = "engine",
       .code = Code::set,
       .id = {},
       .attribute = "statusDir",
       .index = {},
       .value = gv(statusDir),
       .refusal = Refusal::opNotSupported,
       .message = "operation not supported on attribute statusDir"},
      {.what = "write of a computed attribute",
       .view = "register",
       .code = Code::set,
       .id = {},
       .attribute = "enabled",
       .index = {},
       .value = gv(Zel::U64{1}),
       .refusal = Refusal::opNotSupported,
       .message = "operation not supported on attribute enabled"},
      {.what = "call of a stored attribute",
       .view = "engine",
       .code = Code::call,
       .id = {},
       .attribute = "dmaRequestTimeout",
       .index = {},
       .value = gv(List{}),
       .refusal = Refusal::opNotSupported,
       .message = "operation not supported on attribute dmaRequestTimeout"},
      {.what = "index on a plain attribute",
       .view = "engine",
       .code = Code::get,
       .id = {},
       .attribute = "maxEventsInLog",
       .index = gv(U32{1}),
       .value = {},
       .refusal = Refusal::badIndex,
       .message = "bad index for attribute maxEventsInLog: an index is given where there is no "
                  "collection, or "
                  "none is given for a collection"},
      {.what = "collection read without an index",
       .view = "engine",
       .code = Code::get,
       .id = {},
       .attribute = "dmaCompletedCount",
       .index = {},
       .value = {},
       .refusal = Refusal::badIndex,
       .message = "bad index for attribute dmaCompletedCount: an index is given where there is no "
                  "collection, "
                  "or none is given for a collection"},
      {.what = "collection member that does not exist",
       .view = "engine",
       .code = Code::get,
       .id = {},
       .attribute = "dmaCompletedCount",
       .index = gv(dmaFailed()),
       .value = {},
       .refusal = Refusal::range,
       .message = "dmaCompletedCount has no member dmaFailed"},
      {.what = "index of the wrong type",
       .view = "engine",
       .code = Code::get,
       .id = {},
       .attribute = "dmaCompletedCount",
       .index = gv(U32{4}),
       .value = {},
       .refusal = Refusal::type,
       .message =
           "dmaCompletedCount: expected a value of type Hardware::Sand::CmicDmaOperResult but got "
           "Zel::U32"},
      {.what = "written value of the wrong type",
       .view = "engine",
       .code = Code::set,
       .id = {},
       .attribute = "maxEventsInLog",
       .index = {},
       .value = gv(true),
       .refusal = Refusal::type,
       .message = "maxEventsInLog: expected a value of type Zel::U32 but got bool"},
      {.what = "null reference",
       .view = "engine",
       .code = Code::set,
       .id = {},
       .attribute = "chipHam",
       .index = {},
       .value = gv(Zel::Ptr<SandCmicDmaChipHam>()),
       .refusal = Refusal::type,
       .message =
           "chipHam: expected a value of type Hardware::Sand::SandCmicDmaChipHam but got a null "
           "reference"},
      {.what = "call without an argument list",
       .view = "engine",
       .code = Code::call,
       .id = {},
       .attribute = "dmaDurationEstimate",
       .index = {},
       .value = gv(U32{4}),
       .refusal = Refusal::type,
       .message =
           "dmaDurationEstimate: expected a value of type Zel::GenericIf::List_ but got Zel::U32"},
      {.what = "argument of the wrong type",
       .view = "engine",
       .code = Code::call,
       .id = {},
       .attribute = "dmaDurationEstimate",
       .index = {},
       .value = gv(List{gv(Zel::String8("4"))}),
       .refusal = Refusal::type,
       .message = "numEntries: expected a value of type Zel::U32 but got Zel::String8"},
      {.what = "too few arguments",
       .view = "fe1600",
       .code = Code::call,
       .id = {},
       .attribute = "doTriggerDmaRead",
       .index = {},
       .value = gv(List{gv(CmicSbusAddr(0, 5)), gv(U32{0x1000}), gv(U32{8})}),
       .refusal = Refusal::unknownArg,
       .message = "doTriggerDmaRead takes 4 arguments but was given 3"},
      {.what = "too many arguments",
       .view = "engine",
       .code = Code::call,
       .id = {},
       .attribute = "handleClock",
       .index = {},
       .value = gv(List{gv(true)}),
       .refusal = Refusal::unknownArg,
       .message = "handleClock takes 0 arguments but was given 1"},
      {.what = "unknown attribute",
       .view = "engine",
       .code = Code::get,
       .id = U32{0x7F0},
       .attribute = nullptr,
       .index = {},
       .value = {},
       .refusal = Refusal::unknownAttr,
       .message = "Hardware::Sand::CmicDmaSm has no attribute with identifier 0x7F0"},
      {.what = "unknown attribute of a value",
       .view = "register",
       .code = Code::set,
       .id = U32{0x40},
       .attribute = nullptr,
       .index = {},
       .value = gv(U32{1}),
       .refusal = Refusal::unknownAttr,
       .message = "Hardware::Sand::Fe1600CmicDmaCfgReg has no attribute with identifier 0x40"},
      {.what = "HAM call out of order",
       .view = "fe1600",
       .code = Code::call,
       .id = {},
       .attribute = "dmaOperResult",
       .index = {},
       .value = gv(List{}),
       .refusal = Refusal::range,
       .message = "dmaOperResult refused: no transfer in progress on fe1600"},
      {.what = "HAM start against the other direction",
       .view = "fe1600",
       .code = Code::call,
       .id = {},
       .attribute = "doTriggerDma",
       .index = {},
       .value = gv(List{gv(read)}),
       .refusal = Refusal::range,
       .message = "doTriggerDma refused: a dmaWrite transfer is in progress on fe1600",
       .writeInProgress = true},
  };

  for (BadCall const& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for every case, so the one that needs a write in progress does not leave it on for
    // others. It has to come before the first probe, or the change of state could look like an
    // effect of the call.
    fe1600->dmaOperationInProgressIs(dmaWrite(), c.writeInProgress);
    Zel::Ptr<GenericIf> const v = view(c.view);
    U32 id = c.id.value_or(0);
    // A name is turned into its identifier through the same view that will be called. If the name
    // is unknown the assertion ends the whole test, since the call would otherwise go to
    // identifier 0.
    if (!c.id) {
      std::optional<U32> const found = v->attributeId(c.attribute);
      ASSERT_TRUE(found.has_value()) << c.attribute;
      id = *found;
    }
    // Takes the attribute's present state as text. The index is passed for a deletion only, to
    // watch the very member it aims at; the other cases read without one. An action, or a
    // collection read without its index, cannot be read this way, so the refusal itself becomes
    // the text and still compares equal before and after.
    auto const probe = [&]() -> std::string {
      if (c.attribute == nullptr) return "";
      try {
        return v->attributeOp(Op::get(id), c.code == Code::del ? c.index : GenericValue()).strRep();
      } catch (Zel::RangeException const& e) {
        return std::string("unreadable: ") + e.what();
      }
    };
    std::string const before = probe();
    try {
      // The call under test. If it returns, the next line records a failure, and the comparison of
      // the two probes below still runs.
      v->attributeOp(Op{c.code, id}, c.index, c.value);
      ADD_FAILURE() << "accepted";
    } catch (Zel::RangeException const& e) {
      // Kind and message are checked separately, because a right message could come with the wrong
      // exception class. On failure typeid gives the class actually thrown, not the base class
      // that was caught.
      EXPECT_TRUE(is(c.refusal, e)) << "refused as " << typeid(e).name();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(probe(), before);
  }
  // Checked once after all the cases: neither the refused HAM calls nor the probes, nor setting
  // the progress flag, may have reached a register.
  EXPECT_TRUE(registers->accesses().empty());
}

// A generic constructor checks its argument list as a call does.
TEST_F(GenericCalls, ConstructorsRefuseAWrongArgumentList) {
  Zel::Type const* type = Zel::globalIntrospectionReactor().type("Hardware::Sand::CmicDmaSm");
  // An assertion, not an expectation, because the pointer is used below.
  ASSERT_NE(type, nullptr);
  struct Case {
    char const* what;
    List args;
    Refusal refusal;
    std::string message;
  };
  // The first case is short by one argument and must be refused by count. The second has the right
  // count but its two directories swapped, so it must be refused at the first argument, under the
  // parameter's name configDir.
  Case const cases[] = {
      {"three of four arguments", List{gv(configDir), gv(statusDir), gv(clock)},
       Refusal::unknownArg, "Hardware::Sand::CmicDmaSm takes 4 arguments but was given 3"},
      {"arguments out of order",
       List{gv(statusDir), gv(configDir), gv(clock), gv(Zel::Ptr<SandCmicDmaChipHam>(ham.ptr()))},
       Refusal::type,
       "configDir: expected a value of type Hardware::Sand::CmicDmaRequestConfigDir but got "
       "Hardware::Sand::CmicDmaRequestStatusDir"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The view is asked for with an empty value, as there is no instance yet: the constructor
      // belongs to the type.
      type->genericIf({})->genericIfListConstructor(c.args);
      ADD_FAILURE() << "constructed";
    } catch (Zel::RangeException const& e) {
      EXPECT_TRUE(is(c.refusal, e));
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace Hardware::Test
