// An engine and its request reactors describe themselves to the runtime: fwkType(), through a
// reference of the runtime's base class, is the type's catalogue descriptor, as for the HAMs.
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "runtime/Type.h"

namespace Hardware::Test {
namespace {

using EngineTypeTest = EngineTest;

TEST_F(EngineTypeTest, EngineAndRequestReactorGiveTheirCatalogueDescriptor) {
  add("a", 1, dmaRequestOf(4));
  Zel::Ptr<Sand::CmicDmaRequestSm> const reactor = engine->dmaRequestSm(CmicDmaRequestKey("a", 1));
  ASSERT_TRUE(reactor);
  struct Case {
    Zel::PtrInterface const* object;
    Zel::Type const* want;
    char const* name;
  } const cases[] = {
      {engine.ptr(), CmicDmaSm::_fwkType(), "Hardware::Sand::CmicDmaSm"},
      {reactor.ptr(), Sand::CmicDmaRequestSm::_fwkType(), "Hardware::Sand::CmicDmaRequestSm"},
  };
  for (Case const& c : cases) {
    Zel::Ptr<Zel::Type const> const type = c.object->fwkType();
    ASSERT_TRUE(type) << c.name;
    EXPECT_EQ(type.ptr(), c.want) << c.name;
    EXPECT_EQ(type->name(), c.name);
  }
}

}  // namespace
}  // namespace Hardware::Test
