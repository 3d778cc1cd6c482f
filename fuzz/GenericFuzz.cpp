// The generic interface against live objects: an engine over the tests' scripted HAM with its
// request and status directories, each chip HAM over its own recording register access, and a
// view of every register value type. The input is a script of steps: client changes (add or
// withdraw a config, let time pass, script the HAM's answers) and generic operations (get, set,
// delete, call, keys) with fuzzed identifiers, indexes and values, on plain and const views, as
// well as identifier look-ups, generic constructors and views of the objects that reads hand
// back (GenericDriver.h says what every operation must do).
//
// The scripted HAM holds the chip HAMs' preconditions: a call by the engine (or through the
// generic interface) that breaks one aborts the run, so the input is kept as a crash. After the
// script the HAM's transfers end, the device is present and time runs on: then the engine holds
// no pending request and every config it has taken in shows a final status at its version. The
// generic interface refuses what would reach an assertion, so the engine may also be given a
// chip HAM, and its onDmaComplete and doProcessDmaRequest may be called for any key.
//
// A few operations stop the process by design, and the script never makes them: a HAM's
// doTriggerSigbus, and its SIGBUS test hook (doSendSigbusOnDmaRequestIfEnable, and doTriggerDma
// of a HAM that calls the hook) while its sendSigbusOnDmaRequest is on: the signal arrives with
// no guard installed, and its default action ends the process. Left out as a setting nobody
// makes: an engine made through the catalogue over the world's status directory (two engines
// would answer for the same keys in one directory); it gets a spare directory instead.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "EngineTestRig.h"
#include "FuzzCheck.h"
#include "GenericDriver.h"
#include "ScriptedChipHam.h"
#include "chipham/DmaWindowTesting.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemory.h"

using namespace GenericFuzz;
using Hardware::Test::EngineTestRig;
using Hardware::Test::RecordingHamImpl;
using Hardware::Test::ScriptedChipHam;

namespace {

CmicDmaOperResult const kChipResults[] = {dmaInProgress(), dmaSucceeded(), dmaFailed(),
                                          dmaHwNotPresent()};

// Whether a HAM operation stops the process by design (see the file's head).
bool hamStopsByDesign(GenericIf& view, Op op) {
  auto* ham = dynamic_cast<SandCmicDmaChipHam*>(view.value().object());
  if (ham == nullptr || op.code != GenericIf::OpCode::call) return false;
  Zel::Type const* type = view.type();
  Zel::AttributeInfo const* a = type == nullptr ? nullptr : type->attribute(op.id);
  if (a == nullptr) return false;
  std::string const name = a->name;
  if (name == "doTriggerSigbus") return true;
  return ham->sendSigbusOnDmaRequest() &&
         (name == "doSendSigbusOnDmaRequestIfEnable" || name == "doTriggerDma");
}

// The engine over the scripted HAM (the tests' engine rig), the chip HAMs and the driver.
struct World : EngineTestRig<ScriptedChipHam> {
  Ptr<CmicDmaRequestStatusDir> spareStatuses =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("spare-statuses");
  std::vector<Ptr<TimedRegisters>> registers;
  std::vector<Ptr<SandCmicDmaChipHam>> hams;  // every HAM, the scripted one first
  GenericDriver driver;

  U32 polls = 0;  // since the last step began

  World() : EngineTestRig(100.0, ScriptedChipHam::ScriptedChipHamIs("scripted")) {
    // Each poll lets a millisecond pass, so that a blocking request that the HAM keeps in
    // progress reaches the engine's time limit. A time limit that is never reached (infinite,
    // and writable) would poll for ever; past a budget of polls the HAM finishes instead.
    ham->onPollIs([this] {
      time.advance(0.001);
      if (++polls == 5000) ham->pollResultsIs({dmaSucceeded()});
    });
    makeEngine();
    hams.push_back(Ptr<SandCmicDmaChipHam>(ham.ptr()));
    // The base HAM, then one HAM of each kind of the registry, named as its kind, each over
    // register access of its own.
    auto const kinds = Hardware::Kinds::chipKinds();
    for (std::size_t i = 0; i <= kinds.size(); ++i)
      registers.push_back(Ptr<TimedRegisters>(new TimedRegisters(
          Ptr<Fru::HamImpl>(RecordingHamImpl::RecordingHamImplIs().ptr()), time)));
    hams.push_back(sandCmicDmaChipHamFactory("base", registers[0]));
    for (std::size_t i = 0; i < kinds.size(); ++i)
      hams.push_back(kinds[i].ham(kinds[i].name, registers[i + 1]));
    driver.configDirs.push_back(configDir);
    driver.stopsByDesign = [](GenericIf& view, Op op, GenericValue const&) {
      return hamStopsByDesign(view, op);
    };
    // An engine made through the catalogue gets a status directory of its own: two engines
    // writing one directory's statuses under the same keys overwrite each other's answers.
    driver.constructionLeftOut = [this](Zel::Type const*, List const& args) {
      for (GenericValue const& a : args)
        if (a.object() == statusDir.ptr()) return true;
      return false;
    };
    driver.viewOf(GenericValue::of(engine));
    for (auto const& h : hams) driver.viewOf(GenericValue::of(h));
    for (char const* t : kTypeNames) {
      Zel::Type const* type = catalogued(t);
      if (type != nullptr && type->kind() == Zel::TypeKind::value) {
        driver.views.push_back(type->genericIf({}, false));
        driver.views.push_back(type->genericIf({}, true));
      }
    }
    for (auto const& r : registers)
      driver.objects.push_back(GenericValue::of(Ptr<Fru::HamImpl>(r)));
    driver.objects.push_back(GenericValue::of(configDir));
    driver.objects.push_back(GenericValue::of(statusDir));
    driver.objects.push_back(GenericValue::of(spareStatuses));
    driver.objects.push_back(GenericValue::of(clock));
    driver.objects.push_back(GenericValue::of(Ptr<CmicDmaSm>()));
    driver.objects.push_back(GenericValue::of(Ptr<CmicDmaRequestConfig>()));
  }

  void step(Script& s) {
    polls = 0;
    for (auto const& r : registers) r->stepBegins();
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
        ham->pollResultsIs({kChipResults[s.byte() % 4], kChipResults[s.byte() % 4]});
        return;
      case 4:
        driver.construct(s);
        return;
      case 5:
        driver.lookUp(s);
        return;
      default:
        driver.genericOp(s);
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
    for (std::size_t i = 0; i < 96 && script.more(); ++i) world.step(script);
    // The HAM's transfers end, the device is back, and time runs on: every request ends.
    world.ham->pollResultsIs({dmaSucceeded()});
    world.ham->recordingHamImpl().hwPresentIs(true);
    drainEngines(world.time, world.loop, world.clock, {world.engine.ptr()});
    checkRequestsEnded(*world.engine, "the engine");
  }
  return 0;
}
