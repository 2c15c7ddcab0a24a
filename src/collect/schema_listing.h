// collect/schema_listing.h: the schema's tables, attributes and facts.
#pragma once

#include <cstdint>
#include <functional>

#include "collect/date_filter.h"
#include "collect/row_sink.h"
#include "metadata/metadata.h"

namespace vorpane {

//! Called once for every listed object.
using ListedCallback = std::function<void()>;

//! Lists the entries of `list` that pass `filter`, in the schema's order, numbered 1, 2, 3 …;
//! returns how many were listed. Every failure is a RunFailure with the list's own message.
std::int64_t list_schema(ObjectSource& objects, SchemaList list, const DateFilter& filter,
                         RowSink& sink, const ListedCallback& listed = {});

}  // namespace vorpane
