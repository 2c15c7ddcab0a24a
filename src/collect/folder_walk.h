// collect/folder_walk.h: the walk of a kind's folder tree (Generate) and of the reports
// tree (Reports).
#pragma once

#include <cstdint>
#include <string>

#include "collect/date_filter.h"
#include "collect/row_sink.h"
#include "collect/schema_listing.h"
#include "metadata/metadata.h"

namespace vorpane {

//! Which walk: the messages of the failures differ.
enum class WalkKind { folder_kind, reports };

//! Lists every non-folder member of `kind_folder`'s tree that passes `filter`, depth first in
//! the folders' own order, at every depth; returns how many were listed. `folder_path` is the
//! kind folder's own path ("\Public Objects\Metrics"). A folder's contents are read once, when
//! the walk enters it, and dropped when it leaves. Failures are RunFailures whose message names
//! the depth where they happened.
std::int64_t walk_folder(ObjectSource& objects, const MetaObject& kind_folder,
                         const std::string& folder_path, WalkKind kind, const DateFilter& filter,
                         RowSink& sink, const ListedCallback& listed = {});

}  // namespace vorpane
