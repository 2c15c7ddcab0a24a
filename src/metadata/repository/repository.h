// metadata/repository/repository.h: the SQLite repository backend (format version 1).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "metadata/metadata.h"
#include "metadata/repository/repository_format.h"

namespace vorpane {

//! A data source over the repository `file`; without a file every login fails with
//! kIncorrectServer (the server name named nothing). `threads` 1: everything is read on the
//! caller's thread; otherwise the folder tree is checked on up to 4 threads, and the folders a
//! walk needs next and the schema lists are read ahead on threads of their own.
std::unique_ptr<DataSource> make_repository_source(std::optional<std::filesystem::path> file,
                                                   int threads = 0);

}  // namespace vorpane
