// metadata/repository/repository.h: the SQLite repository backend (format version 1).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "metadata/metadata.h"
#include "metadata/repository/repository_format.h"

namespace vorpane {

//! A data source over the repository `file`; without a file every login fails with
//! kIncorrectServer (the server name named nothing).
std::unique_ptr<DataSource> make_repository_source(std::optional<std::filesystem::path> file);

}  // namespace vorpane
