/*
 * Turns values into text and parses such text back. The read functions skip leading blanks, parse
 * at the caller's iterator, leave it just past what they used, and throw RangeException on a
 * mismatch. When one throws, the iterator may already have moved. Fixed words and punctuation go
 * through tryString, which reports a mismatch by its result, or needString, which turns it into an
 * exception.
 */
#include "runtime/StrRep.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Zel {

namespace {

std::string near(StrIt it, StrIt const& end) {
  if (it == end) return "end of text";
  std::string s(it, end);
  if (s.size() > 24) s = s.substr(0, 24) + "...";
  return "'" + s + "'";
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

String8 valueToStrep(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // to_chars writes the shortest text that reads back as the same double, such as "0.1", and adds
  // no terminating zero, hence the explicit length.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String8(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

String8 valueToStrep(U64 v) {
  return String8(std::to_string(v));
}
String8 valueToStrep(U32 v) {
  return String8(std::to_string(v));
}
String8 valueToStrep(S64 v) {
  return String8(std::to_string(v));
}
String8 valueToStrep(bool v) {
  return v ? "True" : "False";
}

// Escapes just quotes and backslashes, which readString undoes: it's becomes 'it\'s'.
String8 valueToStrep(std::string_view s) {
  String8 out("'");
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

void skipBlanks(StrIt& it, StrIt const& end) {
  while (it != end && isBlank(*it)) ++it;
}

// A space in token matches any run of blanks, even an empty one; other characters must match
// exactly. The work is done on a copy, so a failed try leaves the iterator in place. What follows
// the token is not looked at: "1" matches the start of "12".
bool tryString(StrIt& it, StrIt const& end, std::string_view token) {
  StrIt p = it;
  for (char c : token) {
    if (c == ' ') {
      skipBlanks(p, end);
    } else {
      if (p == end || *p != c) return false;
      ++p;
    }
  }
  it = p;
  return true;
}

void needString(StrIt& it, StrIt const& end, std::string_view token) {
  if (!tryString(it, end, token)) {
    std::string t(token);
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    StrIt p = it;
    skipBlanks(p, end);
    throw RangeException("expected '" + t + "' but found " + near(p, end));
  }
}

String8 readString(StrIt& it, StrIt const& end) {
  skipBlanks(it, end);
  if (it == end || *it != '\'')
    throw RangeException("expected a quoted string but found " + near(it, end));
  StrIt p = it + 1;
  String8 out;
  while (p != end && *p != '\'') {
    // The character after a backslash is taken as it is, so \n yields the letter n. A backslash at
    // the very end of the text leads to the unterminated error.
    if (*p == '\\') {
      ++p;
      if (p == end) break;
    }
    out.push_back(*p++);
  }
  if (p == end) throw RangeException("unterminated string");
  it = p + 1;
  return out;
}

U64 readU64(StrIt& it, StrIt const& end) {
  skipBlanks(it, end);
  if (it == end) throw RangeException("expected an unsigned integer but found end of text");
  char const* b = &*it;
  char const* e = b + (end - it);
  int base = 10;
  char const* digits = b;
  // from_chars does not accept a 0x prefix, so it is stepped over here: "0x1F" gives 31. A bare
  // "0x" is too short for this branch and reads as 0, leaving the "x".
  if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
    base = 16;
    digits = b + 2;
  }
  U64 v = 0;
  auto r = std::from_chars(digits, e, v, base);
  if (r.ec == std::errc::invalid_argument)
    throw RangeException("expected an unsigned integer but found " + near(it, end));
  if (r.ec == std::errc::result_out_of_range)
    throw RangeException("integer out of range: " + near(it, end));
  // Measured from b and not from digits, so that a 0x prefix is passed over too.
  it += r.ptr - b;
  return v;
}

U32 readU32(StrIt& it, StrIt const& end) {
  // readU64 moves the iterator past the number, so the start is kept for the error message.
  StrIt const start = it;
  U64 const v = readU64(it, end);
  if (v > std::numeric_limits<U32>::max())
    throw RangeException("value " + std::to_string(v) + " out of range for U32 at " +
                         near(start, end));
  return static_cast<U32>(v);
}

U8 readU8(StrIt& it, StrIt const& end) {
  StrIt const start = it;
  U64 const v = readU64(it, end);
  if (v > 0xFF)
    throw RangeException("value " + std::to_string(v) + " out of range for U8 at " +
                         near(start, end));
  return static_cast<U8>(v);
}

// Decimal only, with an optional minus sign; from_chars takes no leading plus.
S64 readS64(StrIt& it, StrIt const& end) {
  skipBlanks(it, end);
  if (it == end) throw RangeException("expected an integer but found end of text");
  char const* b = &*it;
  S64 v = 0;
  auto r = std::from_chars(b, b + (end - it), v);
  if (r.ec == std::errc::invalid_argument)
    throw RangeException("expected an integer but found " + near(it, end));
  if (r.ec == std::errc::result_out_of_range)
    throw RangeException("integer out of range: " + near(it, end));
  it += r.ptr - b;
  return v;
}

long double readLongDouble(StrIt& it, StrIt const& end) {
  skipBlanks(it, end);
  for (auto [text, value] :
       {std::pair<char const*, long double>{"-inf", -INFINITY}, {"inf", INFINITY}, {"nan", NAN}}) {
    if (tryString(it, end, text)) return value;
  }
  if (it == end) throw RangeException("expected a number but found end of text");
  char const* b = &*it;
  // Parsed as a double, so precision and range are those of double: 1e400 is out of range.
  double v = 0;
  auto r = std::from_chars(b, b + (end - it), v);
  if (r.ec == std::errc::invalid_argument)
    throw RangeException("expected a number but found " + near(it, end));
  if (r.ec == std::errc::result_out_of_range)
    throw RangeException("number out of range: " + near(it, end));
  it += r.ptr - b;
  return v;
}

bool readBool(StrIt& it, StrIt const& end) {
  skipBlanks(it, end);
  if (tryString(it, end, "True")) return true;
  if (tryString(it, end, "False")) return false;
  if (tryString(it, end, "1")) return true;
  if (tryString(it, end, "0")) return false;
  throw RangeException("expected True or False but found " + near(it, end));
}

String8 readIdentifier(StrIt& it, StrIt const& end) {
  skipBlanks(it, end);
  // Colons count, so Zel::Entity is one name, and a leading digit is accepted. The cast is needed
  // because isalnum is undefined for negative char values.
  StrIt p = it;
  while (p != end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == ':')) ++p;
  if (p == it) throw RangeException("expected a name but found " + near(it, end));
  String8 out(std::string(it, p));
  it = p;
  return out;
}

// Accepts an opening such as Value('Zel::Entity', ** with optional blanks before each token, and
// stops right after the two stars.
void readValueHead(StrIt& it, StrIt const& end, std::string_view fullName) {
  needString(it, end, " Value");
  needString(it, end, " (");
  needString(it, end, " '" + std::string(fullName) + "'");
  needString(it, end, " ,");
  needString(it, end, " **");
}

// Never returns: it throws a new exception with the attribute's name put before the old message.
void rethrowFromDeserializeAttr(RangeException const& e, std::string_view attribute) {
  throw RangeException("attribute '" + std::string(attribute) + "': " + e.message());
}

}  // namespace Zel
