#include "metadata/repository/repository_dependencies.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "metadata/repository/number_ranges.h"

namespace vorpane {
namespace {

using sqlite::Database;
using sqlite::Statement;

// Beyond this many rows the table is no project's but a way to exhaust the machine.
constexpr std::size_t kMostRows = std::size_t{1} << 28;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kSelf = kNone - 1;  // an edge from an object to itself, dropped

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
  // Two digits a byte: a use's ID is written for every row of "Dependencies".
  static constexpr auto kPairs = [] {
    std::array<char, 512> pairs{};
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      pairs[static_cast<std::size_t>(2 * b)] = kDigits[b >> 4];
      pairs[static_cast<std::size_t>(2 * b + 1)] = kDigits[b & 0xF];
    }
    return pairs;
  }();
  char text[32];
  for (int i = 0; i < 8; ++i) {
    const auto hi = static_cast<std::size_t>((k.hi >> (56 - 8 * i)) & 0xFF);
    const auto lo = static_cast<std::size_t>((k.lo >> (56 - 8 * i)) & 0xFF);
    std::memcpy(text + 2 * i, &kPairs[2 * hi], 2);
    std::memcpy(text + 16 + 2 * i, &kPairs[2 * lo], 2);
  }
  t.assign(text, sizeof text);
}

// Memory straight from the system for what the parts' threads gather: given back when freed.
// (What a thread frees through malloc stays in its arena, out of the process's reach.)
template <class T>
struct SystemAllocator {
  using value_type = T;
  SystemAllocator() = default;
  template <class U>
  SystemAllocator(const SystemAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) { ::munmap(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SystemAllocator<U>&) const { return true; }
};
template <class T>
using PartVector = std::vector<T, SystemAllocator<T>>;

[[noreturn]] void damaged(const std::string& table, const std::string& file) {
  throw MetadataError("damaged metadata repository (the " + table + " table and its index disagree): " + file);
}

// The project's dependency rows as another tree of the file holds them than the one the parts
// read (ordered by user): the index by component where the file has one. SQLite reads a
// damaged page of either without a word; the two counts then differ.
std::uint64_t dependency_rows(const Database& db, const std::string& project_id) {
  std::optional<Statement> count;
  try {
    count.emplace(db, "SELECT count(*) FROM dependencies INDEXED BY dependencies_by_component WHERE project_id = ?1");
  } catch (const MetadataError&) {
    count.emplace(db, "SELECT count(*) FROM dependencies NOT INDEXED WHERE project_id = ?1");
  }
  count->bind(1, project_id);
  return count->step() ? static_cast<std::uint64_t>(count->integer(0)) : 0;
}

// Parts of the ID space, one a thread, cut at the first hex digit: a project's IDs are random,
// so the parts are about alike. Together they take every value (a NULL one in the first part).
struct Part {
  std::string low, high;  // "" where the part is open
};

std::vector<Part> id_parts(int n) {
  n = std::clamp(n, 1, 16);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<Part> parts(static_cast<std::size_t>(n));
  for (int k = 1; k < n; ++k) {
    std::string cut(1, kDigits[16 * k / n]);
    parts[static_cast<std::size_t>(k - 1)].high = cut;
    parts[static_cast<std::size_t>(k)].low = cut;
  }
  return parts;
}

// The rows of `part` by `sql` (which ends in a WHERE clause on project ?1), ordered by
// `order`; `column` is the part's column. Rows with no value there come first, in part 0.
template <class Row>
void scan_part(const Database& db, const std::string& project_id, const std::string& sql, const char* column,
               const char* order, const Part& part, bool first, Row&& row) {
  std::string range;
  if (!part.low.empty()) range += std::string(" AND ") + column + " >= ?2";
  if (!part.high.empty()) range += std::string(" AND ") + column + " < ?3";
  // A part open at both ends takes them with the rest; a bounded one never does.
  if (first && !part.high.empty()) {
    Statement nulls(db, sql + " AND " + column + " IS NULL");
    nulls.bind(1, project_id);
    while (nulls.step()) row(nulls);
  }
  Statement st(db, sql + range + " ORDER BY " + order);
  st.bind(1, project_id);
  if (!part.low.empty()) st.bind(2, part.low);
  if (!part.high.empty()) st.bind(3, part.high);
  while (st.step()) row(st);
}

class RepositoryDependencies final : public DependencyReader, public UsesNamer {
 public:
  RepositoryDependencies(const Database& db, const std::string& project_id, FolderPathOf folder_path,
                         int threads, const ConnectionOf& connect)
      : folder_path_(std::move(folder_path)) {
    Statement table(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'dependencies'");
    if (!table.step() || table.integer(0) == 0)
      throw MetadataError("the repository holds no dependencies (it has no dependencies table): " +
                          db.file().string());
    // Each part on a connection of its own; the first on the caller's.
    dbs_.push_back(&db);
    if (threads > 1 && connect) {
      try {
        for (int k = 1; k < std::min(threads, 16); ++k) {
          own_dbs_.push_back(connect());
          dbs_.push_back(own_dbs_.back().get());
        }
        // The count of the rows beside the parts.
        count_db_ = connect();
      } catch (const std::exception&) {
        // Fewer connections, fewer parts (or the count after them): the index is the same.
      }
    }
    parts_ = id_parts(static_cast<int>(dbs_.size()));
    // The rows counted through another tree of the file, on a thread of their own while the
    // parts read (the thread is joined on the way out whatever happens).
    if (count_db_) {
      try {
        counting_ = std::jthread([this, project_id] {
          try {
            counted_ = dependency_rows(*count_db_, project_id);
          } catch (...) {
            count_failed_ = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        // Counted after the parts.
      }
    }
    read_ids(project_id);
    const std::uint64_t seen = read_uses(project_id, db.file().string());
    read_used_objects(project_id, db.file().string());
    if (counting_.joinable()) {
      counting_.join();
    } else {
      counted_ = dependency_rows(*dbs_[0], project_id);
    }
    if (count_failed_) std::rethrow_exception(count_failed_);
    if (seen != counted_) damaged("dependencies", db.file().string());
    count_db_.reset();
    own_dbs_.clear();
    dbs_.clear();
  }

  void look_up(const std::vector<const MetaObject*>& objects, std::vector<ObjectUses>& out,
               const std::function<void(std::size_t)>& done) override {
    // The uses are left to be named where they are written (name_uses), on that thread. Each
    // step asks the memory for what the next needs of every object of the batch, so that the
    // waits on it overlap instead of following one another.
    constexpr std::uint32_t kByKey = kNone - 1;  // not yet found: by its key, below
    const std::size_t n = objects.size();
    out.resize(n);
    found_.assign(n, kNone);
    keys_of_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<Key> k = key_of(objects[i]->id);
      if (!k) {
        found_[i] = index_of(objects[i]->id).value_or(kNone);
        keys_of_[i] = {};
        continue;
      }
      keys_of_[i] = *k;
      found_[i] = kByKey;
      __builtin_prefetch(&buckets_[bucket(*k)]);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (found_[i] == kByKey) __builtin_prefetch(&keys_[buckets_[bucket(keys_of_[i])]]);
    for (std::size_t i = 0; i < n; ++i) {
      if (found_[i] == kByKey) found_[i] = find(keys_of_[i]).value_or(kNone);
      if (found_[i] == kNone) continue;
      __builtin_prefetch(&used_by_[found_[i]]);
      __builtin_prefetch(&first_[found_[i]]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      ObjectUses& o = out[i];
      const std::uint32_t u = found_[i];
      o.uses.clear();
      o.later = this;
      o.token = u;
      if (u == kNone) {
        o.count = 0;
        o.used_by = 0;
        continue;
      }
      o.used_by = used_by_[u];
      o.count = first_[u + 1] - first_[u];
    }
    if (done) done(n);
  }

  // Read only: any thread may name uses while the run goes on.
  void name_uses(std::uint64_t token, std::vector<UsedObject>& out) const override {
    if (token >= count_) {
      out.clear();
      return;
    }
    const auto u = static_cast<std::uint32_t>(token);
    out.resize(first_[u + 1] - first_[u]);
    for (std::uint32_t e = first_[u]; e < first_[u + 1]; ++e)
      if (components_[e] < count_) __builtin_prefetch(&info_of_[components_[e]]);
    bool in_order = true;  // the numbers of canonical IDs are in their texts' order
    for (std::uint32_t e = first_[u]; e < first_[u + 1]; ++e) {
      in_order = in_order && components_[e] < keys_.size();
      fill_used_object(components_[e], u, out[e - first_[u]]);
    }
    if (!in_order)
      std::sort(out.begin(), out.end(), [](const UsedObject& a, const UsedObject& b) { return a.id < b.id; });
  }

  std::optional<std::int64_t> most_uses() const override {
    return static_cast<std::int64_t>(components_.size());
  }

  // Every answer is at hand: a small batch keeps the held rows in the cache until written.
  std::size_t batch_size() const override { return 32; }

 private:
  struct Info {
    std::uint64_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t parent = kNone;  // the folder's number while read, then its slot in folders_
    std::int64_t type = 0, subtype = 0;
  };

  // `work(k)` for every part k, part 0 on this thread; the first failure is thrown.
  template <class Work>
  void each_part(Work&& work) {
    std::vector<std::exception_ptr> failed(parts_.size());
    auto run = [&](std::size_t k) {
      try {
        work(k);
      } catch (...) {
        failed[k] = std::current_exception();
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts_.size());  // only a thread's start can fail below, and it joins none
    for (std::size_t k = 1; k < parts_.size(); ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        run(k);  // the system gives no more threads: this part on this one
      }
    }
    run(0);
    for (auto& t : threads) t.join();
    for (auto& f : failed)
      if (f) std::rethrow_exception(f);
  }

  // Every object of the project: the index's numbers.
  void read_ids(const std::string& project_id) {
    std::vector<PartVector<Key>> keys(parts_.size());
    std::vector<std::vector<std::string>> odd(parts_.size());
    each_part([&](std::size_t k) {
      scan_part(*dbs_[k], project_id, "SELECT id FROM objects WHERE project_id = ?1", "id", "id", parts_[k], k == 0,
                [&](const Statement& st) {
                  std::string_view id = st.bytes(0);
                  if (auto key = key_of(id)) {
                    keys[k].push_back(*key);
                  } else {
                    odd[k].emplace_back(id);
                  }
                });
    });
    std::size_t n = 0;
    for (auto& part : keys) n += part.size();
    keys_.reserve(n);
    for (auto& part : keys) {
      keys_.insert(keys_.end(), part.begin(), part.end());
      PartVector<Key>().swap(part);
    }
    // In the ID order already, unless the file's index is not what it says.
    if (!std::is_sorted(keys_.begin(), keys_.end())) std::sort(keys_.begin(), keys_.end());
    ids_read_ = n;
    for (auto& part : odd) {
      ids_read_ += part.size();
      for (std::string& id : part) odd_.emplace(std::move(id), 0);
    }
    std::uint32_t next = static_cast<std::uint32_t>(keys_.size());
    for (auto& [id, index] : odd_) {
      odd_ids_.push_back(&id);
      index = next++;
    }
    count_ = next;
    index_buckets();
  }

  // IDs are random numbers: their first bits say where in the sorted keys they are. A bucket
  // per four objects or so; IDs bunched by hand fall into few buckets and cost a halving search.
  void index_buckets() {
    bucket_bits_ = 1;
    while (bucket_bits_ < 24 && (std::size_t{1} << bucket_bits_) < keys_.size() / 4) ++bucket_bits_;
    buckets_.assign((std::size_t{1} << bucket_bits_) + 1, 0);
    std::size_t i = 0;
    for (std::size_t b = 0; b + 1 < buckets_.size(); ++b) {
      buckets_[b] = static_cast<std::uint32_t>(i);
      while (i < keys_.size() && (keys_[i].hi >> (64 - bucket_bits_)) == b) ++i;
    }
    buckets_.back() = static_cast<std::uint32_t>(keys_.size());
  }

  std::size_t bucket(const Key& k) const { return static_cast<std::size_t>(k.hi >> (64 - bucket_bits_)); }

  std::optional<std::uint32_t> find(const Key& k) const {
    const std::size_t b = bucket(k);
    auto first = keys_.begin() + buckets_[b], last = keys_.begin() + buckets_[b + 1];
    auto it = std::lower_bound(first, last, k);
    if (it == last || *it != k) return std::nullopt;
    return static_cast<std::uint32_t>(it - keys_.begin());
  }

  // The numbers of `n` keys (kNone: none), with the waits on memory overlapping.
  void find_each(const Key* keys, std::size_t n, std::uint32_t* out) const {
    for (std::size_t i = 0; i < n; ++i) __builtin_prefetch(&buckets_[bucket(keys[i])]);
    for (std::size_t i = 0; i < n; ++i) __builtin_prefetch(&keys_[buckets_[bucket(keys[i])]]);
    for (std::size_t i = 0; i < n; ++i) out[i] = find(keys[i]).value_or(kNone);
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

  // The project's rows seen, passed over or not.
  std::uint64_t read_uses(const std::string& project_id, const std::string& file) {
    struct Uses {
      PartVector<std::pair<std::uint32_t, std::uint32_t>> edges;
      std::vector<std::pair<std::size_t, std::string>> missing;  // edge, the ID it names: few
      std::uint64_t seen = 0;  // rows of the project, passed over or not
    };
    std::vector<Uses> parts(parts_.size());
    std::atomic<std::size_t> rows{0};
    each_part([&](std::size_t k) {
      Uses& out = parts[k];
      // Components by canonical ID are found a batch at a time; until then an edge holds kNone.
      constexpr std::size_t kBatch = 64;
      Key keys[kBatch];
      std::size_t edges[kBatch];
      std::uint32_t found[kBatch];
      std::size_t held = 0;
      std::string text;
      auto find_held = [&] {
        find_each(keys, held, found);
        for (std::size_t j = 0; j < held; ++j) {
          auto& edge = out.edges[edges[j]];
          if (found[j] == kNone) {
            put_text_of(keys[j], text);
            out.missing.emplace_back(edges[j], text);
          } else {
            edge.second = found[j] == edge.first ? kSelf : found[j];
          }
        }
        held = 0;
      };
      // In the key's order a user's rows come together: its ID is looked up once for them all.
      std::string last_user;
      std::optional<std::uint32_t> user;
      bool first_row = true;
      bool text_user = false;
      scan_part(*dbs_[k], project_id,
                "SELECT object_id, component_id, project_id FROM dependencies WHERE project_id = ?1", "object_id",
                "object_id, component_id", parts_[k], k == 0, [&](const Statement& st) {
                  ++out.seen;
                  std::string_view user_id = st.bytes(0);
                  // A damaged page of the key's tree reads as rows of no project, or out of
                  // the key's order (texts in their bytes' order).
                  const bool text = st.type(0) == SQLITE_TEXT;
                  if (st.bytes(2) != project_id || (text && text_user && !first_row && user_id < last_user))
                    damaged("dependencies", file);
                  text_user = text;
                  if (first_row || user_id != last_user) {
                    first_row = false;
                    last_user.assign(user_id);
                    user = index_of(user_id);
                  }
                  if (!user) return;  // a use by no object of the project: no server lists it
                  if (rows.fetch_add(1, std::memory_order_relaxed) >= kMostRows)
                    throw MetadataError("the repository's dependencies table has more than " +
                                        std::to_string(kMostRows) + " rows for the project: " + file);
                  std::string_view component_id = st.bytes(1);
                  if (std::optional<Key> key = key_of(component_id)) {
                    keys[held] = *key;
                    edges[held++] = out.edges.size();
                    out.edges.emplace_back(*user, kNone);
                    if (held == kBatch) find_held();
                    return;
                  }
                  std::optional<std::uint32_t> component = index_of(component_id);
                  if (!component) out.missing.emplace_back(out.edges.size(), component_id);
                  out.edges.emplace_back(*user, !component ? kNone : *component == *user ? kSelf : *component);
                });
      find_held();
      // The missing in the table's order, as they are numbered.
      std::sort(out.missing.begin(), out.missing.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    });
    std::uint64_t seen = 0;
    for (const Uses& part : parts) seen += part.seen;
    // Components that name no object are numbered after the objects, in the table's order.
    std::unordered_map<std::string, std::uint32_t> missing;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::size_t n = 0;
    for (const Uses& part : parts) n += part.edges.size();
    edges.reserve(n);
    for (Uses& part : parts) {
      for (auto& [at, id] : part.missing) {
        auto [it, added] = missing.emplace(std::move(id), 0);
        if (added) {
          it->second = count_ + static_cast<std::uint32_t>(missing_ids_.size());
          missing_ids_.push_back(it->first);
          if (it->second >= kSelf) throw MetadataError("the repository's dependencies name too many objects");
        }
        part.edges[at].second = it->second;
      }
      edges.insert(edges.end(), part.edges.begin(), part.edges.end());
      Uses().edges.swap(part.edges);
    }
    // An object's use of itself uses nothing.
    edges.erase(std::remove_if(edges.begin(), edges.end(), [](const auto& e) { return e.second == kSelf; }),
                edges.end());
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
    return seen;
  }

  // Names, types and folders of the objects that something uses.
  void read_used_objects(const std::string& project_id, const std::string& file) {
    struct Used {
      PartVector<std::pair<std::uint32_t, Info>> infos;
      PartVector<char> names;
      std::uint64_t rows = 0;  // the project's, as the table holds them
    };
    // The table in rowid ranges, each read straight through: an object's row is found by its
    // ID in the index, not through the file's.
    std::vector<Range> rowids{kEveryNumber};
    if (parts_.size() > 1) {
      Statement bounds(*dbs_[0], "SELECT min(rowid), max(rowid) FROM objects");
      if (bounds.step() && !bounds.is_null(0))
        rowids = cut(bounds.integer(0), bounds.integer(1), parts_.size());
    }
    std::vector<Used> parts(rowids.size());
    each_part([&](std::size_t k) {
      if (k >= rowids.size()) return;
      Used& out = parts[k];
      std::string last_parent;
      std::optional<std::uint32_t> parent;
      bool first_parent = true;
      Statement st(*dbs_[k],
                   "SELECT id, name, type, subtype, parent_id FROM objects NOT INDEXED "
                   "WHERE project_id = ?1 AND rowid BETWEEN ?2 AND ?3");
      st.bind(1, project_id).bind(2, rowids[k].first).bind(3, rowids[k].second);
      // Rows by canonical ID wait in a batch for their numbers, their names in `names`.
      constexpr std::size_t kBatch = 64;
      Key keys[kBatch];
      std::uint32_t found[kBatch];
      Info infos[kBatch];
      std::size_t held = 0;
      std::string names;
      auto keep = [&](std::uint32_t index, Info info, std::string_view name) {
        if (used_by_[index] == 0) return;
        info.name_at = out.names.size();
        out.names.insert(out.names.end(), name.begin(), name.end());
        out.infos.emplace_back(index, info);
      };
      auto find_held = [&] {
        find_each(keys, held, found);
        for (std::size_t j = 0; j < held; ++j)
          if (found[j] != kNone) __builtin_prefetch(&used_by_[found[j]]);
        for (std::size_t j = 0; j < held; ++j)
          if (found[j] != kNone)
            keep(found[j], infos[j], std::string_view(names).substr(infos[j].name_at, infos[j].name_size));
        held = 0;
        names.clear();
      };
      while (st.step()) {
        ++out.rows;
        Info info;
        std::string_view name = st.bytes(1);
        info.name_size = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), kNone));
        name = name.substr(0, info.name_size);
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
        std::string_view id = st.bytes(0);
        if (std::optional<Key> key = key_of(id)) {
          keys[held] = *key;
          info.name_at = names.size();
          names.append(name);
          infos[held++] = info;
          if (held == kBatch) find_held();
          continue;
        }
        if (std::optional<std::uint32_t> index = index_of(id)) keep(*index, info, name);
      }
      find_held();
    });
    // The IDs were read through the file's index, these rows from the table itself.
    std::uint64_t rows = 0;
    for (const Used& part : parts) rows += part.rows;
    if (rows != ids_read_) damaged("objects", file);
    info_of_.assign(count_, kNone);
    std::unordered_map<std::uint32_t, std::uint32_t> slot_of;  // a folder's number → its slot
    std::size_t n = 0, bytes = 0;
    for (const Used& part : parts) {
      n += part.infos.size();
      bytes += part.names.size();
    }
    infos_.reserve(n);
    names_.reserve(bytes);
    for (Used& part : parts) {
      const std::uint64_t base = names_.size();
      names_.append(part.names.data(), part.names.size());
      for (auto& [index, info] : part.infos) {
        if (info_of_[index] != kNone) continue;  // an ID held twice: its first row
        info.name_at += base;
        if (info.parent != kNone) {
          auto [slot, added] = slot_of.try_emplace(info.parent, static_cast<std::uint32_t>(folders_.size()));
          if (added) folders_.push_back(info.parent);
          info.parent = slot->second;
        }
        info_of_[index] = static_cast<std::uint32_t>(infos_.size());
        infos_.push_back(info);
      }
      Used().infos.swap(part.infos);
      PartVector<char>().swap(part.names);
    }
    read_folder_paths();
  }

  void fill_used_object(std::uint32_t index, std::uint32_t user, UsedObject& u) const {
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
      throw MetadataError("object " + u.id + ", which object " + id_text(user) + " uses, is in no folder");
    const std::optional<std::string>& folder = paths_[info.parent];
    if (!folder)
      throw MetadataError("object " + u.id + ", which object " + id_text(user) + " uses, is kept in " +
                          id_text(folders_[info.parent]) + ", which is not a folder of the project");
    u.path.assign(*folder).append("\\").append(u.name);
  }

  // The path each folder's members' paths start with (the root's members with "\"); none for
  // an ID that names no folder of the project.
  void read_folder_paths() {
    paths_.assign(folders_.size(), std::nullopt);
    for (std::size_t slot = 0; slot < folders_.size(); ++slot) {
      Checked<std::string> folder = folder_path_(id_text(folders_[slot]));
      if (!folder.ok()) continue;
      std::string path = folder.get();
      if (path == "\\") path.clear();
      paths_[slot] = std::move(path);
    }
  }

  FolderPathOf folder_path_;
  std::vector<const Database*> dbs_;                     // while the index is read: a part's
  std::vector<std::unique_ptr<Database>> own_dbs_;
  std::unique_ptr<Database> count_db_;                   // while the index is read: the count's
  std::uint64_t counted_ = 0;                             // by counting_
  std::exception_ptr count_failed_;
  std::jthread counting_;                                // over count_db_: ends before it goes
  std::uint64_t ids_read_ = 0;                           // rows read_ids() saw
  std::vector<Part> parts_;
  std::vector<Key> keys_;                                // the objects with canonical IDs, sorted
  int bucket_bits_ = 1;
  std::vector<std::uint32_t> buckets_;                   // where each bucket of keys_ starts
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
  std::vector<std::uint32_t> folders_;  // the folders that hold used objects (Info::parent is a slot here)
  std::vector<std::optional<std::string>> paths_;  // by slot: the path its members' paths start with
  std::vector<std::uint32_t> found_;  // a batch's objects' numbers
  std::vector<Key> keys_of_;
};

}  // namespace

std::unique_ptr<DependencyReader> read_repository_dependencies(const Database& db,
                                                               const std::string& project_id,
                                                               FolderPathOf folder_path, int threads,
                                                               const ConnectionOf& connect) {
  return std::make_unique<RepositoryDependencies>(db, project_id, std::move(folder_path), threads, connect);
}

}  // namespace vorpane
