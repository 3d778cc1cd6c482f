/*
 * Splits a qualified namespace at each "::" and opens the parts outermost first.
 */
#include "runtime/CatalogueSource.h"

namespace Zel {

std::size_t namespacesOpen(IntrospectionReactor& reactor, std::string_view ns) {
  std::size_t opened = 0;
  while (!ns.empty()) {
    std::size_t const end = ns.find("::");
    reactor.namespaceOpen(Name(ns.substr(0, end)));
    ++opened;
    // "Hardware::Sand" leaves "Sand", then nothing: two opened.
    ns = end == std::string_view::npos ? std::string_view() : ns.substr(end + 2);
  }
  return opened;
}

}  // namespace Zel
