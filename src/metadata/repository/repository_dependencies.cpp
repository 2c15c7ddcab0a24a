#include "metadata/repository/repository_dependencies.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorpane {
namespace {

using sqlite::Database;
using sqlite::Statement;

// Beyond this many rows the table is no project's but a way to exhaust the machine.
constexpr std::size_t kMostRows = std::size_t{1} << 28;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// An ID of 32 uppercase hex digits as two numbers: 16 bytes instead of a string, and the
// numbers' order is the texts' order. Other IDs keep their text.
struct Key {
  std::uint64_t hi = 0, lo = 0;
  auto operator<=>(const Key&) const = default;
};

std::optional<Key> key_of(std::string_view id) {
  if (id.size() != 32) return std::nullopt;
  Key k;
  for (std::size_t i = 0; i < 32; ++i) {
    char c = id[i];
    std::uint64_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    std::uint64_t& half = i < 16 ? k.hi : k.lo;
    half = (half << 4) | v;
  }
  return k;
}

void put_text_of(const Key& k, std::string& t) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  t.resize(32);
  for (int i = 0; i < 16; ++i) {
    t[static_cast<std::size_t>(i)] = kDigits[(k.hi >> (60 - 4 * i)) & 0xF];
    t[static_cast<std::size_t>(16 + i)] = kDigits[(k.lo >> (60 - 4 * i)) & 0xF];
  }
}

class RepositoryDependencies final : public DependencyReader {
 public:
  RepositoryDependencies(const Database& db, const std::string& project_id, FolderPathOf folder_path)
      : folder_path_(std::move(folder_path)) {
    Statement table(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'dependencies'");
    if (!table.step() || table.integer(0) == 0)
      throw MetadataError("the repository holds no dependencies (it has no dependencies table): " +
                          db.file().string());
    read_ids(db, project_id);
    read_uses(db, project_id);
    read_used_objects(db, project_id);
  }

  void look_up(const std::vector<const MetaObject*>& objects, std::vector<ObjectUses>& out,
               const std::function<void(std::size_t)>& done) override {
    // The last batch's answers are filled again in place: their texts keep their buffers.
    out.resize(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      ObjectUses& o = out[i];
      std::optional<std::uint32_t> u = index_of(objects[i]->id);
      if (!u) {
        o.uses.clear();
        o.used_by = 0;
        continue;
      }
      o.used_by = used_by_[*u];
      o.uses.resize(first_[*u + 1] - first_[*u]);
      bool in_order = true;  // the numbers of canonical IDs are in their texts' order
      for (std::uint32_t e = first_[*u]; e < first_[*u + 1]; ++e) {
        in_order = in_order && components_[e] < keys_.size();
        fill_used_object(components_[e], objects[i]->id, o.uses[e - first_[*u]]);
      }
      if (!in_order)
        std::sort(o.uses.begin(), o.uses.end(), [](const UsedObject& a, const UsedObject& b) { return a.id < b.id; });
    }
    if (done) done(objects.size());
  }

  std::optional<std::int64_t> most_uses() const override {
    return static_cast<std::int64_t>(components_.size());
  }

 private:
  struct Info {
    std::uint64_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t parent = kNone;
    std::int64_t type = 0, subtype = 0;
  };

  // Every object of the project: the index's numbers.
  void read_ids(const Database& db, const std::string& project_id) {
    Statement st(db, "SELECT id FROM objects WHERE project_id = ?1");
    st.bind(1, project_id);
    std::vector<std::string> odd;
    while (st.step()) {
      std::string_view id = st.bytes(0);
      if (auto k = key_of(id)) {
        keys_.push_back(*k);
      } else {
        odd.emplace_back(id);
      }
    }
    std::sort(keys_.begin(), keys_.end());
    for (std::string& id : odd) odd_.emplace(std::move(id), 0);
    std::uint32_t next = static_cast<std::uint32_t>(keys_.size());
    for (auto& [id, index] : odd_) {
      odd_ids_.push_back(&id);
      index = next++;
    }
    count_ = next;
  }

  // IDs are random numbers: a search that guesses the place from the number needs a few
  // probes where halving needs twenty, each a miss of the cache. A few guesses, then halving,
  // so that IDs bunched by hand cost no more than halving does.
  std::optional<std::uint32_t> find(const Key& k) const {
    std::size_t lo = 0, hi = keys_.size();
    for (int guesses = 0; lo < hi;) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (guesses < 6 && hi - lo > 8) {
        ++guesses;
        const std::uint64_t first = keys_[lo].hi, last = keys_[hi - 1].hi;
        if (k.hi < first || k.hi > last) return std::nullopt;
        if (last > first)
          mid = lo + static_cast<std::size_t>(static_cast<unsigned __int128>(k.hi - first) * (hi - 1 - lo) /
                                              (last - first));
      }
      if (keys_[mid] < k) {
        lo = mid + 1;
      } else if (k < keys_[mid]) {
        hi = mid;
      } else {
        return static_cast<std::uint32_t>(mid);
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> index_of(std::string_view id) const {
    if (auto k = key_of(id)) return find(*k);
    if (odd_.empty()) return std::nullopt;
    auto it = odd_.find(std::string(id));
    if (it == odd_.end()) return std::nullopt;
    return it->second;
  }

  void put_id_text(std::uint32_t index, std::string& t) const {
    if (index < keys_.size()) {
      put_text_of(keys_[index], t);
    } else if (index < count_) {
      t.assign(*odd_ids_[index - keys_.size()]);
    } else {
      t.assign(missing_ids_[index - count_]);
    }
  }

  std::string id_text(std::uint32_t index) const {
    std::string t;
    put_id_text(index, t);
    return t;
  }

  void read_uses(const Database& db, const std::string& project_id) {
    // In the key's order a user's rows come together: its ID is looked up once for them all.
    Statement st(db,
                 "SELECT object_id, component_id FROM dependencies WHERE project_id = ?1 "
                 "ORDER BY object_id, component_id");
    st.bind(1, project_id);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::unordered_map<std::string, std::uint32_t> missing;
    std::string last_user;
    std::optional<std::uint32_t> user;
    bool first_row = true;
    while (st.step()) {
      std::string_view user_id = st.bytes(0);
      if (first_row || user_id != last_user) {
        first_row = false;
        last_user.assign(user_id);
        user = index_of(user_id);
      }
      if (!user) continue;  // a use by no object of the project: no server lists it
      std::string_view component_id = st.bytes(1);
      std::optional<std::uint32_t> component = index_of(component_id);
      if (!component) {
        auto [it, added] = missing.emplace(std::string(component_id), 0);
        if (added) {
          it->second = count_ + static_cast<std::uint32_t>(missing_ids_.size());
          missing_ids_.push_back(it->first);
          if (it->second == kNone) throw MetadataError("the repository's dependencies name too many objects");
        }
        component = it->second;
      }
      if (*component == *user) continue;  // an object's use of itself uses nothing
      if (edges.size() >= kMostRows)
        throw MetadataError("the repository's dependencies table has more than " + std::to_string(kMostRows) +
                            " rows for the project: " + db.file().string());
      edges.emplace_back(*user, *component);
    }
    if (!std::is_sorted(edges.begin(), edges.end())) std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    first_.assign(static_cast<std::size_t>(count_) + 1, 0);
    used_by_.assign(count_, 0);
    components_.reserve(edges.size());
    for (auto [u, c] : edges) {
      ++first_[u + 1];
      if (c < count_) ++used_by_[c];
      components_.push_back(c);
    }
    for (std::size_t i = 1; i < first_.size(); ++i) first_[i] += first_[i - 1];
  }

  // Names, types and folders of the objects that something uses.
  void read_used_objects(const Database& db, const std::string& project_id) {
    Statement st(db, "SELECT id, name, type, subtype, parent_id FROM objects WHERE project_id = ?1");
    st.bind(1, project_id);
    info_of_.assign(count_, kNone);
    // The rows come in their folders' order: a folder's members share its look-up.
    std::string last_parent;
    std::optional<std::uint32_t> parent;
    bool first_parent = true;
    while (st.step()) {
      std::optional<std::uint32_t> index = index_of(st.bytes(0));
      if (!index || used_by_[*index] == 0 || info_of_[*index] != kNone) continue;
      Info info;
      std::string_view name = st.bytes(1);
      info.name_at = names_.size();
      info.name_size = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), kNone));
      names_.append(name.substr(0, info.name_size));
      info.type = st.integer(2);
      info.subtype = st.integer(3);
      if (!st.is_null(4)) {
        std::string_view parent_id = st.bytes(4);
        if (first_parent || parent_id != last_parent) {
          first_parent = false;
          last_parent.assign(parent_id);
          parent = index_of(parent_id);
        }
        info.parent = parent ? *parent : kNone;
      }
      info_of_[*index] = static_cast<std::uint32_t>(infos_.size());
      infos_.push_back(info);
    }
  }

  void fill_used_object(std::uint32_t index, const std::string& user_id, UsedObject& u) {
    put_id_text(index, u.id);
    if (index >= count_ || info_of_[index] == kNone) {
      u.name.clear();
      u.path.clear();
      u.type = 0;
      u.subtype = 0;
      u.missing = true;
      return;
    }
    u.missing = false;
    const Info& info = infos_[info_of_[index]];
    u.name.assign(names_, info.name_at, info.name_size);
    u.type = info.type;
    u.subtype = info.subtype;
    if (info.parent == kNone)
      throw MetadataError("object " + u.id + ", which object " + user_id + " uses, is in no folder");
    auto kept = paths_.find(info.parent);
    if (kept == paths_.end()) {
      Checked<std::string> folder = folder_path_(id_text(info.parent));
      if (!folder.ok())
        throw MetadataError("object " + u.id + ", which object " + user_id + " uses, is kept in " +
                            id_text(info.parent) + ", which is not a folder of the project");
      // A folder's own members' paths start with this: the root's members with "\".
      std::string path = folder.get();
      if (path == "\\") path.clear();
      kept = paths_.emplace(info.parent, std::move(path)).first;
    }
    u.path.assign(kept->second).append("\\").append(u.name);
  }

  FolderPathOf folder_path_;
  std::vector<Key> keys_;                                // the objects with canonical IDs, sorted
  std::unordered_map<std::string, std::uint32_t> odd_;   // the others
  std::vector<const std::string*> odd_ids_;
  std::uint32_t count_ = 0;                              // objects of the project
  std::vector<std::string> missing_ids_;                 // components that name no object
  std::vector<std::uint32_t> first_;                     // an object's components: first_[i] ..
  std::vector<std::uint32_t> components_;                //   first_[i + 1] of these
  std::vector<std::uint32_t> used_by_;
  std::vector<std::uint32_t> info_of_;
  std::vector<Info> infos_;
  std::string names_;
  std::unordered_map<std::uint32_t, std::string> paths_;  // folder → the path its members' paths start with
};

}  // namespace

std::unique_ptr<DependencyReader> read_repository_dependencies(const Database& db,
                                                               const std::string& project_id,
                                                               FolderPathOf folder_path) {
  return std::make_unique<RepositoryDependencies>(db, project_id, std::move(folder_path));
}

}  // namespace vorpane
