/*
 * Opens a SQLite connection and runs prepared statements over it, handing the failures it checks
 * for to the owner's Fail callback, which throws. A Statement keeps a reference to its Database,
 * so it has to be destroyed before the connection is closed. Values are bound from index 1, rows
 * come from step() until it returns false, and columns are read from 0. To run a statement again,
 * reset() clears the old values first, while run() leaves them bound.
 */
#include "metadata/repository/sqlite.h"

#include <sqlite3.h>

#include <stdexcept>

namespace vorpane::sqlite {

namespace {

// Memory statistics cost every allocation a lock of the whole process, which threads with
// connections of their own then wait on; nothing reads them. SQLite takes this only before its
// first use (a later call is refused and changes nothing).
void configure_once() {
  static const bool configured = [] {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  }();
  (void)configured;
}

}  // namespace

Database::Database(const std::filesystem::path& file, Access access, Fail fail)
    : file_(file), fail_(fail) {
  configure_once();
  // NOMUTEX leaves out SQLite's lock per connection, so one Database and its statements must not
  // be used by two threads at once.
  const int flags = (access == Access::write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                            : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message. The text is copied before
    // the close frees it, and closed here because no destructor runs after a throwing constructor.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    fail_(Step::open, rc, file_, message);
    throw std::logic_error("sqlite::Fail returned");
  }
  if (access == Access::read_outside_file) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  }
}

Database::~Database() {
  if (db_) sqlite3_close(db_);
}

void Database::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(Step::exec);
}

void Database::close() {
  // SQLite refuses to close while a statement is not finalized. db_ is then kept, so the message
  // can be read and the destructor tries again.
  if (sqlite3_close(db_) != SQLITE_OK) fail(Step::close);
  db_ = nullptr;
}

void Database::fail(Step step) const {
  // SQLite keeps only the latest error of a connection, so this must run before any other call on
  // it.
  fail_(step, sqlite3_errcode(db_), file_, sqlite3_errmsg(db_));
  throw std::logic_error("sqlite::Fail returned");
}

Statement::Statement(const Database& db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v3(db.handle(), sql.c_str(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
    db.fail(Step::prepare);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc, Step step) const {
  if (rc != SQLITE_OK) db_.fail(step);
}

Statement& Statement::reset() {
  // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
  // has already reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL, not the empty text.
  check(sqlite3_bind_text(stmt_, index, text.data() ? text.data() : "",
                          static_cast<int>(text.size()), SQLITE_TRANSIENT),
        Step::bind);
  return *this;
}

Statement& Statement::bind_unowned(int index, std::string_view text) {
  check(sqlite3_bind_text(stmt_, index, text.data() ? text.data() : "",
                          static_cast<int>(text.size()), SQLITE_STATIC),
        Step::bind);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value), Step::bind);
  return *this;
}

Statement& Statement::bind_null(int index) {
  check(sqlite3_bind_null(stmt_, index), Step::bind);
  return *this;
}

bool Statement::step() {
  // Any other code, a busy database included, is a failure; nothing is retried.
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail(Step::step);
}

void Statement::run() {
  while (step()) {
  }
  check(sqlite3_reset(stmt_), Step::step);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const {
  // The text is fetched before its length, since fetching may convert the value: the integer 42
  // becomes "42", 2 bytes. NULL gives an empty string, which only is_null() tells from empty text.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
int Statement::type(int col) const { return sqlite3_column_type(stmt_, col); }

std::string_view Statement::bytes(int col) const {
  const void* p = sqlite3_column_type(stmt_, col) == SQLITE_BLOB ? sqlite3_column_blob(stmt_, col)
                                                                 : sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace vorpane::sqlite
