// metadata/rest/schema_index.h: the folder paths of the schema lists' entries, from the folders
// of the "Schema Objects" tree.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "metadata/metadata.h"
#include "metadata/rest/folder_prefetch.h"

namespace vorpane::rest {

//! Member ID → folder path for the schema's tables, attributes and facts, read from the
//! "Schema Objects" tree over the pool, breadth first, each folder once; the root folder's own
//! members are in it too. A path is what "ancestors" give: names root first, below the root
//! folder, at every depth. The contents of the folders inside the schema kind folders are kept
//! for their walks. A folder met twice is not read again, and what lies below it is left out
//! (its path is not sure); so are members listed in two folders. The index stops growing at a
//! fixed size; what it lacks costs the caller a request per entry, as without it.
class SchemaIndex {
 public:
  using ReadFolder =
      std::function<std::vector<MetaObject>(HttpClient&, const std::string& folder_id)>;

  explicit SchemaIndex(ReadFolder read) : read_(std::move(read)) {}
  ~SchemaIndex();
  SchemaIndex(const SchemaIndex&) = delete;
  SchemaIndex& operator=(const SchemaIndex&) = delete;

  bool started() const { return started_; }
  //! Starts from the root folder's members (`root_read`: read for the index alone);
  //! `schema_members`: those of the "Schema Objects" folder among them, when already read.
  void start(const std::vector<MetaObject>& root_members, bool root_read,
             const std::vector<MetaObject>* schema_members);
  //! Reads the folders still unread. With a `budget` (≥ 0), stops as soon as the index is
  //! known to cost more requests than that, and returns false; a later call goes on from there.
  //! The folders of the schema kinds' trees cost nothing: their walks read them anyway.
  //! `read_one` is called after each folder (what it throws ends the reading).
  bool complete(FolderPrefetch& pool, std::int64_t budget,
                const std::function<void()>& read_one = {});
  bool done() const { return done_; }
  //! The folder path of a member, when the index holds it.
  std::optional<std::string> path_of(const std::string& member_id) const;
  //! Folders read so far for the index.
  std::int64_t folders_read() const { return folders_read_; }
  //! The kept contents of a folder of a schema kind's tree, handed out once; thread-safe.
  std::optional<std::vector<MetaObject>> take_kept(const std::string& folder_id);

 private:
  struct Folder {
    std::string path;
    std::uint32_t parent;
    bool kept = false;      // inside a schema kind folder: its walk takes the contents
    bool doubtful = false;  // met twice: the paths below it are not sure
  };
  struct Reading {
    std::uint32_t folder;
    std::string id;
    std::shared_ptr<std::vector<MetaObject>> members;
    std::shared_ptr<FolderPrefetch::Job> job;
  };
  void add_members(std::uint32_t folder, const std::string& folder_id,
                   std::vector<MetaObject>& members, bool schema_top);
  void visit(const std::string& id, std::string path, std::uint32_t parent, bool kept);
  void keep(const std::string& folder_id, std::vector<MetaObject>& members);
  void finish_reading(FolderPrefetch& pool);

  ReadFolder read_;
  bool started_ = false;
  bool done_ = false;
  bool full_ = false;  // a size limit was reached: nothing more is added
  std::int64_t folders_read_ = 0;
  std::int64_t cost_ = 0;  // folders met outside the schema kinds' trees, and the root's read
  std::size_t path_bytes_ = 0;
  std::vector<Folder> folders_;                             // by number; 0 is the root
  std::unordered_map<std::string, std::uint32_t> numbers_;  // folder ID -> number
  std::unordered_map<std::string, std::uint32_t> members_;  // member ID -> folder number
  std::deque<std::pair<std::string, std::uint32_t>> unread_;
  std::deque<Reading> reading_;

  std::mutex kept_mutex_;  // guards what follows
  std::unordered_map<std::string, std::vector<MetaObject>> kept_;
  std::size_t kept_members_ = 0;
};

}  // namespace vorpane::rest
