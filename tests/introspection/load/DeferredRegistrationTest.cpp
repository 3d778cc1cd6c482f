// Load time with the introspection reactor inactive: the library is loaded into a process that
// switched the reactor off first, so both registrations are deferred, and activating the
// reactor later runs them, each once and in order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "runtime/Catalogue.h"
#include "runtime/Type.h"

namespace {

std::size_t librarysTypes() {
  std::size_t n = 0;
  for (Zel::Type const* t : Zel::globalIntrospectionReactor().types()) {
    if (t->namespaceName() == "Hardware::Sand") ++n;
  }
  return n;
}

TEST(DeferredRegistration, RunsOnceInOrderWhenTheReactorBecomesActive) {
  auto& reactor = Zel::globalIntrospectionReactor();
  reactor.activeIs(false);
  void* const library = dlopen(CMICDMA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();

  EXPECT_TRUE(reactor.sources().empty());
  EXPECT_EQ(librarysTypes(), 0u);
  EXPECT_EQ(reactor.deferredRegistrations(), 2u);
  // The initialisers still made and named the descriptors.
  Zel::Type const* const engine = Zel::Type::typeNamed("Hardware::Sand::CmicDmaSm");
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->registered());

  reactor.activeIs(true);
  EXPECT_EQ(reactor.sources(), (std::vector<Zel::String8>{"SandCmicDmaSm", "SandCmicDmaChipHam"}));
  EXPECT_EQ(librarysTypes(), 22u);
  EXPECT_TRUE(engine->registered());
  EXPECT_EQ(reactor.types().front(), Zel::Type::typeNamed("Hardware::Sand::CmicDmaCompletedLog"));

  // Nothing registers twice.
  reactor.activeIs(false);
  reactor.activeIs(true);
  EXPECT_EQ(reactor.sources().size(), 2u);
  EXPECT_EQ(librarysTypes(), 22u);
  // The library stays loaded: the catalogue keeps pointers into it.
}

}  // namespace
