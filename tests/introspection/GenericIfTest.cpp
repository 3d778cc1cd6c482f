// The generic-access rules of the runtime, on two small fake types: a register-like value
// (Fake::Word) and an entity with a base (Fake::Widget under Fake::Part). Each behaviour is
// checked through the generic view only.
#include <gtest/gtest.h>

#include <map>

#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/GenericIf.h"
#include "runtime/Notifier.h"

namespace Fake {

using Zel::U32;
using Zel::U64;
using Zel::U8;

// Stands for a register: 32 bits with one bit field at bit 0 and a read-out of the upper half.
// Copies are independent, which the value view test relies on.
class Word {
 public:
  Word() = default;
  explicit Word(U32 v) : value_(v) {}
  U32 value() const { return value_; }
  void valueIs(U32 v) { value_ = v; }
  bool low() const { return value_ & 1; }
  // Clears bit 0, then sets it if asked, and leaves the other 31 bits: 0x10002 with true becomes
  // 0x10003.
  void lowIs(bool on) { value_ = (value_ & ~1u) | (on ? 1u : 0u); }
  // Adds to the value in spite of the Is ending; the sum wraps at 32 bits.
  void addIs(U8 n) { value_ += n; }
  U64 high() const { return value_ >> 16; }
  static constexpr U64 lowMask = 1;
  bool operator==(Word const&) const = default;

  // The descriptor is found by name, so the string has to agree with the one in the table and in
  // ZEL_GENERIC_TYPE.
  static Zel::Type const* _fwkType() { return Zel::Type::TypeIs("Fake::Word"); }
  class GenericIf_;

 private:
  U32 value_ = 0;
};
Zel::String8 valueToStrep(Word const& w) {
  return Zel::valueToStrep(U64{w.value()});
}

class Part : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<Part> {
   public:
    // Empty bodies let a reactor override just the callbacks it needs.
    virtual void onLevel() {}
    virtual void onSlot(U32) {}
  };
  explicit Part(Zel::Name const& n) : Entity(n) {}
  U32 level() const { return level_; }
  // Writing the value already held gives no notification, which the relay test checks.
  void levelIs(U32 v) { attributeIs(level_, v, &NotifieeConst::onLevel); }
  // A missing key reads false, the same as a stored false; slots() tells the two apart.
  bool slot(U32 k) const {
    auto it = slots_.find(k);
    return it != slots_.end() && it->second;
  }
  // Unlike levelIs, this notifies even if the value is unchanged. The map is updated first, so a
  // callback that reads the slot sees the new state.
  void slotIs(U32 k, bool v) {
    slots_[k] = v;
    notify(&NotifieeConst::onSlot, k);
  }
  // Uses the same callback as a write, and just when the key was there. A reactor has to look in
  // slots() to recognise a deletion.
  void slotDel(U32 k) {
    if (slots_.erase(k)) notify(&NotifieeConst::onSlot, k);
  }
  std::map<U32, bool> const& slots() const { return slots_; }
  // Widget's version adds 100 instead of 1, so the result tells which one ran: 1 gives 2 here and
  // 101 there.
  virtual U32 kick(U32 n) { return n + 1; }

  static Zel::Type const* _fwkType() { return Zel::Type::TypeIs("Fake::Part"); }
  class GenericIf_;

 private:
  U32 level_ = 0;
  std::map<U32, bool> slots_;
};

class Widget : public Part {
 public:
  explicit Widget(Zel::Name const& n) : Part(n) {}
  U32 kick(U32 n) override { return n + 100; }
  // Adds to a running total: Word(3), 2 and true add 3 * 2 * 2 = 12. A second call adds to the
  // first.
  void doJoin(Word const& w, U32 times, bool twice) {
    joined_ += w.value() * times * (twice ? 2 : 1);
  }
  U32 joined() const { return joined_; }
  Zel::Ptr<Part> friendPart() const { return friend_; }
  // Takes a null as it comes; it is the generic write that refuses one.
  void friendPartIs(Zel::Ptr<Part> const& p) { friend_ = p; }

  static Zel::Type const* _fwkType() { return Zel::Type::TypeIs("Fake::Widget"); }
  class GenericIf_;

 private:
  U32 joined_ = 0;
  Zel::Ptr<Part> friend_;
};

// The Widget table names this as its constructor, so the parameters have to match the argument
// list there, a single Zel::Name.
Zel::Ptr<Widget> widgetFactory(Zel::Name const& name) {
  return Zel::Ptr<Widget>(new Widget(name));
}

}  // namespace Fake

ZEL_GENERIC_TYPE(Fake::Word, "Fake::Word");
ZEL_GENERIC_TYPE(Fake::Part, "Fake::Part");
ZEL_GENERIC_TYPE(Fake::Widget, "Fake::Widget");

namespace Fake {

using Zel::AttributeKind;

class Word::GenericIf_ : public Zel::ValueGenericIf<Word> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  // Built on the first call and then kept, so its users share one table whatever the order of
  // start-up.
  static Zel::TypeTable<Word> const& table() {
    using A = Zel::Attr<Word>;
    // The order of the entries fixes their identifiers. At depth 0, counted from 2, value is 0x2,
    // lowMask 0x3, low 0x4, addIs 0x5 and high 0x6; an entry put in the middle would shift those
    // after it.
    static Zel::TypeTable<Word> const t({"Fake::Word",
                                         Zel::TypeKind::value,
                                         0,
                                         nullptr,
                                         nullptr,
                                         {{"value", &Zel::typeOf<U32>}},
                                         &Zel::TypeTable<Word>::constructValue<U32>},
                                        {
                                            A::stored<&Word::value, &Word::valueIs>("value"),
                                            A::constant<Word::lowMask>("lowMask"),
                                            A::bitField<&Word::low, &Word::lowIs>("low"),
                                            A::function<&Word::addIs>("addIs", {"n"}),
                                            A::computed<&Word::high>("high"),
                                        });
    return t;
  }
};

class Part::GenericIf_ : public Zel::ObjectGenericIf<Part> {
 public:
  using BaseType = void;
  using ObjectGenericIf::ObjectGenericIf;
  static Zel::TypeTable<Part> const& table() {
    using A = Zel::Attr<Part>;
    // The entries come from a lambda called on the spot, because the collection has to be filled
    // in field by field. Depth 1 makes the identifiers start at 0x82.
    static Zel::TypeTable<Part> const t({"Fake::Part", Zel::TypeKind::entity, 1}, [] {
      A::Def slot;
      slot.name = "slot";
      slot.kind = AttributeKind::collection;
      slot.type = &Zel::typeOf<bool>;
      slot.keyType = &Zel::typeOf<U32>;
      slot.writable = slot.notifies = true;
      slot.get = [](A::Def const& a, Part const& p, Zel::GenericValue const& i) {
        return Zel::GenericValue::of(p.slot(Zel::genericKey<U32>(a, i)));
      };
      slot.set = [](A::Def const& a, Part& p, Zel::GenericValue const& i,
                    Zel::GenericValue const& v) {
        // Key and value are both converted before slotIs runs, so if either conversion raises, the
        // map is left alone.
        p.slotIs(Zel::genericKey<U32>(a, i), Zel::genericArg<bool>(v, a.name));
      };
      slot.del = [](A::Def const& a, Part& p, Zel::GenericValue const& i) {
        // Deleting a key that is not there passes quietly, since slotDel then does nothing.
        p.slotDel(Zel::genericKey<U32>(a, i));
      };
      slot.keys = [](Part const& p) {
        Zel::GenericIf::List_ keys;
        // Follows the map, so the keys are ascending whatever the order of insertion.
        for (auto const& [k, v] : p.slots()) keys.push_back(Zel::GenericValue::of(k));
        return keys;
      };
      // The hook takes up no position: level, slot and kick get 0x82, 0x83 and 0x84.
      return std::vector<A::Def>{
          A::hook("zelFwkActivity", &Zel::namedType<"Zel::ActivityConfig">),
          A::stored<&Part::level, &Part::levelIs>("level", true),
          slot,
          A::function<&Part::kick>("kick", {"n"}),
      };
    }());
    return t;
  }

  // The forwarding reactor, also used by the views of derived types.
  class Relay : public Part::NotifieeConst {
   public:
    // view_ is set before notifierIs attaches the reactor, so a callback that arrives from then on
    // finds it.
    Relay(GenericIf* view, Zel::Ptr<Part> const& part) : view_(view) { notifierIs(part); }
    // Part's table is asked even when the view is of a Widget, which works because inherited
    // attributes keep their numbers. The result is dereferenced directly, so the name must be in
    // the table.
    void onLevel() override { view_->relay(*table().idOf("level")); }
    void onSlot(U32 k) override { view_->relay(*table().idOf("slot"), Zel::GenericValue::of(k)); }

   private:
    // Not owned; the view has to outlive the reactor.
    GenericIf* view_;
  };
};

class Widget::GenericIf_ : public Zel::ObjectGenericIf<Widget> {
 public:
  using BaseType = Part;
  using ObjectGenericIf::ObjectGenericIf;
  static Zel::TypeTable<Widget> const& table() {
    using A = Zel::Attr<Widget>;
    // The link to Part's table lets names and identifiers not found here be looked for there.
    // kick, an override, keeps 0x84 and takes no position, while the reserved entry uses up 0x103:
    // doJoin is 0x102, joined 0x104 and friendPart 0x105.
    static Zel::TypeTable<Widget> const t(
        {"Fake::Widget",
         Zel::TypeKind::entity,
         2,
         &Part::GenericIf_::table(),
         nullptr,
         {{"name", &Zel::typeOf<Zel::Name>}},
         &Zel::TypeTable<Widget>::constructWith<&widgetFactory>},
        {
            A::overrideOf<&Widget::kick>("kick", {"n"}),
            A::function<&Widget::doJoin>("doJoin", {"word", "times", "twice"}),
            A::reserved("notRegistered"),
            A::computed<&Widget::joined>("joined"),
            A::stored<&Widget::friendPart, &Widget::friendPartIs>("friendPart"),
        });
    return t;
  }
};

}  // namespace Fake

namespace {

using Zel::GenericIf;
using Zel::GenericValue;
using Op = Zel::GenericIf::AttributeOp;
using List = Zel::GenericIf::List_;

template <class T>
T as(GenericValue const& v) {
  T out{};
  EXPECT_TRUE(v.to(out)) << "got " << v.typeName();
  return out;
}

// Goes straight to the view class and not through the catalogue, so these tests do not depend on
// the types being registered.
Zel::Ptr<GenericIf> viewOf(Zel::Ptr<Fake::Widget> const& w, bool isConst = false) {
  return Fake::Widget::GenericIf_::genericIfNew(GenericValue::of(w), isConst);
}

TEST(GenericIfTable, IdentifiersFollowDepthPositionOverridesAndReservedSlots) {
  struct Case {
    char const* name;
    std::optional<Zel::U32> id;
  };
  Case const cases[] = {
      {"level", 0x82},        {"slot", 0x83},    {"kick", 0x84},         // Part, depth 1
      {"zelFwkActivity", {}},                                            // a hook has none
      {"doJoin", 0x102},      {"joined", 0x104}, {"friendPart", 0x105},  // 0x103 stays free
      {"notRegistered", {}},  {"nothing", {}},
  };
  auto const view = viewOf(Fake::widgetFactory("w"));
  for (auto const& c : cases) EXPECT_EQ(view->attributeId(c.name), c.id) << c.name;
  EXPECT_THROW(view->attributeOp(Op::get(0x103)), GenericIf::UnknownAttrException);
}

TEST(GenericIfTable, RefusedOperationsRaiseTheirExceptionAndChangeNothing) {
  auto const w = Fake::widgetFactory("w");
  // 7 differs from the initial 0, so a reset would show at the end as well as a wrong write.
  w->levelIs(7);
  auto const view = viewOf(w);
  auto const constView = viewOf(w, true);
  struct Case {
    char const* what;
    std::function<void()> op;
    char const* message;  // a piece of the message
  };
  Case const cases[] = {
      {"write on a const view",
       [&] { constView->attributeOp(Op::set(0x82), {}, GenericValue::of(Zel::U32{1})); },
       "attempting to modify a const instance"},
      {"delete on a const view",
       [&] { constView->attributeOp(Op::del(0x83), GenericValue::of(Zel::U32{1})); },
       "attempting to modify a const instance"},
      {"write of a computed attribute",
       [&] { view->attributeOp(Op::set(0x104), {}, GenericValue::of(Zel::U32{1})); }, "joined"},
      {"index on a plain attribute",
       [&] { view->attributeOp(Op::get(0x82), GenericValue::of(Zel::U32{0})); }, "level"},
      {"no index on a collection", [&] { view->attributeOp(Op::get(0x83)); }, "slot"},
      {"value of another type",
       [&] { view->attributeOp(Op::set(0x82), {}, GenericValue::of(true)); },
       "level: expected a value of type Zel::U32 but got bool"},
      {"call without a list",
       [&] { view->attributeOp(Op::call(0x84), {}, GenericValue::of(Zel::U32{1})); },
       "Zel::GenericIf::List_"},
      {"call with too few arguments",
       [&] {
         view->attributeOp(Op::call(0x102), {},
                           GenericValue::of(List{GenericValue::of(Fake::Word(1))}));
       },
       "doJoin takes 3 arguments but was given 1"},
      {"argument of another type",
       [&] {
         // The first and third arguments fit; the bool in second place is what times refuses.
         view->attributeOp(Op::call(0x102), {},
                           GenericValue::of(List{GenericValue::of(Fake::Word(1)),
                                                 GenericValue::of(true), GenericValue::of(true)}));
       },
       "times: expected a value of type Zel::U32 but got bool"},
      {"read of a function", [&] { view->attributeOp(Op::get(0x84)); }, "kick"},
      {"null reference",
       [&] { view->attributeOp(Op::set(0x105), {}, GenericValue::of(Zel::Ptr<Fake::Part>())); },
       "a null reference"},
  };
  for (auto const& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (Zel::RangeException const& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  // joined is still 0, so the two faulty doJoin calls were refused before the function ran, and no
  // slot came into being.
  EXPECT_EQ(w->level(), 7u);
  EXPECT_TRUE(w->slots().empty());
  EXPECT_EQ(w->joined(), 0u);
}

TEST(GenericIfTable, ExceptionClassesMatchTheRefusal) {
  auto const w = Fake::widgetFactory("w");
  auto const view = viewOf(w);
  EXPECT_THROW(viewOf(w, true)->attributeOp(Op::set(0x82), {}, GenericValue::of(Zel::U32{1})),
               GenericIf::ConstException);
  EXPECT_THROW(view->attributeOp(Op::set(0x104), {}, GenericValue::of(Zel::U32{1})),
               GenericIf::OpNotSupportedException);
  EXPECT_THROW(view->attributeOp(Op::get(0x82), GenericValue::of(Zel::U32{0})),
               GenericIf::BadIndexAttrException);
  EXPECT_THROW(view->attributeOp(Op::set(0x82), {}, GenericValue::of(true)),
               GenericIf::TypeException);
  // An empty List is the right kind of value but too short, hence the argument exception and not
  // TypeException.
  EXPECT_THROW(view->attributeOp(Op::call(0x84), {}, GenericValue::of(List{})),
               GenericIf::UnknownArgException);
}

TEST(GenericIfTable, CallsReadsWritesAndCollectionsActOnTheObject) {
  auto const w = Fake::widgetFactory("w");
  auto const view = viewOf(w);
  // The override's entry runs the derived class's operation; the base's read goes up a level.
  EXPECT_EQ(as<Zel::U32>(view->attributeOp(Op::call(0x84), {},
                                           GenericValue::of(List{GenericValue::of(Zel::U32{1})}))),
            101u);
  // Word(3) times 2, doubled, is the 12 read from joined next.
  view->attributeOp(Op::call(0x102), {},
                    GenericValue::of(List{GenericValue::of(Fake::Word(3)),
                                          GenericValue::of(Zel::U32{2}), GenericValue::of(true)}));
  EXPECT_EQ(as<Zel::U32>(view->attributeOp(Op::get(0x104))), 12u);
  view->attributeOp(Op::set(0x82), {}, GenericValue::of(Zel::U32{5}));
  EXPECT_EQ(w->level(), 5u);
  view->attributeOp(Op::set(0x83), GenericValue::of(Zel::U32{4}), GenericValue::of(true));
  view->attributeOp(Op::set(0x83), GenericValue::of(Zel::U32{2}), GenericValue::of(false));
  auto const keys = as<List>(view->attributeOp(Op::keys(0x83)));
  ASSERT_EQ(keys.size(), 2u);
  // Key 2 comes first although 4 was written first.
  EXPECT_EQ(as<Zel::U32>(keys[0]), 2u);
  EXPECT_TRUE(as<bool>(view->attributeOp(Op::get(0x83), GenericValue::of(Zel::U32{4}))));
  view->attributeOp(Op::del(0x83), GenericValue::of(Zel::U32{4}));
  // Key 2 remains; a slot stored as false is still a member.
  EXPECT_EQ(w->slots().size(), 1u);
  // A reference of a derived class is accepted for its base.
  auto const other = Fake::widgetFactory("other");
  view->attributeOp(Op::set(0x105), {}, GenericValue::of(other));
  EXPECT_EQ(w->friendPart().ptr(), other.ptr());
}

TEST(GenericIfTable, ValueViewWorksOnItsOwnCopy) {
  Fake::Word const original(0x10002);
  auto const view = Fake::Word::GenericIf_::genericIfNew(GenericValue::of(original), false);
  // Setting bit 0 makes 0x10002 into 0x10003, and adding 4 gives 0x10007, which is 65543 in
  // decimal. The original stays at 0x10002.
  view->attributeOp(Op::set(0x4), {}, GenericValue::of(true));  // low, a bit field
  view->attributeOp(Op::call(0x5), {}, GenericValue::of(List{GenericValue::of(Zel::U8{4})}));
  EXPECT_EQ(as<Fake::Word>(view->value()).value(), 0x10007u);
  EXPECT_EQ(original.value(), 0x10002u);
  EXPECT_EQ(as<Zel::U64>(view->attributeOp(Op::get(0x3))), 1u);  // lowMask
  EXPECT_EQ(as<Zel::U64>(view->attributeOp(Op::get(0x6))), 1u);  // high
  EXPECT_EQ(view->strRep(), "65543");
  auto const made = view->genericIfListConstructor(List{GenericValue::of(Zel::U32{9})});
  EXPECT_EQ(as<Fake::Word>(made).value(), 9u);
  // Constructors check the argument count as calls do, with the same exception.
  EXPECT_THROW(view->genericIfListConstructor(List{}), GenericIf::UnknownArgException);
}

TEST(GenericIfTable, ObjectConstructorCallsTheFactory) {
  // No object is needed to construct one: the list goes to widgetFactory, and the new Widget comes
  // back wrapped.
  auto const view = Fake::Widget::GenericIf_::genericIfNew({}, false);
  auto const made = view->genericIfListConstructor(List{GenericValue::of(Zel::Name("made"))});
  auto const w = as<Zel::Ptr<Fake::Widget>>(made);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name(), "made");
  EXPECT_EQ(made.strRep(), "Ptr('Fake::Widget', 'made')");
  EXPECT_THROW(view->attributeOp(Op::get(0x82)), Zel::RangeException);  // a view of nothing
}

struct Recorder : GenericIf::Observer {
  std::vector<std::pair<Zel::U32, std::string>> seen;
  void onAttribute(GenericIf const&, Zel::U32 id, GenericValue const& key) override {
    seen.emplace_back(id, key.strRep());
  }
};

TEST(GenericIfRelay, RelaysChangesByIdentifierOnlyWhileSwitchedOn) {
  auto const w = Fake::widgetFactory("w");
  auto const view = viewOf(w);
  Recorder recorder;
  view->observerIs(&recorder);
  // The observer is in place but the switch is still off, so this change goes unseen.
  w->levelIs(1);
  EXPECT_TRUE(recorder.seen.empty());  // off until switched on
  view->hasNotificationActiveIs(true);
  view->attributeOp(Op::set(0x82), {}, GenericValue::of(Zel::U32{2}));
  view->attributeOp(Op::set(0x82), {}, GenericValue::of(Zel::U32{2}));  // no change, no relay
  // Made on the object and not through the view: the relay follows the object's notifications,
  // whoever causes them.
  w->slotIs(3, true);
  view->hasNotificationActiveIs(false);
  w->levelIs(9);
  using Seen = std::vector<std::pair<Zel::U32, std::string>>;
  EXPECT_EQ(recorder.seen, (Seen{{0x82, "none"}, {0x83, "3"}}));
}

TEST(TypeTableRegistration, RecordsTheCatalogueEntryFromTheTable) {
  auto& reactor = Zel::globalIntrospectionReactor();
  Zel::Type* const type = Zel::Type::TypeIs("Fake::Widget");
  // Descriptors are shared by the whole process, so a repeated run in it finds the types
  // registered and does not add them again.
  if (!type->registered()) {
    reactor.namespaceOpen("Fake");
    // Part goes first, so that Widget's base is in place. Both calls stand between namespaceOpen
    // and namespaceClose, which gives the types their namespace.
    Fake::Part::GenericIf_::table().registerWith(reactor, Zel::Type::TypeIs("Fake::Part"),
                                                 &Fake::Part::GenericIf_::genericIfNew);
    Fake::Widget::GenericIf_::table().registerWith(reactor, type,
                                                   &Fake::Widget::GenericIf_::genericIfNew);
    reactor.namespaceClose();
  }
  EXPECT_EQ(type->namespaceName(), "Fake");
  ASSERT_NE(type->base(), nullptr);
  EXPECT_EQ(type->base()->name(), "Fake::Part");
  EXPECT_EQ(type->kind(), Zel::TypeKind::entity);
  ASSERT_EQ(type->constructorArgs().size(), 1u);
  EXPECT_EQ(type->constructorArgs()[0].type->name(), "Zel::Name");
  std::vector<std::string> names;
  for (auto const& a : type->attributes()) names.push_back(a.name);
  // Own entries in table order: the override is listed, the reserved slot is left out, and Part's
  // other attributes are not repeated.
  EXPECT_EQ(names, (std::vector<std::string>{"kick", "doJoin", "joined", "friendPart"}));
  Zel::AttributeInfo const* join = type->attribute("doJoin");
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->type->name(), "Zel::VoidPtr");
  ASSERT_EQ(join->parameters.size(), 3u);
  EXPECT_EQ(join->parameters[0].type->name(), "Fake::Word");
  EXPECT_EQ(join->parameters[2].name, "twice");
  EXPECT_TRUE(type->attribute("friendPart")->reference);
  EXPECT_EQ(type->attribute("slot")->keyType->name(), "Zel::U32");  // from the base
  // The hook can be found by name, through the base, but has no identifier to operate by.
  EXPECT_FALSE(type->attribute("zelFwkActivity")->id.has_value());
  // The descriptor's view factory makes the same view.
  auto const view = type->genericIf(GenericValue::of(Fake::widgetFactory("v")));
  EXPECT_EQ(view->attributeId("kick"), 0x84u);
}

}  // namespace
