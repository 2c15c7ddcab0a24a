// metadata/repository/repository_format.h: the repository file's format (version 1), written
// once for the reader, make-demo's builder and the tests' fixtures.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vorpane {

inline constexpr int kRepositoryApplicationId = 1448104525;  // "VPRM"
inline constexpr int kRepositoryFormat = 1;

//! The tables a repository holds; the reader refuses a file that lacks one.
inline constexpr std::array<std::string_view, 4> kRepositoryTables = {"users", "projects", "objects",
                                                                      "schema_entries"};

//! The PRAGMAs that mark a file as a repository of this format.
std::string repository_identification_sql();

//! CREATE TABLE for each of kRepositoryTables.
std::string repository_tables_sql();

//! The index the folder walk reads through. A writer of many rows builds it after them: one
//! sort costs much less than an index update per row.
inline constexpr const char* kRepositoryIndexSql =
    "CREATE INDEX objects_by_parent ON objects (project_id, parent_id, position);";

//! The optional table of direct uses; a file without it holds no facts about dependencies.
inline constexpr const char* kDependenciesTableSql = R"sql(
CREATE TABLE dependencies (
  project_id   TEXT NOT NULL REFERENCES projects(id),
  object_id    TEXT NOT NULL,
  component_id TEXT NOT NULL,
  PRIMARY KEY (project_id, object_id, component_id)
) WITHOUT ROWID;
)sql";
//! Its index of dependents, built after the rows as the walk's index is.
inline constexpr const char* kDependenciesIndexSql =
    "CREATE INDEX dependencies_by_component ON dependencies (project_id, component_id);";

}  // namespace vorpane
