// metadata/rest/rest_dependencies.h: what each listed object uses and how many use it, by the
// server's metadata searches, one search at a time per session over sessions of their own.
#pragma once

#include <memory>
#include <string>

#include "metadata/metadata.h"
#include "metadata/rest/rest_session.h"

namespace vorpane::rest {

//! `sessions` new logins of the user of `main` (logged out when the reader goes, also after a
//! failure); each object costs a search of its components (usedByObject, read page by page)
//! and a search of its dependents (usesObject, of which the count is read).
std::unique_ptr<DependencyReader> read_rest_dependencies(const RestSession& main, std::string project_id,
                                                         int sessions);

}  // namespace vorpane::rest
