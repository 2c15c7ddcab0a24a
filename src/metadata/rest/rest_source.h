// metadata/rest/rest_source.h: the REST backend, for callers that set its tuning.
#pragma once

#include <memory>
#include <string>

#include "metadata/metadata.h"
#include "metadata/rest/rest_session.h"

namespace vorpane::rest {

//! The server at `server_name` (an http:// or https:// URL) as a DataSource.
std::unique_ptr<DataSource> make_source(const std::string& server_name,
                                        const SourceOptions& options, const RestTuning& tuning);

}  // namespace vorpane::rest
