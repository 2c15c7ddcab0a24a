/*
 * Builds a map from schema objects to folder paths by reading one folder tree breadth first, so
 * that a path costs a lookup instead of a request. A start call seeds the tree from listings the
 * caller may already hold; a completing call then reads the queued folders over the pool, within a
 * budget of requests. What can't be placed for sure gets no path, and the caller asks the server
 * instead. Listings of folders that later walks will want are set aside for the pool's readers,
 * under a mutex.
 */
#include "metadata/rest/schema_index.h"

#include <algorithm>

#include "metadata/folder_lookup.h"

namespace vorpane::rest {
namespace {

// Both markers share a value but sit in different places: this one ends a parent chain, kTwice
// replaces a member's folder number. Neither meets a real number, as those stay below kMaxFolders.
constexpr std::uint32_t kNoFolder = UINT32_MAX;
constexpr std::uint32_t kTwice = UINT32_MAX;  // a member listed in two folders
// Bounds on what a server's tree can make the index hold.
constexpr std::size_t kMaxFolders = 200'000;
constexpr std::size_t kMaxMembers = 2'000'000;
constexpr std::size_t kMaxPathBytes = 64u << 20;
constexpr std::size_t kMaxKeptMembers = 200'000;

// Members of other types are not indexed, so path_of finds nothing for them.
bool schema_type(std::int64_t type) {
  return std::any_of(kSchemaLists.begin(), kSchemaLists.end(),
                     [&](const SchemaListInfo& l) { return l.rest_type == type; });
}

}  // namespace

SchemaIndex::~SchemaIndex() = default;

void SchemaIndex::start(const std::vector<MetaObject>& root_members, bool root_read,
                        const std::vector<MetaObject>* schema_members) {
  started_ = true;
  // Counts requests the index alone causes: a root listing read just for it, and each folder found
  // that isn't kept.
  cost_ = root_read ? 1 : 0;
  folders_.push_back(Folder{"\\", kNoFolder});
  std::vector<MetaObject> members;
  const MetaObject* schema = nullptr;
  for (const MetaObject& m : root_members) {
    if (!m.is_folder()) {
      members.push_back(m);
    } else if (m.name == kSchemaObjects) {
      schema = &m;  // the later one, as the kind folders' lookup picks it
    }
  }
  add_members(0, "", members, false);
  if (!schema) return;
  visit(schema->id, "\\" + schema->name, 0, false);
  if (schema_members && !unread_.empty()) {
    // The visit above queued the only folder so far, so the front is that one. The binding is a
    // copy and outlives the pop.
    auto [id, number] = unread_.front();
    unread_.pop_front();
    std::vector<MetaObject> copy = *schema_members;
    add_members(number, id, copy, true);
  }
}

void SchemaIndex::visit(const std::string& id, std::string path, std::uint32_t parent, bool kept) {
  // Tested before the limits, so that a folder met again is still marked once the index is full.
  if (auto it = numbers_.find(id); it != numbers_.end()) {
    folders_[it->second].doubtful = true;
    return;
  }
  if (full_ || folders_.size() >= kMaxFolders || path_bytes_ + path.size() > kMaxPathBytes) {
    full_ = true;
    return;
  }
  auto number = static_cast<std::uint32_t>(folders_.size());
  path_bytes_ += path.size();
  folders_.push_back(Folder{std::move(path), parent, kept});
  numbers_.emplace(id, number);
  unread_.emplace_back(id, number);
  // A kept folder's listing serves a later walk too, so it adds no cost.
  if (!kept) ++cost_;
}

void SchemaIndex::add_members(std::uint32_t folder, const std::string& folder_id,
                              std::vector<MetaObject>& members, bool schema_top) {
  // Only the kind folders of "Schema Objects" are walked; by name, the later one where a name
  // repeats.
  std::vector<const MetaObject*> walked;
  if (schema_top) {
    for (std::string_view name : kSchemaKindFolders) {
      const MetaObject* last = nullptr;
      for (const MetaObject& m : members)
        if (m.is_folder() && m.name == name) last = &m;
      if (last) walked.push_back(last);
    }
  }
  // Everything below a walked kind folder inherits the flag.
  const bool kept = folders_[folder].kept;
  const std::string path = folders_[folder].path;  // visit() grows folders_
  for (const MetaObject& m : members) {
    if (m.is_folder()) {
      bool walk = kept || std::find(walked.begin(), walked.end(), &m) != walked.end();
      visit(m.id, folder == 0 ? "\\" + m.name : path + "\\" + m.name, folder, walk);
    } else if (schema_type(m.type) && !full_) {
      auto [it, added] = members_.emplace(m.id, folder);
      // A repeat within the same folder is harmless; a second folder makes the place ambiguous for
      // good.
      if (!added && it->second != folder) it->second = kTwice;
      if (members_.size() >= kMaxMembers) full_ = true;
    }
  }
  // Comes last, as keep() may move the list away while the loop and walked still point into it.
  if (kept) keep(folder_id, members);
}

void SchemaIndex::keep(const std::string& folder_id, std::vector<MetaObject>& members) {
  std::lock_guard lock(kept_mutex_);
  // The sum isn't lowered when a listing is taken, so it bounds all that is ever kept. A listing
  // left out is read again when asked for.
  if (kept_members_ + members.size() > kMaxKeptMembers) return;
  kept_members_ += members.size();
  kept_[folder_id] = std::move(members);
}

std::optional<std::vector<MetaObject>> SchemaIndex::take_kept(const std::string& folder_id) {
  std::lock_guard lock(kept_mutex_);
  auto it = kept_.find(folder_id);
  if (it == kept_.end()) return std::nullopt;
  std::vector<MetaObject> members = std::move(it->second);
  kept_.erase(it);
  return members;
}

void SchemaIndex::finish_reading(FolderPrefetch& pool) {
  Reading r = std::move(reading_.front());
  // Popped before the wait, so that a job that throws is not waited for again in complete()'s
  // cleanup.
  reading_.pop_front();
  pool.wait(r.job);  // a failure ends the list, as that of any request does
  ++folders_read_;
  add_members(r.folder, r.id, *r.members, false);
}

bool SchemaIndex::complete(FolderPrefetch& pool, std::int64_t budget,
                           const std::function<void()>& read_one) {
  if (done_) return true;
  const std::size_t in_flight = 2 * static_cast<std::size_t>(pool.connections());
  try {
    while (!unread_.empty() || !reading_.empty()) {
      // A negative budget means no limit. With cost_ at 3, a budget of 2 stops here and 3 goes on.
      // Reads under way are still entered, and unread_ keeps the rest for a later call with a
      // larger budget.
      if (budget >= 0 && cost_ > budget) {
        while (!reading_.empty()) finish_reading(pool);
        return false;
      }
      while (!unread_.empty() && reading_.size() < in_flight) {
        auto [id, number] = unread_.front();
        unread_.pop_front();
        auto members = std::make_shared<std::vector<MetaObject>>();
        auto job = pool.submit(
            [read = read_, id = id, members](HttpClient& client) { *members = read(client, id); });
        reading_.push_back(Reading{number, id, members, std::move(job)});
      }
      finish_reading(pool);
      if (read_one) read_one();
    }
  } catch (...) {
    // Cancels them all before waiting for any; their own failures are dropped so that the first
    // one is rethrown.
    for (Reading& r : reading_) pool.cancel(r.job);
    for (Reading& r : reading_) {
      try {
        pool.wait(r.job);
      } catch (...) {
      }
    }
    reading_.clear();
    throw;
  }
  done_ = true;
  return true;
}

std::optional<std::string> SchemaIndex::path_of(const std::string& member_id) const {
  auto it = members_.find(member_id);
  if (it == members_.end() || it->second == kTwice) return std::nullopt;
  // A folder may turn doubtful after its subfolders were entered, so the whole chain is checked at
  // lookup. It ends because a parent is numbered before its children.
  for (std::uint32_t f = it->second; f != kNoFolder; f = folders_[f].parent)
    if (folders_[f].doubtful) return std::nullopt;
  return folders_[it->second].path;
}

}  // namespace vorpane::rest
