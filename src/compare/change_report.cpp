/*
 * Compares two inventories kind by kind and writes the differences as a workbook, CSV or JSON
 * Lines. compare_inventories checks the paths, then find_changes spreads the kinds over worker
 * threads, each running Comparer::compare_kind, which pairs rows by ID as both sheets are read.
 * Rows left without a partner are looked up across kinds after the threads have joined, and what
 * remains becomes added or removed. The workers share the two inventories, a RowSpill that moves
 * unmatched rows to a file past a memory limit, and a stop flag raised on failure.
 */
#include "compare/change_report.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "common/atomic_file.h"
#include "common/cores.h"
#include "common/visible_text.h"
#include "compare/inventory_folder.h"
#include "compare/values.h"
#include "workbook/workbook.h"

namespace vorpane {
namespace {

namespace fs = std::filesystem;

// The custom property that marks a change report of this tool.
constexpr std::string_view kReportProperty = "Vorpane Report";

// An object ID as the server writes it (32 upper-case hex digits) fits in 16 bytes; any
// other text is kept as it is.
struct IdKey {
  // Half of the digits each, the first 16 in `hi`. All zero is a possible ID too, so an empty
  // table slot is told by its row number and not by its key.
  std::uint64_t hi = 0, lo = 0;
  bool operator==(const IdKey&) const = default;
};

// Seeded per process: IDs are outside input, and chosen ones must not pile up in one place.
std::uint64_t hash_seed() {
  // Built once, even when several workers ask at the same time, and the same for the rest of the
  // process: a table finds its keys again only if the hash of an ID stays as it was.
  static const std::uint64_t seed =
      (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  return seed;
}

struct IdKeyHash {
  std::size_t operator()(const IdKey& k) const noexcept {
    // Both halves are mixed before the table keeps only the low bits through its mask, so IDs that
    // differ in a few leading digits still spread.
    std::uint64_t h = k.hi ^ (k.lo * 0x9E3779B97F4A7C15ull) ^ hash_seed();
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64's finaliser
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// Lower-case digits are refused: packing them would make one key of two texts that differ. `key`
// is written only on success. Each digit shifts the earlier ones of its half up by four bits, so
// "1F" at the end of a half leaves 0x1F in its low byte.
bool pack_id(std::string_view id, IdKey& key) {
  if (id.size() != 32) return false;
  std::uint64_t part[2] = {0, 0};
  for (std::size_t i = 0; i < 32; ++i) {
    char c = id[i];
    std::uint64_t v;
    if (c >= '0' && c <= '9')
      v = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v = static_cast<std::uint64_t>(c - 'A' + 10);
    else
      return false;
    part[i / 16] = (part[i / 16] << 4) | v;
  }
  key = {part[0], part[1]};
  return true;
}

}  // namespace

// Rows held unmatched wait in a scratch file in the output folder once their cells take more
// than the request's limit of memory: two full sheets with no ID in common stay within it.
class RowSpill {
 public:
  RowSpill(fs::path folder, std::uint64_t limit)
      : folder_(std::move(folder)), limit_(static_cast<std::int64_t>(limit)) {}
  // Takes no lock. Offsets are handed to pread, so no file position is shared, and a row is read
  // back either by the thread that spilled it or after the workers have joined, when `file_` is
  // long set.
  std::string read(std::uint64_t at, std::size_t size) const;

  //! One kind's rows held: settled with the compare's count a MiB at a time, so that the
  //! threads do not meet at every row.
  class Account {
   public:
    explicit Account(RowSpill& spill) : spill_(spill) {}
    // Rows still held when a kind is done stay in memory for the result, so their bytes must stay
    // in the shared count.
    ~Account() { settle(); }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
    //! A row is held: its cells go to the file when memory is past the limit.
    void hold(StoredRow& row);
    //! A held row is dropped.
    void let_go(const StoredRow& row);

   private:
    void settle() {
      spill_.held_.fetch_add(unsettled_, std::memory_order_relaxed);
      unsettled_ = 0;
    }
    RowSpill& spill_;
    // Bytes this account has added or dropped that `held_` does not show yet; negative when more
    // was dropped than held.
    std::int64_t unsettled_ = 0;
  };

 private:
  std::uint64_t write(std::string_view cells);
  fs::path folder_;
  std::int64_t limit_;
  std::atomic<std::int64_t> held_{0};
  // Guards `file_` and `end_` while threads append. The file is made at the first spill, so a
  // compare that stays within its limit creates none.
  std::mutex m_;
  std::unique_ptr<AtomicFile> file_;
  std::uint64_t end_ = 0;
};

// A row kept until its partner turns up (or the sheets end), and an added or removed row
// until it is written: all its cells in one string, or, once they went to the scratch file,
// only its ID.
struct StoredRow {
  std::int64_t row = 0;
  std::string data;
  // Column f lies between ends[f] and ends[f + 1]. Cells "7" and "Sales" give the data "7Sales"
  // and the ends 0, 1, 6, so column 1 is 5 bytes from offset 1. The offsets outlive the text:
  // after a spill they cut up the string read back from the file.
  std::array<std::uint32_t, kRowCells + 1> ends{};
  std::array<CellType, kRowCells> types{};
  const RowSpill* spill = nullptr;  // set when the cells are in the scratch file, at `at`
  std::uint64_t at = 0;

  explicit StoredRow(const SheetRow& r) : row(r.row) {
    std::size_t size = 0;
    for (const Cell& c : r.cells) size += c.text.size();
    data.reserve(size);
    for (int f = 0; f < kRowCells; ++f) {
      const Cell& c = r.cells[static_cast<std::size_t>(f)];
      data += c.text;
      types[static_cast<std::size_t>(f)] = c.type;
      ends[static_cast<std::size_t>(f + 1)] = static_cast<std::uint32_t>(data.size());
    }
  }
  //! Column `f` of `cells`, the row's cells (`data`, or what cells() read back).
  CellView view(int f, std::string_view cells) const {
    auto i = static_cast<std::size_t>(f);
    return {types[i], cells.substr(ends[i], ends[i + 1] - ends[i])};
  }
  CellView view(int f) const { return view(f, data); }
  // A spilled row's `data` is the ID alone, so the offsets must not be applied to it.
  std::string_view id() const { return spill ? std::string_view(data) : view(kId).text; }
  std::string cells() const { return spill ? spill->read(at, ends[kRowCells]) : data; }
};

constexpr std::int64_t kUnsettled = 1 << 20;

void RowSpill::Account::hold(StoredRow& row) {
  auto n = static_cast<std::int64_t>(row.data.size());
  // The count is the shared one plus this account's own; other accounts may each have up to a MiB
  // not yet settled. With a limit of 1000, 600 settled and 300 unsettled, a row of 100 bytes stays
  // in memory and the next row with any text goes to the file.
  if (spill_.held_.load(std::memory_order_relaxed) + unsettled_ + n <= spill_.limit_) {
    unsettled_ += n;
    if (unsettled_ > kUnsettled) settle();
    return;
  }
  // The order matters: the cells are written while `data` still has them, and the ID is copied out
  // before it replaces the string it points into. From `spill` on, id() and cells() take `data`
  // for the ID alone.
  row.at = spill_.write(row.data);
  row.data = std::string(row.view(kId).text);
  row.spill = &spill_;
}

void RowSpill::Account::let_go(const StoredRow& row) {
  if (row.spill) return;
  unsettled_ -= static_cast<std::int64_t>(row.data.size());
  if (unsettled_ < -kUnsettled) settle();
}

std::uint64_t RowSpill::write(std::string_view cells) {
  std::lock_guard lock(m_);
  if (!file_) file_ = std::make_unique<AtomicFile>(folder_);
  // `end_` moves on only once all the bytes are down: a write that throws leaves it where it was,
  // and no row points at the partial text.
  std::uint64_t at = end_;
  for (std::size_t done = 0; done < cells.size();) {
    ssize_t n = ::pwrite(file_->fd(), cells.data() + done, cells.size() - done,
                         static_cast<off_t>(at + done));
    // A signal may break off the call before anything is written, and a write may take fewer bytes
    // than asked; both go round again from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error("cannot write the compare's scratch file in " +
                               visible_text(folder_.string(), 300) + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  end_ += cells.size();
  return at;
}

std::string RowSpill::read(std::uint64_t at, std::size_t size) const {
  std::string out(size, '\0');
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pread(file_->fd(), out.data() + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // Nought means the file ends before the row does, which fails like an error instead of looping
    // for ever.
    if (n <= 0)
      throw std::runtime_error("cannot read the compare's scratch file in " +
                               visible_text(folder_.string(), 300));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::array<FieldValue, kFieldCount> ObjectRecord::values() const {
  // Read once for all columns, since each cells() of a spilled row reads the file. The views point
  // into `all`, so it has to live until the loop is done.
  std::string all = cells->cells();
  std::array<FieldValue, kFieldCount> out;
  for (int f = 0; f < kFieldCount; ++f)
    out[static_cast<std::size_t>(f)] = field_value(f, cells->view(f, all), date1904);
  return out;
}

namespace {

// Either side of a match: a live row or a kept one (its cells read back when they wait in the
// scratch file).
struct RowView {
  // One of the two is set, by the constructor chosen. Neither row is owned, so the view must not
  // outlast it.
  const SheetRow* live = nullptr;
  const StoredRow* kept = nullptr;
  std::string read_back;
  explicit RowView(const SheetRow& r) : live(&r) {}
  explicit RowView(const StoredRow& r) : kept(&r) {
    if (r.spill) read_back = r.cells();
  }
  std::int64_t row() const { return live ? live->row : kept->row; }
  CellView cell(int f) const {
    if (live) {
      const Cell& c = live->cells[static_cast<std::size_t>(f)];
      return {c.type, c.text};
    }
    return kept->spill ? kept->view(f, read_back) : kept->view(f);
  }
};

// A slot stays in its table after the match, with only `pending` let go: its row number is what a
// later duplicate of the ID is found and reported by.
struct Slot {
  std::uint32_t row = 0;            // its row on the sheet; 0: an empty slot of the table
  std::unique_ptr<StoredRow> pending;  // null once matched
};

// Nought would make the slot look empty, hence at least 1; a number too big for 32 bits becomes
// the biggest one that fits.
std::uint32_t slot_row(std::int64_t row) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(row, 1, UINT32_MAX));
}

// An ID as looked up: packed when it is a server's ID.
struct IdRef {
  std::string_view text;
  IdKey key;  // before `packed`: pack_id fills it
  bool packed;
  explicit IdRef(std::string_view id) : text(id), packed(pack_id(id, key)) {}
};

// The IDs one sheet listed, with their rows: duplicates are found here. Server IDs go to an
// open-addressing table (one probe sequence for a lookup, no node per ID); others to a map.
class IdTable {
 public:
  // The slot of a packed ID is good until the next insert into the same table, because grow moves
  // the entries.
  Slot* find(const IdRef& id) {
    if (!id.packed) {
      auto it = other_.find(std::string(id.text));
      return it == other_.end() ? nullptr : &it->second;
    }
    if (entries_.empty()) return nullptr;
    // Steps to the next entry on a collision and wraps at the end. An empty entry ends the search,
    // which holds because entries are never taken out and insert keeps at least a quarter of the
    // table free.
    for (std::size_t i = IdKeyHash{}(id.key) & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.slot.row == 0) return nullptr;
      if (e.key == id.key) return &e.slot;
    }
  }
  //! The slot of a new ID, or nullptr when the ID is there already.
  Slot* insert(const IdRef& id, std::int64_t row) {
    if (!id.packed) {
      auto [it, fresh] = other_.try_emplace(std::string(id.text));
      if (!fresh) return nullptr;
      it->second.row = slot_row(row);
      return &it->second;
    }
    // Grows before the table is over three quarters full: of 1024 entries 768 may be used, and the
    // next ID, 769 * 4 = 3076 against 3072, doubles it first.
    if ((used_ + 1) * 4 > entries_.size() * 3) grow();
    for (std::size_t i = IdKeyHash{}(id.key) & mask_;; i = (i + 1) & mask_) {
      Entry& e = entries_[i];
      if (e.slot.row != 0) {
        if (e.key == id.key) return nullptr;
        continue;
      }
      e.key = id.key;
      e.slot.row = slot_row(row);
      ++used_;
      return &e.slot;
    }
  }
  template <class F>
  void for_each_pending(F&& f) {
    for (Entry& e : entries_)
      if (e.slot.pending) f(e.slot);
    for (auto& [k, slot] : other_)
      if (slot.pending) f(slot);
  }
  //! Room for `n` IDs (a sheet holds at most a million rows, whatever "General" claims).
  void reserve(std::size_t n) {
    // Sized by the same three-quarter rule as insert: 768 IDs get 1024 entries, 1000 get 2048, and
    // the cap of 1048576 gets 2097152. Nought leaves the table without entries, which find allows
    // for. If more IDs come than were claimed, insert still grows the table.
    n = std::min<std::size_t>(n, std::size_t{1} << 20);
    while (entries_.size() * 3 < n * 4) grow();
  }

 private:
  struct Entry {  // 32 bytes
    IdKey key;
    Slot slot;
  };
  void grow() {
    std::vector<Entry> old = std::move(entries_);
    // Starts at 1024 and doubles, so the size stays a power of two and `mask_`, the size less one,
    // picks an index with one `&`. An entry's place depends on the mask, so each used one is put
    // in afresh; the old table had no duplicates, so only an empty place is looked for.
    entries_ = std::vector<Entry>(old.empty() ? 1024 : old.size() * 2);
    mask_ = entries_.size() - 1;
    for (Entry& e : old) {
      if (e.slot.row == 0) continue;
      std::size_t i = IdKeyHash{}(e.key) & mask_;
      while (entries_[i].slot.row != 0) i = (i + 1) & mask_;
      entries_[i] = std::move(e);
    }
  }
  std::vector<Entry> entries_;
  std::size_t mask_ = 0, used_ = 0;
  std::unordered_map<std::string, Slot> other_;
};

ObjectRecord record_of(std::unique_ptr<StoredRow> s, bool date1904, bool used_by = false) {
  ObjectRecord r;
  r.row = s->row;
  // Taken now because `s` is given away on the next line; for a spilled row this reads the file.
  if (used_by) r.used_by = field_value(kUsedByCell, s->view(kUsedByCell, s->cells()), date1904);
  r.cells = std::move(s);
  r.date1904 = date1904;
  return r;
}

// A "Used By" cell that holds a count above nought.
bool still_used(const FieldValue& used_by) {
  return used_by.type == FieldValue::Type::number && !used_by.text.empty() && used_by.text != "0";
}

struct KindResult {
  KindSummary summary;
  // Rows whose ID the same kind's other sheet lacks. find_changes may still pair some of them
  // across kinds, so they are not counted in `summary` yet.
  std::vector<std::unique_ptr<StoredRow>> old_left, new_left;  // in row order
  std::vector<ValueChange> changed;
};

using Batch = std::vector<std::unique_ptr<StoredRow>>;

// Rows of one sheet parsed on their own thread, handed over a few hundred at a time; the
// queue is bounded, so memory stays bounded when the other side is slower.
class BatchQueue {
 public:
  void produce(const Inventory& inventory, std::size_t kind, const std::atomic<bool>& stop) {
    try {
      Batch batch;
      // Rows are copied here, on the reader's thread, so that match can keep the very object
      // instead of copying it again.
      SheetStream rows(inventory, kind,
                       [&](const SheetRow& r) { batch.push_back(std::make_unique<StoredRow>(r)); });
      for (bool more = true; more;) {
        if (stop.load(std::memory_order_relaxed)) break;
        more = rows.pump();
        // push refuses a batch only after abandon, when nobody waits for an end or a failure any
        // more.
        if (!batch.empty() && !push(std::move(batch))) return;
        batch.clear();
      }
      std::lock_guard lock(m_);
      finished_ = true;
    } catch (...) {
      // An exception that leaves a thread ends the process, so it is stored here and comes out of
      // pop on the consumer's thread.
      std::lock_guard lock(m_);
      failure_ = std::current_exception();
      finished_ = true;
    }
    cv_.notify_all();
  }

  //! The next batch; nothing once the sheet is read. The reader's failure is rethrown here.
  std::optional<Batch> pop() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !batches_.empty() || finished_; });
    // Batches already queued are handed out before the end or a failure is reported, so a failure
    // in row 5000 does not hide a duplicate ID in row 100.
    if (batches_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return std::nullopt;
    }
    Batch b = std::move(batches_.front());
    batches_.pop_front();
    cv_.notify_all();
    return b;
  }

  //! The consumer has stopped: the reader stops too.
  void abandon() {
    // A reader waiting in push for room would otherwise sleep for ever, and the join that follows
    // with it.
    std::lock_guard lock(m_);
    abandoned_ = true;
    cv_.notify_all();
  }

 private:
  bool push(Batch b) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return batches_.size() < kMaxBatches || abandoned_; });
    if (abandoned_) return false;
    batches_.push_back(std::move(b));
    cv_.notify_all();
    return true;
  }

  static constexpr std::size_t kMaxBatches = 16;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Batch> batches_;
  bool finished_ = false, abandoned_ = false;
  std::exception_ptr failure_;
};

// The rows "General" claims for a kind, as far as its sheet's size can hold them: a claim
// only sizes a table.
std::size_t claimed_rows(const Inventory& inv, std::size_t kind) {
  // The total is the file's own claim, so the sheet's byte count bounds it: 480000 bytes can size
  // a table for 10000 rows at most, even if a million are claimed. A negative claim turns into a
  // huge unsigned number and is cut down the same way.
  constexpr std::uint64_t kLeastRowBytes = 48;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(inv.general_totals[kind]),
                              inv.sheet_bytes[kind] / kLeastRowBytes));
}

class Comparer {
 public:
  Comparer(const Inventory& o, const Inventory& n, RowSpill& spill)
      : old_(o), new_(n), spill_(spill), dependencies_(o.dependencies && n.dependencies) {
    std::tie(old_dates_, new_dates_) = date_readings(o.record, o.date1904, n.record, n.date1904);
  }
  bool dependencies() const { return dependencies_; }

  // Appends the changes between the two rows; true when there were any.
  bool diff(const RowView& a, const RowView& b, std::vector<ValueChange>& out, KindSummary& sum,
            std::size_t old_kind, std::size_t new_kind) {
    bool any = false;
    // The row, ID and name are the new side's, the "Used By" count the old side's. One object may
    // add several entries: if it differs in two fields, the path among them, `out` gets two, but
    // `sum.changed` and `sum.moved` go up by one each.
    auto add = [&](int what, FieldValue ov, FieldValue nv) {
      ValueChange c;
      c.new_row = b.row();
      c.id = std::string(b.cell(kId).text);
      c.name = std::string(b.cell(kName).text);
      c.what = what;
      c.old_value = std::move(ov);
      c.new_value = std::move(nv);
      if (dependencies_) c.used_by = field_value(kUsedByCell, a.cell(kUsedByCell), old_.date1904);
      out.push_back(std::move(c));
      any = true;
    };
    // match passes the same kind twice; the search across kinds in find_changes is what passes two
    // different ones.
    if (old_kind != new_kind)
      add(kKindChange, FieldValue::of_text(kKinds[old_kind].label),
          FieldValue::of_text(kKinds[new_kind].label));
    bool moved = false;
    for (int f : kComparedFields) {
      CellView ca = a.cell(f), cb = b.cell(f);
      if (same_value(f, ca, *old_dates_, cb, *new_dates_)) continue;
      if (f == kPath) moved = true;
      add(f, field_value(f, ca, old_.date1904), field_value(f, cb, new_.date1904));
    }
    if (dependencies_) {
      CellView ua = a.cell(kUsesCell), ub = b.cell(kUsesCell);
      if (!same_value(kUsesCell, ua, old_.date1904, ub, new_.date1904))
        add(kUsesChange, field_value(kUsesCell, ua, old_.date1904), field_value(kUsesCell, ub, new_.date1904));
    }
    if (any) ++sum.changed;
    if (moved) ++sum.moved;
    return any;
  }

  //! Compares one kind's two sheets. With `split`, the new sheet is parsed on a thread of its
  //! own and its rows come over in batches; else both are read in step on this thread.
  KindResult compare_kind(std::size_t kind, const std::atomic<bool>& stop, bool split) {
    KindResult result;
    IdTable old_ids, new_ids;
    old_ids.reserve(claimed_rows(old_, kind));
    new_ids.reserve(claimed_rows(new_, kind));
    std::string sheet(kKinds[kind].sheet);
    // Used by this thread alone, since match runs here even for the reader's rows; so the
    // account's own count needs no atomic.
    RowSpill::Account held(spill_);
    // `kept` is the row itself when it came over from the other thread.
    auto match = [&](bool is_old, const RowView& row, std::unique_ptr<StoredRow> kept) {
      IdTable& self = is_old ? old_ids : new_ids;
      IdTable& other = is_old ? new_ids : old_ids;
      IdRef id(row.cell(kId).text);
      // The ID goes into its own sheet's table before the partner is sought: this is where a
      // duplicate shows, even when the first of the two was matched long ago. `mine` stays good
      // below, as nothing more is inserted in this call.
      Slot* mine = self.insert(id, row.row());
      if (!mine)
        throw WorkbookReadError((is_old ? old_ : new_).file.filename().string() + ": sheet \"" +
                                sheet + "\" lists the Object ID " + visible_text(id.text, 100) +
                                " twice, in rows " + std::to_string(self.find(id)->row) + " and " +
                                std::to_string(row.row()));
      Slot* partner = other.find(id);
      // A partner that is found is still pending: had it been matched already, this ID would have
      // come before on its own sheet and failed above.
      if (partner && partner->pending) {
        RowView theirs(*partner->pending);
        if (is_old)
          diff(row, theirs, result.changed, result.summary, kind, kind);
        else
          diff(theirs, row, result.changed, result.summary, kind, kind);
        // Uncounted before the reset, which destroys the row whose size is taken off.
        held.let_go(*partner->pending);
        partner->pending.reset();
      } else {
        // No partner so far, so the row waits under its own ID until the other sheet comes to it.
        // hold may shorten a kept row to its ID, so `row` and `id` are not to be used after it.
        mine->pending = kept ? std::move(kept) : std::make_unique<StoredRow>(*row.live);
        held.hold(*mine->pending);
      }
    };
    SheetStream old_rows(old_, kind, [&](const SheetRow& r) { match(true, RowView(r), nullptr); });
    std::int64_t new_total = 0;
    if (!split) {
      SheetStream new_rows(new_, kind,
                           [&](const SheetRow& r) { match(false, RowView(r), nullptr); });
      // In step: the side that is behind reads next, so rows in the same order meet at once.
      bool old_more = true, new_more = true;
      while (old_more || new_more) {
        // The flag is raised by a failure in another kind, which find_changes rethrows after the
        // joins, so this partial result is not looked at.
        if (stop.load(std::memory_order_relaxed)) return result;
        // With as many rows read on either side, the old sheet goes first; once one sheet has
        // ended, the other runs to its end alone. When both list the same objects in the same
        // order, few rows wait at a time.
        if (old_more && (!new_more || old_rows.rows() <= new_rows.rows()))
          old_more = old_rows.pump();
        else
          new_more = new_rows.pump();
      }
      new_total = new_rows.rows();
    } else {
      BatchQueue queue;
      std::thread reader([&] { queue.produce(new_, kind, stop); });
      // Runs on each way out, an exception from match included. The reader is told first, since
      // joining one that waits for room would not end, and a std::thread destroyed without a join
      // ends the process.
      struct Joiner {
        BatchQueue& q;
        std::thread& t;
        ~Joiner() {
          q.abandon();
          t.join();
        }
      } joiner{queue, reader};
      bool old_more = true, new_more = true;
      while (old_more || new_more) {
        if (stop.load(std::memory_order_relaxed)) return result;
        if (old_more && (!new_more || old_rows.rows() <= new_total)) {
          old_more = old_rows.pump();
          continue;
        }
        std::optional<Batch> batch = queue.pop();
        if (!batch) {
          new_more = false;
          continue;
        }
        for (auto& r : *batch) {
          // The view points at the row, not at the unique_ptr, so it still holds when `r` is given
          // away in the same call.
          RowView view(*r);
          match(false, view, std::move(r));
          ++new_total;
        }
      }
    }
    result.summary.old_total = old_rows.rows();
    result.summary.new_total = new_total;
    auto take = [](IdTable& t, std::vector<std::unique_ptr<StoredRow>>& out) {
      // The tables give their rows out in hash order, which the seed changes from run to run;
      // sorting by sheet row gives the report a steady order.
      t.for_each_pending([&](Slot& s) { out.push_back(std::move(s.pending)); });
      std::sort(out.begin(), out.end(),
                [](const auto& a, const auto& b) { return a->row < b->row; });
    };
    take(old_ids, result.old_left);
    take(new_ids, result.new_left);
    return result;
  }

 private:
  const Inventory& old_;
  const Inventory& new_;
  RowSpill& spill_;
  std::unique_ptr<DateReading> old_dates_, new_dates_;
  // True only if both inventories have them; with one side alone there is nothing to compare the
  // uses with.
  bool dependencies_;
};

unsigned thread_count(unsigned requested) {
  // Nought means no wish: as many threads as there are cores, but eight at most. A number asked
  // for is taken as it is.
  return requested != 0 ? requested : static_cast<unsigned>(std::min(8, available_cores()));
}

}  // namespace

void check_comparable(const Inventory& old_inv, const Inventory& new_inv, bool any_project) {
  // Without both records there is nothing to check; find_changes then watches for a kind that lost
  // most of its objects and warns instead.
  if (!old_inv.record || !new_inv.record) return;
  const RunRecord& o = *old_inv.record;
  const RunRecord& n = *new_inv.record;
  std::string old_name = visible_text(old_inv.file.string(), 300);
  std::string new_name = visible_text(new_inv.file.string(), 300);
  auto project = [](const RunRecord& r) {
    std::string t = in_quotes(r.project);
    if (!r.project_id.empty()) t += " (ID " + visible_text(r.project_id, 100) + ")";
    if (!r.server.empty()) t += " on " + in_quotes(r.server);
    return t;
  };
  if (!any_project && !same_project(o, n))
    throw WorkbookReadError("the old inventory " + old_name + " and the new inventory " + new_name +
                            " are of different projects: " + project(o) + " and " + project(n) +
                            "; give --any-project to compare them all the same");
  // `any_project` does not waive this: with different filters, an object that one run left out
  // would look added or removed.
  if (!(o.filter == n.filter))
    throw WorkbookReadError("the new inventory " + new_name + " lists " + filter_description(n.filter) +
                            "; the old " + old_name + " lists " + filter_description(o.filter) +
                            ": they cannot be compared");
}

ChangeSet find_changes(const CompareRequest& request) {
  Inventory old_inv = read_inventory(request.old_file, request.limits);
  Inventory new_inv = read_inventory(request.new_file, request.limits);
  check_comparable(old_inv, new_inv, request.any_project);
  return find_changes(old_inv, new_inv, request.kinds, request.threads, request.output_dir,
                      request.held_rows_bytes);
}

ChangeSet find_changes(const Inventory& old_inv, const Inventory& new_inv, const std::bitset<kKindCount>& kinds,
                       unsigned thread_limit, const std::filesystem::path& scratch_folder,
                       std::uint64_t held_rows_bytes) {
  ChangeSet set;
  set.old_info = {old_inv.file.filename().string(), old_inv.server, old_inv.project,
                  old_inv.saved_at, old_inv.record};
  set.new_info = {new_inv.file.filename().string(), new_inv.server, new_inv.project,
                  new_inv.saved_at, new_inv.record};
  for (const Inventory* inv : {&old_inv, &new_inv})
    if (!inv->record_problem.empty()) set.warnings.push_back(visible_text(inv->record_problem));

  std::vector<std::size_t> work;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    KindSummary& s = set.kinds[k];
    s.in_old = old_inv.listed.test(k);
    s.in_new = new_inv.listed.test(k);
    // Compared only when asked for and listed on both sides; a kind in one inventory alone would
    // show all its objects as added or removed.
    s.compared = s.in_old && s.in_new && kinds.test(k);
    if (s.compared) work.push_back(k);
  }
  // The biggest sheets first, so that no thread starts a big one last.
  auto size_of = [&](std::size_t k) {
    return old_inv.general_totals[k] + new_inv.general_totals[k];
  };
  std::stable_sort(work.begin(), work.end(),
                   [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });

  // One place per kind, written by the one worker that drew it, so neither array needs a lock; the
  // joins below make the results visible here.
  std::array<KindResult, kKindCount> results;
  std::array<std::exception_ptr, kKindCount> failures;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // Held by the ChangeSet, because spilled records point at it and their cells are read when the
  // report is written, after this function has returned.
  set.scratch = std::make_shared<RowSpill>(
      scratch_folder.empty() ? fs::temp_directory_path() : scratch_folder, held_rows_bytes);
  Comparer comparer(old_inv, new_inv, *set.scratch);
  set.dependencies = comparer.dependencies();
  unsigned n = thread_count(thread_limit);
  auto worker = [&] {
    for (;;) {
      // fetch_add gives each index to one worker, which leaves once the list is used up or a
      // failure has raised the flag.
      std::size_t i = next.fetch_add(1);
      if (i >= work.size() || stop.load()) return;
      std::size_t k = work[i];
      try {
        // The biggest kind gets a second thread of its own for its new sheet.
        results[k] = comparer.compare_kind(k, stop, i == 0 && n > 1);
      } catch (...) {
        failures[k] = std::current_exception();
        // Seen by the other workers between two kinds and by compare_kind between two reads, so a
        // failure in one kind ends the rest early.
        stop.store(true);
      }
    }
  };
  std::vector<std::thread> threads;
  // The caller's thread is a worker too: with 4 allowed and 3 kinds to compare, 2 are started
  // here.
  for (unsigned t = 1; t < std::min<std::size_t>(n, work.size()); ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  // If several kinds failed, the first in kind order is reported, not the first in time.
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);

  // An ID that left one kind's sheet for another's: one change of its (new) kind.
  // Keyed by the rows' own IDs: the rows stay where they are while they are moved on.
  std::unordered_map<std::string_view, std::pair<std::size_t, StoredRow*>> left_old;
  // emplace keeps the first entry: if an ID was left over in two kinds of the old inventory, the
  // one earlier in `work` can be matched and the other counts as removed.
  for (std::size_t k : work)
    for (auto& s : results[k].old_left) left_old.emplace(s->id(), std::make_pair(k, s.get()));
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (!set.kinds[k].compared) continue;
    KindResult& r = results[k];
    KindSummary& sum = r.summary;
    for (auto& s : r.new_left) {
      auto it = left_old.find(s->id());
      // A null pointer marks an old row already claimed, so a second kind that lists the same new
      // ID has it as added. A pair found here is a change of the new kind and neither added nor
      // removed, so the totals need not add up: 10 old and 9 new can go with 0 added and 0
      // removed.
      if (it != left_old.end() && it->second.second && it->second.first != k) {
        comparer.diff(RowView(*it->second.second), RowView(*s), r.changed, sum, it->second.first,
                      k);
        it->second.second = nullptr;  // claimed
        continue;
      }
      set.added[k].push_back(record_of(std::move(s), new_inv.date1904));
    }
  }
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (!set.kinds[k].compared) continue;
    KindResult& r = results[k];
    for (auto& s : r.old_left) {
      auto it = left_old.find(s->id());
      // Claimed above, so already reported as a change of kind. The kind is checked too, as the
      // entry may be that of another kind that had the same ID.
      if (it != left_old.end() && it->second.first == k && it->second.second == nullptr) continue;
      set.removed[k].push_back(record_of(std::move(s), old_inv.date1904, set.dependencies));
      if (still_used(set.removed[k].back().used_by)) ++set.kinds[k].removed_while_used;
    }
    // Matches come in the order the partners met, and changes of kind after them; sorting by new
    // row gives the sheet's order. It is stable, so several changes of one object keep the order
    // in which diff added them.
    std::stable_sort(
        r.changed.begin(), r.changed.end(),
        [](const ValueChange& a, const ValueChange& b) { return a.new_row < b.new_row; });
    // The worker's summary replaces the one here, so what only this one knows, the listed flags
    // and the count made in the loop above, is set aside first and put back.
    KindSummary& sum = set.kinds[k];
    bool in_old = sum.in_old, in_new = sum.in_new;
    std::int64_t removed_while_used = sum.removed_while_used;
    sum = r.summary;
    sum.compared = true;
    sum.in_old = in_old;
    sum.in_new = in_new;
    sum.added = static_cast<std::int64_t>(set.added[k].size());
    sum.removed = static_cast<std::int64_t>(set.removed[k].size());
    sum.removed_while_used = removed_while_used;
    set.changed[k] = std::move(r.changed);
    r = KindResult{};
  }
  // Without both records nothing says the two are alike: a kind that lost most of its
  // objects is the mark of a filtered inventory or another project's.
  if (!old_inv.record || !new_inv.record) {
    for (std::size_t k = 0; k < kKindCount; ++k) {
      const KindSummary& sum = set.kinds[k];
      // Warns from 20 removed objects on, and only past half: 20 of 39 warns, 20 of 40 does not.
      if (!sum.compared || sum.removed < 20 || 2 * sum.removed <= sum.old_total) continue;
      std::string which = !old_inv.record && !new_inv.record ? "neither inventory records"
                          : !old_inv.record                  ? "the old inventory does not record"
                                                             : "the new inventory does not record";
      set.warnings.push_back(std::string(kKinds[k].label) + ": " + std::to_string(sum.removed) + " of " +
                             std::to_string(sum.old_total) +
                             " objects removed; the inventories may not be alike (one filtered, or of another "
                             "project): " + which + " how it was made");
    }
  }
  return set;
}

std::string_view change_name(int what) {
  // Indexed by `what`: the fields in column order, then the change of kind and of uses. The order
  // must match the numbers that diff passes on.
  static constexpr std::array<std::string_view, kFieldCount + 2> kNames = {
      "S.No.",   "Name",     "ID",          "Version", "Path", "Owner",
      "Created", "Modified", "Description", "Hidden",  "Kind", "Uses"};
  return kNames[static_cast<std::size_t>(what)];
}

std::string dated_file_name(std::string_view prefix, const LocalTime& t, ReportFormat format) {
  const char* ext = format == ReportFormat::xlsx  ? ".xlsx"
                    : format == ReportFormat::csv ? ".csv"
                                                  : ".jsonl";
  // Numbers are not padded: 5 March 2024 at 09:07 ends in _5_3_2024_9_7. Two reports of the same
  // minute and format want the same name, and the MayReplace given to write_report is there to
  // settle that.
  return std::string(prefix) + "_" + std::to_string(t.day) + "_" + std::to_string(t.month) + "_" +
         std::to_string(t.year) + "_" + std::to_string(t.hour) + "_" + std::to_string(t.minute) +
         ext;
}

std::string report_file_name(const LocalTime& t, ReportFormat format) {
  return dated_file_name("MSTR_VorpaneChanges", t, format);
}

std::vector<std::string> summary_lines(const ChangeSet& changes) {
  std::vector<std::string> lines;
  // The same project on two servers (development against production): each total says whose.
  std::string old_server, new_server;
  if (changes.old_info.server != changes.new_info.server) {
    old_server = " on " + visible_text(changes.old_info.server, 300);
    new_server = " on " + visible_text(changes.new_info.server, 300);
  }
  for (std::size_t k = 0; k < kKindCount; ++k) {
    const KindSummary& s = changes.kinds[k];
    std::string label(kKinds[k].label);
    if (s.compared) {
      lines.push_back(label + ": " + std::to_string(s.old_total) + old_server + " \xE2\x86\x92 " +
                      std::to_string(s.new_total) + new_server + ", " + std::to_string(s.added) + " added, " +
                      std::to_string(s.removed) + " removed, " + std::to_string(s.changed) +
                      " changed" +
                      (changes.dependencies ? ", " + std::to_string(s.removed_while_used) + " removed while used"
                                            : std::string()));
    } else if (s.in_old != s.in_new) {
      lines.push_back(label + ": not compared, only the " + (s.in_old ? "old" : "new") +
                      " inventory lists it");
    } else if (s.in_old) {
      lines.push_back(label + ": not compared (not chosen)");
    }
  }
  return lines;
}

namespace {

// The positions matter: write_records fills its values by index, with the object's fields from 2
// on in column order and 12 to 14 for a change. The optional "used_by" comes after these, as 15.
const std::vector<std::string> kRecordKeys = {
    "change",  "kind",     "serial",      "name",   "id",    "version", "path", "owner",
    "created", "modified", "description", "hidden", "field", "old",     "new"};

void put(Sheet& sheet, std::int64_t row, int col, const FieldValue& v) {
  switch (v.type) {
    case FieldValue::Type::empty:
      break;
    case FieldValue::Type::text:
      sheet.text(row, col, v.text);
      break;
    case FieldValue::Type::number:
      // Text that does not read as a number goes in as text, so that it is not lost.
      if (auto d = number_text(v.text))
        sheet.number(row, col, *d);
      else
        sheet.text(row, col, v.text);
      break;
    case FieldValue::Type::date_time:
      sheet.local_date_time(row, col, v.when);
      break;
    case FieldValue::Type::boolean:
      sheet.boolean(row, col, v.flag);
      break;
    case FieldValue::Type::text_list:  // no report value is a list
      break;
  }
}

void check_rows(std::int64_t rows, const char* sheet) {
  // One row goes to the headings, so a sheet takes kSheetRows - 1 rows of data. write_xlsx checks
  // all three counts before it fills a sheet.
  if (rows + 1 > kSheetRows)
    throw WorkbookError(std::string("more rows for \"") + sheet + "\" than a sheet holds (" +
                        std::to_string(rows) +
                        "); write the report with --format csv or json instead");
}

fs::path write_xlsx(const ChangeSet& c, const fs::path& file, const MayReplace& may_replace) {
  Workbook book(file.parent_path());
  Sheet& summary = book.add_sheet("Summary");
  Sheet& added = book.add_sheet("Added");
  Sheet& removed = book.add_sheet("Removed");
  Sheet& changed = book.add_sheet("Changed");
  std::int64_t n_added = 0, n_removed = 0, n_changed = 0;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    n_added += static_cast<std::int64_t>(c.added[k].size());
    n_removed += static_cast<std::int64_t>(c.removed[k].size());
    // One row for each value that changed, so this can be more than the objects the summary counts
    // as changed.
    n_changed += static_cast<std::int64_t>(c.changed[k].size());
  }
  check_rows(n_added, "Added");
  check_rows(n_removed, "Removed");
  check_rows(n_changed, "Changed");

  // Column B is the old inventory's and C the new one's, in both blocks.
  summary.column_width(1, 1, 20);
  summary.column_width(2, 3, 40);
  summary.column_width(4, 8, 12);
  if (c.dependencies) summary.column_width(9, 9, 18);
  summary.text(1, 1, "Inventory", true);
  summary.text(1, 2, "Old", true);
  summary.text(1, 3, "New", true);
  const std::array<std::string_view, 4> inv_rows = {"File", "Server", "Project", "Saved"};
  for (std::size_t i = 0; i < inv_rows.size(); ++i) {
    auto r = static_cast<std::int64_t>(i + 2);
    summary.text(r, 1, inv_rows[i]);
    int col = 2;
    for (const auto* info : {&c.old_info, &c.new_info}) {
      if (i == 0) summary.text(r, col, info->file_name);
      if (i == 1) summary.text(r, col, info->server);
      if (i == 2) summary.text(r, col, info->project);
      if (i == 3 && info->saved_at) summary.local_date_time(r, col, *info->saved_at);
      ++col;
    }
  }
  std::int64_t row = 7;
  const std::array<std::string_view, 8> kind_head = {
      "Kind", "Old Total", "New Total", "Added", "Removed", "Changed", "Moved", "Compared"};
  for (std::size_t i = 0; i < kind_head.size(); ++i)
    summary.text(row, static_cast<int>(i + 1), kind_head[i], true);
  // After "Compared": the columns before stay where a report without dependencies has them.
  if (c.dependencies) summary.text(row, 9, "Removed While Used", true);
  std::int64_t first_kind_row = row;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    const KindSummary& s = c.kinds[k];
    if (!s.in_old && !s.in_new) continue;
    ++row;
    summary.text(row, 1, kKinds[k].label);
    if (s.compared) {
      const std::array<std::int64_t, 6> v = {s.old_total, s.new_total, s.added,
                                             s.removed,   s.changed,   s.moved};
      for (std::size_t i = 0; i < v.size(); ++i)
        summary.number(row, static_cast<int>(i + 2), static_cast<double>(v[i]));
      summary.text(row, 8, "Yes");
      if (c.dependencies) summary.number(row, 9, static_cast<double>(s.removed_while_used));
    } else {
      summary.text(row, 8,
                   s.in_old != s.in_new ? std::string("No: only the ") +
                                              (s.in_old ? "old" : "new") + " inventory lists it"
                                        : std::string("No: not chosen"));
    }
  }
  // What the report is of, for the next report saved under its name.
  book.custom_property(std::string(kReportProperty), "1");
  // The same source as in report_of: the record first, the inventory's own fields otherwise. If
  // the two differed, a later run might not know an earlier report of the same project.
  const std::optional<RunRecord>& rec = c.new_info.record;
  book.custom_property(std::string(record_property::kServer), rec ? rec->server : c.new_info.server);
  book.custom_property(std::string(record_property::kProject), rec ? rec->project : c.new_info.project);
  if (rec && !rec->project_id.empty())
    book.custom_property(std::string(record_property::kProjectId), rec->project_id);
  // Has to come before the warnings, which move `row` on: the filter ends at the last kind.
  summary.autofilter(first_kind_row, 1, row, c.dependencies ? 9 : 8);
  if (!c.warnings.empty()) {
    // One row stays empty below the kinds. The heading and the first warning share a row, and each
    // further warning takes the next: with kinds down to row 12, they start at 14.
    row += 2;
    summary.text(row, 1, "Warning", true);
    for (const std::string& w : c.warnings) summary.text(row++, 2, w);
  }
  summary.freeze_first_row();
  summary.print_to_page_width();

  const std::array<std::string_view, kFieldCount> columns = {
      "S.No.", "Object Name",   "Object ID",     "Object VersionID", "Object Path",
      "Owner", "Creation Date", "Modified Date", "Description",      "Hidden"};
  // The two sheets differ in their rows and in "Used By", which only "Removed" can have, as column
  // 12 after the kind and the ten fields.
  for (auto [sheet, lists] : {std::pair{&added, &c.added}, std::pair{&removed, &c.removed}}) {
    sheet->column_width(1, 1, 18);
    sheet->column_width(2, 11, 20);
    sheet->text(1, 1, "Kind", true);
    for (int f = 0; f < kFieldCount; ++f)
      sheet->text(1, f + 2, columns[static_cast<std::size_t>(f)], true);
    // A removed object's reach: how many objects the old inventory shows using it.
    const bool reach = c.dependencies && sheet == &removed;
    if (reach) sheet->text(1, kFieldCount + 2, "Used By", true);
    std::int64_t r = 1;
    for (std::size_t k = 0; k < kKindCount; ++k) {
      for (const ObjectRecord& o : (*lists)[k]) {
        ++r;
        sheet->text(r, 1, kKinds[k].label);
        std::array<FieldValue, kFieldCount> values = o.values();
        for (int f = 0; f < kFieldCount; ++f)
          put(*sheet, r, f + 2, values[static_cast<std::size_t>(f)]);
        if (reach) put(*sheet, r, kFieldCount + 2, o.used_by);
      }
    }
    sheet->autofilter(1, 1, r, kFieldCount + (reach ? 2 : 1));
    sheet->freeze_first_row();
    sheet->print_to_page_width();
  }

  changed.column_width(1, 1, 18);
  changed.column_width(2, 3, 36);
  changed.column_width(4, 4, 14);
  changed.column_width(5, 6, 36);
  const std::array<std::string_view, 6> change_head = {"Kind",         "Object ID", "Object Name",
                                                       "What Changed", "Old Value", "New Value"};
  for (std::size_t i = 0; i < change_head.size(); ++i)
    changed.text(1, static_cast<int>(i + 1), change_head[i], true);
  if (c.dependencies) changed.text(1, 7, "Used By", true);
  std::int64_t r = 1;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    for (const ValueChange& v : c.changed[k]) {
      ++r;
      changed.text(r, 1, kKinds[k].label);
      changed.text(r, 2, v.id);
      changed.text(r, 3, v.name);
      changed.text(r, 4, change_name(v.what));
      put(changed, r, 5, v.old_value);
      put(changed, r, 6, v.new_value);
      if (c.dependencies) put(changed, r, 7, v.used_by);
    }
  }
  changed.autofilter(1, 1, r, c.dependencies ? 7 : 6);
  changed.freeze_first_row();
  changed.print_to_page_width();
  return book.save(file, may_replace);
}

fs::path write_records(const ChangeSet& c, ReportFormat format, const fs::path& file, const MayReplace& may_replace) {
  std::vector<std::string> keys = kRecordKeys;
  if (c.dependencies) keys.emplace_back("used_by");  // the old inventory's, removed and changed
  RecordFile out(file.parent_path(),
                 format == ReportFormat::csv ? RecordFormat::csv : RecordFormat::json_lines, keys);
  std::vector<FieldValue> values(keys.size());
  const std::size_t used_by = kRecordKeys.size();
  auto object = [&](const char* change, std::size_t k, const ObjectRecord& o) {
    std::fill(values.begin(), values.end(), FieldValue{});
    values[0] = FieldValue::of_text(change);
    values[1] = FieldValue::of_text(kKinds[k].label);
    std::array<FieldValue, kFieldCount> cells = o.values();
    for (int f = 0; f < kFieldCount; ++f)
      values[static_cast<std::size_t>(f + 2)] = std::move(cells[static_cast<std::size_t>(f)]);
    // An added object was not in the old inventory, so it has no count there and its "used_by"
    // stays empty.
    if (c.dependencies && std::string_view(change) == "removed") values[used_by] = o.used_by;
    out.add(values);
  };
  for (std::size_t k = 0; k < kKindCount; ++k)
    for (const ObjectRecord& o : c.added[k]) object("added", k, o);
  for (std::size_t k = 0; k < kKindCount; ++k)
    for (const ObjectRecord& o : c.removed[k]) object("removed", k, o);
  for (std::size_t k = 0; k < kKindCount; ++k) {
    for (const ValueChange& v : c.changed[k]) {
      // The vector is used again for each record, so it is emptied first; otherwise a change would
      // carry an earlier object's path or owner. For a change, 2 and 5 to 11 stay empty.
      std::fill(values.begin(), values.end(), FieldValue{});
      values[0] = FieldValue::of_text("changed");
      values[1] = FieldValue::of_text(kKinds[k].label);
      values[3] = FieldValue::of_text(v.name);
      values[4] = FieldValue::of_text(v.id);
      values[12] = FieldValue::of_text(change_name(v.what));
      values[13] = v.old_value;
      values[14] = v.new_value;
      if (c.dependencies) values[used_by] = v.used_by;
      out.add(values);
    }
  }
  return out.save(file, may_replace);
}

}  // namespace

fs::path write_report(const ChangeSet& changes, ReportFormat format, const fs::path& file,
                      const MayReplace& may_replace) {
  if (format == ReportFormat::xlsx) return write_xlsx(changes, file, may_replace);
  return write_records(changes, format, file, may_replace);
}

namespace {

// What a report says it is of: the new inventory's server and project.
struct ReportOf {
  std::string server, project, project_id;
  // The server must be equal. Two IDs decide over the names, so a renamed project is still the
  // same; if either ID is missing, the names decide. With one project name, the IDs "A1" and ""
  // are equal, "A1" and "B2" are not.
  bool operator==(const ReportOf& o) const {
    if (server != o.server) return false;
    if (!project_id.empty() && !o.project_id.empty()) return project_id == o.project_id;
    return project == o.project;
  }
};

ReportOf report_of(const ChangeSet& c) {
  ReportOf r{c.new_info.server, c.new_info.project, {}};
  if (c.new_info.record) r = {c.new_info.record->server, c.new_info.record->project, c.new_info.record->project_id};
  return r;
}

// The report's own properties in a file that is a report of this tool; nothing otherwise.
std::optional<ReportOf> existing_report_of(const fs::path& file) {
  try {
    std::optional<ReportOf> r;
    bool report = false;
    ReportOf of;
    // All the properties are gathered before `report` is looked at, as the mark may come after the
    // others.
    for (const RecordProperty& p : read_custom_properties(file)) {
      if (p.name == kReportProperty) report = p.value == "1";
      if (p.name == record_property::kServer) of.server = p.value;
      if (p.name == record_property::kProject) of.project = p.value;
      if (p.name == record_property::kProjectId) of.project_id = p.value;
    }
    if (report) r = of;
    return r;
  } catch (const std::exception&) {
    // A file whose properties cannot be read does not count as a report of this tool, so it is
    // kept rather than failing the run.
    return std::nullopt;
  }
}

}  // namespace

CompareOutcome compare_inventories(const CompareRequest& request, const Clock& clock) {
  CompareOutcome outcome;
  // With `ec` the file checks report errors instead of throwing, and one that fails answers false.
  std::error_code ec;
  try {
    for (const fs::path& f : {request.old_file, request.new_file}) {
      if (!fs::exists(f, ec))
        throw WorkbookReadError(visible_text(f.string(), 300) + ": no such file");
    }
    if (fs::equivalent(request.old_file, request.new_file, ec))
      throw WorkbookReadError("the old and the new inventory are the same file (" +
                              visible_text(request.new_file.string(), 300) + ")");
    // Found missing only after both inventories were read would waste the reading.
    if (!fs::is_directory(request.output_dir, ec))
      throw WorkbookReadError(
          "the output folder " + visible_text(request.output_dir.string(), 300) +
          (fs::exists(request.output_dir, ec) ? " is not a folder" : " does not exist"));
    // The time is taken before the inventories are read, so the name tells when the compare began.
    fs::path wanted = request.output_dir / report_file_name(local_time(clock.now()), request.format);
    for (const fs::path& f : {request.old_file, request.new_file})
      if (fs::exists(wanted, ec) && fs::equivalent(wanted, f, ec))
        throw WorkbookReadError("the report would replace its own input " +
                                visible_text(f.string(), 300) + "; give another --out folder");
    ChangeSet changes = find_changes(request);
    // Set before the report is written: if writing fails, the caller still has the summary lines
    // and the warnings beside the failure.
    outcome.lines = summary_lines(changes);
    outcome.warnings = changes.warnings;
    // A report of another server or project (or any other file) under the name is kept.
    ReportOf mine = report_of(changes);
    fs::path file = write_report(changes, request.format, wanted, [&](const fs::path& existing) {
      // The inputs are refused here too, since this is asked at saving time about the file in the
      // way. An empty optional differs from `mine`, so a file that is no report of this tool is
      // not to be replaced either.
      for (const fs::path& f : {request.old_file, request.new_file})
        if (fs::equivalent(existing, f, ec)) return false;
      return existing_report_of(existing) == mine;
    });
    outcome.file = file;
    outcome.saved = true;
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, its base, which would otherwise take it and give the library's
    // own text.
    outcome.failure = "out of memory";
  } catch (const std::exception& e) {
    outcome.failure = e.what();
  }
  return outcome;
}

}  // namespace vorpane
