// The library's catalogue as a tool sees it: types found by name in the introspection
// reactor, objects and values made and driven through their generic views only.
#include <gtest/gtest.h>

#include <cmath>
#include <concepts>
#include <functional>
#include <optional>
#include <string>

#include "GenericValues.h"
#include "RecordingHamImpl.h"
#include "introspection/CatalogueTypes.h"
#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/GenericIf.h"

namespace {

using namespace Hardware::Sand;
using Hardware::Test::RecordingHamImpl;
using Zel::GenericIf;
using Zel::GenericValue;
using Zel::U32;
using List = GenericIf::List_;
using Op = GenericIf::AttributeOp;

using generic_values::as;
using generic_values::gv;

// Looks a type up by its name without the namespace. A missing type is recorded as a failure but
// still returned as null, because an ASSERT cannot be used in a function that returns a value;
// callers that go on to dereference it check again or crash.
Zel::Type const* catalogued(std::string const& shortName) {
  Zel::Type const* t = Zel::globalIntrospectionReactor().type("Hardware::Sand::" + shortName);
  EXPECT_NE(t, nullptr) << shortName;
  return t;
}

// A view of nothing of the type, as a tool takes one to construct or to look up identifiers.
Zel::Ptr<GenericIf> blankView(std::string const& shortName) {
  return catalogued(shortName)->genericIf({});
}

// Turns a name into the identifier that attributeOp needs. An unknown name fails the test and
// yields 0, so the caller continues with a refused operation instead of reading an empty optional.
U32 idOf(Zel::Ptr<GenericIf> const& view, char const* name) {
  auto const id = view->attributeId(name);
  EXPECT_TRUE(id.has_value()) << name;
  return id.value_or(0);
}

// The index stays empty for a plain attribute and holds the key for a member of a collection.
GenericValue get(Zel::Ptr<GenericIf> const& v, char const* name, GenericValue const& index = {}) {
  return v->attributeOp(Op::get(idOf(v, name)), index);
}
// The helper takes the value before the index so that the index can be left out; attributeOp takes
// them the other way round.
void set(Zel::Ptr<GenericIf> const& v, char const* name, GenericValue const& value,
         GenericValue const& index = {}) {
  v->attributeOp(Op::set(idOf(v, name)), index, value);
}
// The arguments travel as one list value in the place where a set passes its new value, and the
// index stays empty.
GenericValue call(Zel::Ptr<GenericIf> const& v, char const* name, List const& args = {}) {
  return v->attributeOp(Op::call(idOf(v, name)), {}, gv(args));
}

// A HAM of the named type made by its generic constructor, over its own recording registers.
struct Ham {
  // Kept beside the view so that a test can read which registers the HAM touched.
  Zel::Ptr<RecordingHamImpl> regs = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<GenericIf> view;
  Ham(std::string const& shortName, char const* name) {
    // The pointer is converted to the HamImpl pointer type before it is wrapped, so that the
    // generic value carries that type and not the recording class's: argument types are checked
    // when a generic operation runs.
    GenericValue const made = blankView(shortName)->genericIfListConstructor(
        List{gv(Zel::Name(name)), gv(Zel::Ptr<Fru::HamImpl>(regs))});
    view = Zel::genericIfOf(made);
  }
  // Reaches the C++ object behind the view, for checks that must not go through the generic path.
  // The cast is unchecked and holds because the names given to Ham are those of SandCmicDmaChipHam
  // or classes derived from it.
  SandCmicDmaChipHam& ham() const {
    return *static_cast<SandCmicDmaChipHam*>(view->value().object());
  }
};

// An engine made by its generic constructor.
struct Engine {
  // The parts stay as members so that tests can change the directories, or compare against them,
  // after the engine is built. They are initialized in the order of declaration, before the
  // constructor body uses them.
  Zel::Ptr<CmicDmaRequestConfigDir> configDir =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<CmicDmaRequestStatusDir> statusDir =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs();
  Ham chip{"Fe1600CmicDmaChipHam", "fe0"};
  Zel::Ptr<GenericIf> view;
  Engine() {
    // The list follows the catalogued argument order configDir, statusDir, clock, chipHam. The HAM
    // is passed as its view's value, so the engine gets the same object that chip holds.
    view = Zel::genericIfOf(blankView("CmicDmaSm")
                                ->genericIfListConstructor(List{gv(configDir), gv(statusDir),
                                                                gv(clock), chip.view->value()}));
  }
  CmicDmaSm& sm() const { return *static_cast<CmicDmaSm*>(view->value().object()); }
};

// Comparing whole vectors catches a missing type, a type registered twice and a changed order
// alike. The reactor's list is filtered by namespace first, since it is not limited to this
// library's types.
TEST(CatalogueLoad, BothSourcesRegisteredOnceInOrderWithTheirTypes) {
  auto const& reactor = Zel::globalIntrospectionReactor();
  EXPECT_EQ(reactor.sources(), (std::vector<Zel::String8>{"SandCmicDmaSm", "SandCmicDmaChipHam"}));
  std::vector<std::string> names;
  for (Zel::Type const* t : reactor.types()) {
    if (t->namespaceName() == "Hardware::Sand") names.push_back(t->name());
  }
  std::vector<std::string> expected;
  for (CatalogueSourceTypes const& source : kCatalogueSources) {
    expected.insert(expected.end(), source.types.begin(), source.types.end());
  }
  EXPECT_EQ(names, expected);
  // The comparison is of pointers: the class and the reactor must share one Type object, not two
  // that look alike.
  EXPECT_EQ(CmicDmaSm::_fwkType(), catalogued("CmicDmaSm"));
  EXPECT_EQ(AradCmicDmaChipHam::_fwkType(), catalogued("AradCmicDmaChipHam"));
}

// Checks what a tool needs before it can construct anything: the kind, the base and the argument
// names in order. The table has value types with and without a base, counted types, and entities
// at two depths.
TEST(CatalogueLoad, KindsBasesAndConstructorArguments) {
  struct Case {
    char const* type;
    Zel::TypeKind kind;
    char const* base;  // nullptr: none
    std::vector<std::string> ctorArgs;
  };
  std::vector<Case> const cases = {
      {"CmicDmaCompletedLog",
       Zel::TypeKind::value,
       nullptr,
       {"logTime", "dmaRequest", "dmaResult"}},
      {"CmicDmaRequestSm", Zel::TypeKind::counted, nullptr, {"key", "config", "dmaSm"}},
      {"CmicDmaSm",
       Zel::TypeKind::counted,
       nullptr,
       {"configDir", "statusDir", "clock", "chipHam"}},
      {"SandCmicDmaChipHam", Zel::TypeKind::entity, "Hardware::ChipHam", {"name", "hamImpl"}},
      {"Fe3200CmicDmaChipHam",
       Zel::TypeKind::entity,
       "Hardware::Sand::SandCmicDmaChipHam",
       {"name", "hamImpl"}},
      {"Fe3200CmicTableDmaReqReg",
       Zel::TypeKind::value,
       "Hardware::Sand::Fe3200CmicDmaReqReg",
       {"value"}},
      {"AradCmicDmaStatusReg", Zel::TypeKind::value, nullptr, {"value"}},
  };
  for (auto const& c : cases) {
    Zel::Type const* t = catalogued(c.type);
    // A null type would be dereferenced in the next lines, so the test ends here.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind(), c.kind) << c.type;
    // A missing base is written as "none" on both sides, so the two compare as strings and no null
    // pointer is turned into one.
    EXPECT_EQ(t->base() == nullptr ? std::string("none") : std::string(t->base()->name()),
              c.base == nullptr ? "none" : c.base)
        << c.type;
    std::vector<std::string> args;
    for (auto const& a : t->constructorArgs()) args.push_back(a.name);
    EXPECT_EQ(args, c.ctorArgs) << c.type;
  }
  // An attribute's parameters carry their types as well as their names, which is how a wrong
  // argument can be refused by name before the call is made.
  Zel::AttributeInfo const* trigger =
      catalogued("Fe1600CmicDmaChipHam")->attribute("doTriggerDmaRead");
  ASSERT_NE(trigger, nullptr);
  ASSERT_EQ(trigger->parameters.size(), 4u);
  EXPECT_EQ(trigger->parameters[0].type->name(), "Hardware::Sand::CmicSbusAddr");
  EXPECT_EQ(trigger->parameters[3].name, "numEntries");
  EXPECT_EQ(trigger->type->name(), "Zel::VoidPtr");  // no result
  Zel::AttributeInfo const* log = catalogued("CmicDmaSm")->attribute("dmaCompletedLog");
  ASSERT_NE(log, nullptr);
  // A collection also has a key type; the log's is Zel::Seconds because its members are filed by
  // time.
  EXPECT_EQ(log->kind, Zel::AttributeKind::collection);
  EXPECT_EQ(log->keyType->name(), "Zel::Seconds");
}

TEST(CatalogueIdentifiers, FollowDepthPositionAndOverrides) {
  struct Case {
    char const* type;
    char const* attribute;
    std::optional<U32> id;
  };
  // An identifier is a start for the class's depth plus the position in the class. In these cases
  // the starts are 0x2, 0x82, 0x182 and 0x202, so 0x80 lies between neighbouring depths, and
  // doTriggerDmaWrite, one after doTriggerDmaRead at 0x202, is 0x203. An inherited or overridden
  // attribute keeps its base's number: doTriggerDma is 0x184 in the Fe1600 and Arad HAMs. nullopt
  // means that the name has no identifier. Inserting or reordering attributes shifts the numbers
  // after them.
  Case const cases[] = {
      {"CmicDmaCompletedLog", "logTime", 0x2},
      {"CmicDmaCompletedLog", "dmaResult", 0x4},
      {"CmicDmaRequestSm", "key", 0x82},
      {"CmicDmaRequestSm", "handleConfigVersion", 0x85},
      {"CmicDmaRequestSm", "dmaSm", std::nullopt},
      {"CmicDmaRequestSm", "zelFwkActivity", std::nullopt},
      {"CmicDmaSm", "configDir", 0x82},
      {"CmicDmaSm", "maybeTriggerNextDmaRequest", 0x8E},
      {"CmicDmaSm", "pendingDmaRequestMetadata", std::nullopt},
      {"CmicDmaSm", "dmaRequestSm", 0x90},
      {"CmicDmaSm", "pendingDmaRequest", 0x94},
      {"CmicDmaSm", "handleInitialized", 0xA3},
      {"SandCmicDmaChipHam", "hamImpl", 0x182},
      {"SandCmicDmaChipHam", "sendSigbusOnDmaRequest", 0x187},
      {"SandCmicDmaChipHam", "dmaReadOpResult", 0x18A},
      {"Fe1600CmicDmaChipHam", "doTriggerDma", 0x184},
      {"Fe1600CmicDmaChipHam", "dmaOperResult", 0x185},
      {"Fe1600CmicDmaChipHam", "doAbortDma", 0x186},
      {"Fe1600CmicDmaChipHam", "doTriggerDmaRead", 0x202},
      {"Fe1600CmicDmaChipHam", "doTriggerDmaWrite", 0x203},
      {"Fe3200CmicDmaChipHam", "doTriggerDmaWrite", 0x203},
      {"Fe3200CmicDmaChipHam", "hamImpl", 0x182},
      {"AradCmicDmaChipHam", "doTriggerDma", 0x184},
      {"AradCmicDmaChipHam", "dmaReadOpResult", 0x18A},
      {"AradCmicDmaChipHam", "cmicId", 0x202},
      {"AradCmicDmaChipHam", "sigdmaOperResult", 0x206},
      {"Fe1600CmicDmaCfgReg", "value", 0x2},
      {"Fe1600CmicDmaCfgReg", "done", 0xC},
      {"Fe1600CmicTableDmaCfgReg", "done", 0xC},
      {"Fe3200CmicDmaCfgReg", "mode", 0xD},
      {"Fe3200CmicDmaReqReg", "beatsIs", 0x5},
      {"Fe3200CmicSlamDmaReqReg", "beatsIs", 0x5},
      {"Fe3200CmicDmaStatusReg", "ecc2BitFail", 0x10},
      {"Fe3200CmicDmaOpcodeReg", "dmaBit", 0x8},
      {"AradCmicDmaOpcodeReg", "dmaBit", 0x6},
      {"AradCmicDmaControlReg", "abort", 0x4},
      {"AradCmicDmaRequestReg", "reqWords", 0x4},
      {"AradCmicDmaStatusReg", "error", 0x4},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(blankView(c.type)->attributeId(c.attribute), c.id) << c.type << "." << c.attribute;
  }
  // The catalogue records an override under its base's identifier, once more for the class.
  Zel::AttributeInfo const* override = nullptr;
  // A lookup by name would also succeed through the base class, as hamImpl does above, and so
  // could not show that the class has an entry of its own. The class's own list is searched
  // instead.
  for (auto const& a : catalogued("Fe3200CmicDmaChipHam")->attributes()) {
    if (a.name == "dmaOperResult") override = &a;
  }
  ASSERT_NE(override, nullptr);
  EXPECT_EQ(override->id, 0x185u);
  // The identifier of the unregistered attribute stays free.
  Engine engine;
  // 0x8F lies between maybeTriggerNextDmaRequest at 0x8E and dmaRequestSm at 0x90. It must be
  // refused, not fall through to a neighbour.
  EXPECT_THROW(engine.view->attributeOp(Op::get(0x8F)), GenericIf::UnknownAttrException);
  // A HAM read through the engine is viewed as its own class, not as the attribute's.
  auto const ham = Zel::genericIfOf(get(engine.view, "chipHam"));
  // The attribute is the engine's chipHam, yet the view offers the Fe1600 members, so a tool can
  // go on from the engine to operations of the actual chip class.
  EXPECT_EQ(ham->type()->name(), "Hardware::Sand::Fe1600CmicDmaChipHam");
  EXPECT_EQ(ham->attributeId("doTriggerDmaWrite"), 0x203u);
}

// Compares two sources of the same names: the catalogue's entries and the HAM's attributeString.
// Changing one without the other fails here.
TEST(CatalogueIdentifiers, EachHamNamesEveryIdentifierAsItsCatalogueEntriesDo) {
  for (char const* type : {"SandCmicDmaChipHam", "Fe1600CmicDmaChipHam", "Fe3200CmicDmaChipHam",
                           "AradCmicDmaChipHam"}) {
    Ham chip(type, "chip");
    std::size_t named = 0;
    // Walks from the class up to its root, since a HAM also has to name the identifiers that it
    // inherits.
    for (Zel::Type const* t = catalogued(type); t != nullptr; t = t->base()) {
      for (auto const& a : t->attributes()) {
        // Attributes without an identifier have no number to look up.
        if (!a.id) continue;
        EXPECT_EQ(chip.ham().attributeString(*a.id), a.name) << type << " " << std::hex << *a.id;
        ++named;
      }
    }
    // Keeps the loop from passing with nothing compared. SandCmicDmaChipHam has the identifiers
    // 0x182 to 0x18A, which are nine.
    EXPECT_GE(named, 9u) << type;  // at least the base's own
    // An identifier that no class of the HAM declares names nothing.
    for (U32 id : {0x181u, 0x18Bu, 0x201u, 0x207u}) {
      // The numbers sit at the edges of the used ranges: one below 0x182 and one above 0x18A, then
      // one below 0x202 and one above 0x206, the last of the Arad HAM. An off-by-one in a range
      // check shows up here.
      EXPECT_EQ(chip.ham().attributeString(id), "") << type << " " << std::hex << id;
    }
  }
}

// Runs each refused operation, looks for the expected words in its message, and then checks
// through the direct accessors that neither the engine nor a register changed.
TEST(CatalogueAccess, RefusedOperationsNameWhatWasRefusedAndChangeNothing) {
  Engine engine;
  Ham other("Fe3200CmicDmaChipHam", "fe1");
  // The second argument makes the view const. It covers the same engine, so a write that slipped
  // through would show in the checks at the end.
  auto const constEngine = Zel::genericIfOf(engine.view->value(), true);
  // This view holds a register value of its own; bit 0 is clear, so a wrongly accepted write of
  // enabled would be visible in it.
  auto const cfg = Zel::genericIfOf(gv(Fe1600CmicDmaCfgReg(0x10000)));
  auto const fe1600 = engine.chip.view;
  auto const addr = gv(CmicSbusAddr(0x10, 2));
  struct Case {
    char const* what;
    // Captures the test's locals by reference, so it may run only while they exist.
    std::function<void()> op;
    // A part of the message, not the whole: it names the attribute or argument so that a user can
    // tell which input was wrong.
    char const* message;
  };
  Case const cases[] = {
      {"configDir is not writable", [&] { set(engine.view, "configDir", gv(engine.configDir)); },
       "operation not supported on attribute configDir"},
      {"a computed bit field is not writable", [&] { set(cfg, "enabled", gv(Zel::U64{1})); },
       "operation not supported on attribute enabled"},
      {"a const view", [&] { set(constEngine, "dmaRequestTimeout", gv(Zel::Seconds{1})); },
       "attempting to modify a const instance"},
      {"an index on a plain attribute", [&] { get(engine.view, "dmaRequestTimeout", gv(U32{1})); },
       "dmaRequestTimeout"},
      {"a value of another type", [&] { set(engine.view, "dmaRequestTimeout", gv(U32{1})); },
       "dmaRequestTimeout: expected a value of type Zel::Seconds but got Zel::U32"},
      {"three arguments for four",
       [&] {
         call(fe1600, "doTriggerDmaRead", List{addr, gv(U32{0x1000}), gv(U32{8})});
       },
       "doTriggerDmaRead takes 4 arguments but was given 3"},
      {"an argument of another type",
       [&] {
         // The third argument is the wrong one. The first two pass their checks, and the message
         // names entrySize, not merely the method.
         call(fe1600, "doTriggerDmaRead", List{addr, gv(U32{1}), gv(true), gv(U32{1})});
       },
       "entrySize: expected a value of type Zel::U32 but got bool"},
  };
  for (auto const& c : cases) {
    try {
      c.op();
      // Reached only if the operation did not throw. The failure is recorded and the loop goes on,
      // so one run reports all the cases that were wrongly accepted.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (Zel::RangeException const& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  EXPECT_EQ(engine.sm().configDir(), engine.configDir);
  EXPECT_EQ(engine.sm().dmaRequestTimeout(), 0.1);
  EXPECT_EQ(as<Fe1600CmicDmaCfgReg>(cfg->value()).value(), 0x10000u);
  // The calls with bad arguments were refused before the HAM touched a register, so a refused
  // trigger cannot leave a transfer half set up.
  EXPECT_TRUE(engine.chip.regs->accesses().empty());
  // A write of chipHam is accepted, and reads back as the other HAM.
  set(engine.view, "chipHam", other.view->value());
  // Checked by identity, once through the engine's accessor and once through the view, because an
  // equal name would not prove that it is the same HAM.
  EXPECT_EQ(engine.sm().chipHam().ptr(), &other.ham());
  EXPECT_EQ(get(engine.view, "chipHam").object(), &other.ham());
}

// The test above catches the common base class; this one fixes which derived class each refusal
// has, for callers that tell them apart. A call with too few arguments is an UnknownArgException
// even when the list is empty.
TEST(CatalogueAccess, ExceptionClassesOfTheRefusals) {
  Engine engine;
  auto const constEngine = Zel::genericIfOf(engine.view->value(), true);
  EXPECT_THROW(set(engine.view, "configDir", gv(engine.configDir)),
               GenericIf::OpNotSupportedException);
  EXPECT_THROW(set(constEngine, "chipHam", engine.chip.view->value()), GenericIf::ConstException);
  EXPECT_THROW(get(engine.view, "name", gv(U32{1})), GenericIf::BadIndexAttrException);
  EXPECT_THROW(set(engine.view, "maxEventsInLog", gv(true)), GenericIf::TypeException);
  EXPECT_THROW(call(engine.chip.view, "doTriggerDmaWrite", List{}), GenericIf::UnknownArgException);
}

// Two HAMs of one type get the same trigger, one through its view and one by a plain call. Each
// has its own recorder, so their register accesses can be compared in content and order.
TEST(CatalogueAccess, DoTriggerDmaReadWritesWhatADirectCallWritesAndFlagsNothing) {
  for (char const* type : {"Fe1600CmicDmaChipHam", "Fe3200CmicDmaChipHam"}) {
    Ham generic(type, "viaView");
    Ham direct(type, "direct");
    call(generic.view, "doTriggerDmaRead",
         List{gv(CmicSbusAddr(0x2000, 7)), gv(U32{0x4000}), gv(U32{16}), gv(U32{32})});
    // doTriggerDmaRead belongs to the derived classes, with identifier 0x202 and not one from the
    // base's range, so the direct call needs a cast to the concrete type.
    if (std::string(type) == "Fe1600CmicDmaChipHam") {
      static_cast<Fe1600CmicDmaChipHam&>(direct.ham())
          .doTriggerDmaRead(CmicSbusAddr(0x2000, 7), 0x4000, 16, 32);
    } else {
      static_cast<Fe3200CmicDmaChipHam&>(direct.ham())
          .doTriggerDmaRead(CmicSbusAddr(0x2000, 7), 0x4000, 16, 32);
    }
    // Without this, two empty records would count as equal and the comparison would prove nothing.
    EXPECT_FALSE(generic.regs->accesses().empty()) << type;
    EXPECT_EQ(generic.regs->accesses(), direct.regs->accesses()) << type;
    for (auto op : {dmaRead(), dmaWrite()}) {
      // The trigger alone leaves the progress flag of both directions down. Code that relies on
      // dmaOperationInProgress cannot expect this call to raise it.
      EXPECT_FALSE(as<bool>(get(generic.view, "dmaOperationInProgress", gv(op)))) << type;
    }
  }
}

// Each case starts from a chosen register value, makes one change through the view and compares
// the whole word, so bits outside the field are checked too.
TEST(CatalogueAccess, RegisterSettersAndBitFieldsActOnTheViewsValue) {
  struct Case {
    char const* type;
    U32 start;
    char const* attribute;
    // Selects the path: true calls a setter method with the value as its argument, false writes
    // the attribute itself.
    bool isCall;
    GenericValue value;
    U32 want;
  };
  // The expected words show where the fields lie. beatsIs(3) gives 0x60, which is 3 shifted left
  // by 5. modeIs(true) sets bits 2 and 3 together, 0xC, and modeIs(false) takes 0xF to 0x3.
  // Writing 0 to dlen in 0xFFFFFFFF clears bits 7 to 13 and leaves 0xFFFFC07F. Starting with all
  // bits set shows that a clear spares its neighbours; starting from 0 shows that a set adds
  // nothing else.
  Case const cases[] = {
      {.type = "Fe1600CmicDmaCfgReg",
       .start = 0x10000,
       .attribute = "enabledIs",
       .isCall = true,
       .value = gv(false),
       .want = 0x10000},
      {.type = "Fe1600CmicDmaCfgReg",
       .start = 0x0,
       .attribute = "enabledIs",
       .isCall = true,
       .value = gv(true),
       .want = 0x1},
      {.type = "Fe3200CmicDmaCfgReg",
       .start = 0x0,
       .attribute = "modeIs",
       .isCall = true,
       .value = gv(true),
       .want = 0xC},
      {.type = "Fe3200CmicSlamDmaCfgReg",
       .start = 0xF,
       .attribute = "modeIs",
       .isCall = true,
       .value = gv(false),
       .want = 0x3},
      {.type = "Fe3200CmicDmaReqReg",
       .start = 0x0,
       .attribute = "beatsIs",
       .isCall = true,
       .value = gv(Zel::U8{3}),
       .want = 0x60},
      {.type = "Fe3200CmicDmaStatusReg",
       .start = 0xFFFE,
       .attribute = "done",
       .isCall = false,
       .value = gv(true),
       .want = 0xFFFF},
      {.type = "Fe3200CmicDmaStatusReg",
       .start = 0xFFFFFFFF,
       .attribute = "done",
       .isCall = false,
       .value = gv(false),
       .want = 0xFFFFFFFE},
      {.type = "Fe3200CmicDmaStatusReg",
       .start = 0x0,
       .attribute = "value",
       .isCall = false,
       .value = gv(U32{0x2}),
       .want = 0x2},
      {.type = "Fe3200CmicDmaOpcodeReg",
       .start = 0xFFFFFFFF,
       .attribute = "dlen",
       .isCall = false,
       .value = gv(Zel::U8{0}),
       .want = 0xFFFFC07F},
      {.type = "AradCmicDmaControlReg",
       .start = 0x1,
       .attribute = "abort",
       .isCall = false,
       .value = gv(true),
       .want = 0x3},
  };
  for (auto const& c : cases) {
    // A new view for each case, so no case sees bits left by the one before.
    auto const view =
        Zel::genericIfOf(blankView(c.type)->genericIfListConstructor(List{gv(U32{c.start})}));
    if (c.isCall) {
      call(view, c.attribute, List{c.value});
    } else {
      set(view, c.attribute, c.value);
    }
    // Read back through the same view, which shows that the change reached the value the view
    // holds and not a temporary copy.
    EXPECT_EQ(as<U32>(get(view, "value")), c.want) << c.type << "." << c.attribute;
  }
  // error reads bit 1 of whatever value was written.
  auto const status = blankView("Fe3200CmicDmaStatusReg");
  // 0x2 and 0x3 have the bit set, while 0xFFFFFFFD has all the others and not this one, so a test
  // for any nonzero value would fail. The one view is written again in each round.
  for (U32 v : {0x0u, 0x2u, 0x3u, 0xFFFFFFFDu}) {
    set(status, "value", gv(v));
    EXPECT_EQ(as<bool>(get(status, "error")), (v & 2) != 0) << v;
  }
}

// Notes what a view relays, in order, as identifier and key text. A plain attribute has no key and
// appears as "none".
struct Recorder : GenericIf::Observer {
  std::vector<std::pair<U32, std::string>> seen;
  void onAttribute(GenericIf const&, U32 id, GenericValue const& key) override {
    seen.emplace_back(id, key.strRep());
  }
};

// Listens to the HAM directly and not through a view, so the test can tell the HAM's own
// notification from the view's relay of it.
struct SigbusSwitchCounter : SandCmicDmaChipHam::NotifieeConst {
  int calls = 0;
  void onSendSigbusOnDmaRequest() override { ++calls; }
};

// Runs over the base HAM and the three derived ones, because the attribute is inherited: each must
// report it under the base's identifier, 0x187.
TEST(CatalogueRelay, SendSigbusOnDmaRequestRelaysOnceAndNotAgainForTheSameValue) {
  for (char const* type : {"SandCmicDmaChipHam", "Fe1600CmicDmaChipHam", "Fe3200CmicDmaChipHam",
                           "AradCmicDmaChipHam"}) {
    Ham chip(type, "chip");
    Zel::Ptr<SigbusSwitchCounter> counter(new SigbusSwitchCounter);
    // The notifier is given as its ChipHam base, so the derived pointer is converted first.
    counter->notifierIs(Zel::Ptr<Hardware::ChipHam const>(&chip.ham()));
    Recorder recorder;
    chip.view->observerIs(&recorder);
    // An observer alone receives nothing; the relay has to be switched on as well.
    chip.view->hasNotificationActiveIs(true);
    set(chip.view, "sendSigbusOnDmaRequest", gv(true));
    EXPECT_EQ(counter->calls, 1) << type;
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<U32, std::string>>{{0x187, "none"}})) << type;
    set(chip.view, "sendSigbusOnDmaRequest", gv(true));
    // The value was already true, so the second write is no change: neither the direct listener
    // nor the observer hears of it.
    EXPECT_EQ(counter->calls, 1) << type;
    EXPECT_EQ(recorder.seen.size(), 1u) << type;
  }
}

// Five writes, of which two may be seen: those made between switching the relay on and switching
// it off.
TEST(CatalogueRelay, CollectionMembersAndAradCmicIdRelayWithTheirKeys) {
  Ham arad("AradCmicDmaChipHam", "arad0");
  Recorder recorder;
  arad.view->observerIs(&recorder);
  set(arad.view, "cmicId", gv(U32{2}));  // relay still off
  arad.view->hasNotificationActiveIs(true);
  set(arad.view, "cmicId", gv(U32{3}));
  set(arad.view, "dmaOperationInProgress", gv(true), gv(dmaWrite()));
  arad.view->hasNotificationActiveIs(false);
  set(arad.view, "cmicId", gv(U32{4}));
  // The values 2 and 4 are absent, so changes made while the relay is off are lost and not
  // delivered later. The collection's entry carries its key, dmaWrite, without which an observer
  // could not tell which member changed.
  EXPECT_EQ(recorder.seen,
            (std::vector<std::pair<U32, std::string>>{{0x202, "none"}, {0x183, "dmaWrite"}}));
}

// The register value types of the catalogue's list: the types made from a U32 `value`.
template <class X>
constexpr bool isRegisterType = requires(X const& x) {
  // The type must be constructible from a U32, and value() must return exactly a U32; a type that
  // merely converts to one does not count.
  X(U32{});
  { x.value() } -> std::same_as<U32>;
};

// Goes through the catalogue's type list at compile time, converts each register type to text and
// back, and then compares the number of types checked with the number that the reactor reports.
TEST(CatalogueStringForms, EveryRegisterTypeRoundTripsThroughItsViewsStringForm) {
  std::size_t checked = 0;
  auto const roundTrip = [&]<class X>() {
    // Must be if constexpr: for types such as CmicDmaSm the body would not compile, because they
    // cannot be made from v.
    if constexpr (isRegisterType<X>) {
      // Zero, an ordinary value and all ones. The last must come out as 4294967295 and not as -1.
      for (U32 v : {0u, 0x1234u, 0xFFFFFFFFu}) {
        auto const view = Zel::genericIfOf(gv(X(v)));
        std::string const text = view->strRep();
        // The text is the plain decimal number without the type's name: 0x1234 becomes 4660.
        EXPECT_EQ(text, std::to_string(v)) << view->type()->name();
        EXPECT_EQ(strepToValue<X>(text), X(v)) << view->type()->name();
      }
      // Counted once for each type, outside the loop over values, so that it can be compared with
      // a number of types.
      ++checked;
    }
  };
// The lambda has no parameter from which X could be deduced, so its call operator is invoked by
// name with the type given.
#define CMICDMA_ROUND_TRIP(T) roundTrip.template operator()<T>();
  CMICDMA_CATALOGUE_TYPES(CMICDMA_ROUND_TRIP)
#undef CMICDMA_ROUND_TRIP
  // Every type that the catalogue makes from a value alone was checked.
  std::size_t made = 0;
  for (Zel::Type const* t : Zel::globalIntrospectionReactor().types()) {
    auto const& args = t->constructorArgs();
    // Recognizes a register type by its catalogued constructor, independently of the concept
    // above.
    if (args.size() == 1 && args[0].name == "value") ++made;
  }
  // A type whose constructor or value() stopped matching the concept would be skipped silently
  // above; the differing totals reveal it.
  EXPECT_EQ(checked, made);
}

// 0x10001 is written as 65537, five characters, so the x that follows is reported at column 5:
// columns count from zero.
TEST(CatalogueStringForms, JunkAfterTheValueNamesItsColumn) {
  std::string const text = Zel::genericIfOf(gv(Fe1600CmicDmaCfgReg(0x10001)))->strRep();
  try {
    strepToValue<Fe1600CmicDmaCfgReg>(text + "x");
    ADD_FAILURE() << "junk accepted";
  } catch (Zel::RangeException const& e) {
    // The message is compared whole, with the column computed from the text's length and the full
    // input repeated at its end.
    EXPECT_EQ(std::string(e.what()),
              "junk at column " + std::to_string(text.size()) + " deserializing " + text + "x");
  }
}

// Builds the same log entry through the generic constructor and directly, and expects one string
// form from both that parses back to an equal entry.
TEST(CatalogueStringForms, CompletedLogThroughTheGenericStringForm) {
  CmicDmaRequest const request(dmaRead(), 0x4000, CmicSbusAddr(0x10, 5), 3, 8, true);
  GenericValue const made =
      blankView("CmicDmaCompletedLog")
          ->genericIfListConstructor(List{gv(Zel::Seconds{1.5}), gv(request), gv(dmaSucceeded())});
  auto const view = Zel::genericIfOf(made);
  // The directly built twin, with the same three values in the same order.
  CmicDmaCompletedLog const entry(1.5, request, dmaSucceeded());
  EXPECT_EQ(view->strRep(), valueToStrep(entry));
  EXPECT_EQ(cmicDmaCompletedLogFromStrep(view->strRep()), entry);
  EXPECT_EQ(as<CmicDmaRequest>(get(view, "dmaRequest")), request);
  // logTime is fixed once the entry exists. The engine files entries under this time, so changing
  // it would break the match between entry and key.
  EXPECT_THROW(set(view, "logTime", gv(Zel::Seconds{2})), GenericIf::OpNotSupportedException);
}

// An object is written as a reference, its type and name, and not as its contents. Parsing gives
// back those two names, not the object.
TEST(CatalogueStringForms, ObjectReferencesHaveTheRuntimesFormWithTheWholeTextCheck) {
  Ham chip("Fe3200CmicDmaChipHam", "fe7");
  std::string const text = chip.view->strRep();
  EXPECT_EQ(text, "Ptr('Hardware::Sand::Fe3200CmicDmaChipHam', 'fe7')");
  Zel::ObjectRef const ref = Zel::strepToObjectRef(text);
  EXPECT_EQ(ref.typeName, "Hardware::Sand::Fe3200CmicDmaChipHam");
  EXPECT_EQ(ref.objectName, "fe7");
  // The extra parenthesis follows a complete reference. A parser that stopped at the first match
  // would accept it.
  EXPECT_THROW(Zel::strepToObjectRef(text + ")"), Zel::RangeException);
}

// Covers two sorts of collection: those whose members are plain values, and dmaRequestSm, where a
// write passes constructor arguments and the engine builds the member from them.
TEST(CatalogueCollections, EngineMembersAreReadWrittenAndDeletedByKey) {
  Engine engine;
  auto const& v = engine.view;
  CmicDmaCompletedLog const entry(2.5, CmicDmaRequest(), dmaFailed());
  set(v, "dmaCompletedLog", gv(entry), gv(Zel::Seconds{2.5}));
  EXPECT_EQ(as<CmicDmaCompletedLog>(get(v, "dmaCompletedLog", gv(Zel::Seconds{2.5}))), entry);
  // A member filed under a key other than its logTime is refused.
  EXPECT_THROW(set(v, "dmaCompletedLog", gv(entry), gv(Zel::Seconds{3})),
               GenericIf::BadIndexAttrException);
  set(v, "dmaCompletedCount", gv(Zel::U64{4}), gv(dmaFailed()));
  EXPECT_EQ(engine.sm().dmaCompletedCount(dmaFailed()), 4u);
  // A keys operation takes no index and returns a list. Only dmaFailed is in it, because a result
  // that was never counted has no member.
  auto const keys = as<List>(v->attributeOp(Op::keys(idOf(v, "dmaCompletedCount"))));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(as<CmicDmaOperResult>(keys[0]), dmaFailed());
  v->attributeOp(Op::del(idOf(v, "dmaCompletedLog")), gv(Zel::Seconds{2.5}));
  EXPECT_EQ(engine.sm().dmaCompletedLogs(), 0u);
  // Reading a deleted member is an error, not an empty value.
  EXPECT_THROW(get(v, "dmaCompletedLog", gv(Zel::Seconds{2.5})), Zel::RangeException);

  // The instantiating collection makes its member from (key, config); the directory's own
  // notification made the first one.
  CmicDmaRequestKey const key("k", 1);
  auto const config = engine.configDir->requestConfigIs(key);
  // The version shows how often a request reactor has announced the config: once on construction
  // and once more for each accepted handleDmaRequest. The trace through this test is 1 after the
  // directory's notification, 2 after the member is written by hand, 3 after the call on it and 4
  // after the reactor made alone.
  EXPECT_EQ(config->configVersion(), 1u);
  // The first member has to go, or the write below would meet an existing member under this key
  // and would not show that a new one is built.
  v->attributeOp(Op::del(idOf(v, "dmaRequestSm")), gv(key));
  EXPECT_EQ(engine.sm().dmaRequestSms(), 0u);
  set(v, "dmaRequestSm", gv(List{gv(key), gv(config)}), gv(key));
  auto const member = Zel::genericIfOf(get(v, "dmaRequestSm", gv(key)));
  EXPECT_EQ(as<CmicDmaRequestKey>(get(member, "key")), key);
  // Compared by address: the new member must refer to the directory's config and not to a copy.
  EXPECT_EQ(get(member, "config").object(), config.ptr());
  EXPECT_EQ(config->configVersion(), 2u);  // the new member's construction raised it
  call(member, "handleDmaRequest");
  EXPECT_EQ(config->configVersion(), 3u);
  // A reactor made alone for the same config hands its versions to the engine while the
  // directory holds the config, and is refused once the directory has let it go.
  auto const alone = Zel::genericIfOf(
      blankView("CmicDmaRequestSm")
          ->genericIfListConstructor(List{gv(key), gv(config), engine.view->value()}));
  EXPECT_EQ(config->configVersion(), 4u);
  engine.configDir->requestConfigDel(key);
  // The refusal has to come before the version is raised, which is why the version is checked
  // again afterwards and is still 4.
  EXPECT_THROW(call(alone, "handleDmaRequest"), Zel::RangeException);
  EXPECT_EQ(config->configVersion(), 4u);
}

// Drives the engine and the HAM into calls that are invalid in their current state, and expects an
// exception that says "refused" instead of an abort. The checks at the end show that no attempt
// left anything behind.
TEST(CatalogueHardening, CallsThatWouldStopTheProcessAreRefused) {
  Engine engine;
  auto const& ham = engine.chip.view;
  struct Case {
    char const* what;
    std::function<void()> op;
  };
  CmicDmaRequest const read(dmaRead(), 0, CmicSbusAddr(), 1, 4, false);
  // The cases fall into four groups: a poll or an abort with no transfer started, a result that is
  // not final where a final one is needed, a key or config that the directory does not hold or a
  // key without a name, and time values that are negative or not a number. NaN needs its own case
  // because it compares false with everything, so a check for values below zero would let it pass.
  Case const cases[] = {
      {"a poll with nothing started", [&] { call(ham, "dmaOperResult"); }},
      {"an abort with nothing started", [&] { call(ham, "doAbortDma"); }},
      {"the engine's poll with nothing started",
       [&] { call(engine.view, "dmaOperResult", List{gv(CmicDmaRequestKey("k", 1))}); }},
      {"logging a result that is not final",
       [&] {
         call(engine.view, "doLogCompletedDma", List{gv(read), gv(dmaInProgress())});
       }},
      {"completing with a result that is not final",
       [&] {
         call(engine.view, "onDmaComplete",
              List{gv(CmicDmaRequestKey("k", 1)), gv(dmaNotStarted())});
       }},
      {"a change of a key that the directory does not hold",
       [&] { call(engine.view, "handleDmaRequestChange", List{gv(CmicDmaRequestKey("k", 1))}); }},
      {"a request reactor for a config outside the directory",
       [&] {
         // The config is made on its own and not through configDir, so its key is valid but
         // unknown to the directory.
         CmicDmaRequestKey const key("k", 1);
         set(engine.view, "dmaRequestSm",
             gv(List{gv(key), gv(CmicDmaRequestConfig::CmicDmaRequestConfigIs(key))}), gv(key));
       }},
      {"a request reactor made alone for a config outside the directory",
       [&] {
         // The same config as above, but the reactor is built by its own constructor, which must
         // refuse it as the engine's collection does.
         CmicDmaRequestKey const key("k", 1);
         blankView("CmicDmaRequestSm")
             ->genericIfListConstructor(List{gv(key),
                                             gv(CmicDmaRequestConfig::CmicDmaRequestConfigIs(key)),
                                             engine.view->value()});
       }},
      {"a request reactor under a key without a name",
       [&] {
         CmicDmaRequestKey const key("", 1);
         set(engine.view, "dmaRequestSm",
             gv(List{gv(key), gv(CmicDmaRequestConfig::CmicDmaRequestConfigIs(key))}), gv(key));
       }},
      {"a queue member without a name",
       [&] {
         set(engine.view, "pendingDmaRequest", gv(CmicDmaRequestKey("", 2)), gv(Zel::U32{0}));
       }},
      {"a time limit that is not a number",
       [&] { set(engine.view, "dmaRequestTimeout", gv(std::nan(""))); }},
      {"a negative time limit", [&] { set(engine.view, "dmaRequestTimeout", gv(-0.5)); }},
      {"a negative estimate per entry",
       [&] { set(engine.view, "dmaOperationTimeEstimatePerEntry", gv(-1e-6)); }},
  };
  for (auto const& c : cases) {
    try {
      c.op();
      // No exception means the call was accepted; the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (Zel::RangeException const& e) {
      EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  // Both directions in progress together is refused; a start across directions too.
  set(ham, "dmaOperationInProgress", gv(true), gv(dmaWrite()));
  // The write direction was just marked as in progress, so marking read has to fail. The two flags
  // are never up together.
  EXPECT_THROW(set(ham, "dmaOperationInProgress", gv(true), gv(dmaRead())), Zel::RangeException);
  // The read request itself is valid and fails only because a write is in progress.
  EXPECT_THROW(call(ham, "doTriggerDma", List{gv(read)}), Zel::RangeException);
  EXPECT_FALSE(engine.chip.ham().dmaOperationInProgress(dmaRead()));
  // Not even the refused abort or start reached the registers.
  EXPECT_TRUE(engine.chip.regs->accesses().empty());
  EXPECT_EQ(engine.sm().dmaCompletedCounts(), 0u);
  // Covers the refused writes to the collection as well as the reactor made alone: none of them
  // left a member in the engine.
  EXPECT_EQ(engine.sm().dmaRequestSms(), 0u);
  EXPECT_EQ(engine.sm().pendingDmaRequests(), 0u);
  // The defaults are compared exactly, which works because a refused write must leave the stored
  // number untouched.
  EXPECT_EQ(engine.sm().dmaRequestTimeout(), 0.1);
  EXPECT_EQ(engine.sm().dmaOperationTimeEstimatePerEntry(), 0.0000007);
}

}  // namespace
