// cmicdma-catalog: loads the library (its initialisers register the catalogue) and prints
// every registered type with its namespace, base, kind, constructor arguments and attributes
// (identifier, name, type, kind, writability, notification, parameters). Readable text by
// default; --json prints one JSON document. A bad argument is reported and the tool exits 2;
// an output that cannot be written is reported and the tool exits 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "cmicdma/Version.h"
#include "runtime/Catalogue.h"
#include "runtime/Type.h"

namespace {

// A null type prints as "none" instead of being dereferenced, so a type without a base or an
// attribute without a type still gives a complete line.
std::string typeName(Zel::Type const* t) {
  return t == nullptr ? "none" : std::string(t->name());
}

// The digits are upper case and unpadded, so id 26 prints as 0x1A. An attribute without an id
// prints "none", which keeps it apart from one whose id is 0.
std::string hexId(std::optional<Zel::U32> id) {
  if (!id) return "none";
  std::ostringstream os;
  os << "0x" << std::uppercase << std::hex << *id;
  return os.str();
}

std::string parameterList(std::vector<Zel::ParameterInfo> const& parameters) {
  std::string out;
  for (auto const& p : parameters) {
    if (!out.empty()) out += ", ";
    // A parameter without a name shows its type alone, so a named and an unnamed one read like
    // "count: U32, U8".
    out += p.name.empty() ? typeName(p.type) : p.name + ": " + typeName(p.type);
  }
  return out;
}

void printText(Zel::IntrospectionReactor const& reactor, std::ostream& os) {
  os << "sources:";
  for (auto const& s : reactor.sources()) os << ' ' << s;
  os << '\n';
  for (Zel::Type const* t : reactor.types()) {
    os << '\n'
       << t->name() << " (" << Zel::typeKindName(t->kind()) << ", namespace " << t->namespaceName()
       << ", base " << typeName(t->base()) << ")\n";
    os << "  constructor: (" << parameterList(t->constructorArgs()) << ")\n";
    for (auto const& a : t->attributes()) {
      os << "  " << hexId(a.id) << ' ' << a.name;
      if (a.kind == Zel::AttributeKind::function || a.kind == Zel::AttributeKind::hook) {
        // A function gets its parentheses even when it takes nothing, while a hook gets them only
        // when it has parameters. Other kinds show none here; an instantiating collection's
        // parameters follow its type further down.
        if (a.kind == Zel::AttributeKind::function || !a.parameters.empty()) {
          os << '(' << parameterList(a.parameters) << ')';
        }
      }
      os << ": " << (a.reference ? "reference to " : "") << typeName(a.type);
      if (a.keyType != nullptr) os << " keyed by " << typeName(a.keyType);
      if (a.kind == Zel::AttributeKind::instantiatingCollection) {
        os << " made from (" << parameterList(a.parameters) << ')';
      }
      os << " [" << Zel::attributeKindName(a.kind);
      if (a.writable) os << ", writable";
      if (a.notifies) os << ", notifies";
      os << "]\n";
    }
  }
}

nlohmann::json parametersJson(std::vector<Zel::ParameterInfo> const& parameters) {
  // Starting from an explicit array makes an empty parameter list come out as [] and not as null.
  auto out = nlohmann::json::array();
  for (auto const& p : parameters) out.push_back({{"name", p.name}, {"type", typeName(p.type)}});
  return out;
}

nlohmann::json catalogueJson(Zel::IntrospectionReactor const& reactor) {
  nlohmann::json doc;
  doc["sources"] = reactor.sources();
  doc["namespaces"] = nlohmann::json::array();
  for (auto const& n : reactor.namespaces()) doc["namespaces"].push_back(n);
  doc["types"] = nlohmann::json::array();
  for (Zel::Type const* t : reactor.types()) {
    // A list of pairs that each begin with a string becomes a JSON object. Both branches of the
    // conditional for the base are wrapped in nlohmann::json because they need one common type; a
    // missing base is therefore null here, not the "none" of the text form.
    nlohmann::json type = {
        {"name", t->name()},
        {"namespace", t->namespaceName()},
        {"base", t->base() == nullptr ? nlohmann::json() : nlohmann::json(t->base()->name())},
        {"kind", Zel::typeKindName(t->kind())},
        {"constructorArgs", parametersJson(t->constructorArgs())},
        {"attributes", nlohmann::json::array()},
    };
    for (auto const& a : t->attributes()) {
      // The id stays a plain decimal number, or null when absent, unlike the hexadecimal of the
      // text output. A null attribute type still goes through typeName and becomes the string
      // "none", whereas a missing key type becomes null.
      type["attributes"].push_back({
          {"id", a.id ? nlohmann::json(*a.id) : nlohmann::json()},
          {"name", a.name},
          {"type", typeName(a.type)},
          {"keyType",
           a.keyType == nullptr ? nlohmann::json() : nlohmann::json(typeName(a.keyType))},
          {"kind", Zel::attributeKindName(a.kind)},
          {"reference", a.reference},
          {"writable", a.writable},
          {"notifies", a.notifies},
          {"parameters", parametersJson(a.parameters)},
      });
    }
    doc["types"].push_back(std::move(type));
  }
  return doc;
}

constexpr char const* kUsage = "usage: cmicdma-catalog [--json]\n";

constexpr char const* kHelp =
    "usage: cmicdma-catalog [--json]\n"
    "Prints the type catalogue that libcmicdma.so registers: as text, or as JSON with --json.\n"
    "\n"
    "  --json     one JSON document: namespaces, sources, types\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 printed; 1 the output could not be written; 2 a bad command line.\n";

// An argument as it may be shown on a terminal: control bytes as \xNN, at most 80 bytes.
std::string printable(std::string_view s) {
  std::string out;
  // The byte is taken as unsigned so that values from 0x80 up, such as those of UTF-8 text, pass
  // through; as negative signed chars they would compare below 0x20 and be escaped.
  for (unsigned char c : s.substr(0, 80)) {
    if (c < 0x20 || c == 0x7f) {
      // Room for the backslash, the x, two hex digits and the terminating null; a newline becomes
      // \x0a.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // The limit counts bytes of the argument, not of the result: 80 control bytes expand to 320
  // characters before the dots are added.
  return s.size() > 80 ? out + "..." : out;
}

// Writes `text` to standard output; false, with a message, when it could not be written.
bool written(std::string const& text) {
  // Cleared first so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  // The flush is part of the test because fwrite may only fill the stdio buffer; a full disk can
  // show up only when the buffer is written out.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  // Saved before anything goes to cerr, since that output may itself change errno.
  int const e = errno;
  std::cerr << "cmicdma-catalog: cannot write the output"
            << (e != 0 ? std::string(": ") + std::strerror(e) : std::string()) << '\n';
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  // Arguments take effect from left to right, and help, version or an unknown argument ends the
  // run at once. So "--json --help" prints the help, while an unknown argument ahead of --help
  // gives status 2.
  for (int i = 1; i < argc; ++i) {
    std::string_view const arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--help" || arg == "-h") {
      return written(kHelp) ? 0 : 1;
    } else if (arg == "--version") {
      return written(std::string("cmicdma-catalog ") + CMICDMA_VERSION_STRING + "\n") ? 0 : 1;
    } else {
      std::cerr << "cmicdma-catalog: unknown argument '" << printable(arg) << "' (see --help)\n"
                << kUsage;
      return 2;
    }
  }
  Zel::IntrospectionReactor const& reactor = Zel::globalIntrospectionReactor();
  std::ostringstream out;  // a few kilobytes: written at once, so that a failure has its errno
  if (json) {
    out << catalogueJson(reactor).dump(2) << '\n';
  } else {
    printText(reactor, out);
  }
  return written(out.str()) ? 0 : 1;
}
