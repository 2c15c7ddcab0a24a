// tests/support/memory_source.h: an ObjectSource held in memory, for collector tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "collect/row_sink.h"
#include "metadata/metadata.h"

namespace vorpane::test {

class MemorySource final : public ObjectSource {
 public:
  MemorySource() { root_ = folder("root"); }

  static MetaObject folder(const std::string& name) {
    MetaObject m = object(name);
    m.type = kFolderType;
    return m;
  }
  // Ids follow from the name: "Sales" becomes "ID-Sales", and that id is what add() and
  // failing_folder take. Two objects of one name share an id, and so their members and counts.
  static MetaObject object(const std::string& name, Timestamp when = Timestamp{std::chrono::seconds{1700000000}}) {
    MetaObject m;
    m.id = "ID-" + name;
    m.name = name;
    m.version = "V-" + name;
    m.type = 3;
    m.owner = std::string("Owner");
    m.created = when;
    m.modified = when;
    return m;
  }

  //! Adds `m` as the last member of the folder with id `parent` ("" = the root).
  MetaObject& add(const std::string& parent, MetaObject m) {
    // The returned reference points into this vector: the next add() to the same parent may move
    // the list and leave it dangling.
    auto& list = members_[parent.empty() ? root_.id : parent];
    list.push_back(std::move(m));
    return list.back();
  }

  const MetaObject& root_folder() override { return root_; }
  std::vector<MetaObject> contents(const MetaObject& f) override {
    // Counted first, so a read that fails or asks a non-folder counts as well.
    ++reads_[f.id];
    if (f.id == failing_folder) throw MetadataError("folder read failed");
    if (!f.is_folder()) return {};
    auto it = members_.find(f.id);
    return it == members_.end() ? std::vector<MetaObject>{} : it->second;
  }
  // The list asked for is ignored: whichever it is, all of schema is delivered.
  void for_each_schema_entry(SchemaList, const std::function<void(const SchemaEntry&)>& each) override {
    for (const SchemaEntry& e : schema) each(e);
  }
  std::string schema_folder_path(const SchemaEntry& e) override {
    ++path_reads;
    // An entry's own path wins; only without one is folder_id looked up, and an unknown id throws.
    if (e.folder_path) return e.folder_path->get();
    auto it = folder_paths.find(e.folder_id);
    if (it == folder_paths.end()) throw MetadataError("no folder " + e.folder_id);
    return it->second;
  }

  std::vector<SchemaEntry> schema;
  std::map<std::string, std::string> folder_paths;  //!< folder ID -> path, for schema entries
  int path_reads = 0;
  std::string failing_folder;
  std::map<std::string, int> reads_;

 private:
  MetaObject root_;
  std::map<std::string, std::vector<MetaObject>> members_;
};

//! Keeps what a collector writes.
class RecordingSink final : public RowSink {
 public:
  struct Row {
    std::int64_t serial;
    std::string name, path, owner;
  };
  void write(const ObjectRow& row) override {
    // Counts writes from 1: fail_at = 3 keeps two rows and fails the third. 0 never matches. After
    // a failure the rows stop growing, so later writes fail too.
    if (fail_at == static_cast<std::int64_t>(rows.size()) + 1) throw_failure();
    rows.push_back({row.serial, row.object.name, std::string(row.path), std::string(row.owner)});
  }
  std::vector<Row> rows;
  std::int64_t fail_at = 0;

 private:
  static void throw_failure();
};

}  // namespace vorpane::test
