// String forms and their readers: what each reader accepts and where it leaves the text, the
// message of each error, exact round trips of doubles, and compound values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "runtime/StrRep.h"

namespace {

using Zel::String8;
using Zel::StrIt;

using Reader = std::function<std::string(StrIt&, StrIt const&)>;

// Wraps a reader of any number type so that one table can hold them together. T is deduced from
// the function passed in, and std::to_string promotes a U8 to int, so 0xff comes out as "255" and
// not as a single character.
template <class T>
Reader number(T (*read)(StrIt&, StrIt const&)) {
  return [read](StrIt& it, StrIt const& end) { return std::to_string(read(it, end)); };
}

Reader const u64 = number(Zel::readU64);
Reader const u32 = number(Zel::readU32);
Reader const u8 = number(Zel::readU8);
Reader const s64 = number(Zel::readS64);
// The result is spelled in lower case, unlike the accepted words True and False, so a table's
// wanted value can't be mistaken for the text that was read: "1" and " True," both give "true".
Reader const boolean = [](StrIt& it, StrIt const& end) {
  return std::string(Zel::readBool(it, end) ? "true" : "false");
};
Reader const quoted = [](StrIt& it, StrIt const& end) {
  return std::string(Zel::readString(it, end));
};
// The long double is narrowed to double before it is printed. Without the cast the digits of the
// wider type could show, and "0.1" need not come back as "0.1". These cases therefore rely on
// valueToStrep as well as on the reader.
Reader const real = [](StrIt& it, StrIt const& end) {
  return std::string(Zel::valueToStrep(static_cast<double>(Zel::readLongDouble(it, end))));
};
Reader const identifier = [](StrIt& it, StrIt const& end) {
  return std::string(Zel::readIdentifier(it, end));
};
// The lambda keeps the pointer, not a copy of the characters, so t must outlive the returned
// Reader; the tables pass string literals. Blanks around a token are optional in the text and left
// out of the error message: " { " accepts "{x" and is reported as '{'.
Reader token(char const* t) {
  return [t](StrIt& it, StrIt const& end) {
    Zel::needString(it, end, t);
    return std::string("ok");
  };
}

// One row of either table below. The error table fills it by position and leaves out rest, so new
// fields belong at the end, with a default.
struct ReadCase {
  char const* what;
  Reader read;
  char const* text;
  char const* want;       // the value read, or the error message
  char const* rest = "";  // the text left after it (reads only)
};

// Blanks before a value are skipped and those after it stay in the text: "  0x1F rest" gives 1 *
// 16 + 15 = 31 and leaves " rest". A bare "0x" reads as the number 0 and leaves the "x", while
// "0xZZ" in the error table below is refused.
TEST(StrRepTest, ReadersTakeTheirValueAndLeaveTheRest) {
  ReadCase const cases[] = {
      {.what = "u64", .read = u64, .text = "42", .want = "42", .rest = ""},
      {.what = "u64 hex", .read = u64, .text = "  0x1F rest", .want = "31", .rest = " rest"},
      {.what = "u64 max",
       .read = u64,
       .text = "18446744073709551615",
       .want = "18446744073709551615",
       .rest = ""},
      {.what = "u64 0x alone", .read = u64, .text = "0x", .want = "0", .rest = "x"},
      {.what = "u32 max", .read = u32, .text = "4294967295,", .want = "4294967295", .rest = ","},
      {.what = "u8 max", .read = u8, .text = "0xff", .want = "255", .rest = ""},
      {.what = "s64 min",
       .read = s64,
       .text = "-9223372036854775808",
       .want = "-9223372036854775808",
       .rest = ""},
      {.what = "s64", .read = s64, .text = " 17}", .want = "17", .rest = "}"},
      {.what = "bool True", .read = boolean, .text = " True,", .want = "true", .rest = ","},
      {.what = "bool False", .read = boolean, .text = "False", .want = "false", .rest = ""},
      {.what = "bool 1", .read = boolean, .text = "1", .want = "true", .rest = ""},
      {.what = "bool 0", .read = boolean, .text = "0)", .want = "false", .rest = ")"},
      {.what = "string",
       .read = quoted,
       .text = " 'it\\'s a \\\\ b' x",
       .want = "it's a \\ b",
       .rest = " x"},
      {.what = "string empty", .read = quoted, .text = "''", .want = "", .rest = ""},
      {.what = "double", .read = real, .text = "0.1", .want = "0.1", .rest = ""},
      {.what = "double exp", .read = real, .text = "7e-07 ", .want = "7e-07", .rest = " "},
      {.what = "double inf", .read = real, .text = "inf", .want = "inf", .rest = ""},
      {.what = "double -inf", .read = real, .text = " -inf,", .want = "-inf", .rest = ","},
      {.what = "double nan", .read = real, .text = "nan", .want = "nan", .rest = ""},
      {.what = "double int", .read = real, .text = "-3}", .want = "-3", .rest = "}"},
      {.what = "identifier",
       .read = identifier,
       .text = " dmaRead, 1",
       .want = "dmaRead",
       .rest = ", 1"},
      {.what = "identifier scoped",
       .read = identifier,
       .text = "Hardware::Sand::X)",
       .want = "Hardware::Sand::X",
       .rest = ")"},
      {.what = "token blanks", .read = token(" { "), .text = "  {x", .want = "ok", .rest = "x"},
      {.what = "token no blanks needed",
       .read = token(" : "),
       .text = ":1",
       .want = "ok",
       .rest = "1"},
  };
  for (ReadCase const& c : cases) {
    SCOPED_TRACE(c.what);
    // The iterators point into this string, so it has to be a named object that lives until both
    // checks are done.
    String8 const text(c.text);
    StrIt it = text.begin();
    // The read moves the iterator, which is passed by reference, so this check must run before the
    // one on the remaining text.
    EXPECT_EQ(c.read(it, text.cend()), c.want);
    EXPECT_EQ(std::string(it, text.cend()), c.rest);
  }
}

// The quoted text starts after the skipped blanks and is cut after 24 characters: of the 26
// letters, a to x are shown and "..." follows. A number too big for 64 bits has its own message;
// 4294967296 fits in 64 bits but not in U32, so it is reported by value and type.
TEST(StrRepTest, ReaderErrorsSayWhatWasExpectedAndWhere) {
  ReadCase const cases[] = {
      {"u64 empty", u64, "", "expected an unsigned integer but found end of text"},
      {"u64 blanks", u64, "   ", "expected an unsigned integer but found end of text"},
      {"u64 negative", u64, "-1", "expected an unsigned integer but found '-1'"},
      {"u64 word", u64, " abc", "expected an unsigned integer but found 'abc'"},
      {"u64 bad hex", u64, "0xZZ", "expected an unsigned integer but found '0xZZ'"},
      {"u64 overflow", u64, "18446744073709551616", "integer out of range: '18446744073709551616'"},
      {"u64 long text", u64, "abcdefghijklmnopqrstuvwxyz",
       "expected an unsigned integer but found 'abcdefghijklmnopqrstuvwx...'"},
      {"u32 overflow", u32, "4294967296", "value 4294967296 out of range for U32 at '4294967296'"},
      {"u8 overflow", u8, "256}", "value 256 out of range for U8 at '256}'"},
      {"s64 word", s64, "x", "expected an integer but found 'x'"},
      {"s64 empty", s64, "", "expected an integer but found end of text"},
      {"s64 overflow", s64, "99999999999999999999", "integer out of range: '99999999999999999999'"},
      {"bool", boolean, "yes", "expected True or False but found 'yes'"},
      {"bool empty", boolean, "", "expected True or False but found end of text"},
      {"string unquoted", quoted, "abc", "expected a quoted string but found 'abc'"},
      {"string open", quoted, "'abc", "unterminated string"},
      {"string escape at end", quoted, "'abc\\", "unterminated string"},
      {"double empty", real, "", "expected a number but found end of text"},
      {"double word", real, "x1", "expected a number but found 'x1'"},
      {"double overflow", real, "1e999", "number out of range: '1e999'"},
      {"identifier", identifier, "  ,x", "expected a name but found ',x'"},
      {"token", token(" { "), " [x", "expected '{' but found '[x'"},
      {"token at end", token(" ** "), " ", "expected '**' but found end of text"},
  };
  for (ReadCase const& c : cases) {
    SCOPED_TRACE(c.what);
    String8 const text(c.text);
    StrIt it = text.begin();
    try {
      std::string const v = c.read(it, text.cend());
      // This marks the case as failed without leaving the loop, so the remaining cases still run.
      // An exception of a type other than RangeException would leave the test body and end the
      // loop.
      ADD_FAILURE() << "read " << v;
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

// The values include the smallest subnormal, the largest finite double, both zeros and both
// infinities, where a printer or reader that drops digits or a sign would show it.
TEST(StrRepTest, DoublesRoundTripExactly) {
  double const values[] = {0.1,      1e-7,     0.0000007, 1.0 / 3, -2.5, 1e300,
                           5e-324,   0.0,      -0.0,      100.0,   2e-3, 1.7976931348623157e308,
                           INFINITY, -INFINITY};
  for (double v : values) {
    String8 const s = Zel::valueToStrep(v);
    // The text is rounded once to long double and again to double, and the result must still be
    // the very same double. parseWhole also requires that the reader uses up the text.
    double const back = static_cast<double>(Zel::parseWhole(
        s, [](StrIt& it, StrIt const& end) { return Zel::readLongDouble(it, end); }));
    // The bytes are compared because == takes -0.0 and 0.0 as equal, which would hide a lost sign.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
  }
  EXPECT_EQ(Zel::valueToStrep(0.1), "0.1");
  EXPECT_EQ(Zel::valueToStrep(0.0000007), "7e-07");
  EXPECT_EQ(Zel::valueToStrep(100.0), "100");
  // NaN is checked by its text only: "nan" says nothing of the sign or payload bits, so a
  // comparison of bytes would ask for more than the text holds.
  EXPECT_EQ(Zel::valueToStrep(std::nan("")), "nan");
}

TEST(StrRepTest, ScalarStringForms) {
  EXPECT_EQ(Zel::valueToStrep(std::numeric_limits<Zel::U64>::max()), "18446744073709551615");
  EXPECT_EQ(Zel::valueToStrep(Zel::U32(7)), "7");
  EXPECT_EQ(Zel::valueToStrep(std::numeric_limits<Zel::S64>::min()), "-9223372036854775808");
  EXPECT_EQ(Zel::valueToStrep(true), "True");
  EXPECT_EQ(Zel::valueToStrep(false), "False");
  for (char const* s : {"", "plain", "it's", "back\\slash\\", "'quoted'"}) {
    // The string_view is spelled out because a bare char const* converts to bool by a standard
    // conversion, which overload resolution prefers to building a string_view.
    String8 const strep = Zel::valueToStrep(std::string_view(s));
    EXPECT_EQ(Zel::parseWhole(strep, Zel::readString), s) << strep;
  }
  // The round trips above would pass with any escaping that the reader undoes; this line fixes the
  // written form itself, a backslash before the inner quote.
  EXPECT_EQ(Zel::valueToStrep(std::string_view("it's")), "'it\\'s'");
}

// A two-attribute compound value, read the way the library's value types read theirs.
struct Pair {
  // An attribute missing from the text keeps the default given here, so "{}" reads as 0 and false.
  Zel::U32 a = 0;
  bool b = false;
};

// The head reader takes the text up to the attributes, and the attribute reader then calls the
// lambda with each name and takes the closing brackets too, so nothing is left to read here. The
// head needs the full name Test::Pair, while the short name Pair is for messages.
Pair readPair(StrIt& it, StrIt const& end) {
  Pair p;
  Zel::readValueHead(it, end, "Test::Pair");
  Zel::readValueAttributes(it, end, "Pair", [&](String8 const& name, StrIt& i, StrIt const& e) {
    // The branch must read the whole value and leave i just after it, where a comma or the closing
    // brace is expected.
    if (name == "a") {
      p.a = Zel::readU32(i, e);
    } else if (name == "b") {
      p.b = Zel::readBool(i, e);
    } else {
      // False means that the name is unknown, and the caller turns it into the error "Pair has no
      // such attribute: c".
      return false;
    }
    return true;
  });
  return p;
}

// A repeated attribute is simply assigned again, so the last one counts: 'a' : 1 followed by 'a' :
// 2 gives 2. Blanks after the closing bracket are accepted, though other text there is not.
TEST(StrRepTest, CompoundValuesReadInAnyOrderWithAnyBlanks) {
  struct Case {
    char const* text;
    Zel::U32 a;
    bool b;
  } const cases[] = {
      {"Value('Test::Pair', ** {'a': 5, 'b': True})", 5, true},
      {"Value('Test::Pair',**{'b':True,'a':0x10})", 16, true},
      {"  Value ( 'Test::Pair' , ** { 'a' : 1 , 'a' : 2 } )  ", 2, false},
      {"Value('Test::Pair', ** {})", 0, false},
  };
  for (auto const& c : cases) {
    Pair const p = Zel::parseWhole(c.text, readPair);
    EXPECT_EQ(p.a, c.a) << c.text;
    EXPECT_EQ(p.b, c.b) << c.text;
  }
}

// The prefix "attribute 'a':" appears when the value itself can't be read, not when the
// punctuation around it is wrong. A comma must be followed by another quoted name, so a trailing
// one is an error. Columns count from 0: the value takes 26 characters and a blank takes column
// 26, so the stray x is at 27.
TEST(StrRepTest, CompoundValueErrorsNameTheAttributeAndTheText) {
  struct Case {
    char const* text;
    char const* message;
  } const cases[] = {
      {"Pair(1)", "expected 'Value' but found 'Pair(1)'"},
      {"Value('Test::Other', ** {})", "expected ''Test::Pair'' but found ''Test::Other', ** {})'"},
      {"Value('Test::Pair', {})", "expected '**' but found '{})'"},
      {"Value('Test::Pair', ** {'c': 1})", "Pair has no such attribute: c"},
      {"Value('Test::Pair', ** {'a': x})",
       "attribute 'a': expected an unsigned integer but found 'x})'"},
      {"Value('Test::Pair', ** {'a': 4294967296})",
       "attribute 'a': value 4294967296 out of range for U32 at '4294967296})'"},
      {"Value('Test::Pair', ** {'a': 1 'b': True})", "expected ',' but found ''b': True})'"},
      {"Value('Test::Pair', ** {'a': 1,})", "expected a quoted string but found '})'"},
      {"Value('Test::Pair', ** {a: 1})", "expected a quoted string but found 'a: 1})'"},
      {"Value('Test::Pair', ** {'a' 1})", "expected ':' but found '1})'"},
      {"Value('Test::Pair', ** {'a': 1", "premature end of value type Pair"},
      {"Value('Test::Pair', ** {'a': 1}", "expected ')' but found end of text"},
      {"Value('Test::Pair', ** {}) x",
       "junk at column 27 deserializing Value('Test::Pair', ** {}) x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Zel::parseWhole(c.text, readPair);
      ADD_FAILURE() << "parsed";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
