// The engine's trace facility, obtained by its name before the library is loaded: this program
// links the runtime and the platform layer but not libcmicdma.so, which it loads itself. The
// facility it holds from before the load is the one the engine writes through, so levels set
// through it reach the engine's lines.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/CmicDmaSm.h"
#include "runtime/Trace.h"

namespace {

using Factory = Zel::Ptr<Hardware::Sand::CmicDmaSm> (*)(
    Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> const&,
    Zel::Ptr<Hardware::Sand::CmicDmaRequestStatusDir> const&, Zel::Ptr<Zel::Clock const> const&,
    Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> const&);

TEST(EngineFacility, ObtainedByNameBeforeTheLibraryLoadsIsTheOneTheEngineWritesThrough) {
  Zel::TraceFacility& early = Zel::traceFacility("SandCmicDmaSm");
  ASSERT_EQ(dlopen(CMICDMA_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library was loaded before the test";
  void* const library = dlopen(CMICDMA_LIBRARY_FILE, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(&Zel::traceFacility("SandCmicDmaSm"), &early);
  auto const factory = reinterpret_cast<Factory>(dlsym(
      library,
      "_ZN8Hardware4Sand16cmicDmaSmFactoryERKN3Zel3PtrINS0_23CmicDmaRequestConfigDirEEERKNS2_"
      "INS0_23CmicDmaRequestStatusDirEEERKNS2_IKNS1_5ClockEEERKNS2_INS0_18SandCmicDmaChipHamEEE"));
  ASSERT_NE(factory, nullptr) << dlerror();

  for (Zel::U32 const levels : {0x3FFu, 0u}) {
    early.levelsIs(levels);
    Zel::TraceCapture capture;
    Zel::Ptr<Hardware::Sand::CmicDmaSm> engine = factory(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(engine);
    std::vector<std::string> const lines = capture.lines("SandCmicDmaSm");
    bool const initialised =
        std::find(lines.begin(), lines.end(), "handleInitialized():") != lines.end();
    EXPECT_EQ(initialised, levels != 0) << "levels " << levels;
    engine = nullptr;
  }
  early.levelsIs(1);
}

}  // namespace
