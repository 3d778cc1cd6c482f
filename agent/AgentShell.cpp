/*
 * Puts a text console on top of a simulated system. For each chip it builds three tables of
 * closures that map attribute and action names to accessor calls, and the parse helpers turn the
 * typed text into checked values before an accessor sees it. The host builds these tables once, in
 * its constructor, and the closures keep bare pointers into the chips, so the system has to
 * outlive the host. Requests that submit could not see finish go into submitted_, which guards
 * their buffers and feeds inFlight and runUntilIdle; takeEnded alone removes them. The event loop
 * is turned by run and runUntilIdle.
 */
#include "agent/AgentShell.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "agent/Output.h"
#include "agent/StopSignals.h"
#include "agent/SystemPlan.h"
#include "agent/TableShadow.h"
#include "chipham/AradCmicDmaChipHam.h"
#include "introspection/GenericTypes.h"
#include "runtime/GenericIf.h"

namespace Agent {

namespace Sand = Hardware::Sand;

namespace {

// A value of the catalogue type `type`, read from the shell's text.
Zel::GenericValue genericValueOf(Zel::Type const* type, std::string const& what,
                                 std::string const& t);

// An object whose attributes and actions are listed with their accessors, and beyond them
// whatever the object's generic view (the type catalogue) offers by name. Calls through the
// view are allowed only when `viewCalls` is set: a HAM's operations touch the registers
// outside the engine's SIGBUS guard, so on a pulled card they would stop the process.
class TableObject : public ShellObject {
 public:
  using Getter = std::function<std::string()>;
  using Setter = std::function<void(std::string const&)>;
  using Action = std::function<std::string(std::vector<std::string> const&)>;

  void attribute(std::string name, Getter get, Setter set = {}) {
    // The label is built first because the next statement moves both name and set away. An empty
    // set is what marks an attribute as read only, here and in write.
    order_.push_back(name + (set ? " (read, write)" : " (read)"));
    attrs_[std::move(name)] = {std::move(get), std::move(set)};
  }
  void action(std::string name, std::string const& params, Action call) {
    order_.push_back(name + "(" + params + ")");
    actions_[std::move(name)] = std::move(call);
  }
  // A null view is allowed: the object then offers just what was registered by hand.
  void viewIs(Zel::Ptr<Zel::GenericIf> view, bool viewCalls) {
    view_ = std::move(view);
    viewCalls_ = viewCalls;
  }

  // Registered entries come first, in the order of registration, then the catalogue's. The walk
  // goes from the object's own type up through its bases, so when a name occurs at several levels
  // the most derived entry is the one listed.
  std::vector<std::string> attributes() const override {
    std::vector<std::string> all = order_;
    if (!view_) return all;
    std::set<std::string> seen;  // an override is registered again under its base's id
    for (Zel::Type const* t = view_->type(); t != nullptr; t = t->base()) {
      for (Zel::AttributeInfo const& a : t->attributes()) {
        // An entry without an id cannot be named to attributeOp, so it is left out. A name
        // registered by hand hides the catalogue's entry, as it does in read, write and call. The
        // insert into seen stands last, so an entry skipped for another reason does not reserve
        // its name.
        if (!a.id || attrs_.count(a.name) != 0 || actions_.count(a.name) != 0 ||
            !seen.insert(a.name).second)
          continue;
        std::string line = a.name;
        if (a.kind == Zel::AttributeKind::function) {
          line += "(";
          for (std::size_t i = 0; i < a.parameters.size(); ++i)
            line += (i == 0 ? "" : ", ") + a.parameters[i].name;
          line += ")";
          if (!viewCalls_) line += " (not callable here: unguarded register access)";
        } else {
          line += std::string(" (") + Zel::attributeKindName(a.kind) +
                  (a.writable ? ", write" : "") + ")";
        }
        all.push_back(line + " [catalogue]");
      }
    }
    return all;
  }
  // The registered getters are tried first and the view second, so a hand-written accessor
  // replaces the catalogue's attribute of the same name.
  std::string read(std::string const& a) const override {
    if (auto it = attrs_.find(a); it != attrs_.end()) return it->second.get();
    Zel::AttributeInfo const& info = viewAttribute(a);
    if (info.kind == Zel::AttributeKind::function) throw ShellError(a + " is an action (call it)");
    using Op = Zel::GenericIf::AttributeOp;
    // These kinds have no single value: the keys are fetched first and then each value by its key,
    // giving {k1: v1, k2: v2}, or {} when there are no keys.
    if (info.kind == Zel::AttributeKind::collection ||
        info.kind == Zel::AttributeKind::instantiatingCollection ||
        info.kind == Zel::AttributeKind::queue) {
      Zel::GenericIf::List_ keys;
      view_->attributeOp(Op::keys(*info.id)).to(keys);
      std::string out = "{";
      for (std::size_t i = 0; i < keys.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::string(keys[i].strRep()) + ": " +
               std::string(view_->attributeOp(Op::get(*info.id), keys[i]).strRep());
      return out + "}";
    }
    return view_->attributeOp(Op::get(*info.id)).strRep();
  }
  void write(std::string const& a, std::string const& value) override {
    // A registered attribute without a setter ends the search here. The write does not fall
    // through to the view, so a name made read only by hand stays so even if the catalogue calls
    // it writable.
    if (auto it = attrs_.find(a); it != attrs_.end()) {
      if (!it->second.set) throw ShellError(a + " is read only");
      it->second.set(value);
      return;
    }
    Zel::AttributeInfo const& info = viewAttribute(a);
    // A write from the shell carries a name and a value but no key, so the keyed kinds are refused
    // along with functions and read-only attributes.
    if (!info.writable || info.kind == Zel::AttributeKind::function ||
        info.kind == Zel::AttributeKind::collection ||
        info.kind == Zel::AttributeKind::instantiatingCollection ||
        info.kind == Zel::AttributeKind::queue)
      throw ShellError(a + " cannot be written from the shell");
    // The empty argument is the place where read passes a collection's key. The text is converted
    // by the type the catalogue gives, so a value that does not parse throws before the object is
    // touched.
    view_->attributeOp(Zel::GenericIf::AttributeOp::set(*info.id), {},
                       genericValueOf(info.type, a, value));
  }
  std::string call(std::string const& a, std::vector<std::string> const& args) override {
    // Registered actions receive the arguments unchecked and test the count themselves; for
    // catalogue functions the count is tested below.
    if (auto it = actions_.find(a); it != actions_.end()) return it->second(args);
    Zel::AttributeInfo const* found = view_ ? view_->type()->attribute(a) : nullptr;
    if (found == nullptr || !found->id)
      throw ShellError("no action named " + shellQuote(a) + " (attrs lists them)");
    Zel::AttributeInfo const& info = *found;
    if (info.kind != Zel::AttributeKind::function) throw ShellError(a + " is not an action");
    // This test comes before the arguments are counted or parsed, so a barred operation gets the
    // same answer whatever was typed after its name.
    if (!viewCalls_)
      throw ShellError(a +
                       " touches the chip's registers outside the engine's SIGBUS guard; "
                       "submit a request instead");
    // The loop below indexes parameters by the position in args, so the two sizes have to agree
    // before it starts.
    if (args.size() != info.parameters.size())
      throw ShellError(a + " takes " + std::to_string(info.parameters.size()) + " arguments, " +
                       std::to_string(args.size()) + " given");
    Zel::GenericIf::List_ list;
    for (std::size_t i = 0; i < args.size(); ++i)
      list.push_back(genericValueOf(info.parameters[i].type, info.parameters[i].name, args[i]));
    Zel::GenericValue const r = view_->attributeOp(Zel::GenericIf::AttributeOp::call(*info.id), {},
                                                   Zel::GenericValue::of(list));
    // An operation that returns nothing leaves r empty, which becomes an empty answer.
    return r.empty() ? std::string() : std::string(r.strRep());
  }

 private:
  struct Attr {
    Getter get;
    Setter set;
  };
  // Throws when there is no view, no such name or no id, so callers may dereference info.id
  // without a test of their own. The reference is to the entry the type handed out, not to a copy.
  Zel::AttributeInfo const& viewAttribute(std::string const& a) const {
    Zel::AttributeInfo const* info = view_ ? view_->type()->attribute(a) : nullptr;
    if (info == nullptr || !info->id)
      throw ShellError("no attribute named " + shellQuote(a) + " (attrs lists them)");
    return *info;
  }
  // Finished display lines such as "name (read)", not lookup keys. Lookups go to the two maps,
  // whose sorted order would lose the order of registration.
  std::vector<std::string> order_;
  std::map<std::string, Attr> attrs_;
  std::map<std::string, Action> actions_;
  Zel::Ptr<Zel::GenericIf> view_;
  bool viewCalls_ = false;
};

// The generic view of `object` when its type has one in the catalogue, else null.
template <class T>
Zel::Ptr<Zel::GenericIf> viewOf(Zel::Ptr<T> const& object) {
  Zel::Ptr<Zel::Type const> const type = object->fwkType();
  // Either failure gives null, which TableObject takes as having no catalogue part.
  if (!type || !type->hasGenericIf()) return nullptr;
  return type->genericIf(Zel::GenericValue::of(object));
}

// Accepts these six spellings exactly; "TRUE", "yes" or an empty text throw instead of counting as
// false. The argument what is only the label in the message.
bool parseBool(std::string const& what, std::string const& t) {
  if (t == "1" || t == "true" || t == "True") return true;
  if (t == "0" || t == "false" || t == "False") return false;
  throw ShellError(what + ": " + shellQuote(t) + " is not a boolean (1, 0, true, false)");
}

Zel::U32 parseU32(std::string const& what, std::string const& t) {
  Zel::U32 v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it cannot use, so the pointer test is what refuses
  // "12x". A sign or a leading space fails at once, and 4294967296 fails as out of range instead
  // of wrapping to 0.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw ShellError(what + ": " + shellQuote(t) + " is not an unsigned 32-bit number");
  return v;
}

double parseDouble(std::string const& what, std::string const& t, double lo, double hi) {
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also reads "nan" and "inf". A NaN compares false with both bounds and would pass
  // them, so isfinite is needed. Both bounds belong to the accepted range.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v) ||
      v < lo || v > hi) {
    std::ostringstream os;
    os << what << ": " << shellQuote(t) << " is not a number from " << lo << " to " << hi;
    throw ShellError(os.str());
  }
  return v;
}

// The type is chosen by its catalogue name, compared as text, so a type can be given from the
// shell only if it has a branch here. A null type gets the name "?", matches no branch and ends in
// the throw at the bottom.
Zel::GenericValue genericValueOf(Zel::Type const* type, std::string const& what,
                                 std::string const& t) {
  std::string const name = type != nullptr ? std::string(type->name()) : std::string("?");
  // The conversions from text report bad input as RangeException. The handler turns that into a
  // ShellError with the argument's name in front, the form the parse helpers use.
  try {
    if (name == "bool") return Zel::GenericValue::of(parseBool(what, t));
    if (name == "Zel::U32") return Zel::GenericValue::of(parseU32(what, t));
    if (name == "Zel::U8") {
      // Parsed at 32 bits and then bounded: 256 gets a message, where the cast alone would turn it
      // into 0.
      Zel::U32 const v = parseU32(what, t);
      if (v > 0xFF) throw ShellError(what + ": " + shellQuote(t) + " does not fit in 8 bits");
      return Zel::GenericValue::of(static_cast<Zel::U8>(v));
    }
    if (name == "Zel::U64") {
      Zel::U64 v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw ShellError(what + ": " + shellQuote(t) + " is not an unsigned 64-bit number");
      return Zel::GenericValue::of(v);
    }
    if (name == "Zel::Seconds") return Zel::GenericValue::of(parseDouble(what, t, 0, 1e9));
    if (name == "Zel::String8") return Zel::GenericValue::of(Zel::String8(t));
    if (name == "Zel::Name") return Zel::GenericValue::of(Zel::Name(t));
    if (name == "Hardware::Sand::CmicDmaRequestKey") {
      // The last colon separates the id, so the name may hold colons itself: "a:b:7" gives the
      // name "a:b" and the id 7. ":7" is refused for its empty name, and "a:" fails in parseU32 on
      // the empty id.
      auto const colon = t.rfind(':');
      if (colon == std::string::npos || colon == 0)
        throw ShellError(what + ": " + shellQuote(t) + " is not a key NAME:ID");
      return Zel::GenericValue::of(
          Sand::CmicDmaRequestKey(t.substr(0, colon), parseU32(what, t.substr(colon + 1))));
    }
    if (name == "Hardware::Sand::CmicDmaOperResult")
      return Zel::GenericValue::of(Sand::strepToValue<Sand::CmicDmaOperResult>(t));
    if (name == "Hardware::Sand::CmicDmaOperation")
      return Zel::GenericValue::of(Sand::strepToValue<Sand::CmicDmaOperation>(t));
    if (name == "Hardware::Sand::CmicDmaRequest")
      return Zel::GenericValue::of(Sand::strepToValue<Sand::CmicDmaRequest>(t));
  } catch (Zel::RangeException const& e) {
    throw ShellError(what + ": " + e.what());
  }
  throw ShellError(what + ": values of type " + name + " cannot be given from the shell");
}

std::string text(bool b) {
  return b ? "1" : "0";
}
template <class T>
std::string text(T const& v) {
  std::ostringstream os;
  // The stream's default of 6 significant digits would show 0.000123456789 as 0.000123457, so a
  // small time would not read back as it was set.
  os.precision(12);
  os << v;
  return os.str();
}

void noArgs(std::string const& name, std::vector<std::string> const& args) {
  if (!args.empty())
    throw ShellError(name + " takes no arguments, " + std::to_string(args.size()) + " given");
}

std::unique_ptr<ShellObject> engineObject(SimulatedChip& c) {
  auto o = std::make_unique<TableObject>();
  // The engine guards its own hardware calls, so its actions may be called generically.
  o->viewIs(viewOf(c.engine), true);
  // The closures capture this bare pointer and hold no reference of their own, so the chip has to
  // keep its engine for as long as the object is in use.
  Sand::CmicDmaSm* e = c.engine.ptr();
  o->attribute("name", [e] { return std::string(e->name()); });
  o->attribute("initialized", [e] { return text(e->initialized()); });
  o->attribute(
      "dmaHwPresent", [e] { return text(e->dmaHwPresent()); },
      [e](std::string const& v) { e->dmaHwPresentIs(parseBool("dmaHwPresent", v)); });
  o->attribute(
      "sendSigbusOnDmaRequest", [e] { return text(e->sendSigbusOnDmaRequest()); },
      [e](std::string const& v) {
        e->sendSigbusOnDmaRequestIs(parseBool("sendSigbusOnDmaRequest", v));
      });
  o->attribute(
      "maxEventsInLog", [e] { return text(e->maxEventsInLog()); },
      [e](std::string const& v) { e->maxEventsInLogIs(parseU32("maxEventsInLog", v)); });
  // Being registered by hand, this name never reaches the catalogue's write, so the bound of 10
  // applies and not the 1e9 that genericValueOf allows for Zel::Seconds.
  o->attribute(
      "dmaRequestTimeout", [e] { return text(e->dmaRequestTimeout()); },
      [e](std::string const& v) {
        e->dmaRequestTimeoutIs(parseDouble("dmaRequestTimeout", v, 0, 10));
      });
  o->attribute(
      "dmaOperationTimeEstimatePerEntry",
      [e] { return text(e->dmaOperationTimeEstimatePerEntry()); },
      [e](std::string const& v) {
        e->dmaOperationTimeEstimatePerEntryIs(
            parseDouble("dmaOperationTimeEstimatePerEntry", v, 0, 0.001));
      });
  o->attribute("pendingDmaRequests", [e] { return text(e->pendingDmaRequests()); });
  o->attribute("dmaRequestSms", [e] { return text(e->dmaRequestSms()); });
  o->attribute("dmaCompletedLogs", [e] { return text(e->dmaCompletedLogs()); });
  // The inner closure copies f and name because it is stored in the object and runs long after
  // this function has returned. The outer one may capture by reference, as it is used only here.
  auto simple = [&](std::string const& name, void (Sand::CmicDmaSm::*f)()) {
    o->action(name, "", [e, f, name](std::vector<std::string> const& a) {
      noArgs(name, a);
      (e->*f)();
      return std::string();
    });
  };
  simple("handleInitialized", &Sand::CmicDmaSm::handleInitialized);
  simple("handleCleanup", &Sand::CmicDmaSm::handleCleanup);
  simple("maybeTriggerNextDmaRequest", &Sand::CmicDmaSm::maybeTriggerNextDmaRequest);
  simple("handleClock", &Sand::CmicDmaSm::handleClock);
  o->action("dmaDurationEstimate", "numEntries", [e](std::vector<std::string> const& a) {
    if (a.size() != 1) throw ShellError("dmaDurationEstimate takes 1 argument (numEntries)");
    return text(e->dmaDurationEstimate(parseU32("numEntries", a[0])));
  });
  return o;
}

std::unique_ptr<ShellObject> hamObject(SimulatedChip& c) {
  auto o = std::make_unique<TableObject>();
  o->viewIs(viewOf(c.ham), false);
  Sand::SandCmicDmaChipHam* h = c.ham.ptr();
  // Presence and the count of stray accesses are kept by the register window's implementation, not
  // by the HAM, so those two attributes read from it directly.
  Fru::MmioHamImpl* mmio = c.mmio.ptr();
  o->attribute("name", [h] { return std::string(h->name()); });
  o->attribute("hwPresent", [mmio] { return text(mmio->hwPresent()); });
  o->attribute("strayAccesses", [mmio] { return text(mmio->strayAccesses()); });
  // The parentheses are part of the attribute's name, not a call: the whole text is the key in the
  // map and has to be typed as it stands.
  o->attribute("dmaOperationInProgress(dmaRead)",
               [h] { return text(h->dmaOperationInProgress(Sand::dmaRead())); });
  o->attribute("dmaOperationInProgress(dmaWrite)",
               [h] { return text(h->dmaOperationInProgress(Sand::dmaWrite())); });
  o->attribute(
      "sendSigbusOnDmaRequest", [h] { return text(h->sendSigbusOnDmaRequest()); },
      [h](std::string const& v) {
        h->sendSigbusOnDmaRequestIs(parseBool("sendSigbusOnDmaRequest", v));
      });
  // Only the Arad HAM has a cmicId. For the other kinds the cast gives null and the attribute is
  // not registered.
  if (auto* arad = dynamic_cast<Sand::AradCmicDmaChipHam*>(h)) {
    o->attribute(
        "cmicId", [arad] { return text(arad->cmicId()); },
        [arad](std::string const& v) { arad->cmicIdIs(parseU32("cmicId", v)); });
  }
  return o;
}

// No view is set and no action is registered, so the model offers exactly these attributes and a
// call on it is answered with an error.
std::unique_ptr<ShellObject> modelObject(SimulatedChip& c) {
  auto o = std::make_unique<TableObject>();
  Hardware::Sim::ChipModel* m = c.model.ptr();
  o->attribute(
      "latencyPerEntry", [m] { return text(m->settings().latencyPerEntry); },
      [m](std::string const& v) {
        m->latencyPerEntryIs(parseDouble("latencyPerEntry", v, 0, 0.001));
      });
  o->attribute(
      "failureRate", [m] { return text(m->settings().failureRate); },
      [m](std::string const& v) { m->failureRateIs(parseDouble("failureRate", v, 0, 1)); });
  o->attribute(
      "stallRate", [m] { return text(m->settings().stallRate); },
      [m](std::string const& v) { m->stallRateIs(parseDouble("stallRate", v, 0, 1)); });
  o->attribute(
      "registerFault",
      [m] {
        switch (m->registerFault()) {
          case Hardware::Sim::RegisterFault::allOnes:
            return std::string("allOnes");
          case Hardware::Sim::RegisterFault::reset:
            return std::string("reset");
          // The value none takes this path, as would any value without a case of its own.
          default:
            return std::string("none");
        }
      },
      [m](std::string const& v) {
        if (v == "none")
          m->registerFaultIs(Hardware::Sim::RegisterFault::none);
        else if (v == "allOnes")
          m->registerFaultIs(Hardware::Sim::RegisterFault::allOnes);
        else if (v == "reset")
          m->registerFaultIs(Hardware::Sim::RegisterFault::reset);
        else
          throw ShellError("registerFault: " + shellQuote(v) + " is none, allOnes or reset");
      });
  o->attribute("removed", [m] { return text(m->removed()); });
  o->attribute("counts", [m] {
    // The counts are fetched once, so all the numbers on the line come from the same call.
    Hardware::Sim::ChipModelCounts const k = m->counts();
    std::ostringstream os;
    os << "started " << k.started << " succeeded " << k.succeeded << " failed " << k.failed
       << " rejected " << k.rejected << " aborted " << k.aborted << " stalled " << k.stalled;
    return os.str();
  });
  return o;
}

}  // namespace

AgentShellHost::AgentShellHost(SimulatedSystem& system, std::uint32_t entrySize, std::uint64_t seed)
    : system_(system), entrySize_(entrySize), seed_(seed) {
  // names_ keeps the order of the system's chips, with each engine followed by its .ham and
  // .model, where the map would sort them. A chip that joined the system after this loop would
  // have no objects.
  for (auto const& c : system_.chips()) {
    names_.push_back(c->name);
    names_.push_back(c->name + ".ham");
    names_.push_back(c->name + ".model");
    objects_[c->name] = engineObject(*c);
    objects_[c->name + ".ham"] = hamObject(*c);
    objects_[c->name + ".model"] = modelObject(*c);
  }
}

AgentShellHost::~AgentShellHost() = default;

std::vector<std::string> AgentShellHost::objectNames() const {
  return names_;
}

// The pointer stays owned by the host, and an unknown name gives null. chip() differs: it throws,
// with the list of known chips.
ShellObject* AgentShellHost::object(std::string const& name) {
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second.get();
}

SimulatedChip& AgentShellHost::chip(std::string const& name) const {
  SimulatedChip* c = system_.chip(name);
  if (c == nullptr) {
    std::string known;
    for (auto const& x : system_.chips()) known += (known.empty() ? "" : ", ") + x->name;
    throw ShellError("no chip named " + shellQuote(name) + " (chips: " + known + ")");
  }
  return *c;
}

std::string AgentShellHost::chips() const {
  std::ostringstream os;
  for (auto const& c : system_.chips()) {
    // The engine's flag and the register window have to agree before a chip counts as present; the
    // loss of either shows it as absent.
    os << c->name << "  " << c->kind->name << "  hardware "
       << (c->engine->dmaHwPresent() && c->mmio->hwPresent() ? "present" : "absent")
       << (c->pulled ? " (pulled)" : "") << "  pending " << c->engine->pendingDmaRequests()
       << "  configs " << c->configDir->requestConfigs() << '\n';
  }
  return os.str();
}

std::string AgentShellHost::submit(std::string const& name, std::string const& operation,
                                   std::uint32_t entries, bool blocking) {
  SimulatedChip& c = chip(name);
  // The division rounds down, so only whole entries count: 1000 bytes of DMA memory with 124-byte
  // entries allow 8. The test below also ensures that a request fits when it is placed at offset
  // 0.
  std::uint32_t const limit = static_cast<std::uint32_t>(c.dma.bytes / entrySize_);
  if (entries == 0 || entries > limit)
    throw ShellError("submit: entries must be 1 to " + std::to_string(limit) + " on " + name);
  bool const read = operation == "read";
  std::size_t const bytes = std::size_t{entries} * entrySize_;
  // Each request has a buffer of its own in the chip's DMA memory, the next one along (from the
  // start again when it does not fit), so that writing a new request's buffer never touches one
  // a transfer in flight is reading or filling.
  std::size_t offset = (nextOffset_[&c] + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
  // The offset was just rounded up to a multiple of 64: after a request that ended at 100 the next
  // starts at 128. If the request would run past the end it starts again at 0, where the overlap
  // check decides whether that space is free.
  if (offset + bytes > c.dma.bytes) offset = 0;
  // Ranges are half open, so a buffer ending at 256 does not clash with one starting there.
  // Requests on other chips, or with a final result, do not count. On a clash no other gap is
  // searched for, and the throw comes before an id is used or nextOffset_ moves on.
  for (Submitted const& r : submitted_) {
    if (r.chip != &c || ended(r) || offset >= r.offset + r.bytes || r.offset >= offset + bytes)
      continue;
    std::ostringstream os;
    os << "submit: the DMA memory for " << bytes << " bytes on " << name << " is in use by "
       << r.key << ", still in flight (wait for it first)";
    throw ShellError(os.str());
  }
  nextOffset_[&c] = offset + bytes;
  // One counter serves all chips, so an id is not repeated between them and a key names one
  // request in the whole shell.
  Sand::CmicDmaRequestKey const key("shell", nextId_++);
  std::uint8_t* const buffer = c.dma.host + offset;
  // The buffer has to be ready before requestConfigIs, which may already carry the request to its
  // result. A read's buffer is filled with the poison byte, so bytes the transfer did not write
  // can be told apart; a write's gets a pattern derived from the seed and the key's id.
  if (read)
    std::memset(buffer, WorkloadClient::kPoison, bytes);
  else
    fillPattern(std::span<std::uint8_t>(buffer, bytes), seed_, 1000, key.id());
  // The same offset is added to the bus base here and to the host pointer above, so the chip and
  // the shell address the same bytes.
  Sand::CmicDmaRequest const request(
      read ? Sand::dmaRead() : Sand::dmaWrite(), static_cast<std::uint32_t>(c.dma.bus + offset),
      Sand::CmicSbusAddr(0, c.kind->requestBlock), entries, entrySize_, blocking);
  c.configDir->requestConfigIs(key, request);
  std::ostringstream os;
  os << "submitted " << key << ": " << request << '\n';
  auto const s = c.statusDir->status(key);
  if (s) os << "  " << key << " " << s->result() << '\n';
  // A request that is already final has had its result printed above. Leaving it out of submitted_
  // keeps takeEnded from reporting it a second time.
  if (!s || !Sand::CmicDmaSm::isFinalResult(s->result()))
    submitted_.push_back({&c, key, offset, bytes});
  return os.str();
}

std::string AgentShellHost::statuses(std::string const& name) const {
  SimulatedChip& c = chip(name);
  std::vector<Sand::CmicDmaRequestKey> keys;
  for (auto const& [k, s] : c.statusDir->statusMap()) keys.push_back(k);
  // Sorted, so that the listing follows the keys and not the order of the status map.
  std::sort(keys.begin(), keys.end());
  std::ostringstream os;
  for (auto const& k : keys) {
    auto s = c.statusDir->status(k);
    auto cfg = c.configDir->requestConfig(k);
    // A status can outlast its config, in which case configVersion is shown as 0. The status
    // itself is used without a test because its key was taken from the map a moment ago and the
    // loop has not run since.
    os << k << "  configVersion " << (cfg ? cfg->configVersion() : 0) << "  statusVersion "
       << s->statusVersion() << "  result " << s->result() << '\n';
  }
  if (keys.empty()) os << "(no statuses)\n";
  return os.str();
}

std::string AgentShellHost::log(std::string const& name) const {
  SimulatedChip& c = chip(name);
  std::ostringstream os;
  for (auto const& [t, entry] : c.engine->dmaCompletedLogMap()) os << entry << '\n';
  if (c.engine->dmaCompletedLogs() == 0) os << "(log empty)\n";
  return os.str();
}

std::string AgentShellHost::counters(std::string const& name) const {
  SimulatedChip& c = chip(name);
  std::ostringstream os;
  for (auto const& [r, n] : c.engine->dmaCompletedCountMap()) os << r << ' ' << n << '\n';
  if (c.engine->dmaCompletedCounts() == 0) os << "(nothing counted)\n";
  return os.str();
}

void AgentShellHost::run(double seconds) {
  // The condition is never true, so the deadline alone ends the run: the loop turns for the whole
  // time even when nothing is in flight.
  system_.loop().runUntil([] { return false; }, Zel::now() + seconds);
}

// A request without a status counts as not ended, so its buffer stays reserved.
bool AgentShellHost::ended(Submitted const& r) {
  auto const status = r.chip->statusDir->status(r.key);
  return status && Sand::CmicDmaSm::isFinalResult(status->result());
}

std::vector<std::string> AgentShellHost::inFlight() const {
  std::vector<std::string> out;
  for (Submitted const& r : submitted_) {
    auto const status = r.chip->statusDir->status(r.key);
    // Ended requests are passed over but stay in submitted_, since their results are still to be
    // handed out by takeEnded.
    if (status && Sand::CmicDmaSm::isFinalResult(status->result())) continue;
    std::ostringstream os;
    os << r.key << " on " << r.chip->name << " (";
    if (status)
      os << status->result();
    else
      os << "no status";
    os << ")";
    out.push_back(os.str());
  }
  return out;
}

std::vector<std::string> AgentShellHost::takeEnded() {
  std::vector<std::string> out;
  // erase_if applies the condition once to each element, so it can collect the text as it goes.
  // Each result is therefore returned by one call only, in the order of submission.
  std::erase_if(submitted_, [&](Submitted const& r) {
    auto const status = r.chip->statusDir->status(r.key);
    if (!status || !Sand::CmicDmaSm::isFinalResult(status->result())) return false;
    std::ostringstream os;
    os << "  " << r.key << " " << status->result();
    out.push_back(os.str());
    return true;
  });
  return out;
}

void AgentShellHost::runUntilIdle(double seconds) {
  // With nothing submitted the condition is true from the start. Nothing is returned or removed:
  // whether the requests ended or the time ran out shows in inFlight afterwards.
  auto const idle = [this] { return std::all_of(submitted_.begin(), submitted_.end(), ended); };
  system_.loop().runUntil(idle, Zel::now() + seconds);
}

std::string AgentShellHost::pull(std::string const& name) {
  SimulatedChip& c = chip(name);
  // A second pull is answered with a message and not as an error, and doPull is not repeated.
  if (c.pulled) return name + " was already pulled\n";
  c.doPull();
  return name + ": register window removed\n";
}

int runShell(AgentOptions const& o, std::istream& in, std::ostream& out, bool prompt) {
  SimulatedSystem::Settings const settings = systemSettings(o);
  applyTrace(o);
  SimulatedSystem system(settings);
  // The ring is opened once the system stands: a shell that fails to start leaves it untouched.
  openRavelog(o);
  // The order of these locals matters: they are destroyed in reverse, so the shell goes before the
  // host it uses, and the host before the system its closures point into.
  AgentShellHost host(system, o.entrySize, o.seed);
  Shell shell(host, out);
  if (prompt)
    out << "cmicdma-agent shell: " << system.chips().size()
        << " chips; help lists the "
           "commands\n";
  unsigned const errors = shell.run(in, prompt);
  // Input that could not be read is a failure of the run, said by the caller; a stop signal
  // ends the shell with its own status.
  if (!shell.inputError().empty() && shell.inputError() != StopAwareInput::kStopped)
    throw std::runtime_error(shell.inputError());
  // Tested after the input error, so if both failed the input error is the one reported. The
  // system's text is added only when an error number was recorded.
  if (shell.outputFailed())  // the caller says it, as any failure of the run
    throw std::runtime_error("cannot write the shell's answers to stdout" +
                             (shell.outputErrno() != 0
                                  ? std::string(": ") + std::strerror(shell.outputErrno())
                                  : std::string()));
  // A single failed line is enough for kExitFault, even if the lines after it succeeded.
  return errors == 0 ? kExitOk : kExitFault;
}

}  // namespace Agent
