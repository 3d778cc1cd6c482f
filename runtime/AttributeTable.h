// AttributeTable: everything a type's catalogue entry and its generic view are made of, in one
// include. Each part is a header of its own:
//   runtime/TypeLookup.h         a type's descriptor, by its C++ type or by its full name
//   runtime/GenericArguments.h   function traits and the conversion of generic arguments
//   runtime/AttributeBuilders.h  the table's entries and the builders that make them
//   runtime/TypeTable.h          the table of one type and its identifier rule
//   runtime/GenericViews.h       the object and value views that read a table
#pragma once

#include "runtime/AttributeBuilders.h"
#include "runtime/GenericArguments.h"
#include "runtime/GenericViews.h"
#include "runtime/TypeLookup.h"
#include "runtime/TypeTable.h"
