// Texts that the parsers of the library's string forms refuse: each raises Zel::RangeException
// with a message that names what was wrong and, inside a compound value, the attribute that
// held it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/CmicDmaCompletedLog.h"
#include "introspection/CatalogueTypes.h"
#include "introspection/GenericTypes.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Exception.h"

namespace Hardware::Sand {
namespace {

// The text to refuse, paired with the complete what() string that is expected. `parser` is a key
// of the map in parse().
struct BadText {
  char const* parser;
  std::string text;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failing case
// shows the parser and its text. It has to stay in the namespace of BadText.
void PrintTo(BadText const& c, std::ostream* os) {
  *os << c.parser << " of \"" << c.text << '"';
}

// Parses `text` with the parser called `name`.
void parse(std::string const& name, std::string const& text) {
  // An unknown name makes at() throw std::out_of_range. The tests do not catch that type, so a
  // misspelt key in the table fails its case and is not taken for a refusal.
  static std::map<std::string, std::function<void(std::string const&)>> const parsers = {
      {"request", [](auto const& t) { strepToValue<CmicDmaRequest>(t); }},
      {"result", [](auto const& t) { strepToValue<CmicDmaOperResult>(t); }},
      {"operation", [](auto const& t) { strepToValue<CmicDmaOperation>(t); }},
      {"completed log", [](auto const& t) { cmicDmaCompletedLogFromStrep(t); }},
  };
  parsers.at(name)(text);
}

// Both heads stop after the opening brace, and each case adds its attributes and, unless it tests
// a premature end, the closing "})". They must stay above kBadTexts: the strings are built at run
// time in order of definition, and the table concatenates them.
std::string const kRequestHead = "Value('Hardware::Sand::CmicDmaRequest', ** {";
std::string const kLogHead = "Value('Hardware::Sand::CmicDmaCompletedLog', ** {";

// Columns count from zero: the request head has 44 characters and "})" two more, so the x of "})x"
// is at column 46. A blank after a result name is itself the junk (column 12), whereas after the
// log's "})" the blank at 51 is passed over and the j at 52 is named. The range cases are one past
// the largest value: 4294967296 for U32, 256 for U8. Nested values prefix the attribute names from
// the outside in.
BadText const kBadTexts[] = {
    {"request", "", "expected 'Value' but found end of text"},
    {"request", "Value('Hardware::Sand::CmicSbusAddr', ** {})",
     "expected ''Hardware::Sand::CmicDmaRequest'' but found ''Hardware::Sand::CmicSbu...'"},
    {"request", kRequestHead + "'numEntries': 3", "premature end of value type CmicDmaRequest"},
    {"request", kRequestHead + "'numEntries': -3})",
     "attribute 'numEntries': expected an unsigned integer but found '-3})'"},
    {"request", kRequestHead + "'numEntries': 4294967296})",
     "attribute 'numEntries': value 4294967296 out of range for U32 at '4294967296})'"},
    {"request", kRequestHead + "'blocking': maybe})",
     "attribute 'blocking': expected True or False but found 'maybe})'"},
    {"request", kRequestHead + "'operation': dmaErase})",
     "attribute 'operation': CmicDmaOperation has no value dmaErase"},
    {"request", kRequestHead + "'entries': 3})", "CmicDmaRequest has no such attribute: entries"},
    {"request",
     kRequestHead + "'sbusAddr': Value('Hardware::Sand::CmicSbusAddr', ** {'blockId': 256})})",
     "attribute 'sbusAddr': attribute 'blockId': value 256 out of range for U8 at '256})})'"},
    {"request", kRequestHead + "})x",
     "junk at column 46 deserializing Value('Hardware::Sand::CmicDmaRequest', ** {})x"},
    {"result", "", "expected a name but found end of text"},
    {"result", "dmaDone", "CmicDmaOperResult has no value dmaDone"},
    {"result", "7", "CmicDmaOperResult has no value 7"},
    {"result", "dmaSucceeded ", "junk at column 12 deserializing dmaSucceeded "},
    {"operation", "dmaErase", "CmicDmaOperation has no value dmaErase"},
    {"operation", "2", "CmicDmaOperation has no value 2"},
    {"completed log", "", "expected 'Value' but found end of text"},
    {"completed log", kLogHead + "'logTime': 1.5",
     "premature end of value type CmicDmaCompletedLog"},
    {"completed log", kLogHead + "'when': 1.5})",
     "CmicDmaCompletedLog has no such attribute: when"},
    {"completed log", kLogHead + "'logTime': soon})",
     "attribute 'logTime': expected a number but found 'soon})'"},
    {"completed log", kLogHead + "'dmaResult': dmaDone})",
     "attribute 'dmaResult': CmicDmaOperResult has no value dmaDone"},
    {"completed log", kLogHead + "'dmaRequest': " + kRequestHead + "'numEntries': x})})",
     "attribute 'dmaRequest': attribute 'numEntries': expected an unsigned integer but found "
     "'x})})'"},
    {"completed log", kLogHead + "}) junk",
     "junk at column 52 deserializing Value('Hardware::Sand::CmicDmaCompletedLog', ** {}) junk"},
};

class ParserErrors : public ::testing::TestWithParam<BadText> {};

// The whole message is compared, so a change of wording in a parser has to be repeated in the
// table.
TEST_P(ParserErrors, NameWhatWasWrong) {
  BadText const& c = GetParam();
  try {
    parse(c.parser, c.text);
    // Reached only when parse() returned, that is, when the bad text was accepted.
    ADD_FAILURE() << "parsed";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParserErrors, ::testing::ValuesIn(kBadTexts));

// Every register type reads its `value` alone, as a U32.
template <class X>
struct RegisterParser {
  // Gives each register type a plain function of one signature, so that different types can share
  // one table. The parsed value is dropped because only the exception matters.
  static void parse(std::string const& text) { strepToValue<X>(text); }
};

struct BadRegisterText {
  std::string text;
  std::string message;
};
// In "0x" the zero is read as the number and the x is left over, hence junk at column 1 and no
// complaint about the value. "-1" is refused at the sign, before any range check.
BadRegisterText const kBadRegisterTexts[] = {
    {"", "attribute 'value': expected an unsigned integer but found end of text"},
    {"3x", "junk at column 1 deserializing 3x"},
    {"4294967296", "attribute 'value': value 4294967296 out of range for U32 at '4294967296'"},
    {"-1", "attribute 'value': expected an unsigned integer but found '-1'"},
    {"0x", "junk at column 1 deserializing 0x"},
    {"value", "attribute 'value': expected an unsigned integer but found 'value'"},
};

using RegisterParse = void (*)(std::string const&);
struct RegisterType {
  char const* name;
  RegisterParse parse;
};
template <class T>
void addIfRegister(std::vector<RegisterType>& types, char const* name) {
  // For a type not derived from RegisterValue the branch is discarded at compile time, so
  // RegisterParser is never instantiated for it.
  if constexpr (std::is_base_of_v<RegisterValue, T>)
    types.push_back({name, &RegisterParser<T>::parse});
}

// The register value types among the catalogue's types.
std::vector<RegisterType> registerTypes() {
  std::vector<RegisterType> types;
// The catalogue macro applies this one to its types, and #T turns the type's name into the label
// used in failure messages.
#define CMICDMA_ADD_IF_REGISTER(T) addIfRegister<T>(types, #T);
  CMICDMA_CATALOGUE_TYPES(CMICDMA_ADD_IF_REGISTER)
#undef CMICDMA_ADD_IF_REGISTER
  return types;
}

TEST(ParserErrors, OfEveryRegisterTypeNameTheValue) {
  std::vector<RegisterType> const types = registerTypes();
  // Without the count, a catalogue that yielded no register types would pass with empty loops.
  // Adding or removing a register type means changing this number.
  ASSERT_EQ(types.size(), 15u);
  for (RegisterType const& type : types) {
    for (BadRegisterText const& c : kBadRegisterTexts) {
      try {
        type.parse(c.text);
        ADD_FAILURE() << type.name << " parsed \"" << c.text << '"';
      } catch (Zel::RangeException const& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << type.name << " of \"" << c.text << '"';
      }
    }
  }
}

}  // namespace
}  // namespace Hardware::Sand
