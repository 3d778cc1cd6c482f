// The collection builders of Attr<X> on a small fake type (Shelf::Rack), checked through its
// generic view only: reads of listed and of any keys, writes, deletes and keys through the
// type's own functions, members that carry their own key, and an instantiating collection with
// a refusal that reads its arguments as the write does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "GenericValues.h"
#include "runtime/AttributeTable.h"
#include "runtime/GenericIf.h"

namespace Shelf {

using Zel::U32;
using Zel::U64;

// A plain value that carries its own key. The default constructor gives tag 0 and weight 0, which
// Rack::item returns for a tag it doesn't hold. The defaulted comparison covers both fields, so a
// test can compare a whole item after a round trip through the view.
class Item {
 public:
  Item() = default;
  Item(U32 tag, U64 weight) : tag_(tag), weight_(weight) {}
  U32 tag() const { return tag_; }
  U64 weight() const { return weight_; }
  bool operator==(Item const&) const = default;

 private:
  U32 tag_ = 0;
  U64 weight_ = 0;
};

// Name and size are fixed at construction and come in the same order as the arguments of
// Rack::boxIs and the parameter names declared for "boxes". The rack holds boxes by counted
// pointer, so one handed out outlives its deletion from the rack.
class Box : public Zel::PtrInterface {
 public:
  Box(Zel::Name name, U32 size) : name_(std::move(name)), size_(size) {}
  Zel::Name const& name() const { return name_; }
  U32 size() const { return size_; }

 private:
  Zel::Name name_;
  U32 size_;
};

// Each collection is a set of plain functions over one container: read, write, delete and the
// container itself. GenericIf_::table() binds them by address, so a changed signature or a new
// overload has to be matched there.
class Rack : public Zel::PtrInterface {
 public:
  // Counts by slot: a read of an unlisted slot is no member.
  U64 count(U32 slot) const {
    auto const it = counts_.find(slot);
    // A slot holding 0 and a slot not held give the same answer here; only counts() tells them
    // apart.
    return it == counts_.end() ? 0 : it->second;
  }
  void countIs(U32 slot, U64 n) { counts_[slot] = n; }
  // Finds the slot and leaves the work to the iterator overload. Because there are two overloads,
  // the table has to pick this one with overloadOf<U32>.
  U64 countDel(U32 slot) { return countDel(counts_.find(slot)); }
  U64 countDel(std::map<U32, U64>::const_iterator it) {
    // The end iterator must not reach erase, so an unknown slot deletes nothing and returns 0. The
    // count is copied first because erasing invalidates the iterator.
    if (it == counts_.end()) return 0;
    U64 const n = it->second;
    counts_.erase(it);
    return n;
  }
  std::map<U32, U64> const& counts() const { return counts_; }

  // Lamps: every slot reads, off unless set.
  bool lamp(U32 slot) const { return lamps_.contains(slot) && lamps_.at(slot); }
  // Writing false keeps the slot listed in lamps(); only lampDel takes it out, though lamp() reads
  // false either way.
  void lampIs(U32 slot, bool on) { lamps_[slot] = on; }
  void lampDel(U32 slot) { lamps_.erase(slot); }
  std::map<U32, bool> const& lamps() const { return lamps_; }

  // Items filed under their own tag.
  Item item(U32 tag) const { return items_.contains(tag) ? items_.at(tag) : Item(); }
  // There is no separate key argument: the item lands under its own tag, replacing any item
  // already there. A key given by a generic caller can therefore only be compared with the tag,
  // not passed on.
  void itemIs(Item const& item) { items_[item.tag()] = item; }
  void itemDel(U32 tag) { items_.erase(tag); }
  std::map<U32, Item> const& items() const { return items_; }

  // Boxes made by the rack, kept in no order.
  Zel::Ptr<Box> box(Zel::Name const& name) const {
    // Looked up with find because indexing would insert a null box, which a const read can't do.
    auto const it = boxes_.find(name);
    return it == boxes_.end() ? nullptr : it->second;
  }
  Zel::Ptr<Box> boxIs(Zel::Name const& name, U32 size) {
    // A second call with the same name makes a new box and drops the rack's hold on the earlier
    // one. The caller gets a pointer to the very box that was stored.
    return boxes_[name] = Zel::Ptr<Box>(new Box(name, size));
  }
  void boxDel(Zel::Name const& name) { boxes_.erase(name); }
  std::unordered_map<Zel::Name, Zel::Ptr<Box>, std::hash<std::string>> const& boxes() const {
    return boxes_;
  }

  static Zel::Type const* _fwkType() { return Zel::Type::TypeIs("Shelf::Rack"); }
  class GenericIf_;

 private:
  std::map<U32, U64> counts_;
  std::map<U32, bool> lamps_;
  std::map<U32, Item> items_;
  std::unordered_map<Zel::Name, Zel::Ptr<Box>, std::hash<std::string>> boxes_;
};

}  // namespace Shelf

ZEL_GENERIC_TYPE_OF(Shelf::Item);
ZEL_GENERIC_TYPE_OF(Shelf::Box);
ZEL_GENERIC_TYPE_OF(Shelf::Rack);

namespace Shelf {

// Words the key in messages about a missing box: "fig" gives "boxes has no member box fig". Listed
// keys don't go through it and appear as 'fig'.
Zel::String8 boxText(Zel::Name const& name) {
  return "box " + name;
}

// Boxes of more than ten are refused; the arguments are read as the write reads them.
void refuseLargeBox(Zel::AttributeDef<Rack> const& a, Rack const&, Zel::GenericValue const& index,
                    Zel::GenericValue const& value) {
  // Naming boxIs here makes the refusal unpack the index and the argument list by that function's
  // parameters, so size arrives as a number and not as a generic value. Arguments that don't fit
  // raise here, before the limit is looked at.
  auto const [name, size] = Zel::Attr<Rack>::memberArguments<&Rack::boxIs>(a, index, value);
  // The limit itself passes: 10 is accepted and 11 is refused.
  if (size > 10) throw Zel::RangeException(std::string(a.name) + " refused: " + name);
}

class Rack::GenericIf_ : public Zel::ObjectGenericIf<Rack> {
 public:
  using BaseType = void;
  using ObjectGenericIf::ObjectGenericIf;
  static Zel::TypeTable<Rack> const& table() {
    using A = Zel::Attr<Rack>;
    // Built on the first call and shared by later ones. The order of entries matters: identifiers
    // run on from 0x82 for "counts" to 0x86 for "boxes", and the reserved entry takes up 0x85.
    // Removing or moving an entry would shift those after it, and the last test pins these
    // numbers.
    static Zel::TypeTable<Rack> const t(
        {Zel::GenericType<Rack>::fullName, Zel::TypeKind::counted, 1},
        {
            A::collection<&Rack::count, &Rack::countIs, Zel::overloadOf<U32>(&Rack::countDel),
                          &Rack::counts>("counts"),
            A::collection<&Rack::lamp, &Rack::lampIs, &Rack::lampDel, &Rack::lamps,
                          Zel::MemberReads::anyKey>("lamps", true),
            A::collectionKeyedBy<&Item::tag, &Rack::item, &Rack::itemIs, &Rack::itemDel,
                                 &Rack::items>("items"),
            A::reserved("unused"),
            A::refusing(
                A::instantiatingCollection<&Rack::box, &Rack::boxIs, &Rack::boxDel, &Rack::boxes,
                                           &boxText>("boxes", {"name", "size"}),
                &refuseLargeBox),
        });
    return t;
  }
};

}  // namespace Shelf

namespace {

using Shelf::Item;
using Shelf::Rack;
using Zel::GenericIf;
using Zel::GenericValue;
using Zel::U32;
using Zel::U64;
using List = GenericIf::List_;
using Op = GenericIf::AttributeOp;

using generic_values::as;
using generic_values::gv;

// Every test gets a fresh rack and a view onto that same object, so a write through one shows in
// the other. The rack is declared first because the view's initialiser uses it.
struct CollectionBuilder : testing::Test {
  Zel::Ptr<Rack> rack{new Rack};
  Zel::Ptr<GenericIf> view = Rack::GenericIf_::genericIfNew(GenericValue::of(rack), false);

  U32 id(char const* name) const { return view->attributeId(name).value_or(0); }
  GenericValue get(char const* name, GenericValue const& key) const {
    return view->attributeOp(Op::get(id(name)), key);
  }
  void set(char const* name, GenericValue const& key, GenericValue const& value) const {
    view->attributeOp(Op::set(id(name)), key, value);
  }
  void del(char const* name, GenericValue const& key) const {
    view->attributeOp(Op::del(id(name)), key);
  }
  std::vector<std::string> keys(char const* name) const {
    std::vector<std::string> out;
    // Keys are compared as their printed text, which lets one helper serve number and name keys;
    // names come out in single quotes.
    for (auto const& k : as<List>(view->attributeOp(Op::keys(id(name))))) out.push_back(k.strRep());
    return out;
  }
  // The message of what `op` raises (a Zel::RangeException or one of its subclasses).
  static std::string raised(std::function<void()> const& op) {
    try {
      op();
    } catch (Zel::RangeException const& e) {
      // The text is copied into the returned string before the exception goes away. Exceptions of
      // other types pass through and fail the test.
      return e.what();
    }
    return "nothing raised";
  }
};

TEST_F(CollectionBuilder, MembersAreWrittenReadListedAndDeletedThroughTheTypesFunctions) {
  set("counts", gv(U32{7}), gv(U64{3}));
  set("counts", gv(U32{2}), gv(U64{5}));
  EXPECT_EQ(rack->count(7), 3u);
  EXPECT_EQ(as<U64>(get("counts", gv(U32{2}))), 5u);
  // Slot 7 was written first, yet 2 is listed first.
  EXPECT_EQ(keys("counts"), (std::vector<std::string>{"2", "7"}));
  del("counts", gv(U32{7}));
  EXPECT_EQ(rack->counts().size(), 1u);
  // rack->count(7) would answer 0 here, so the view must be going by the listed keys and not by
  // the value read.
  EXPECT_EQ(raised([&] { get("counts", gv(U32{7})); }), "counts has no member 7");

  // A collection that reads every key answers for one it does not hold.
  EXPECT_FALSE(as<bool>(get("lamps", gv(U32{9}))));
  set("lamps", gv(U32{9}), gv(true));
  EXPECT_TRUE(rack->lamp(9));
  EXPECT_EQ(keys("lamps"), (std::vector<std::string>{"9"}));
  del("lamps", gv(U32{9}));
  // Reading lamp 9 would give false even if the entry were still there, so the container itself is
  // checked.
  EXPECT_TRUE(rack->lamps().empty());
}

TEST_F(CollectionBuilder, AMemberThatCarriesItsKeyIsFiledOnlyUnderIt) {
  Item const item(4, 40);
  // The item's tag is 4 and the index is 5. Without the check, itemIs would quietly file it under
  // 4; the empty container below shows that the write never happened.
  EXPECT_THROW(set("items", gv(U32{5}), gv(item)), GenericIf::BadIndexAttrException);
  EXPECT_TRUE(rack->items().empty());
  set("items", gv(U32{4}), gv(item));
  EXPECT_EQ(as<Item>(get("items", gv(U32{4}))), item);
  EXPECT_EQ(keys("items"), (std::vector<std::string>{"4"}));
}

TEST_F(CollectionBuilder, AnInstantiatingCollectionMakesItsMembersFromTheirArguments) {
  // The names are written in an order that is neither sorted nor reverse sorted, so the sorted
  // listing below can't come from insertion order.
  for (char const* name : {"pear", "apple", "fig"}) {
    set("boxes", gv(Zel::Name(name)), gv(List{gv(Zel::Name(name)), gv(U32{3})}));
  }
  Zel::Ptr<Shelf::Box> box;
  ASSERT_TRUE(get("boxes", gv(Zel::Name("fig"))).to(box));
  // Compares addresses: the view hands out the rack's own box, not a copy.
  EXPECT_EQ(box.ptr(), rack->box("fig").ptr());
  EXPECT_EQ(box->size(), 3u);
  // Listed in key order, although the rack keeps them in none.
  EXPECT_EQ(keys("boxes"), (std::vector<std::string>{"'apple'", "'fig'", "'pear'"}));
  del("boxes", gv(Zel::Name("fig")));
  EXPECT_EQ(raised([&] { get("boxes", gv(Zel::Name("fig"))); }), "boxes has no member box fig");
}

TEST_F(CollectionBuilder, AWriteOfAnInstantiatingCollectionIsCheckedInOrderBeforeItsRefusal) {
  auto const fig = gv(Zel::Name("fig"));
  struct Case {
    char const* what;
    GenericValue index;
    GenericValue value;
    std::string message;
  };
  // Each case gets past the checks of the cases above it and fails at the next one. The "pear"
  // case also has size 20, over the limit, yet reports the index, which shows that the key is
  // compared before the refusal runs.
  Case const cases[] = {
      {.what = "no index",
       .index = {},
       .value = gv(U32{1}),
       .message = "bad index for attribute boxes: an index is given where there is no "
                  "collection, or none is given for a collection"},
      {.what = "no list",
       .index = fig,
       .value = gv(U32{1}),
       .message = "boxes: expected a value of type Zel::GenericIf::List_ but got Zel::U32"},
      {.what = "one argument of two",
       .index = fig,
       .value = gv(List{fig}),
       .message = "boxes takes 2 arguments but was given 1"},
      {.what = "an argument of another type",
       .index = fig,
       .value = gv(List{fig, gv(true)}),
       .message = "size: expected a value of type Zel::U32 but got bool"},
      {.what = "a key other than the index",
       .index = fig,
       .value = gv(List{gv(Zel::Name("pear")), gv(U32{20})}),
       .message = "bad index for attribute boxes: an index is given where there is no "
                  "collection, or none is given for a collection"},
      {.what = "refused",
       .index = fig,
       .value = gv(List{fig, gv(U32{20})}),
       .message = "boxes refused: fig"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(raised([&] { set("boxes", c.index, c.value); }), c.message) << c.what;
  }
  // None of the six failed writes may leave a box behind.
  EXPECT_TRUE(rack->boxes().empty());
}

TEST_F(CollectionBuilder, TheCatalogueRecordsSayWhatEachCollectionIs) {
  struct Case {
    char const* name;
    Zel::AttributeKind kind;
    char const* type;
    char const* keyType;
    bool notifies;
    bool reference;
    std::vector<std::string> parameters;
  };
  Case const cases[] = {
      {.name = "counts",
       .kind = Zel::AttributeKind::collection,
       .type = "Zel::U64",
       .keyType = "Zel::U32",
       .notifies = false,
       .reference = false,
       .parameters = {}},
      {.name = "lamps",
       .kind = Zel::AttributeKind::collection,
       .type = "bool",
       .keyType = "Zel::U32",
       .notifies = true,
       .reference = false,
       .parameters = {}},
      {.name = "items",
       .kind = Zel::AttributeKind::collection,
       .type = "Shelf::Item",
       .keyType = "Zel::U32",
       .notifies = false,
       .reference = false,
       .parameters = {}},
      {.name = "boxes",
       .kind = Zel::AttributeKind::instantiatingCollection,
       .type = "Shelf::Box",
       .keyType = "Zel::Name",
       .notifies = false,
       .reference = true,
       .parameters = {"name: Zel::Name", "size: Zel::U32"}},
  };
  auto const& table = Rack::GenericIf_::table();
  for (Case const& c : cases) {
    std::size_t i = 0;
    while (i < table.size() && std::string(table.meta(i).name) != c.name) ++i;
    // Stops the test when the name isn't found, since i would then be past the end for info(i).
    // Here i is a position in the table, not an attribute identifier.
    ASSERT_LT(i, table.size()) << c.name;
    Zel::AttributeInfo const info = table.info(i);
    EXPECT_EQ(info.kind, c.kind) << c.name;
    EXPECT_EQ(info.type->name(), c.type) << c.name;
    EXPECT_EQ(info.keyType->name(), c.keyType) << c.name;
    EXPECT_TRUE(info.writable) << c.name;
    EXPECT_EQ(info.notifies, c.notifies) << c.name;
    EXPECT_EQ(info.reference, c.reference) << c.name;
    std::vector<std::string> parameters;
    // Flattened to text such as "size: Zel::U32", so name, type and order are compared together
    // and a mismatch prints readably.
    for (auto const& p : info.parameters) parameters.push_back(p.name + ": " + p.type->name());
    EXPECT_EQ(parameters, c.parameters) << c.name;
  }
  // Names by identifier: declared ones only; the reserved entry's identifier names nothing.
  EXPECT_STREQ(table.nameOf(0x82), "counts");
  EXPECT_STREQ(table.nameOf(0x86), "boxes");
  EXPECT_EQ(table.nameOf(0x85), nullptr);
  // One past "boxes", the last entry.
  EXPECT_EQ(table.nameOf(0x87), nullptr);
}

}  // namespace
