// metadata/repository/repository.h: the SQLite repository backend (format version 1).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "metadata/metadata.h"
#include "metadata/repository/repository_format.h"

namespace vorpane {

//! A data source over the repository `file`; without a file every login fails with
//! kIncorrectServer (the server name named nothing). `threads` 1: every folder is read on the
//! caller's thread; otherwise the folders a walk needs next are read ahead on a thread of their own.
std::unique_ptr<DataSource> make_repository_source(std::optional<std::filesystem::path> file,
                                                   int threads = 0);

}  // namespace vorpane
