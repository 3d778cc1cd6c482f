// What the generic-interface harnesses share: the script that the fuzzer's input is read as,
// fuzzed values of the system's types, and GenericDriver, which keeps views of live objects and
// runs generic operations (get, set, delete, call, keys) on them with fuzzed identifiers,
// indexes and values, generic constructors and identifier look-ups.
//
// Every operation either succeeds or raises one of the documented exceptions
// (Zel::RangeException and the generic interface's subclasses of it, Zel::NoImplementationException
// for a HAM operation without an implementation, Zel::NameInUseException for a second request
// reactor under a used key); a modifying operation on a const view raises the const exception.
// A harness names the few operations that stop the process by design, and the driver skips them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engine/CmicDmaSm.h"
#include "introspection/GenericTypes.h"
#include "platform/HamImpl.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/GenericIf.h"

namespace GenericFuzz {

using namespace Hardware::Sand;
using Zel::GenericIf;
using Zel::GenericValue;
using Zel::Ptr;
using Zel::U32;
using Zel::U64;
using Zel::U8;
using List = GenericIf::List_;
using Op = GenericIf::AttributeOp;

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

inline char const* const kKeyNames[] = {"a", "b", "c", ""};
inline char const* const kAttributeNames[] = {"value",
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
inline auto const& kTypeNames = kCatalogueTypeNames;
inline Zel::Seconds const kTimes[] = {0.0,         1e-7, 0.000007,
                                      0.0007,      0.1,  1.0,
                                      100.0,       -1.0, std::numeric_limits<double>::infinity(),
                                      std::nan("")};

inline CmicDmaOperResult anyResult(Script& s) {
  return static_cast<CmicDmaOperResult>(s.byte() % kCmicDmaOperResults);
}
inline CmicDmaOperation anyOperation(Script& s) {
  return s.flag() ? dmaRead() : dmaWrite();
}
// Every value reads its bytes in a fixed order (never two reads in one argument list, whose
// order the compiler picks), so that the replay and the fuzzer see the same script.
inline CmicDmaRequestKey anyKey(Script& s) {
  char const* const name = kKeyNames[s.byte() % 4];
  U32 const id = s.byte() % 3;
  return CmicDmaRequestKey(name, id);
}
inline CmicSbusAddr anySbusAddr(Script& s) {
  U32 const address = s.number();
  U8 const blockId = s.byte();
  return CmicSbusAddr(address, blockId);
}
// Mostly inside the DMA window that the harnesses install, with a few entries.
inline CmicDmaRequest anyRequest(Script& s) {
  U8 const shape = s.byte();
  U32 const addr = shape & 0x80 ? s.u32() : 0x1000 + 0x100 * (shape & 0xF);
  U32 const entries = shape & 0x40 ? s.u32() : s.byte() % 40;
  U32 const size = shape & 0x20 ? s.u32() : (s.byte() % 4) * 4;
  CmicDmaOperation const operation = anyOperation(s);
  CmicSbusAddr const sbusAddr = anySbusAddr(s);
  bool const blocking = s.flag();
  return CmicDmaRequest(operation, addr, sbusAddr, entries, size, blocking);
}
inline CmicDmaCompletedLog anyCompletedLog(Script& s) {
  Zel::Seconds const time = kTimes[s.byte() % std::size(kTimes)];
  CmicDmaRequest const request = anyRequest(s);
  CmicDmaOperResult const result = anyResult(s);
  return CmicDmaCompletedLog(time, request, result);
}

inline Zel::Type const* catalogued(std::string const& shortName) {
  return Zel::globalIntrospectionReactor().type("Hardware::Sand::" + shortName);
}

// With CMICDMA_FUZZ_VERBOSE set, each operation is printed before it runs, so that a crashing
// input replayed by a fuzz_replay_<name> binary shows the calls that led to it.
inline bool const verbose = std::getenv("CMICDMA_FUZZ_VERBOSE") != nullptr;

inline char const* opName(GenericIf::OpCode code) {
  static char const* const names[] = {"get", "set", "del", "call", "keys"};
  return names[static_cast<int>(code) % 5];
}

inline std::string describe(GenericValue const& v) {
  List list;
  if (!v.to(list)) return v.strRep();
  std::string out = "[";
  for (auto const& e : list) out += (out.size() > 1 ? ", " : "") + describe(e);
  return out + "]";
}

inline bool documented(Zel::Exception const& e) {
  return dynamic_cast<Zel::RangeException const*>(&e) != nullptr ||
         dynamic_cast<Zel::NoImplementationException const*>(&e) != nullptr ||
         dynamic_cast<Zel::NameInUseException const*>(&e) != nullptr;
}

// Register access over another one in which each access takes a millisecond, so that a blocking
// poll of a HAM whose registers nothing drives (or that are laid out for another chip, so that
// its transfers never end) reaches the engine's time limit. A time limit that is never reached
// (infinite, and writable) would poll for ever: past a budget of accesses within one step the
// device reads as absent until the next, so the engine's next guarded call ends the transfer
// with dmaHwNotPresent.
class TimedRegisters : public Fru::HamImpl {
 public:
  TimedRegisters(Ptr<Fru::HamImpl> inner, Zel::VirtualTime& time)
      : inner_(std::move(inner)), time_(time) {}
  void read32(U32 address, U32& value) override {
    tick();
    inner_->read32(address, value);
  }
  void write32(U32 address, U32 value) override {
    tick();
    inner_->write32(address, value);
  }
  bool hwPresent() const override {
    return accesses_ < kBudget && HamImpl::hwPresent() && inner_->hwPresent();
  }
  void stepBegins() { accesses_ = 0; }

 private:
  static constexpr U32 kBudget = 20000;
  void tick() {
    time_.advance(0.001);
    if (accesses_ < kBudget) ++accesses_;
  }
  Ptr<Fru::HamImpl> inner_;
  Zel::VirtualTime& time_;
  U32 accesses_ = 0;
};

// Time runs on until no engine has a request pending (or nothing will wake one). An engine left
// without a clock gets `clock` back (a non-blocking transfer is polled on it), and one left
// without a time limit gets the default one back (a chip that never ends a transfer, such as a
// HAM given registers that nothing drives, would otherwise hold its queue for ever). A transfer
// that the chip holds is polled at its estimate until its time limit, which may be many
// thousand wake-ups away: after the first rounds, time jumps ahead by a growing step, as if the
// host were busy and each wake-up came late, so that every time limit is reached in a bounded
// number of rounds.
inline void drainEngines(Zel::VirtualTime& time, Zel::ActivityLoop& loop,
                         Ptr<Zel::Clock> const& clock, std::vector<CmicDmaSm*> const& engines) {
  for (CmicDmaSm* e : engines) {
    if (!e->clock()) e->clockIs(clock);
    if (!(e->dmaRequestTimeout() < 1e6)) e->dmaRequestTimeoutIs(0.1);
  }
  Zel::Seconds jump = 1e-4;
  for (int round = 0; round < 1000; ++round) {
    Zel::Seconds next = Zel::kNever;
    for (CmicDmaSm const* e : engines) {
      if (e->pendingDmaRequests() == 0 || e->zelClock() == nullptr) continue;
      next = std::min(next, e->zelClock()->timeMin());
    }
    if (next == Zel::kNever) break;
    Zel::Seconds target = std::max(next, Zel::now());
    if (round >= 100) {
      target += jump;
      jump *= 2;
      time.set(target);
    }
    loop.advanceTo(target);
  }
}

// After a drain: the engine holds no pending request, and every config it has taken in (its
// request reactor watches the config its directory lists) shows a final status at its version.
inline void checkRequestsEnded(CmicDmaSm const& engine, std::string const& what) {
  if (engine.pendingDmaRequests() != 0) {
    std::fprintf(stderr,
                 "%s: %zu requests still pending after the drain (head %s, transfer under way %d, "
                 "wake-up %g, now %g)\n",
                 what.c_str(), engine.pendingDmaRequests(),
                 describe(GenericValue::of(*engine.pendingDmaRequestIterator())).c_str(),
                 engine.transferUnderWay(), engine.zelClock() ? engine.zelClock()->timeMin() : -1.0,
                 Zel::now());
  }
  FUZZ_CHECK(engine.pendingDmaRequests() == 0);
  Ptr<CmicDmaRequestConfigDir> const dir = engine.configDir();
  if (!dir || !engine.statusDir()) return;
  for (auto const& [key, sm] : engine.dmaRequestSmMap()) {
    Ptr<CmicDmaRequestConfig> const config = dir->requestConfig(key);
    if (!config || sm->config().ptr() != config.ptr()) continue;  // not a request of this directory
    Ptr<CmicDmaRequestStatus> const status = engine.statusDir()->status(key);
    bool const ended = status && status->statusVersion() == config->configVersion() &&
                       CmicDmaSm::isFinalResult(status->result());
    if (!ended) {
      std::string const shown = status ? valueToStrep(status->result()) + " at version " +
                                             std::to_string(status->statusVersion())
                                       : std::string("none");
      std::fprintf(stderr, "%s: %s at version %u has no final status (%s)\n", what.c_str(),
                   describe(GenericValue::of(key)).c_str(), config->configVersion(), shown.c_str());
    }
    FUZZ_CHECK(ended);
  }
}

class GenericDriver {
 public:
  static constexpr std::size_t kMaxViews = 48;
  static constexpr std::size_t kMaxObjects = 48;

  // Whether an operation on a view stops the process by design (the driver then skips it),
  // and whether a harness leaves out a constructor call with these arguments.
  std::function<bool(GenericIf& view, Op op, GenericValue const& v)> stopsByDesign;
  std::function<bool(Zel::Type const* type, List const& args)> constructionLeftOut;
  // Runs around each generic operation, with the view it is made on.
  std::function<void(GenericIf& view, bool begin)> around;

  std::vector<Ptr<GenericIf>> views;
  std::vector<GenericValue> objects;  // references that values may name
  // The request directories whose configs values may name; with more than one, a value names
  // its directory first.
  std::vector<Ptr<CmicDmaRequestConfigDir>> configDirs;

  // A plain and a const view of a referenced object, kept with the object itself.
  void viewOf(GenericValue const& ref) {
    if (!ref.reference() || ref.object() == nullptr) return;
    if (objects.size() < kMaxObjects) objects.push_back(ref);
    if (views.size() + 2 > kMaxViews) return;
    views.push_back(Zel::genericIfOf(ref, false));
    views.push_back(Zel::genericIfOf(ref, true));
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
        // A live config of a directory, or one outside any directory.
        CmicDmaRequestConfigDir& dir = anyConfigDir(s);
        CmicDmaRequestKey const key = anyKey(s);
        if (s.flag()) return GenericValue::of(dir.requestConfig(key));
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
      CmicDmaRequestConfigDir& dir = anyConfigDir(s);
      CmicDmaRequestKey const key = anyKey(s);
      if (s.byte() % 4 != 0) return GenericValue::of(dir.requestConfig(key));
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
    if (stopsByDesign && stopsByDesign(*view, op, v)) return;
    if (verbose) {
      std::fprintf(stderr, "%s%s %s 0x%X (%s) index %s value %s\n", view->isConst() ? "const " : "",
                   view->type()->name().c_str(), opName(op.code), op.id,
                   a != nullptr ? a->name.c_str() : "?", describe(index).c_str(),
                   describe(v).c_str());
    }
    if (around) around(*view, true);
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
    if (around) around(*view, false);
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
    if (constructionLeftOut && constructionLeftOut(type, args)) return;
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

 private:
  CmicDmaRequestConfigDir& anyConfigDir(Script& s) {
    if (configDirs.size() == 1) return *configDirs[0];
    return *configDirs[s.byte() % configDirs.size()];
  }
};

}  // namespace GenericFuzz
