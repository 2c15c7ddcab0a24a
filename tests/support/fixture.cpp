/*
 * Builds the folders and databases the tests run on. make_repository joins the schema, the small
 * project and the extras into one text and hands it to exec_sql. That opens the file anew on each
 * call, so every step of change_behind_the_index reads the schema afresh. SQL errors and missing
 * fixtures surface as runtime_error.
 */
#include "support/fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "metadata/repository/repository_format.h"
#include "metadata/repository/sqlite.h"

namespace vorpane::test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vorpane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string fixture_sql(const std::string& name) {
  std::ifstream in(std::filesystem::path(VORPANE_FIXTURES) / name);
  if (!in) throw std::runtime_error("no fixture " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

[[noreturn]] void fixture_failure(sqlite::Step, int, const std::filesystem::path& file,
                                  const std::string& message) {
  throw std::runtime_error("fixture SQL failed on " + file.string() + ": " + message);
}

void exec_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite::Database(file, sqlite::Database::Access::write, fixture_failure).exec(sql);
}

// Takes the index's row out of sqlite_schema, runs the change while SQLite knows of no such index,
// then puts the row back. Deleting the row frees none of the index's pages, so it returns still
// listing the old rows.
void change_behind_the_index(const std::filesystem::path& file, const std::string& sql, const std::string& index) {
  exec_sql(file, "PRAGMA writable_schema = ON;"
                 "CREATE TABLE kept AS SELECT * FROM sqlite_schema WHERE name = '" + index + "';"
                 "DELETE FROM sqlite_schema WHERE name = '" + index + "';"
                 "PRAGMA schema_version = 100;");
  exec_sql(file, sql);
  exec_sql(file, "PRAGMA writable_schema = ON;"
                 "INSERT INTO sqlite_schema SELECT * FROM kept;"
                 "PRAGMA schema_version = 101;");
  exec_sql(file, "DROP TABLE kept;");
}

void make_repository(const std::filesystem::path& file, const std::vector<std::string>& extra) {
  std::filesystem::remove(file);
  std::string sql = repository_identification_sql() + repository_tables_sql() + kRepositoryIndexSql +
                    fixture_sql("small_project.sql");
  for (const std::string& e : extra) {
    // "a.sql" is read as a fixture; "DELETE FROM a;" is SQL, as is any text with a space or line
    // feed.
    bool is_file = e.size() > 4 && e.compare(e.size() - 4, 4, ".sql") == 0 && e.find('\n') == std::string::npos &&
                   e.find(' ') == std::string::npos;
    sql += is_file ? fixture_sql(e) : e;
  }
  exec_sql(file, sql);
}

}  // namespace vorpane::test

#include "support/memory_source.h"
#include "collect/row_sink.h"

namespace vorpane::test {
void RecordingSink::throw_failure() { throw RowSinkError("disk full"); }
}  // namespace vorpane::test
