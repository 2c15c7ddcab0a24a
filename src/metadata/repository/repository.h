// metadata/repository/repository.h: the SQLite repository backend (format version 1).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "metadata/metadata.h"

namespace vorpane {

inline constexpr int kRepositoryApplicationId = 1448104525;  // "VPRM"
inline constexpr int kRepositoryFormat = 1;

//! A data source over the repository `file`; without a file every login fails with
//! kIncorrectServer (the server name named nothing).
std::unique_ptr<DataSource> make_repository_source(std::optional<std::filesystem::path> file);

}  // namespace vorpane
