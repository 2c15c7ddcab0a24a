#include "metadata/repository/repository.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vorpane {
namespace {

// Argon2id costs beyond these are not a login but a way to stall or exhaust the machine.
constexpr unsigned long long kMaxHashMemoryKiB = 1024 * 1024;
constexpr unsigned long long kMaxHashPasses = 64;
// Schema folder paths kept between entries; entries mostly share a few folders.
constexpr std::size_t kFolderPathCacheSize = 4096;

class Database {
 public:
  Database(const std::filesystem::path& file) : file_(file) {
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw MetadataError("cannot open repository " + file.string() + ": " + msg);
    }
    // The file is data from outside: no schema-defined code runs with our privileges.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& file() const { return file_; }

  [[noreturn]] void fail(const std::string& what) const {
    throw MetadataError(what + " in repository " + file_.string() + ": " + sqlite3_errmsg(db_));
  }

 private:
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(const Database& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK)
      db.fail("cannot read");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
  }
  Statement& bind(int i, std::string_view text) {
    if (sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
      db_.fail("cannot read");
    return *this;
  }
  //! Next row; false at the end.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail("cannot read");
  }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  const Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

bool hash_cost_acceptable(const std::string& hash) {
  // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$salt$hash"
  auto m = hash.find("$m=");
  auto t = hash.find(",t=");
  if (m == std::string::npos || t == std::string::npos) return true;  // libsodium decides
  unsigned long long mem = std::strtoull(hash.c_str() + m + 3, nullptr, 10);
  unsigned long long passes = std::strtoull(hash.c_str() + t + 3, nullptr, 10);
  return mem <= kMaxHashMemoryKiB && passes <= kMaxHashPasses;
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// Columns of the object queries, in this order.
constexpr const char* kObjectColumns =
    "o.id, o.name, o.version, o.type, o.hidden, o.description, o.owner_id, u.full_name, "
    "o.created, o.modified";

MetaObject read_object(const Statement& st, int first) {
  MetaObject obj;
  obj.id = st.text(first + 0);
  obj.name = st.text(first + 1);
  obj.version = st.text(first + 2);
  obj.type = st.integer(first + 3);
  obj.hidden = st.integer(first + 4) != 0;
  obj.description = st.text(first + 5);
  if (st.is_null(first + 6)) {
    obj.owner = std::string();
  } else if (st.is_null(first + 7)) {
    obj.owner = Checked<std::string>::failure("owner " + st.text(first + 6) + " of object " +
                                              obj.id + " names no user");
  } else {
    obj.owner = st.text(first + 7);
  }
  auto date = [&](int col, const char* what) {
    std::string text = st.text(col);
    if (auto t = parse_utc_timestamp(text)) return Checked<Timestamp>(*t);
    return Checked<Timestamp>::failure(std::string(what) + " " + in_quotes(text) + " of object " +
                                       obj.id + " is not an ISO 8601 UTC date");
  };
  obj.created = date(first + 8, "creation date");
  obj.modified = date(first + 9, "modification date");
  return obj;
}

class RepositoryObjects final : public ObjectSource {
 public:
  RepositoryObjects(std::shared_ptr<Database> db, std::string project_id, std::string root_id)
      : db_(std::move(db)),
        project_id_(std::move(project_id)),
        contents_(*db_, (std::string("SELECT ") + kObjectColumns +
                         " FROM objects o LEFT JOIN users u ON u.id = o.owner_id"
                         " WHERE o.project_id = ?1 AND o.parent_id = ?2 ORDER BY o.position")
                            .c_str()),
        schema_(*db_, (std::string("SELECT s.object_id, o.parent_id, ") + kObjectColumns +
                       " FROM schema_entries s"
                       " LEFT JOIN objects o ON o.project_id = s.project_id AND o.id = s.object_id"
                       " LEFT JOIN users u ON u.id = o.owner_id"
                       " WHERE s.project_id = ?1 AND s.list = ?2 ORDER BY s.position")
                          .c_str()),
        parent_(*db_, "SELECT parent_id, name FROM objects WHERE project_id = ?1 AND id = ?2") {
    Statement root(*db_, (std::string("SELECT ") + kObjectColumns +
                          " FROM objects o LEFT JOIN users u ON u.id = o.owner_id"
                          " WHERE o.project_id = ?1 AND o.id = ?2")
                             .c_str());
    root.bind(1, project_id_).bind(2, root_id);
    if (!root.step()) throw MetadataError("the project's root folder " + root_id + " names no object");
    root_ = read_object(root, 0);
    if (!root_.is_folder())
      throw MetadataError("the project's root folder " + root_id + " is not a folder");
    check_tree();
  }

  const MetaObject& root_folder() override { return root_; }

  std::vector<MetaObject> contents(const MetaObject& folder) override {
    std::vector<MetaObject> members;
    if (!folder.is_folder()) return members;
    contents_.reset().bind(1, project_id_).bind(2, folder.id);
    while (contents_.step()) members.push_back(read_object(contents_, 0));
    contents_.reset();
    return members;
  }

  void for_each_schema_entry(SchemaList list,
                             const std::function<void(const SchemaEntry&)>& each) override {
    const std::string_view name = schema_list_info(list).name;
    schema_.reset().bind(1, project_id_).bind(2, name);
    SchemaEntry entry;
    while (schema_.step()) {
      if (schema_.is_null(2)) {
        throw MetadataError("schema entry " + schema_.text(0) + " of the " + std::string(name) +
                            " list names no object");
      }
      entry.object = read_object(schema_, 2);
      entry.folder_id = schema_.text(1);
      each(entry);
    }
    schema_.reset();
  }

  std::string schema_folder_path(const SchemaEntry& entry) override {
    if (entry.folder_path) return entry.folder_path->get();
    return folder_path(entry.folder_id).get();
  }

 private:
  // A parent that does not exist, or a folder inside itself, would drop objects from every
  // listing without a word: refuse such a tree before anything is listed.
  void check_tree() {
    Statement orphan(*db_,
                     "SELECT o.id, o.parent_id FROM objects o WHERE o.project_id = ?1 AND o.id <> ?2"
                     " AND (o.parent_id IS NULL OR NOT EXISTS (SELECT 1 FROM objects p"
                     " WHERE p.project_id = ?1 AND p.id = o.parent_id)) LIMIT 1");
    orphan.bind(1, project_id_).bind(2, root_.id);
    if (orphan.step()) {
      if (orphan.is_null(1))
        throw MetadataError("object " + orphan.text(0) + " has no parent folder");
      throw MetadataError("object " + orphan.text(0) + " has a parent " + orphan.text(1) +
                          " that does not exist");
    }
    Statement reach(*db_,
                    "WITH RECURSIVE reach(id) AS (SELECT ?2 UNION SELECT o.id FROM objects o"
                    " JOIN reach r ON o.project_id = ?1 AND o.parent_id = r.id WHERE o.type = 8)"
                    " SELECT (SELECT count(*) FROM reach),"
                    " (SELECT count(*) FROM objects WHERE project_id = ?1 AND type = 8)");
    reach.bind(1, project_id_).bind(2, root_.id);
    if (reach.step() && reach.integer(0) != reach.integer(1)) {
      throw MetadataError("the folder tree has a cycle: " +
                          std::to_string(reach.integer(1) - reach.integer(0)) +
                          " folders lie inside themselves, not under the root folder");
    }
  }

  Checked<std::string> folder_path(const std::string& folder_id) {
    if (auto it = folder_paths_.find(folder_id); it != folder_paths_.end()) return it->second;
    Checked<std::string> path = compute_path(folder_id);
    if (folder_paths_.size() >= kFolderPathCacheSize) folder_paths_.clear();
    folder_paths_.emplace(folder_id, path);
    return path;
  }

  Checked<std::string> compute_path(const std::string& folder_id) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    std::string id = folder_id;
    while (id != root_.id) {
      if (!seen.insert(id).second)
        return Checked<std::string>::failure("folder " + folder_id + " lies inside itself");
      parent_.reset().bind(1, project_id_).bind(2, id);
      if (!parent_.step())
        return Checked<std::string>::failure("folder " + id + " does not exist");
      bool top = parent_.is_null(0);
      names.push_back(parent_.text(1));
      id = parent_.text(0);
      parent_.reset();
      if (top) return Checked<std::string>::failure("folder " + folder_id + " is not under the root folder");
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "\\" + *it;
    return path.empty() ? std::string("\\") : path;
  }

  std::shared_ptr<Database> db_;
  std::string project_id_;
  MetaObject root_;
  Statement contents_;
  Statement schema_;
  Statement parent_;
  std::unordered_map<std::string, Checked<std::string>> folder_paths_;
};

class RepositoryConnection final : public Connection {
 public:
  RepositoryConnection(std::shared_ptr<Database> db, std::string project_id, std::string root_id)
      : objects_(std::move(db), std::move(project_id), std::move(root_id)) {}
  ObjectSource& objects() override { return objects_; }
  void close() override {}

 private:
  RepositoryObjects objects_;
};

class RepositorySource final : public DataSource {
 public:
  explicit RepositorySource(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

  void connect(const std::string& user, const std::string& password) override {
    if (!file_) throw MetadataError(kIncorrectServer);
    auto db = open_checked(*file_);
    Statement st(*db, "SELECT password_hash FROM users WHERE login = ?1 COLLATE BINARY");
    st.bind(1, user);
    if (!st.step()) throw MetadataError(kIncorrectLogin);
    std::string hash = st.text(0);
    if (hash.empty()) throw MetadataError(kIncorrectLogin);
    if (!hash_cost_acceptable(hash))
      throw MetadataError("the password hash of this login asks for more work than a login may take");
    if (sodium_init() < 0) throw MetadataError("cannot start the password library");
    if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0)
      throw MetadataError(kIncorrectLogin);
    db_ = std::move(db);
  }

  std::vector<std::string> project_names() override {
    Statement st(logged_in(), "SELECT name FROM projects ORDER BY position");
    std::vector<std::string> names;
    while (st.step()) names.push_back(st.text(0));
    return names;
  }

  std::unique_ptr<Connection> open_project(const std::string& name) override {
    Statement st(logged_in(), "SELECT id, root_id FROM projects WHERE name = ?1 COLLATE BINARY");
    st.bind(1, name);
    if (!st.step()) throw MetadataError("no project named " + in_quotes(name) + " on this server");
    return std::make_unique<RepositoryConnection>(db_, st.text(0), st.text(1));
  }

  void disconnect() override { db_.reset(); }

 private:
  const Database& logged_in() const {
    if (!db_) throw MetadataError("not logged in");
    return *db_;
  }

  static std::shared_ptr<Database> open_checked(const std::filesystem::path& file) {
    auto db = std::make_shared<Database>(file);
    auto pragma = [&](const char* sql) -> std::int64_t {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db->handle(), sql, -1, &st, nullptr) != SQLITE_OK) {
        int code = sqlite3_errcode(db->handle());
        sqlite3_finalize(st);
        if (code == SQLITE_NOTADB) throw MetadataError("not a metadata repository: " + file.string());
        db->fail("cannot read");
      }
      int rc = sqlite3_step(st);
      std::int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
      int code = sqlite3_errcode(db->handle());
      sqlite3_finalize(st);
      if (rc != SQLITE_ROW) {
        if (code == SQLITE_NOTADB) throw MetadataError("not a metadata repository: " + file.string());
        db->fail("cannot read");
      }
      return v;
    };
    if (pragma("PRAGMA application_id") != kRepositoryApplicationId)
      throw MetadataError("not a metadata repository: " + file.string());
    std::int64_t version = pragma("PRAGMA user_version");
    if (version > kRepositoryFormat)
      throw MetadataError("repository format " + std::to_string(version) +
                          " is newer than this tool reads");
    if (version < kRepositoryFormat)
      throw MetadataError("not a metadata repository: " + file.string());
    Statement tables(*db,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN"
                     " ('users', 'projects', 'objects', 'schema_entries')");
    if (!tables.step() || tables.integer(0) != 4)
      throw MetadataError("damaged metadata repository (tables missing): " + file.string());
    return db;
  }

  std::optional<std::filesystem::path> file_;
  std::shared_ptr<Database> db_;
};

}  // namespace

std::unique_ptr<DataSource> make_repository_source(std::optional<std::filesystem::path> file) {
  return std::make_unique<RepositorySource>(std::move(file));
}

}  // namespace vorpane
