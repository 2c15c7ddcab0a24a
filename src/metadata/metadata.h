// metadata/metadata.h: the metadata server as the tool uses it, whatever the backend.
//
// A DataSource is the server-level session (login, project list); a Connection is one open
// project; its ObjectSource reads folders and the schema's lists. Every failure is a
// MetadataError whose text is the component's description: the log lines append it and the
// login compares it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/date_time.h"
#include "common/kinds.h"
#include "common/visible_text.h"

namespace vorpane {

//! A failing metadata call; what() is the description.
class MetadataError : public std::runtime_error {
 public:
  //! Descriptions carry outside text (IDs, names, a server's words): they are kept as
  //! visible_text, so that a NUL cannot cut one short and a line break cannot forge a log line.
  explicit MetadataError(const std::string& description)
      : std::runtime_error(visible_text(description)) {}
};

//! The two descriptions that the login answers with a message instead of ending the program.
inline constexpr const char* kIncorrectLogin = "Incorrect login/password";
inline constexpr const char* kIncorrectServer = "LoginFailure-Incorrect server name.";

//! A value read from the server that may be bad content; reading a bad one fails where the
//! value is needed, with its description, so the failure lands at the step that reads it.
template <class T>
class Checked {
 public:
  Checked() : value_(T{}) {}
  Checked(T value) : value_(std::move(value)) {}
  static Checked failure(std::string description) {
    Checked c;
    c.value_ = Failure{std::move(description)};
    return c;
  }
  bool ok() const { return std::holds_alternative<T>(value_); }
  const T& get() const {
    if (const T* v = std::get_if<T>(&value_)) return *v;
    throw MetadataError(std::get<Failure>(value_).description);
  }

 private:
  struct Failure {
    std::string description;
  };
  std::variant<T, Failure> value_;
};

inline constexpr std::int64_t kFolderType = 8;

//! One object of a project as a folder's contents or a schema list carries it.
struct MetaObject {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::int64_t type = 0;
  bool hidden = false;
  Checked<std::string> owner;  //!< the owner's display name; "" when there is none
  Checked<Timestamp> created;
  Checked<Timestamp> modified;

  bool is_folder() const { return type == kFolderType; }
};

//! One entry of a schema list: the object and what its source needs to find the folder that
//! holds it. The path is asked for only for entries that are listed: it may cost a request.
struct SchemaEntry {
  MetaObject object;
  std::string folder_id;                            //!< the holding folder's ID, when the list names it
  std::optional<Checked<std::string>> folder_path;  //!< the path, when the list already gave it
};

//! An object that another one uses directly, as the server names it.
struct UsedObject {
  std::string id;
  std::string name;   //!< "" when missing
  std::string path;   //!< its own path, as a walk shows it; "" when missing
  std::int64_t type = 0;
  std::int64_t subtype = 0;
  bool missing = false;  //!< the ID names no object of the project (a broken reference)
};

//! Names the uses that a reader left to be named when needed (ObjectUses::later).
class UsesNamer {
 public:
  virtual ~UsesNamer() = default;
  //! The uses `token` stands for, in the order of their IDs; on any thread, several at once,
  //! while the reader lives. A failure is a MetadataError.
  virtual void name_uses(std::uint64_t token, std::vector<UsedObject>& out) const = 0;
};

//! What one listed object uses directly, and how many objects of the project use it directly.
//! A reader whose answers are at hand may leave the uses to be named later, where they are
//! needed (on another thread): then `uses` is empty and `later`, `token` and `count` are set.
struct ObjectUses {
  std::vector<UsedObject> uses;  //!< in the order of their IDs
  std::int64_t used_by = 0;
  const UsesNamer* later = nullptr;
  std::uint64_t token = 0;
  std::size_t count = 0;

  std::size_t size() const { return later ? count : uses.size(); }
  //! The uses, named into `scratch` when they were left for later.
  const std::vector<UsedObject>& named(std::vector<UsedObject>& scratch) const {
    if (!later) return uses;
    later->name_uses(token, scratch);
    return scratch;
  }
};

//! The direct uses among a project's objects. Failures are MetadataErrors.
class DependencyReader {
 public:
  virtual ~DependencyReader() = default;
  //! The uses of each of `objects`, in their order; `out` gets one entry per object.
  //! `done`: called now and then with how many of `objects` are answered so far.
  virtual void look_up(const std::vector<const MetaObject*>& objects, std::vector<ObjectUses>& out,
                       const std::function<void(std::size_t)>& done = {}) = 0;
  //! The most dependency rows a run can list (every direct use in the project), when known
  //! before the objects are listed.
  virtual std::optional<std::int64_t> most_uses() const { return std::nullopt; }
  //! How many objects look_up() is best given at a time.
  virtual std::size_t batch_size() const { return 4096; }
};

//! A project's metadata.
class ObjectSource {
 public:
  virtual ~ObjectSource() = default;
  //! The project's root folder.
  virtual const MetaObject& root_folder() = 0;
  //! The members of `folder` in the folder's own order, read in one go; empty for a
  //! non-folder. Each call asks the server again: callers hold what they still need.
  virtual std::vector<MetaObject> contents(const MetaObject& folder) = 0;
  //! Calls `each` for every entry of the list, in the schema's order, without holding the
  //! whole list.
  virtual void for_each_schema_entry(SchemaList list,
                                     const std::function<void(const SchemaEntry&)>& each) = 0;
  //! Which entries the caller asks the path of (those its date filter passes); it may throw
  //! (a bad date), as the caller's own test of the entry then does.
  using SchemaWanted = std::function<bool(const MetaObject&)>;
  //! As above, but `each` may be left out for the entries that `wanted` refuses, and the
  //! paths of the others may be asked of the server ahead, a few at a time.
  virtual void for_each_schema_entry(SchemaList list, const SchemaWanted& wanted,
                                     const std::function<void(const SchemaEntry&)>& each) {
    (void)wanted;
    for_each_schema_entry(list, each);
  }
  //! The path of the folder that holds `entry` ("\" for the root folder's members); may be
  //! called while for_each_schema_entry runs, from inside `each`. Fails with a MetadataError.
  virtual std::string schema_folder_path(const SchemaEntry& entry) = 0;
  //! Readies the project's dependencies for look-ups; fails when the server gives none.
  virtual std::unique_ptr<DependencyReader> read_dependencies() {
    throw MetadataError("this server gives no dependencies");
  }
  //! The folders whose walks come next, in the order they will be walked (the first is walked
  //! next): a source may read into them ahead, while the walk before them ends.
  virtual void walks_ahead(const std::vector<MetaObject>& folders) { (void)folders; }
};

//! An open project.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual ObjectSource& objects() = 0;
  //! The project's ID on its server ("" when the backend has none).
  virtual std::string project_id() const { return {}; }
  //! Ends the project's connection; failures are MetadataErrors.
  virtual void close() = 0;
};

//! How the server checks the user and password: its own users, or the company directory.
enum class LoginMode { standard, ldap };

//! The server-level session.
class DataSource {
 public:
  virtual ~DataSource() = default;
  //! Logs in; fails with kIncorrectLogin, kIncorrectServer or another description.
  virtual void connect(const std::string& user, const std::string& password,
                       LoginMode mode = LoginMode::standard) = 0;
  //! The names of the server's projects in the server's order (logged in).
  virtual std::vector<std::string> project_names() = 0;
  //! Opens the project with exactly this name (logged in).
  virtual std::unique_ptr<Connection> open_project(const std::string& name) = 0;
  //! Undoes the login; safe to call when not logged in.
  virtual void disconnect() = 0;
};

//! The package's share/vorpane/repositories/, found from the running executable's folder;
//! the second place a plain server name is looked up (the demo server of an installed tool).
std::filesystem::path package_repository_directory();

//! What a backend may need beyond the server name.
struct SourceOptions {
  std::filesystem::path app_dir;  //!< the tool's folder (application_directory())
  std::string ca_file;            //!< extra certificate authorities (REST over https)
  //! Every request through this proxy, whatever the environment says (REST); empty: libcurl
  //! follows https_proxy, http_proxy and no_proxy.
  std::string proxy;
  int connections = 4;            //!< concurrent requests (REST)
  int threads = 0;  //!< the run's threads (repository): 1 reads on the run's thread, 0 the default
  std::chrono::milliseconds connect_timeout{15000};   //!< to reach the server (REST)
  std::chrono::milliseconds request_timeout{120000};  //!< for each whole request (REST)
  std::filesystem::path package_repositories = package_repository_directory();
  //! A line for the user while the run waits on the server (REST); called from any thread.
  std::function<void(const std::string&)> notice = nullptr;
};

//! The backend that the server name selects: an http(s) URL is a REST server, an existing
//! file a repository, any other name <app dir>/repositories/<name>.sqlite, else the same file
//! in the package's repositories. Never fails: a name that resolves to nothing fails at
//! connect() with kIncorrectServer.
std::unique_ptr<DataSource> make_data_source(const std::string& server_name,
                                             const SourceOptions& options);

//! Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

//! The tool's folder for an executable in `exe_dir`: `exe_dir` itself when Log/ or
//! VorpaneSheets/ stands beside it (the build tree, a portable copy); otherwise the user's
//! $XDG_DATA_HOME/vorpane (~/.local/share/vorpane). On the first start, when that folder does
//! not exist, it is made whole with Log/VorpaneLog.log, VorpaneSheets/ and repositories/;
//! after that it is left as it is (a deleted log stays deleted).
std::filesystem::path tool_directory(const std::filesystem::path& exe_dir, const EnvLookup& env);

//! tool_directory() of the running executable, from the process's environment.
std::filesystem::path application_directory();

}  // namespace vorpane
