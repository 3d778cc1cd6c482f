// The runtime's error kinds: each one is its own type under Zel::Exception and carries the
// message that explains it.
#include <gtest/gtest.h>

#include <string>

#include "runtime/Exception.h"

namespace {

TEST(ExceptionTest, EachKindCarriesItsMessageAndIsCaughtByItsOwnType) {
  try {
    Zel::throwNameInUseException("request reactor client:1 already exists");
  } catch (Zel::RangeException const&) {
    // Handlers are tried in order, so this one would catch the exception first if the name-in-use
    // kind derived from RangeException.
    ADD_FAILURE() << "caught as the wrong kind";
  } catch (Zel::NameInUseException const& e) {
    EXPECT_EQ(std::string(e.what()), "request reactor client:1 already exists");
  }
  Zel::NoImplementationException const unimplemented(
      Zel::formatMessage("%s must be implemented in the derived class", "doTriggerDma"));
  // Reading through the base type shows that code catching the common exception still gets the
  // full text.
  Zel::Exception const& base = unimplemented;
  EXPECT_EQ(base.message(), "doTriggerDma must be implemented in the derived class");
  EXPECT_EQ(Zel::formatMessage("junk at column %lld deserializing %s", 12LL, "x"),
            "junk at column 12 deserializing x");
  EXPECT_EQ(Zel::formatMessage("%s", ""), "");
  // A result far longer than a typical fixed buffer must come back whole, not cut short.
  EXPECT_EQ(Zel::formatMessage("%s", std::string(5000, 'z').c_str()).size(), 5000u);
}

}  // namespace
