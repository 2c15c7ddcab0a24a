#include "metadata/repository/repository.h"

#include <malloc.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/cores.h"
#include "common/visible_text.h"
#include "metadata/repository/number_ranges.h"
#include "metadata/repository/repository_dependencies.h"
#include "metadata/repository/repository_format.h"
#include "metadata/repository/sqlite.h"

namespace vorpane {
namespace {

// Argon2 costs beyond libsodium's "moderate" (256 MiB, 3 passes) are not a login but a way to
// stall or exhaust the machine.
constexpr unsigned long long kMaxHashMemoryKiB = crypto_pwhash_MEMLIMIT_MODERATE / 1024;
constexpr unsigned long long kMaxHashPasses = crypto_pwhash_OPSLIMIT_MODERATE;
// Schema folder paths kept between entries; entries mostly share a few folders.
constexpr std::size_t kFolderPathCacheSize = 4096;

using sqlite::Database;
using sqlite::Statement;

[[noreturn]] void repository_failure(sqlite::Step step, int code, const std::filesystem::path& file,
                                     const std::string& message) {
  if (step == sqlite::Step::open)
    throw MetadataError("cannot open repository " + file.string() + ": " + message);
  if (code == SQLITE_NOTADB) throw MetadataError("not a metadata repository: " + file.string());
  throw MetadataError("cannot read in repository " + file.string() + ": " + message);
}

// An index and its table disagree: SQLite reads either without a word.
[[noreturn]] void damaged(const Database& db, const std::string& table) {
  throw MetadataError("damaged metadata repository (the " + table + " table and its index disagree): " +
                      db.file().string());
}

// The number after `key` in the hash's parameters ("$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$…");
// nothing when the hash has no such parameter or it is not a number that fits.
std::optional<unsigned long long> hash_parameter(const std::string& hash, std::string_view key) {
  std::size_t at = hash.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size();
  unsigned long long v = 0;
  std::size_t digits = 0;
  for (; i < hash.size() && hash[i] >= '0' && hash[i] <= '9'; ++i, ++digits) {
    if (v > (ULLONG_MAX - 9) / 10) return ULLONG_MAX;  // far beyond any limit
    v = v * 10 + static_cast<unsigned>(hash[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  return v;
}

// A description of what is wrong when the hash asks for more than a login may cost; empty when
// it does not. A hash without readable costs is left to libsodium, which refuses it.
std::string hash_cost_refusal(const std::string& hash) {
  auto memory = hash_parameter(hash, "$m=");
  auto passes = hash_parameter(hash, ",t=");
  if (!memory || !passes) return "";
  if (*memory <= kMaxHashMemoryKiB && *passes <= kMaxHashPasses) return "";
  return "the password hash of this login asks for " + std::to_string(*memory) + " KiB and " +
         std::to_string(*passes) + " passes; a login may take at most " +
         std::to_string(kMaxHashMemoryKiB) + " KiB and " + std::to_string(kMaxHashPasses) + " passes";
}

// An ID as a description names it: an empty one must not leave a gap ("folder  does not exist").
std::string id_text(const std::string& id) { return id.empty() ? "with an empty ID" : id; }

// Columns of the object queries, in this order, then kCheckColumns. `t` is the objects row,
// reached by rowid from the index entry that found it (`o`): its values are the table's own,
// and kCheckColumns can tell a damaged index from its table. The users index is checked once,
// when the project opens.
constexpr const char* kObjectColumns =
    "t.id, t.name, t.version, t.type, t.hidden, t.description, t.owner_id, u.full_name, "
    "t.created, t.modified, ";
constexpr int kObjectColumnCount = 10;
constexpr const char* kCheckColumns = "t.project_id, t.position, t.rowid";
constexpr int kCheckColumnCount = 3;
constexpr const char* kOwnerJoin = " LEFT JOIN users u ON u.id = t.owner_id";

// Which rows a pass saw, to compare a table's rows with its index's entries.
struct RowTally {
  std::uint64_t count = 0, sum = 0, mixed = 0;
  void add(std::int64_t rowid) {
    auto r = static_cast<std::uint64_t>(rowid);
    ++count;
    sum += r;
    mixed += r * 0x9E3779B97F4A7C15ULL ^ (r >> 29);
  }
  void add(const RowTally& o) {
    count += o.count;
    sum += o.sum;
    mixed += o.mixed;
  }
  bool operator!=(const RowTally& o) const { return count != o.count || sum != o.sum || mixed != o.mixed; }
};

// Checks that rows come in SQLite's order of one column (BINARY collation: NULL, numbers,
// text, blobs), as the index that ordered them claims.
class OrderCheck {
 public:
  //! False when the value at `col` sorts before the previous row's.
  bool next(const Statement& st, int col) {
    int type = st.type(col);
    int rank = type == SQLITE_NULL ? 0 : type == SQLITE_TEXT ? 2 : type == SQLITE_BLOB ? 3 : 1;
    bool ok = !started_ || rank >= rank_;
    if (started_ && rank == rank_) {
      if (type == SQLITE_INTEGER && integer_) {
        ok = st.integer(col) >= last_integer_;
      } else if (rank == 1) {
        double v = st.real(col);
        ok = v >= (integer_ ? static_cast<double>(last_integer_) : last_real_);
      } else if (rank > 1) {
        ok = st.bytes(col) >= std::string_view(last_bytes_);
      }
    }
    started_ = true;
    rank_ = rank;
    integer_ = type == SQLITE_INTEGER;
    if (integer_) {
      last_integer_ = st.integer(col);
    } else if (rank == 1) {
      last_real_ = st.real(col);
    } else if (rank > 1) {
      last_bytes_.assign(st.bytes(col));
    }
    return ok;
  }


 private:
  bool started_ = false, integer_ = false;
  int rank_ = 0;
  std::int64_t last_integer_ = 0;
  double last_real_ = 0;
  std::string last_bytes_;
};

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
    obj.owner = Checked<std::string>::failure("owner " + id_text(st.text(first + 6)) + " of object " +
                                              id_text(obj.id) + " names no user");
  } else {
    obj.owner = st.text(first + 7);
  }
  auto date = [&](int col, const char* what) {
    std::string text = st.text(col);
    if (auto t = parse_utc_timestamp(text)) return Checked<Timestamp>(*t);
    return Checked<Timestamp>::failure(std::string(what) + " " + in_quotes(text) + " of object " +
                                       id_text(obj.id) + " is not an ISO 8601 UTC date");
  };
  obj.created = date(first + 8, "creation date");
  obj.modified = date(first + 9, "modification date");
  return obj;
}

struct FolderEntry {
  std::string parent;  // "" for the root folder
  std::string name;
  RowTally members;    // the rows the table holds in it
};
using Folders = std::unordered_map<std::string, FolderEntry>;

// A folder's members over one connection, checked against the rows the table holds in it.
class FolderReader {
 public:
  FolderReader(const Database& db, const std::string& project_id, const Folders& folders,
               const std::string& sql)
      : db_(db), project_id_(project_id), folders_(folders), contents_(db, sql) {}

  std::vector<MetaObject> read(const std::string& folder_id) {
    std::vector<MetaObject> members;
    contents_.reset().bind(1, project_id_).bind(2, folder_id);
    OrderCheck order;
    RowTally got;
    while (contents_.step()) {
      members.push_back(read_object(contents_, 0));
      // The rows' tally below stands for their parent and project.
      if (!order.next(contents_, kObjectColumnCount + 1)) damaged(db_, "objects");
      got.add(contents_.integer(kObjectColumnCount + 2));
    }
    contents_.reset();
    // An index entry out of its place is passed over by the search for the folder's members.
    auto it = folders_.find(folder_id);
    if (got != (it == folders_.end() ? RowTally{} : it->second.members)) damaged(db_, "objects");
    return members;
  }

 private:
  const Database& db_;
  const std::string& project_id_;
  const Folders& folders_;
  Statement contents_;
};

// Work on a thread of its own over a read-only connection of its own. Left unfinished, it is
// interrupted and waited for.
class Beside {
 public:
  Beside(std::unique_ptr<Database> db, std::function<void(const Database&)> work)
      : db_(std::move(db)), thread_([this, work = std::move(work)] {
          try {
            work(*db_);
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}

  ~Beside() {
    if (!thread_.joinable()) return;
    sqlite3_interrupt(db_->handle());
    thread_.join();
  }

  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  //! Waits for the work to end; throws what it threw.
  void wait() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::unique_ptr<Database> db_;
  std::exception_ptr failure_;  // written by the thread, read after the join
  std::thread thread_;          // declared last: it starts when the rest is ready
};

// The rows of the objects table (one range of rowids of it) as the tree check's first pass
// takes them: the folders in rowid order, which rows each parent holds, and the failure that
// ended the range (its folders are those before it). Ranges taken apart and joined in rowid
// order give what one pass gives, as long as each range saw all its rows: a search for the
// start of a range can pass over a damaged page where a scan of the table fails.
struct TreeRows {
  struct Held {
    std::string child;  // the first object it holds, to name in a failure
    RowTally rows;
  };
  struct Folder {
    std::string id;
    FolderEntry entry;
  };
  std::vector<Folder> folders;
  std::unordered_map<std::string, Held> held_by;
  RowTally without_parent;
  std::uint64_t visited = 0;  // rows of any project
  bool in_order = true;       // rowids rising
  std::exception_ptr failure;
};

void scan_tree_rows(const Database& db, const std::string& project_id, const std::string& root_id,
                    const Range& rowids, TreeRows& out) {
  try {
    // The table itself, without an index: a folder is what the walk takes for one, whatever
    // the stored type looks like (the type has no index anyway).
    Statement rows(db, "SELECT rowid, project_id IS ?1, CAST(type AS INTEGER) = 8, id, parent_id, name"
                       " FROM objects NOT INDEXED WHERE rowid BETWEEN ?2 AND ?3");
    rows.bind(1, project_id).bind(2, rowids.first).bind(3, rowids.second);
    std::string last_parent;
    TreeRows::Held* last_held = nullptr;
    std::int64_t previous = 0;
    while (rows.step()) {
      std::int64_t at = rows.integer(0);
      if (out.visited++ > 0 && at <= previous) out.in_order = false;
      previous = at;
      if (rows.integer(1) == 0) continue;
      if (rows.is_null(4)) {
        if (rows.bytes(3) != root_id) throw MetadataError("object " + id_text(rows.text(3)) + " has no parent folder");
        out.without_parent.add(at);
      } else {
        if (!last_held || rows.bytes(4) != last_parent) {
          last_parent.assign(rows.bytes(4));
          last_held = &out.held_by.try_emplace(last_parent, TreeRows::Held{rows.text(3), {}}).first->second;
        }
        last_held->rows.add(at);
      }
      if (rows.integer(2) == 0) continue;
      std::string id = rows.text(3);
      std::string parent = rows.is_null(4) ? std::string() : rows.text(4);
      if (id == root_id && !rows.is_null(4))
        throw MetadataError("the project's root folder " + id_text(id) + " has a parent " + id_text(parent));
      out.folders.push_back({std::move(id), FolderEntry{std::move(parent), rows.text(5), {}}});
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
}

// The parents as the walk finds them (through objects_by_parent where the file has it), with
// the rows each holds.
struct ParentRows {
  std::unordered_map<std::string, RowTally> held_by;
  RowTally without_parent;
};

void scan_parents(const Database& db, const std::string& project_id, ParentRows& out) {
  Statement parents(db, "SELECT parent_id, rowid FROM objects WHERE project_id = ?1");
  parents.bind(1, project_id);
  std::string last;
  RowTally* last_held = nullptr;
  while (parents.step()) {
    std::int64_t rowid = parents.integer(1);
    if (parents.is_null(0)) {
      out.without_parent.add(rowid);
      continue;
    }
    if (!last_held || parents.bytes(0) != last) {
      last.assign(parents.bytes(0));
      last_held = &out.held_by[last];
    }
    last_held->add(rowid);
  }
}

// Parts of a schema list read on a thread of its own over a connection of its own, a few
// batches ahead of the caller; a few such readers take the parts of a list in turn, so that
// all of them read while the caller takes one part after the other. A failure is thrown after
// the entries read before it.
class SchemaAhead {
 public:
  using Put = std::function<void(SchemaEntry&)>;
  //! Reads this reader's parts in their order, calling `end_part` after each.
  using Read = std::function<void(const Database&, const Put& put, const std::function<void()>& end_part)>;

  SchemaAhead(std::unique_ptr<Database> db, Read read) : db_(std::move(db)), read_(std::move(read)) {
    worker_ = std::thread([this] { work(); });
  }

  ~SchemaAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    sqlite3_interrupt(db_->handle());
    changed_.notify_all();
    worker_.join();
  }

  SchemaAhead(const SchemaAhead&) = delete;
  SchemaAhead& operator=(const SchemaAhead&) = delete;

  //! The next entry of the part being taken; false after its last (the next call goes on with
  //! the reader's next part) or once the reader has ended.
  bool next(SchemaEntry& entry) {
    while (at_ == batch_.entries.size()) {
      if (batch_.ends_part) {
        batch_ = {};
        at_ = 0;
        return false;
      }
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ready_.empty() || done_; });
      if (ready_.empty()) {
        if (failure_) std::rethrow_exception(failure_);
        return false;
      }
      batch_ = std::move(ready_.front());
      ready_.pop_front();
      at_ = 0;
      changed_.notify_all();
    }
    entry = std::move(batch_.entries[at_++]);
    return true;
  }

  //! Waits for the reader to end; what it wrote is then the caller's to read.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kBatch = 256;
  static constexpr std::size_t kBatchesAhead = 4;
  struct Stopped {};
  struct Batch {
    std::vector<SchemaEntry> entries;
    bool ends_part = false;
  };

  void hand_over(Batch& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || ready_.size() < kBatchesAhead; });
    if (stopping_) throw Stopped{};
    ready_.push_back(std::move(batch));
    batch = {};
    changed_.notify_all();
  }

  void work() {
    Batch batch;
    std::exception_ptr failure;
    try {
      read_(
          *db_,
          [&](SchemaEntry& entry) {
            batch.entries.push_back(std::move(entry));
            if (batch.entries.size() == kBatch) hand_over(batch);
          },
          [&] {
            batch.ends_part = true;
            hand_over(batch);
          });
    } catch (const Stopped&) {
      return;
    } catch (...) {
      failure = std::current_exception();
      // The entries before the failure still go to the caller first.
      try {
        if (!batch.entries.empty()) hand_over(batch);
      } catch (const Stopped&) {
        return;
      }
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    failure_ = failure;
    changed_.notify_all();
  }

  std::unique_ptr<Database> db_;
  Read read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> ready_;
  bool done_ = false, stopping_ = false;
  std::exception_ptr failure_;
  Batch batch_;  // the caller's, being handed out
  std::size_t at_ = 0;
  std::thread worker_;
};

// The folders a depth-first walk asks for next, read on one or two threads of their own, each
// over a connection of its own. The expected order is a queue: the folder asked for at its
// front, the sub-folders of a folder just read right behind it. Only a few folders are read ahead, and a folder is
// queued once in a walk, so a damaged tree can neither send the reading round nor make it grow.
// A failed read is kept and thrown when the walk asks for that folder.
class ReadAhead {
 public:
  //! One reading thread for each connection of `dbs`.
  ReadAhead(std::vector<std::unique_ptr<Database>> dbs, const std::string& project_id, const Folders& folders,
            const std::string& sql)
      : dbs_(std::move(dbs)) {
    for (const auto& db : dbs_) readers_.push_back(std::make_unique<FolderReader>(*db, project_id, folders, sql));
    for (auto& reader : readers_) workers_.emplace_back([this, r = reader.get()] { work(*r); });
  }

  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (const auto& db : dbs_) sqlite3_interrupt(db->handle());  // a long read ends now
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  std::vector<MetaObject> take(const std::string& folder_id) {
    std::unique_lock lock(mutex_);
    auto found = std::find_if(queue_.begin(), queue_.end(),
                              [&](const std::shared_ptr<Slot>& s) { return s->id == folder_id; });
    // Folders before it were passed over; without it, this is another walk.
    for (auto it = queue_.begin(); it != found; ++it)
      if ((*it)->state == State::done) --held_;
    queue_.erase(queue_.begin(), found);
    if (queue_.empty()) {
      queued_.clear();
      queue_.push_back(new_slot(folder_id));
      queued_.insert(folder_id);
    }
    changed_.notify_all();
    std::shared_ptr<Slot> slot = queue_.front();
    changed_.wait(lock, [&] { return slot->state == State::done; });
    queue_.pop_front();
    --held_;
    changed_.notify_all();
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(slot->members);
  }

 private:
  // Folders read and not yet asked for, at most.
  static constexpr std::size_t kAhead = 8;

  enum class State { waiting, reading, done };
  struct Slot {
    std::string id;
    State state = State::waiting;
    std::vector<MetaObject> members;
    std::exception_ptr error;
  };
  static std::shared_ptr<Slot> new_slot(const std::string& id) {
    auto slot = std::make_shared<Slot>();
    slot->id = id;
    return slot;
  }

  // Under mutex_: the first folder of the queue that is not read, within the read-ahead's reach.
  std::shared_ptr<Slot> next_to_read() const {
    if (!queue_.empty() && queue_.front()->state == State::waiting) return queue_.front();
    if (held_ >= kAhead) return nullptr;
    std::size_t n = std::min(kAhead, queue_.size());
    for (std::size_t k = 0; k < n; ++k)
      if (queue_[k]->state == State::waiting) return queue_[k];
    return nullptr;
  }

  void work(FolderReader& reader) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::shared_ptr<Slot> slot;
      changed_.wait(lock, [&] { return stopping_ || (slot = next_to_read()) != nullptr; });
      if (stopping_) return;
      slot->state = State::reading;
      lock.unlock();
      std::vector<MetaObject> members;
      std::exception_ptr error;
      try {
        members = reader.read(slot->id);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      slot->state = State::done;
      slot->members = std::move(members);
      slot->error = error;
      auto at = std::find(queue_.begin(), queue_.end(), slot);
      if (at != queue_.end()) {
        ++held_;
        if (!error) {
          std::vector<std::shared_ptr<Slot>> below;
          for (const MetaObject& m : slot->members)
            if (m.is_folder() && queued_.insert(m.id).second)
              below.push_back(new_slot(m.id));
          queue_.insert(at + 1, below.begin(), below.end());
        }
      }
      changed_.notify_all();
    }
  }

  std::vector<std::unique_ptr<Database>> dbs_;
  std::vector<std::unique_ptr<FolderReader>> readers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Slot>> queue_;
  std::unordered_set<std::string> queued_;  // the folders queued in this walk
  std::size_t held_ = 0;                    // read and queued
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

class RepositoryObjects final : public ObjectSource {
 public:
  // `threads` 1: every read on the run's thread; 0: as many as the machine has, at most a few.
  RepositoryObjects(std::shared_ptr<Database> db, std::string project_id, std::string root_id,
                    int threads)
      : db_(std::move(db)),
        project_id_(std::move(project_id)),
        threads_(threads == 1 ? 1 : std::clamp(threads > 0 ? threads : available_cores(), 2, kMostThreads)),
        index_threads_(threads == 1 ? 1 : std::clamp(threads > 0 ? threads : available_cores(), 2, kMostIndexThreads)),
        reader_(*db_, project_id_, folders_, contents_sql()),
        schema_(*db_, schema_sql()) {
    Statement root(*db_, (std::string("SELECT ") + kObjectColumns + kCheckColumns +
                          " FROM objects o CROSS JOIN objects t ON t.rowid = o.rowid" + kOwnerJoin +
                          " WHERE o.project_id = ?1 AND o.id = ?2")
                             .c_str());
    root.bind(1, project_id_).bind(2, root_id);
    if (!root.step()) throw MetadataError("the project's root folder " + id_text(root_id) + " names no object");
    root_ = read_object(root, 0);
    check_row(root, 0);
    if (root_.id != root_id) damaged(*db_, "objects");
    if (!root_.is_folder())
      throw MetadataError("the project's root folder " + id_text(root_id) + " is not a folder");
    check_tree();
    check_users();
    // The pages of the checks' scans are of no use to the walks' searches.
    db_->exec("PRAGMA shrink_memory");
    if (threads_ > 1) return_freed_memory();
    // Our temporary tables are the main connection's own: a file read through them is read
    // on the run's thread. So is every folder when a second connection cannot be opened.
    if (threads_ > 1 && own_members_index_) {
      try {
        // Two readers once the run has threads to spare: one alone cannot keep up with the walk.
        std::vector<std::unique_ptr<Database>> dbs;
        for (int k = 0; k < (threads_ >= 4 ? 2 : 1); ++k) dbs.push_back(second_connection());
        read_ahead_ = std::make_unique<ReadAhead>(std::move(dbs), project_id_, folders_, own_contents_sql());
      } catch (const std::exception&) {
        read_ahead_.reset();
      }
    }
  }

  ~RepositoryObjects() override {
    try {
      for (const std::string& table : temp_tables_) db_->exec("DROP TABLE IF EXISTS temp." + table);
    } catch (const std::exception&) {
      // The temporary tables go with the connection anyway.
    }
  }

  const MetaObject& root_folder() override { return root_; }

  std::vector<MetaObject> contents(const MetaObject& folder) override {
    if (!folder.is_folder()) return {};
    // The root and its top folders are read for the lookup of the kind folders, in an order of
    // its own; walks start below them and go depth first, so their folders are read ahead.
    bool lookup = folder.id == root_.id || top_folders_.count(folder.id);
    if (!read_ahead_ || lookup) {
      std::vector<MetaObject> members = reader_.read(folder.id);
      if (folder.id == root_.id) {
        top_folders_.clear();
        for (const MetaObject& m : members)
          if (m.is_folder()) top_folders_.insert(m.id);
      }
      return members;
    }
    return read_ahead_->take(folder.id);
  }

  void for_each_schema_entry(SchemaList list,
                             const std::function<void(const SchemaEntry&)>& each) override {
    const std::string name(schema_list_info(list).name);
    // Read ahead on threads of their own where the file's own index finds the objects (a
    // temporary table of ours is the main connection's alone): the whole list on one, or its
    // parts (ranges of positions) in turn on a few. A part's failure comes after the entries
    // before it, as in one reading.
    const SchemaParts plan = schema_parts(name);
    const std::size_t readers = !plan.ahead ? 0 : plan.parts.empty() ? 1 : std::min<std::size_t>(threads_, plan.parts.size());
    RowTally held;
    std::vector<RowTally> listed(readers);
    std::vector<std::unique_ptr<SchemaAhead>> ahead;
    try {
      for (std::size_t r = 0; r < readers; ++r)
        ahead.push_back(std::make_unique<SchemaAhead>(
            second_connection(kLookupCacheKiB),
            [this, &name, &plan, &held, &listed, r, readers](const Database& db, const SchemaAhead::Put& put,
                                                             const std::function<void()>& end_part) {
              if (r == 0) held = table_tally(db, name);
              if (plan.parts.empty()) {
                Statement schema(db, own_schema_sql(false));
                listed[r] = read_schema_entries(db, schema, name, nullptr, put);
                end_part();
                return;
              }
              Statement schema(db, own_schema_sql(true));
              Statement before(db, "SELECT max(position) FROM schema_entries WHERE project_id = ?1 AND list = ?2"
                                   " AND position < ?3");
              for (std::size_t k = r; k < plan.parts.size(); k += readers) {
                SchemaRange part = plan.parts[k];
                if (k > 0) {
                  before.reset().bind(1, project_id_).bind(2, name).bind(3, part.positions.first);
                  if (before.step() && !before.is_null(0)) part.after = before.integer(0);
                }
                listed[r].add(read_schema_entries(db, schema, name, &part, put));
                end_part();
              }
            }));
    } catch (const std::exception&) {
      ahead.clear();
    }
    if (ahead.empty()) {
      held = table_tally(*db_, name);
      if (read_schema_entries(*db_, schema_, name, nullptr, [&](SchemaEntry& entry) { each(entry); }) != held)
        damaged(*db_, "schema_entries");
      return;
    }
    SchemaEntry entry;
    const std::size_t parts = std::max<std::size_t>(1, plan.parts.size());
    for (std::size_t k = 0; k < parts; ++k)
      while (ahead[k % readers]->next(entry)) each(entry);
    RowTally all;
    for (std::size_t r = 0; r < readers; ++r) {
      ahead[r]->wait();  // then its tallies are written
      all.add(listed[r]);
    }
    ahead.clear();
    return_freed_memory();
    if (all != held) damaged(*db_, "schema_entries");
  }

  std::unique_ptr<DependencyReader> read_dependencies() override {
    auto index = read_repository_dependencies(
        *db_, project_id_, [this](const std::string& id) { return folder_path(id); }, index_threads_,
        [this] { return second_connection(kScanCacheKiB); });
    if (index_threads_ > 1) return_freed_memory();
    return index;
  }

  std::string schema_folder_path(const SchemaEntry& entry) override {
    if (entry.folder_path) return entry.folder_path->get();
    // The root folder itself is held by no folder: its path stands.
    if (entry.object.id == root_.id) return "\\";
    return folder_path(entry.folder_id).get();
  }

 private:
  static constexpr int kMostThreads = 4;  // beyond a few, the reads wait on each other
  static constexpr int kMostIndexThreads = 8;  // the dependency index's scans share nothing
  static constexpr int kScanCacheKiB = 128;
  static constexpr int kLookupCacheKiB = 512;  // a list's entries are looked up by ID

  // Another connection to the file. A scan reads each page once, so `cache_kib` (SQLite's
  // page cache) can be small where a thread only scans.
  std::unique_ptr<Database> second_connection(int cache_kib = 2000) const {
    auto db = std::make_unique<Database>(db_->file(), Database::Access::read_outside_file, repository_failure);
    db->exec("PRAGMA cache_size = -" + std::to_string(cache_kib));
    return db;
  }

  // What threads freed stays with their malloc arenas, out of the process's reach: give it back.
  static void return_freed_memory() { malloc_trim(0); }

  // Positions first to last of a schema list; `after` is the position of the entry before
  // the range (the last before it in the list's order), read again only for the order check.
  struct SchemaRange {
    Range positions;
    std::optional<std::int64_t> after;
  };

  // How a list is read: on the run's thread, whole on a thread of its own, or in parts of a
  // few hundred entries. Parts need whole-number positions, each once.
  struct SchemaParts {
    bool ahead = false;
    std::vector<SchemaRange> parts;  // none: the list whole
  };
  SchemaParts schema_parts(const std::string& name) const {
    constexpr std::int64_t kEntriesEach = 256;
    if (threads_ == 1 || !own_schema_index_) return {};
    Statement positions(*db_, "SELECT count(*), count(DISTINCT position), sum(typeof(position) = 'integer'),"
                              " min(position), max(position) FROM schema_entries WHERE project_id = ?1 AND list = ?2");
    positions.bind(1, project_id_).bind(2, name);
    if (!positions.step()) return {};
    const std::int64_t count = positions.integer(0);
    const std::int64_t n = 1 + count / kEntriesEach;
    if (n < 2 || positions.integer(1) != count || positions.integer(2) != count) return {true, {}};
    SchemaParts plan{true, {}};
    for (const Range& r : cut(positions.integer(3), positions.integer(4), static_cast<std::uint64_t>(n)))
      plan.parts.push_back({r, {}});
    return plan;
  }

  // The entries of a list as its table holds them, to see that its index lists each once.
  RowTally table_tally(const Database& db, const std::string& name) const {
    Statement table(db, "SELECT rowid FROM schema_entries NOT INDEXED WHERE project_id = ?1 AND list = ?2");
    table.bind(1, project_id_).bind(2, name);
    RowTally held;
    while (table.step()) held.add(table.integer(0));
    return held;
  }

  // The entries of a schema list over `db` through `schema` (the list's query: ranged when
  // `range` is given), each handed to `put`; the rows they are.
  RowTally read_schema_entries(const Database& db, Statement& schema, const std::string& name,
                               const SchemaRange* range, const SchemaAhead::Put& put) const {
    schema.reset().bind(1, project_id_).bind(2, name);
    if (range) schema.bind(3, range->after.value_or(range->positions.first)).bind(4, range->positions.second);
    SchemaEntry entry;
    RowTally listed;
    OrderCheck order;
    constexpr int kEntry = 2 + kObjectColumnCount + kCheckColumnCount;  // s.project_id, s.list, s.position
    bool again = range && range->after;  // the entry before the range comes first
    while (schema.step()) {
      if (schema.bytes(kEntry) != project_id_ || schema.bytes(kEntry + 1) != name ||
          !order.next(schema, kEntry + 2))
        damaged(db, "schema_entries");
      if (again) {
        again = false;
        continue;
      }
      if (schema.is_null(2)) {
        throw MetadataError("schema entry " + id_text(schema.text(0)) + " of the " + name +
                            " list names no object");
      }
      entry.object = read_object(schema, 2);
      check_row(schema, 2);
      if (entry.object.id != schema.bytes(0)) damaged(db, "objects");
      listed.add(schema.integer(kEntry + 3));
      entry.folder_id = schema.text(1);
      entry.folder_path.reset();
      put(entry);
    }
    schema.reset();
    return listed;
  }

  // A parent that does not exist or is not a folder, or a folder inside itself, would drop
  // objects from every listing without a word, or send the walk round for ever: refuse such a
  // tree before anything is listed. Two passes, each near-linear whatever keys and indexes the
  // file has: the folders into our own lookup (a plain scan: the type has no index; a folder is
  // what the walk takes for one, whatever the stored type looks like), then the
  // distinct parents (from objects_by_parent where the file has it), each looked up there.
  void check_tree() {
    // The table's rows in ranges of rowids, each over a connection of its own, and the
    // parents' pass beside them; the ranges are joined in rowid order, as one pass reads them.
    // What the threads read and write is declared before them, so that it outlives them.
    std::vector<Range> ranges = rowid_ranges();
    std::vector<TreeRows> parts(1);
    ParentRows indexed;
    std::uint64_t table_rows = 0;
    std::unique_ptr<Beside> parents, count;
    std::vector<std::unique_ptr<Beside>> scans;
    if (ranges.size() > 1) {
      try {
        parts.resize(ranges.size());
        parents = std::make_unique<Beside>(second_connection(kScanCacheKiB), [this, &indexed](const Database& db) {
          scan_parents(db, project_id_, indexed);
        });
        // A count of the table's rows that visits every page of it, to see that the ranges
        // together saw them all.
        count = std::make_unique<Beside>(second_connection(kScanCacheKiB), [&table_rows](const Database& db) {
          Statement rows(db, "SELECT count(*) FROM objects NOT INDEXED");
          if (rows.step()) table_rows = static_cast<std::uint64_t>(rows.integer(0));
        });
        for (std::size_t k = 1; k < ranges.size(); ++k)
          scans.push_back(std::make_unique<Beside>(second_connection(kScanCacheKiB), [this, &parts, &ranges, k](const Database& db) {
            scan_tree_rows(db, project_id_, root_.id, ranges[k], parts[k]);
          }));
      } catch (const std::exception&) {
        // No second connection: the one pass on the run's thread.
        scans.clear();
        parents.reset();
        count.reset();
        indexed = ParentRows{};
        parts.assign(1, TreeRows{});
        ranges.assign(1, kEveryNumber);
      }
    }
    scan_tree_rows(*db_, project_id_, root_.id, ranges[0], parts[0]);
    if (parts.size() > 1) {
      for (auto& scan : scans) scan->wait();
      bool whole = true;
      try {
        count->wait();
      } catch (const std::exception&) {
        whole = false;
      }
      std::uint64_t visited = 0;
      for (const TreeRows& part : parts) {
        visited += part.visited;
        whole = whole && part.in_order && !part.failure;
      }
      // Anything amiss (a refusal too) is read again in one pass, which then says what it is.
      if (!whole || visited != table_rows) {
        parts.assign(1, TreeRows{});
        scan_tree_rows(*db_, project_id_, root_.id, kEveryNumber, parts[0]);
      }
    }

    std::unordered_map<std::string, TreeRows::Held> held_by;
    RowTally without_parent;
    for (TreeRows& part : parts) {
      for (TreeRows::Folder& f : part.folders)
        if (!folders_.try_emplace(f.id, std::move(f.entry)).second)
          throw MetadataError("folder " + id_text(f.id) + " occurs twice in the project");
      if (part.failure) std::rethrow_exception(part.failure);
      for (auto& [parent, held] : part.held_by) {
        auto [at, fresh] = held_by.try_emplace(parent, std::move(held));
        if (!fresh) at->second.rows.add(held.rows);
      }
      without_parent.add(part.without_parent);
    }
    parts.clear();
    if (!folders_.count(root_.id))
      throw MetadataError("the project's root folder " + id_text(root_.id) + " names no object");
    for (auto& [parent, held] : held_by) {
      auto folder = folders_.find(parent);
      if (folder == folders_.end()) throw bad_parent(held.child, parent);
      folder->second.members = held.rows;
    }
    // Without the file's unique key an object ID can occur twice, and each copy would be listed.
    if (!ids_are_unique_by_key()) {
      Statement twice(*db_, "SELECT id FROM objects WHERE project_id = ?1 GROUP BY id HAVING count(*) > 1 LIMIT 1");
      twice.bind(1, project_id_);
      if (twice.step()) throw MetadataError("object " + id_text(twice.text(0)) + " occurs twice in the project");
    }

    // The parents as the walk will find them: each must be a folder that holds the same rows
    // in the table.
    if (parents) {
      parents->wait();
    } else {
      scan_parents(*db_, project_id_, indexed);
    }
    for (const auto& [parent, tally] : indexed.held_by) {
      auto folder = folders_.find(parent);
      if (folder == folders_.end()) {
        Statement child(*db_, "SELECT id FROM objects WHERE project_id = ?1 AND parent_id = ?2 LIMIT 1");
        child.bind(1, project_id_).bind(2, parent);
        throw bad_parent(child.step() ? child.text(0) : std::string(), parent);
      }
      if (tally != folder->second.members) damaged(*db_, "objects");
    }
    if (indexed.held_by.size() != held_by.size() || indexed.without_parent != without_parent)
      damaged(*db_, "objects");
    // Every folder's parent is a folder: each chain ends at the root or goes round.
    enum : char { unknown, on_chain, under_root };
    std::unordered_map<std::string_view, char> state;
    state[root_.id] = under_root;
    std::vector<std::string_view> chain;
    for (const auto& [id, entry] : folders_) {
      std::string_view at = id;
      chain.clear();
      for (;;) {
        char& s = state[at];
        if (s == under_root) break;
        if (s == on_chain)
          throw MetadataError("the folder tree has a cycle: folder " + id_text(std::string(at)) +
                              " lies inside itself, not under the root folder");
        s = on_chain;
        chain.push_back(at);
        // The parents' pass read the index, this the table: a damaged file can tell them apart.
        auto up = folders_.find(std::string(at));
        if (up == folders_.end()) throw MetadataError("folder " + id_text(std::string(at)) + " is not in the project");
        if (!folders_.count(up->second.parent)) throw bad_parent(up->first, up->second.parent);
        at = up->second.parent;
      }
      for (std::string_view c : chain) state[c] = under_root;
    }
  }

  // The table's rowids cut into one range for each thread (one range on the run's thread).
  std::vector<Range> rowid_ranges() const {
    if (threads_ == 1) return {kEveryNumber};
    // Each on its own, so that SQLite reads the ends of the table and nothing between.
    Statement bounds(*db_, "SELECT (SELECT min(rowid) FROM objects), (SELECT max(rowid) FROM objects)");
    if (!bounds.step() || bounds.is_null(0)) return {kEveryNumber};
    return cut(bounds.integer(0), bounds.integer(1), static_cast<std::uint64_t>(threads_));
  }

  MetadataError bad_parent(const std::string& child, const std::string& parent) const {
    Statement exists(*db_, "SELECT 1 FROM objects WHERE project_id = ?1 AND id = ?2 LIMIT 1");
    exists.bind(1, project_id_).bind(2, parent);
    return MetadataError("object " + id_text(child) + " has a parent " + id_text(parent) +
                         (exists.step() ? " that is not a folder" : " that does not exist"));
  }

  static std::string own_contents_sql() {
    return std::string("SELECT ") + kObjectColumns + kCheckColumns +
           " FROM objects o CROSS JOIN objects t ON t.rowid = o.rowid" + kOwnerJoin +
           " WHERE o.project_id = ?1 AND o.parent_id = ?2 ORDER BY o.position, o.rowid";
  }

  // The query of a folder's members. Without an index that finds them by parent (a hand-made
  // file), every folder read would scan the whole table, and a walk would take hours: their
  // places then go once into a temporary table of ours, with such an index.
  std::string contents_sql() {
    const std::string select = std::string("SELECT ") + kObjectColumns + kCheckColumns;
    const std::string own = own_contents_sql();
    if (searches(own, "parent_id=?")) {
      own_members_index_ = true;
      return own;
    }
    std::string table = temp_table("parent_id, position", "parent_id, position, r");
    return select + " FROM temp." + table + " o CROSS JOIN main.objects t ON t.rowid = o.r" + kOwnerJoin +
           " WHERE ?1 IS NOT NULL AND o.parent_id = ?2 ORDER BY o.position, o.r";
  }

  // The query of a schema list; its objects are found by ID, the same way.
  static std::string schema_select() {
    return std::string("SELECT s.object_id, t.parent_id, ") + kObjectColumns + kCheckColumns +
           ", s.project_id, s.list, s.position, s.rowid"
           " FROM schema_entries s0 CROSS JOIN schema_entries s ON s.rowid = s0.rowid";
  }

  // The query of a list's entries, found by the file's key; `ranged` takes the positions
  // ?3 to ?4 only.
  static std::string own_schema_sql(bool ranged) {
    return schema_select() +
           " LEFT JOIN objects o ON o.project_id = s.project_id AND o.id = s.object_id"
           " LEFT JOIN objects t ON t.rowid = o.rowid" + kOwnerJoin +
           " WHERE s0.project_id = ?1 AND s0.list = ?2" + (ranged ? " AND s0.position BETWEEN ?3 AND ?4" : "") +
           " ORDER BY s0.position, s0.rowid";
  }

  std::string schema_sql() {
    const std::string own = own_schema_sql(false);
    if (searches(own, "id=?")) {
      own_schema_index_ = true;
      return own;
    }
    std::string table = temp_table("id", "id, r");
    return schema_select() + " LEFT JOIN temp." + table +
           " o ON o.id = s.object_id LEFT JOIN main.objects t ON t.rowid = o.r" + kOwnerJoin +
           " WHERE s0.project_id = ?1 AND s0.list = ?2 ORDER BY s0.position, s0.rowid";
  }

  // True when SQLite finds the rows of `o` in `sql` through an index on `column`.
  bool searches(const std::string& sql, const std::string& column) const {
    Statement plan(*db_, "EXPLAIN QUERY PLAN " + sql);
    while (plan.step()) {
      std::string detail = plan.text(3);
      if (detail.rfind("SEARCH o ", 0) == 0 && (detail.find(" " + column) != std::string::npos ||
                                                detail.find("(" + column) != std::string::npos))
        return true;
    }
    return false;
  }

  // A temporary table of the project's rows (`columns` and the rowid as r), indexed on `key`.
  std::string temp_table(const std::string& columns, const std::string& key) {
    static std::atomic<int> next{0};
    std::string table = "vorpane_rows_" + std::to_string(next++);
    temp_tables_.push_back(table);
    db_->exec("CREATE TEMP TABLE " + table + " (r INTEGER, " + columns + ")");
    Statement fill(*db_, "INSERT INTO temp." + table + " SELECT rowid, " + columns +
                             " FROM main.objects NOT INDEXED WHERE project_id = ?1");
    fill.bind(1, project_id_);
    fill.run();
    db_->exec("CREATE INDEX temp." + table + "_key ON " + table + " (" + key + ")");
    return table;
  }

  // The project of a row that an index found by its ID.
  void check_row(const Statement& st, int first) const {
    if (st.bytes(first + kObjectColumnCount) != project_id_) damaged(*db_, "objects");  // one file, one name
  }

  // Owners are found through the users index: each user's ID must find that user, and only it.
  void check_users() const {
    Statement users(*db_, "SELECT u.rowid, x.rowid, u.id FROM users u NOT INDEXED LEFT JOIN users x ON x.id = u.id"
                          " WHERE u.id IS NOT NULL");
    struct Group {
      std::int64_t rowid = 0;
      int found = 0;
      bool itself = false;
      std::string id;
    } g;
    auto judge = [&] {
      if (g.found > 1) throw MetadataError("user " + id_text(g.id) + " occurs twice in the repository");
      if (!g.itself) damaged(*db_, "users");
    };
    bool any = false;
    while (users.step()) {
      std::int64_t rowid = users.integer(0);
      if (!any || rowid != g.rowid) {
        if (any) judge();
        any = true;
        g = Group{rowid, 0, false, users.text(2)};
      }
      if (!users.is_null(1)) {
        ++g.found;
        g.itself = g.itself || users.integer(1) == rowid;
      }
    }
    if (any) judge();
  }

  // True when a unique index (the primary key of the format) keeps each (project_id, id) once.
  bool ids_are_unique_by_key() const {
    Statement indexes(*db_, "SELECT name FROM pragma_index_list('objects') WHERE \"unique\" AND NOT partial");
    while (indexes.step()) {
      Statement columns(*db_, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info(?1) ORDER BY name)");
      columns.bind(1, indexes.text(0));
      if (columns.step() && !columns.is_null(0)) {
        std::string names = columns.text(0);
        if (names == "id,project_id" || names == "id") return true;
      }
    }
    return false;
  }

  Checked<std::string> folder_path(const std::string& folder_id) {
    if (auto it = folder_paths_.find(folder_id); it != folder_paths_.end()) return it->second;
    Checked<std::string> path = compute_path(folder_id);
    if (folder_paths_.size() >= kFolderPathCacheSize) folder_paths_.clear();
    folder_paths_.emplace(folder_id, path);
    return path;
  }

  // From the lookup of the tree check, which has made sure that every chain ends at the root.
  Checked<std::string> compute_path(const std::string& folder_id) {
    std::vector<const std::string*> names;
    std::string id = folder_id;
    while (id != root_.id) {
      auto it = folders_.find(id);
      if (it == folders_.end())
        return Checked<std::string>::failure("object " + id_text(id) + " that holds a schema entry is not a folder");
      names.push_back(&it->second.name);
      id = it->second.parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "\\" + **it;
    return path.empty() ? std::string("\\") : path;
  }

  std::shared_ptr<Database> db_;
  std::string project_id_;
  int threads_;  // 1: every read on the run's thread
  int index_threads_;  // the dependency index's parts
  MetaObject root_;
  std::vector<std::string> temp_tables_;  // made by temp_table()
  bool own_members_index_ = false;        // the folders' members are found by the file's index
  bool own_schema_index_ = false;         // the schema entries' objects likewise
  Folders folders_;  // every folder of the project by ID; not changed once the project is open
  FolderReader reader_;
  Statement schema_;
  std::unordered_map<std::string, Checked<std::string>> folder_paths_;
  std::unordered_set<std::string> top_folders_;  // the folders in the root folder
  std::unique_ptr<ReadAhead> read_ahead_;        // declared last: its thread ends first
};

class RepositoryConnection final : public Connection {
 public:
  RepositoryConnection(std::shared_ptr<Database> db, std::string project_id, std::string root_id,
                       int threads)
      : project_id_(project_id), objects_(std::move(db), std::move(project_id), std::move(root_id), threads) {}
  ObjectSource& objects() override { return objects_; }
  std::string project_id() const override { return project_id_; }
  void close() override {}

 private:
  std::string project_id_;
  RepositoryObjects objects_;
};

class RepositorySource final : public DataSource {
 public:
  RepositorySource(std::optional<std::filesystem::path> file, int threads)
      : file_(std::move(file)), threads_(threads) {}

  void connect(const std::string& user, const std::string& password,
               LoginMode mode = LoginMode::standard) override {
    if (!file_) throw MetadataError(kIncorrectServer);
    // A file has its own users only: no directory stands behind it.
    if (mode != LoginMode::standard)
      throw MetadataError("a repository file offers standard logins only, not LDAP");
    auto db = open_checked(*file_);
    Statement st(*db, "SELECT password_hash FROM users WHERE login = ?1 COLLATE BINARY");
    st.bind(1, user);
    if (!st.step()) throw MetadataError(kIncorrectLogin);
    std::string hash = st.text(0);
    if (hash.empty()) throw MetadataError(kIncorrectLogin);
    if (std::string refusal = hash_cost_refusal(hash); !refusal.empty()) throw MetadataError(refusal);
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
    return std::make_unique<RepositoryConnection>(db_, st.text(0), st.text(1), threads_);
  }

  void disconnect() override { db_.reset(); }

 private:
  const Database& logged_in() const {
    if (!db_) throw MetadataError("not logged in");
    return *db_;
  }

  static std::shared_ptr<Database> open_checked(const std::filesystem::path& file) {
    auto db = std::make_shared<Database>(file, Database::Access::read_outside_file,
                                         repository_failure);
    auto pragma = [&](const char* sql) -> std::int64_t {
      Statement st(*db, sql);
      if (!st.step()) db->fail(sqlite::Step::step);
      return st.integer(0);
    };
    if (pragma("PRAGMA application_id") != kRepositoryApplicationId)
      throw MetadataError("not a metadata repository: " + file.string());
    std::int64_t version = pragma("PRAGMA user_version");
    if (version > kRepositoryFormat)
      throw MetadataError("repository format " + std::to_string(version) +
                          " is newer than this tool reads");
    if (version < kRepositoryFormat)
      throw MetadataError("not a metadata repository: " + file.string());
    std::string names;
    for (std::string_view t : kRepositoryTables) names += (names.empty() ? "'" : ", '") + std::string(t) + "'";
    Statement tables(*db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN (" + names + ")");
    if (!tables.step() || tables.integer(0) != static_cast<std::int64_t>(kRepositoryTables.size()))
      throw MetadataError("damaged metadata repository (tables missing): " + file.string());
    return db;
  }

  std::optional<std::filesystem::path> file_;
  int threads_;
  std::shared_ptr<Database> db_;
};

}  // namespace

std::unique_ptr<DataSource> make_repository_source(std::optional<std::filesystem::path> file,
                                                   int threads) {
  return std::make_unique<RepositorySource>(std::move(file), threads);
}

}  // namespace vorpane
