// String forms of values and the token reader that parses them back.
//
// The syntax is the runtime's generic one: unsigned and signed integers in decimal (a parser
// also takes 0x-prefixed hexadecimal), doubles in the shortest form that reads back to the
// same value ("0.1", "inf", "-inf", "nan"), booleans True and False, strings in single quotes
// with backslash escapes, and compound values as
//   Value('Full::TypeName', ** {'attr': value, 'attr': value})
// A blank in a token given to needString() stands for any run of blanks, including none.
// Readers take the text position by reference and leave it after what they read; each error
// is a Zel::RangeException whose message says what was expected and at which text.
#pragma once

#include <string>
#include <string_view>

#include "cmicdma/ZelExport.h"
#include "runtime/Exception.h"
#include "runtime/Types.h"

namespace Zel {

using StrIt = String8::IteratorConst;

ZEL_EXPORT String8 valueToStrep(double v);
ZEL_EXPORT String8 valueToStrep(U64 v);
ZEL_EXPORT String8 valueToStrep(U32 v);
ZEL_EXPORT String8 valueToStrep(S64 v);
ZEL_EXPORT String8 valueToStrep(bool v);
ZEL_EXPORT String8 valueToStrep(std::string_view s);  // quoted

ZEL_EXPORT void skipBlanks(StrIt& it, StrIt const& end);
// Reads `token`; blanks in it match any run of blanks. Throws when the text differs.
ZEL_EXPORT void needString(StrIt& it, StrIt const& end, std::string_view token);
// True, and the token read, when the text continues with `token`; otherwise nothing is read.
ZEL_EXPORT bool tryString(StrIt& it, StrIt const& end, std::string_view token);

ZEL_EXPORT String8 readString(StrIt& it, StrIt const& end);  // a quoted string
ZEL_EXPORT U64 readU64(StrIt& it, StrIt const& end);
ZEL_EXPORT U32 readU32(StrIt& it, StrIt const& end);
ZEL_EXPORT U8 readU8(StrIt& it, StrIt const& end);
ZEL_EXPORT S64 readS64(StrIt& it, StrIt const& end);
ZEL_EXPORT long double readLongDouble(StrIt& it, StrIt const& end);
ZEL_EXPORT bool readBool(StrIt& it, StrIt const& end);
ZEL_EXPORT String8 readIdentifier(StrIt& it, StrIt const& end);

// Re-raises `e` with the attribute's name in front of its message, so that an error deep in
// a compound value names the attribute that held it.
[[noreturn]] ZEL_EXPORT void rethrowFromDeserializeAttr(RangeException const& e,
                                                        std::string_view attribute);

// Reads the head of a compound value, "Value('fullName', **".
ZEL_EXPORT void readValueHead(StrIt& it, StrIt const& end, std::string_view fullName);

// Reads the attribute list of a compound value, "{'a': v, 'b': v})", calling
// onAttr(name, it, end) for each attribute; onAttr reads the value and returns false for a
// name the type does not have. A RangeException from onAttr is re-raised naming the attribute.
// Attributes may come in any order, repeat or be missing.
template <class OnAttr>
void readValueAttributes(StrIt& it, StrIt const& end, std::string_view typeName, OnAttr&& onAttr) {
  needString(it, end, " {");
  for (bool first = true;; first = false) {
    needString(it, end, " ");
    if (it == end) throw RangeException("premature end of value type " + std::string(typeName));
    if (*it == '}') {
      needString(it, end, "} ");
      needString(it, end, ") ");
      return;
    }
    if (!first) needString(it, end, ", ");
    String8 const name = readString(it, end);
    needString(it, end, " : ");
    bool known = false;
    try {
      known = onAttr(name, it, end);
    } catch (RangeException const& e) {
      rethrowFromDeserializeAttr(e, name);
    }
    if (!known) throw RangeException(std::string(typeName) + " has no such attribute: " + name);
  }
}

// Parses a whole text with `read(it, end)`; characters left over raise
// "junk at column %lld deserializing %s".
template <class Read>
auto parseWhole(std::string_view text, Read&& read) {
  String8 const s(text);
  StrIt it = s.begin();
  auto v = read(it, s.cend());
  if (it != s.cend())
    throw RangeException(formatMessage("junk at column %lld deserializing %s",
                                       static_cast<long long>(it - s.cbegin()), s.c_str()));
  return v;
}

}  // namespace Zel
