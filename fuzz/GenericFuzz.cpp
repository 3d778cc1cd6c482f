// The generic interface against live objects: an engine over a scripted HAM with its request and
// status directories, each chip HAM over its own recording register access, and a view of every
// register value type. The input is a script of steps: client changes (add or withdraw a
// config, let time pass, script the HAM's answers) and generic operations (get, set, delete,
// call, keys) with fuzzed identifiers, indexes and values, on plain and const views, as well as
// identifier look-ups, generic constructors and views of the objects that reads hand back.
//
// Every operation either succeeds or raises one of the documented exceptions
// (Zel::RangeException and the generic interface's subclasses of it, Zel::NoImplementationException
// for a HAM operation without an implementation, Zel::NameInUseException for a second request
// reactor under a used key); a modifying operation on a const view raises the const exception.
//
// A few operations stop the process by design, and the script never makes them:
//   - a HAM's doTriggerSigbus, and its SIGBUS test hook (doSendSigbusOnDmaRequestIfEnable, and
//     doTriggerDma of a HAM that calls the hook) while its sendSigbusOnDmaRequest is on: the
//     signal arrives with no guard installed, and its default action ends the process;
//   - an engine over a chip HAM: the chip HAMs assert on in-progress flags that only the engine
//     may keep, and their views can write those flags, so the engines here use scripted HAMs;
//   - an engine's onDmaComplete or doProcessDmaRequest for a key that is not the head of its
//     queue: both assert that they work on the head, as the engine's own calls always do.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ScriptedChipHam.h"
#include "chipham/DmaWindowTesting.h"
#include "introspection/GenericTypes.h"
#include "platform/DmaMemory.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/Exception.h"
#include "runtime/GenericIf.h"

using namespace Hardware::Sand;
using Hardware::Test::RecordingHamImpl;
using Hardware::Test::ScriptedChipHam;
using Zel::GenericIf;
using Zel::GenericValue;
using Zel::Ptr;
using Zel::U32;
using Zel::U64;
using Zel::U8;
using List = GenericIf::List_;
using Op = GenericIf::AttributeOp;

namespace {

constexpr std::size_t kMaxSteps = 96;
constexpr std::size_t kMaxViews = 48;
constexpr std::size_t kMaxObjects = 48;

// Reads the script; past its end every read gives 0.
class Script {
 public:
  Script(std::uint8_t const* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return pos_ < size_; }
  U8 byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  U32 u32() {
    U32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // A small number, usually; now and then any 32-bit value.
  U32 number() {
    U8 const b = byte();
    return b < 0xF0 ? U32{b} : u32();
  }
  bool flag() { return byte() & 1; }
  std::string text() {
    std::size_t const n = byte() % 24;
    std::string s;
    for (std::size_t i = 0; i < n && more(); ++i) s += static_cast<char>(byte());
    return s;
  }

 private:
  std::uint8_t const* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

char const* const kKeyNames[] = {"a", "b", "c", ""};
char const* const kAttributeNames[] = {"value",
                                       "chipHam",
                                       "dmaRequestSm",
                                       "pendingDmaRequest",
                                       "doTriggerDma",
                                       "dmaOperResult",
                                       "sendSigbusOnDmaRequest",
                                       "dmaOperationInProgress",
                                       "cmicId",
                                       "beatsIs",
                                       "doTriggerDmaRead",
                                       "handleCleanup",
                                       "noSuchAttribute",
                                       "",
                                       "zelFwkActivity",
                                       "fwkKey"};
char const* const kTypeNames[] = {
    "CmicDmaCompletedLog",      "CmicDmaRequestSm",         "CmicDmaSm",
    "SandCmicDmaChipHam",       "Fe1600CmicDmaCfgReg",      "Fe1600CmicSlamDmaCfgReg",
    "Fe1600CmicTableDmaCfgReg", "Fe1600CmicDmaChipHam",     "Fe3200CmicDmaCfgReg",
    "Fe3200CmicDmaReqReg",      "Fe3200CmicDmaStatusReg",   "Fe3200CmicSlamDmaCfgReg",
    "Fe3200CmicTableDmaCfgReg", "Fe3200CmicTableDmaReqReg", "Fe3200CmicSlamDmaReqReg",
    "Fe3200CmicDmaOpcodeReg",   "Fe3200CmicDmaChipHam",     "AradCmicDmaOpcodeReg",
    "AradCmicDmaControlReg",    "AradCmicDmaRequestReg",    "AradCmicDmaStatusReg",
    "AradCmicDmaChipHam"};
Zel::Seconds const kTimes[] = {0.0,         1e-7, 0.000007,
                               0.0007,      0.1,  1.0,
                               100.0,       -1.0, std::numeric_limits<double>::infinity(),
                               std::nan("")};
CmicDmaOperResult const kChipResults[] = {dmaInProgress(), dmaSucceeded(), dmaFailed(),
                                          dmaHwNotPresent()};

CmicDmaOperResult anyResult(Script& s) {
  return static_cast<CmicDmaOperResult>(s.byte() % kCmicDmaOperResults);
}
CmicDmaOperation anyOperation(Script& s) {
  return s.flag() ? dmaRead() : dmaWrite();
}
// Every value reads its bytes in a fixed order (never two reads in one argument list, whose
// order the compiler picks), so that the replay and the fuzzer see the same script.
CmicDmaRequestKey anyKey(Script& s) {
  char const* const name = kKeyNames[s.byte() % 4];
  U32 const id = s.byte() % 3;
  return CmicDmaRequestKey(name, id);
}
CmicSbusAddr anySbusAddr(Script& s) {
  U32 const address = s.number();
  U8 const blockId = s.byte();
  return CmicSbusAddr(address, blockId);
}
// Mostly inside the DMA window that the world installs, with a few entries.
CmicDmaRequest anyRequest(Script& s) {
  U8 const shape = s.byte();
  U32 const addr = shape & 0x80 ? s.u32() : 0x1000 + 0x100 * (shape & 0xF);
  U32 const entries = shape & 0x40 ? s.u32() : s.byte() % 40;
  U32 const size = shape & 0x20 ? s.u32() : (s.byte() % 4) * 4;
  CmicDmaOperation const operation = anyOperation(s);
  CmicSbusAddr const sbusAddr = anySbusAddr(s);
  bool const blocking = s.flag();
  return CmicDmaRequest(operation, addr, sbusAddr, entries, size, blocking);
}
CmicDmaCompletedLog anyCompletedLog(Script& s) {
  Zel::Seconds const time = kTimes[s.byte() % std::size(kTimes)];
  CmicDmaRequest const request = anyRequest(s);
  CmicDmaOperResult const result = anyResult(s);
  return CmicDmaCompletedLog(time, request, result);
}

Zel::Type const* catalogued(std::string const& shortName) {
  return Zel::globalIntrospectionReactor().type("Hardware::Sand::" + shortName);
}

// With CMICDMA_FUZZ_VERBOSE set, each generic operation is printed before it runs, so that a
// crashing input replayed by fuzz_replay_generic shows the calls that led to it.
bool const verbose = std::getenv("CMICDMA_FUZZ_VERBOSE") != nullptr;

char const* opName(GenericIf::OpCode code) {
  static char const* const names[] = {"get", "set", "del", "call", "keys"};
  return names[static_cast<int>(code) % 5];
}

std::string describe(GenericValue const& v) {
  List list;
  if (!v.to(list)) return v.strRep();
  std::string out = "[";
  for (auto const& e : list) out += (out.size() > 1 ? ", " : "") + describe(e);
  return out + "]";
}

bool documented(Zel::Exception const& e) {
  return dynamic_cast<Zel::RangeException const*>(&e) != nullptr ||
         dynamic_cast<Zel::NoImplementationException const*>(&e) != nullptr ||
         dynamic_cast<Zel::NameInUseException const*>(&e) != nullptr;
}

struct World {
  Zel::VirtualTime time{100.0};
  Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop{clock};
  Ptr<CmicDmaRequestConfigDir> configDir =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Ptr<CmicDmaRequestStatusDir> statusDir =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Ptr<ScriptedChipHam> scripted = ScriptedChipHam::ScriptedChipHamIs("scripted");
  Ptr<CmicDmaSm> engine;
  std::vector<Ptr<RecordingHamImpl>> registers;
  std::vector<Ptr<SandCmicDmaChipHam>> hams;  // every HAM, the scripted one first
  std::vector<Ptr<GenericIf>> views;
  std::vector<GenericValue> objects;  // references that values may name

  U32 polls = 0;  // since the last step began

  World() {
    // Each poll lets a millisecond pass, so that a blocking request that the HAM keeps in
    // progress reaches the engine's time limit. A time limit that is never reached (infinite or
    // NaN, both writable) would poll for ever; past a budget of polls the HAM finishes instead.
    scripted->onPollIs([this] {
      time.advance(0.001);
      if (++polls == 5000) scripted->pollResultsIs({dmaSucceeded()});
    });
    engine = cmicDmaSmFactory(configDir, statusDir, clock, scripted);
    hams.push_back(Ptr<SandCmicDmaChipHam>(scripted.ptr()));
    for (int i = 0; i < 4; ++i) registers.push_back(RecordingHamImpl::RecordingHamImplIs());
    hams.push_back(sandCmicDmaChipHamFactory("base", registers[0]));
    hams.push_back(Ptr<SandCmicDmaChipHam>(aradCmicDmaChipHamFactory("arad", registers[1]).ptr()));
    hams.push_back(
        Ptr<SandCmicDmaChipHam>(fe1600CmicDmaChipHamFactory("fe1600", registers[2]).ptr()));
    hams.push_back(
        Ptr<SandCmicDmaChipHam>(fe3200CmicDmaChipHamFactory("fe3200", registers[3]).ptr()));
    viewOf(GenericValue::of(engine));
    for (auto const& h : hams) viewOf(GenericValue::of(h));
    for (char const* t : kTypeNames) {
      Zel::Type const* type = catalogued(t);
      if (type != nullptr && type->kind() == Zel::TypeKind::value) {
        views.push_back(type->genericIf({}, false));
        views.push_back(type->genericIf({}, true));
      }
    }
    for (auto const& r : registers) objects.push_back(GenericValue::of(Ptr<Fru::HamImpl>(r)));
    objects.push_back(GenericValue::of(configDir));
    objects.push_back(GenericValue::of(statusDir));
    objects.push_back(GenericValue::of(clock));
    objects.push_back(GenericValue::of(Ptr<CmicDmaSm>()));
    objects.push_back(GenericValue::of(Ptr<CmicDmaRequestConfig>()));
  }

  // A plain and a const view of a referenced object, kept with the object itself.
  void viewOf(GenericValue const& ref) {
    if (!ref.reference() || ref.object() == nullptr) return;
    if (objects.size() < kMaxObjects) objects.push_back(ref);
    if (views.size() + 2 > kMaxViews) return;
    views.push_back(Zel::genericIfOf(ref, false));
    views.push_back(Zel::genericIfOf(ref, true));
  }

  bool scriptedHam(GenericValue const& v) const {
    for (auto const& h : hams) {
      if (h.ptr() == v.object()) return dynamic_cast<ScriptedChipHam*>(h.ptr()) != nullptr;
    }
    return false;
  }
  bool chipHam(GenericValue const& v) const {
    return v.object() != nullptr && dynamic_cast<SandCmicDmaChipHam*>(v.object()) != nullptr &&
           dynamic_cast<ScriptedChipHam*>(v.object()) == nullptr;
  }

  GenericValue value(Script& s, int depth = 0) {
    switch (s.byte() % 20) {
      case 0:
        return {};
      case 1:
        return GenericValue::of(s.flag());
      case 2:
        return GenericValue::of(U8(s.byte()));
      case 3:
        return GenericValue::of(s.number());
      case 4: {
        U64 const high = s.u32();
        return GenericValue::of(high << (s.byte() % 33));
      }
      case 5:
        return GenericValue::of(Zel::Seconds(kTimes[s.byte() % std::size(kTimes)]));
      case 6:
        return GenericValue::of(Zel::String8(s.text()));
      case 7:
        return GenericValue::of(Zel::Name(s.text()));
      case 8:
        return GenericValue::of(anyKey(s));
      case 9:
        return GenericValue::of(anyRequest(s));
      case 10:
        return GenericValue::of(anySbusAddr(s));
      case 11:
        return GenericValue::of(anyOperation(s));
      case 12:
        return GenericValue::of(anyResult(s));
      case 13:
        return GenericValue::of(anyCompletedLog(s));
      case 14:
      case 15: {
        List list;
        std::size_t const n = depth < 2 ? s.byte() % 6 : 0;
        for (std::size_t i = 0; i < n; ++i) list.push_back(value(s, depth + 1));
        return GenericValue::of(list);
      }
      case 16:
      case 17:
        return objects[s.byte() % objects.size()];
      case 18: {
        // A live config of the directory, or one outside any directory.
        CmicDmaRequestKey const key = anyKey(s);
        if (s.flag()) return GenericValue::of(configDir->requestConfig(key));
        return GenericValue::of(CmicDmaRequestConfig::CmicDmaRequestConfigIs(key, anyRequest(s)));
      }
      default: {
        if (views.empty()) return {};
        return views[s.byte() % views.size()]->value();
      }
    }
  }

  // A value of type `t` (a member, key, parameter or constructor argument that the catalogue
  // names), so that scripts get past the type checks to the operations themselves.
  GenericValue typed(Zel::Type const* t, Script& s) {
    using Zel::typeOf;
    if (t == nullptr) return value(s);
    if (t == typeOf<bool>()) return GenericValue::of(s.flag());
    if (t == typeOf<U8>()) return GenericValue::of(U8(s.byte()));
    if (t == typeOf<U32>()) return GenericValue::of(s.number());
    if (t == typeOf<U64>()) return GenericValue::of(U64{s.number()});
    if (t == typeOf<Zel::Seconds>())
      return GenericValue::of(Zel::Seconds(kTimes[s.byte() % std::size(kTimes)]));
    if (t == typeOf<Zel::String8>()) return GenericValue::of(Zel::String8(s.text()));
    if (t == typeOf<Zel::Name>()) return GenericValue::of(Zel::Name(s.text()));
    if (t == typeOf<CmicDmaRequestKey>()) return GenericValue::of(anyKey(s));
    if (t == typeOf<CmicDmaRequest>()) return GenericValue::of(anyRequest(s));
    if (t == typeOf<CmicSbusAddr>()) return GenericValue::of(anySbusAddr(s));
    if (t == typeOf<CmicDmaOperation>()) return GenericValue::of(anyOperation(s));
    if (t == typeOf<CmicDmaOperResult>()) return GenericValue::of(anyResult(s));
    if (t == typeOf<CmicDmaCompletedLog>()) return GenericValue::of(anyCompletedLog(s));
    if (t == typeOf<CmicDmaRequestConfig>()) {
      CmicDmaRequestKey const key = anyKey(s);
      if (s.byte() % 4 != 0) return GenericValue::of(configDir->requestConfig(key));
      return GenericValue::of(CmicDmaRequestConfig::CmicDmaRequestConfigIs(key, anyRequest(s)));
    }
    if (t->kind() == Zel::TypeKind::value && t->hasGenericIf()) {
      try {
        return t->genericIf({})->genericIfListConstructor(List{GenericValue::of(s.number())});
      } catch (Zel::Exception const&) {
        return {};
      }
    }
    std::vector<GenericValue const*> matching;
    for (auto const& o : objects) {
      for (Zel::Type const* u = o.type(); u != nullptr; u = u->base()) {
        if (u == t) {
          matching.push_back(&o);
          break;
        }
      }
    }
    if (!matching.empty()) return *matching[s.byte() % matching.size()];
    return value(s);
  }

  List typedList(std::vector<Zel::ParameterInfo> const& parameters, Script& s) {
    List list;
    for (auto const& p : parameters) list.push_back(typed(p.type, s));
    // Now and then one argument too many or too few.
    U8 const shape = s.byte();
    if (shape == 0xFF) list.push_back(value(s));
    if (shape == 0xFE && !list.empty()) list.pop_back();
    return list;
  }

  // Whether the operation stops the process by design (see the file's head).
  bool stopsByDesign(GenericIf& view, Op op, GenericValue const& v) const {
    Zel::Type const* type = view.type();
    Zel::AttributeInfo const* a = type == nullptr ? nullptr : type->attribute(op.id);
    if (a == nullptr) return false;
    std::string const name = a->name;
    if (auto* ham = dynamic_cast<SandCmicDmaChipHam*>(view.value().object())) {
      if (op.code != GenericIf::OpCode::call) return false;
      if (name == "doTriggerSigbus") return true;
      if (ham->sendSigbusOnDmaRequest() &&
          (name == "doSendSigbusOnDmaRequestIfEnable" || name == "doTriggerDma"))
        return true;
      return false;
    }
    if (auto* sm = dynamic_cast<CmicDmaSm*>(view.value().object())) {
      if (name == "chipHam" && op.code == GenericIf::OpCode::set) return chipHam(v);
      if (op.code == GenericIf::OpCode::call &&
          (name == "onDmaComplete" || name == "doProcessDmaRequest")) {
        // Both complete or start the head of the queue, and assert that the key is the head's.
        List args;
        if (!v.to(args) || args.empty()) return false;
        CmicDmaRequestKey key;
        Ptr<CmicDmaRequestConfig> config;
        if (args[0].to(config) && config)
          key = config->key();
        else if (!args[0].to(key))
          return false;
        return sm->pendingDmaRequests() == 0 || *sm->pendingDmaRequestIterator() != key;
      }
    }
    return false;
  }

  void genericOp(Script& s) {
    if (views.empty()) return;
    Ptr<GenericIf> const view = views[s.byte() % views.size()];
    U8 const code = s.byte();
    Op op{static_cast<GenericIf::OpCode>(code % 5), 0};
    // An identifier the type declares (or a base of it), or any number.
    U8 const pick = s.byte();
    std::vector<U32> ids;
    for (Zel::Type const* t = view->type(); t != nullptr; t = t->base()) {
      for (auto const& a : t->attributes())
        if (a.id) ids.push_back(*a.id);
    }
    if (pick < 0xE0 && !ids.empty())
      op.id = ids[pick % ids.size()];
    else
      op.id = s.u32() % 0x400;
    GenericValue index;
    GenericValue v;
    Zel::AttributeInfo const* a = view->type()->attribute(op.id);
    if (a != nullptr && s.byte() % 4 != 0) {
      // Shaped as the catalogue describes the attribute.
      bool const collection = a->keyType != nullptr;
      if (collection && s.byte() % 8 != 0) index = typed(a->keyType, s);
      if (op.code == GenericIf::OpCode::call ||
          a->kind == Zel::AttributeKind::instantiatingCollection) {
        v = GenericValue::of(typedList(a->parameters, s));
      } else {
        v = typed(a->type, s);
      }
    } else {
      index = s.flag() ? value(s) : GenericValue();
      v = value(s);
    }
    if (stopsByDesign(*view, op, v)) return;
    if (verbose) {
      std::fprintf(stderr, "%s%s %s 0x%X (%s) index %s value %s\n", view->isConst() ? "const " : "",
                   view->type()->name().c_str(), opName(op.code), op.id,
                   a != nullptr ? a->name.c_str() : "?", describe(index).c_str(),
                   describe(v).c_str());
    }
    try {
      GenericValue const r = view->attributeOp(op, index, v);
      FUZZ_CHECK(!(view->isConst() && op.modifying()));
      (void)r.strRep();
      if (r.reference()) viewOf(r);
    } catch (GenericIf::ConstException const&) {
      FUZZ_CHECK(view->isConst() && op.modifying());
    } catch (Zel::Exception const& e) {
      FUZZ_CHECK(documented(e));
      FUZZ_CHECK(!(view->isConst() && op.modifying()));
      FUZZ_CHECK(e.what()[0] != '\0');
    }
  }

  void construct(Script& s) {
    Zel::Type const* type = catalogued(kTypeNames[s.byte() % std::size(kTypeNames)]);
    if (type == nullptr) return;
    List args;
    if (s.flag()) {
      args = typedList(type->constructorArgs(), s);
    } else {
      std::size_t const n = s.byte() % 6;
      for (std::size_t i = 0; i < n; ++i) args.push_back(value(s));
    }
    if (type->name() == "Hardware::Sand::CmicDmaSm") {
      for (auto const& a : args)
        if (chipHam(a)) return;
    }
    if (verbose) {
      std::fprintf(stderr, "construct %s %s\n", type->name().c_str(),
                   describe(GenericValue::of(args)).c_str());
    }
    try {
      GenericValue const made = type->genericIf({})->genericIfListConstructor(args);
      (void)made.strRep();
      if (made.reference()) {
        viewOf(made);
      } else if (!made.empty() && views.size() < kMaxViews) {
        views.push_back(Zel::genericIfOf(made, s.flag()));
      }
    } catch (Zel::Exception const& e) {
      FUZZ_CHECK(documented(e));
    }
  }

  void lookUp(Script& s) {
    if (views.empty()) return;
    Ptr<GenericIf> const view = views[s.byte() % views.size()];
    std::string const name =
        s.flag() ? std::string(kAttributeNames[s.byte() % std::size(kAttributeNames)]) : s.text();
    std::optional<U32> const id = view->attributeId(name);
    if (id) {
      Zel::AttributeInfo const* a = view->type()->attribute(*id);
      FUZZ_CHECK(a != nullptr && a->name == name);
    }
    (void)view->strRep();
  }

  void step(Script& s) {
    polls = 0;
    switch (s.byte() % 8) {
      case 0: {
        CmicDmaRequestKey const key = anyKey(s);
        CmicDmaRequest const request = anyRequest(s);
        if (verbose) {
          std::fprintf(stderr, "client adds %s: %s\n", describe(GenericValue::of(key)).c_str(),
                       valueToStrep(request).c_str());
        }
        try {
          configDir->requestConfigIs(key, request);
        } catch (Zel::Exception const& e) {
          FUZZ_CHECK(documented(e));
        }
        return;
      }
      case 1: {
        CmicDmaRequestKey const key = anyKey(s);
        if (verbose)
          std::fprintf(stderr, "client withdraws %s\n", describe(GenericValue::of(key)).c_str());
        configDir->requestConfigDel(key);
        return;
      }
      case 2:
        loop.advanceBy(kTimes[s.byte() % 6]);
        return;
      case 3:
        scripted->pollResultsIs({kChipResults[s.byte() % 4], kChipResults[s.byte() % 4]});
        return;
      case 4:
        construct(s);
        return;
      case 5:
        lookUp(s);
        return;
      default:
        genericOp(s);
        return;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // Requests at 0x1000 up to 1 MiB lie in the window; others are refused by the HAMs.
  Hardware::dmaMemoryWindowIs(0x1000, 0x100000);
  udmaRangeCacheClear();
  Script script(data, size);
  {
    World world;
    for (std::size_t i = 0; i < kMaxSteps && script.more(); ++i) world.step(script);
  }
  return 0;
}
