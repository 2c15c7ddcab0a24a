// metadata/repository/repository_dependencies.h: a project's dependencies table, read in a few
// streaming passes into a compact index that answers every listed object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "metadata/metadata.h"
#include "metadata/repository/sqlite.h"

namespace vorpane {

//! The path of the folder with this ID ("\" for the root folder), or a failure when the ID
//! names no folder of the project.
using FolderPathOf = std::function<Checked<std::string>(const std::string& folder_id)>;

//! Another read-only connection to the repository's file.
using ConnectionOf = std::function<std::unique_ptr<sqlite::Database>()>;

//! Reads the dependencies of project `project_id`; fails when the file has no dependencies table.
//! Uses whose user names no object, uses of an object by itself and repeated rows are passed
//! over; a component that names no object is a missing one. With `threads` above 1 the tables
//! are read in that many parts at once, each but the first over a connection from `connect`.
std::unique_ptr<DependencyReader> read_repository_dependencies(const sqlite::Database& db,
                                                               const std::string& project_id,
                                                               FolderPathOf folder_path, int threads = 1,
                                                               const ConnectionOf& connect = {});

}  // namespace vorpane
