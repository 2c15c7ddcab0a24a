// tests/support/fixture.h: repositories and folders for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorpane::test {

//! A fresh folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

//! Text of a file of tests/fixtures.
std::string fixture_sql(const std::string& name);

//! Builds the repository `file` from the schema, the small project and then each SQL text
//! (fixture names ending in ".sql", or SQL itself).
void make_repository(const std::filesystem::path& file, const std::vector<std::string>& extra = {});

//! Runs SQL on an existing repository (to damage it).
void exec_sql(const std::filesystem::path& file, const std::string& sql);

//! Changes a table behind the back of its index (objects_by_parent unless named), as a damaged
//! file has it: SQLite reads the stale index without a word.
void change_behind_the_index(const std::filesystem::path& file, const std::string& sql,
                             const std::string& index = "objects_by_parent");

}  // namespace vorpane::test
