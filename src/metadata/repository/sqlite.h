// metadata/repository/sqlite.h: a small wrapper of SQLite's C API for the repository's reader,
// make-demo's builder and the tests' stub server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vorpane::sqlite {

//! What was being done when SQLite failed.
enum class Step { open, prepare, bind, step, exec, close };

//! Turns a failure into the owner's exception; it must throw. `code` is SQLite's result code,
//! `message` its description.
using Fail = void (*)(Step step, int code, const std::filesystem::path& file,
                      const std::string& message);

class Database {
 public:
  enum class Access {
    //! A file from outside: read only, and no code that its schema defines runs with our
    //! privileges (no triggers, no views, no functions the schema calls).
    read_outside_file,
    //! A file that we write, made when missing.
    write,
  };

  Database(const std::filesystem::path& file, Access access, Fail fail);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& file() const { return file_; }

  //! Runs one or more statements that return no rows.
  void exec(const std::string& sql);
  //! Closes for good; a failure here means the file may be incomplete.
  void close();

  [[noreturn]] void fail(Step step) const;

 private:
  std::filesystem::path file_;
  Fail fail_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(const Database& db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  //! Back to the start, with no values bound.
  Statement& reset();
  //! Binds a copy of `text`.
  Statement& bind(int index, std::string_view text);
  //! Binds `text` itself, without a copy: it must stay unchanged until the next step.
  Statement& bind_unowned(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);

  //! The next row; false at the end.
  bool step();
  //! Steps to the end and resets, keeping the bound values (for INSERT and the like).
  void run();

  int column_count() const;
  bool is_null(int col) const;
  std::string text(int col) const;
  std::int64_t integer(int col) const;
  double real(int col) const;
  //! SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT or SQLITE_BLOB.
  int type(int col) const;
  //! The value's bytes (a blob's own, else its text), valid until the next step or reset.
  std::string_view bytes(int col) const;

 private:
  void check(int rc, Step step) const;

  const Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vorpane::sqlite
