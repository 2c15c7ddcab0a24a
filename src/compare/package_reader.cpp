/*
 * Reads the parts of a zip-based workbook through minizip and hands them to expat, under bounds on
 * entry count, size, expansion ratio and XML depth. A Package made from a path alone walks the zip
 * directory once, checks it and keeps it in a PackageDirectory; one given such a directory shares
 * it after checking that the file is still the same. A part is opened, then read in pieces until
 * read_part() returns 0, where its size and checksum are settled. parse_part() feeds those pieces
 * to an XmlStream, whose callbacks pass the handler element names without their prefixes.
 */
#include "compare/package_reader.h"

#include <expat.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "common/utf8.h"
#include "common/visible_text.h"

namespace vorpane {
namespace {

// Bounds the memory one part needs: Package::read() reuses a single buffer of this size, however
// large the part is.
constexpr std::size_t kReadPiece = 256 * 1024;

std::string shown(const std::filesystem::path& file) { return visible_text(file.string(), 300); }

// What a file that is no zip package is, from its first bytes.
std::string not_a_package(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 8> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  // A short file still tells here how many bytes came, and the tests below check n before they
  // trust head. An empty file gives 0 and gets the last message.
  std::streamsize n = in.gcount();
  static constexpr std::array<unsigned char, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0,
                                                                 0xA1, 0xB1, 0x1A, 0xE1};
  // Encrypted workbooks and the old binary ones are both stored as compound files, so the first
  // bytes cannot tell them apart and the message names both.
  if (n == 8 && head == kCompoundFile)
    return shown(file) +
           " is a password-protected workbook or a binary Excel 97-2003 workbook; open it and "
           "save it without a password as an Excel 2007-365 workbook (.xlsx)";
  if (n >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4)
    return shown(file) + " is a damaged or truncated workbook (its zip directory is missing)";
  return shown(file) + " is not a workbook (not an Office Open XML package)";
}

}  // namespace

struct Package::Entry {
  std::string name;
  unz64_file_pos pos{};
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  unsigned long flag = 0;
  unsigned long method = 0;
  unsigned long crc = 0;
  // Sizes taken from the ZIP64 extra field, which this minizip does not read on 64-bit
  // systems: the entry is read to its size and its checksum checked here.
  bool own_check = false;
  // Stays UINT64_MAX when the entry's method is not readable or its local header could not be
  // opened; open_part() refuses an own_check entry in that state.
  std::uint64_t data_start = UINT64_MAX;  // where its data begins in the file
};

// An entry read from the file itself and inflated here: minizip would read past the end of
// the file for an entry whose directory sizes are 0xFFFFFFFF.
struct Package::RawReader {
  int fd = -1;
  z_stream z{};
  // `inflating` means z holds state that inflateEnd must free, `ended` that the deflate stream
  // reached its own end; `deflated` is false for a stored entry, whose bytes are copied as they
  // are.
  bool inflating = false, ended = false, deflated = false;
  std::uint64_t at = 0, left = 0;  // compressed bytes not read yet
  std::vector<unsigned char> in = std::vector<unsigned char>(64 * 1024);

  ~RawReader() { stop(); }
  // May be called any number of times: the flag and the -1 keep the zlib state and the descriptor
  // from being released twice.
  void stop() {
    if (inflating) inflateEnd(&z);
    inflating = false;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool start(const std::filesystem::path& file, const Entry& e) {
    stop();
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    at = e.data_start;
    left = e.compressed;
    ended = false;
    deflated = e.method == Z_DEFLATED;
    // Also clears avail_in, so that input left over from the previous part is not inflated as the
    // start of this one.
    z = z_stream{};
    // Negative window bits select raw deflate data, since a zip entry carries no zlib header or
    // trailer.
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    inflating = deflated;
    return true;
  }
  // Never reads past the entry's compressed bytes into what follows. Both callers have checked
  // that `left` is not 0, so a pread of 0 bytes means the file ends before the entry does, which
  // counts as damage.
  ssize_t fill(unsigned char* out, std::size_t size) {
    ssize_t n = ::pread(fd, out, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)),
                        static_cast<off_t>(at));
    if (n <= 0) return -1;
    at += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
    return n;
  }
  //! Bytes into `out`; 0 at the entry's end, -1 when it is damaged or cut short.
  ssize_t read(char* out, std::size_t size) {
    if (!deflated) return left == 0 ? 0 : fill(reinterpret_cast<unsigned char*>(out), size);
    if (ended) return 0;
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(size);
    // inflate can consume input without producing output, and returning 0 would be taken as the
    // end. So the loop runs until at least one byte is out: with size 1000 and 100 bytes written,
    // avail_out is 900 and the call returns 100.
    while (z.avail_out == size) {
      if (z.avail_in == 0) {
        // The compressed bytes are used up but the deflate stream has not ended: the entry is cut
        // short.
        if (left == 0) return -1;
        ssize_t n = fill(in.data(), in.size());
        if (n < 0) return -1;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Bytes produced together with the end are still returned by this call; the next call
        // returns 0.
        ended = true;
        break;
      }
      if (rc != Z_OK) return -1;
    }
    return static_cast<ssize_t>(size - z.avail_out);
  }
};

// Filled by read_directory() and constant afterwards. by_name holds positions in `entries`, and an
// open Package points into that vector, so it must not change once shared.
struct PackageDirectory {
  std::vector<Package::Entry> entries;
  std::unordered_map<std::string, std::size_t> by_name;  // ASCII-folded name → entry
  // The file as it was read: another package opening it checks that it is the same.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
};

namespace {

bool readable_method(unsigned long method) { return method == 0 || method == Z_DEFLATED; }

// Starts at the highest byte, so 34 12 (hex) with `bytes` 2 gives 0x1234. At most 8 bytes fit the
// result.
std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The sizes of the ZIP64 extra field (id 1) for the fields the header marks as 0xFFFFFFFF,
// in the field's order; false when they are not all there.
bool zip64_sizes(const unsigned char* extra, std::size_t length, std::uint64_t& size,
                 std::uint64_t& compressed) {
  // Both marks are noted before either value is overwritten below.
  bool want_size = size == 0xFFFFFFFFu, want_compressed = compressed == 0xFFFFFFFFu;
  for (std::size_t at = 0; at + 4 <= length;) {
    auto id = little_endian(extra + at, 2);
    auto n = static_cast<std::size_t>(little_endian(extra + at + 2, 2));
    // A record that claims more bytes than the field has left would be read past its end.
    if (at + 4 + n > length) return false;
    if (id == 1) {
      const unsigned char* p = extra + at + 4;
      std::size_t need = (want_size ? 8 : 0) + (want_compressed ? 8 : 0);
      if (n < need) return false;
      // A value is present only for a marked field, so p moves on only if the size was there. With
      // just the compressed size marked, `need` is 8 and that value is the first one in the
      // record.
      if (want_size) size = little_endian(p, 8), p += 8;
      if (want_compressed) compressed = little_endian(p, 8);
      return true;
    }
    at += 4 + n;
  }
  return false;
}

// The size of the central directory as the file's end record (or its ZIP64 end record) gives
// it, found as minizip finds them; 0 when there is none to read.
std::uint64_t declared_directory_size(const std::filesystem::path& file, std::uint64_t file_size) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t found = 0;
  // The end record is 22 bytes plus a comment of at most 65535, so it must begin within the last
  // 65557 bytes. A smaller file is read whole.
  std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 0xFFFF + 22));
  std::vector<unsigned char> buf(tail);
  std::uint64_t base = file_size - tail;
  auto read_at = [&](unsigned char* out, std::size_t n, std::uint64_t at) {
    return ::pread(fd, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  auto last = [&](const char* sig, std::size_t need) -> std::size_t {
    // Searches backwards, so the match nearest the file's end wins, and starts where a whole
    // record still fits: with a tail of 100 and a need of 22, the first i tried is 78. A tail
    // shorter than `need` is not searched.
    for (std::size_t i = tail >= need ? tail - need + 1 : 0; i-- > 0;)
      if (std::memcmp(buf.data() + i, sig, 4) == 0) return i;
    return SIZE_MAX;
  };
  if (read_at(buf.data(), tail, base)) {
    std::size_t end = last("PK\x05\x06", 22);
    // The 32-bit directory size stands unless a locator leads to a ZIP64 end record with the right
    // signature, whose 64-bit size then replaces it.
    if (end != SIZE_MAX) found = little_endian(buf.data() + end + 12, 4);
    std::size_t locator = last("PK\x06\x07", 20);
    unsigned char z64[56];
    if (locator != SIZE_MAX &&
        read_at(z64, sizeof z64, little_endian(buf.data() + locator + 8, 8)) &&
        std::memcmp(z64, "PK\x06\x06", 4) == 0)
      found = little_endian(z64 + 40, 8);
  }
  ::close(fd);
  // An unreadable file also gives 0. The caller has counted at least 46 bytes for each entry, so a
  // directory with entries is then refused.
  return found;
}

}  // namespace

Package::Package(const std::filesystem::path& file, ZipLimits limits)
    : file_(file), limits_(limits) {
  // With an error code these checks do not throw; a path that cannot be examined is reported as
  // missing.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw WorkbookReadError(shown(file) + ": no such file");
  if (!std::filesystem::is_regular_file(file, ec))
    throw WorkbookReadError(shown(file) + " is not a file");
  {
    std::ifstream probe(file, std::ios::binary);
    if (!probe) throw WorkbookReadError("cannot read " + shown(file) + ": " + std::strerror(errno));
  }
  zip_ = unzOpen64(file.c_str());
  if (!zip_) throw WorkbookReadError(not_a_package(file));
  // The destructor does not run for an object whose constructor throws, so the zip handle has to
  // be closed here.
  try {
    read_directory();
  } catch (...) {
    unzClose(zip_);
    zip_ = nullptr;
    throw;
  }
}

// Spares the walk and its checks for each further reader of one workbook. The stored positions fit
// only the file they were read from, hence the comparison of device, inode, size and modification
// time. `directory` must not be null.
Package::Package(const std::filesystem::path& file,
                 std::shared_ptr<const PackageDirectory> directory, ZipLimits limits)
    : file_(file), limits_(limits), directory_(std::move(directory)) {
  zip_ = unzOpen64(file.c_str());
  struct stat st {};
  if (!zip_ || ::stat(file.c_str(), &st) != 0 || st.st_dev != directory_->device ||
      st.st_ino != directory_->inode || st.st_size != directory_->size ||
      st.st_mtim.tv_sec != directory_->modified.tv_sec ||
      st.st_mtim.tv_nsec != directory_->modified.tv_nsec) {
    if (zip_) unzClose(zip_);
    zip_ = nullptr;
    throw WorkbookReadError(shown(file) + " was changed or replaced while it was read");
  }
}

void Package::read_directory() {
  auto dir = std::make_shared<PackageDirectory>();
  std::string damaged = shown(file_) + " is a damaged workbook (its zip directory cannot be read)";
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) throw WorkbookReadError(damaged);
  // The identity is recorded before the entries are walked, so a later change to it shows when the
  // next package compares.
  dir->device = st.st_dev;
  dir->inode = st.st_ino;
  dir->size = st.st_size;
  dir->modified = st.st_mtim;
  // Where each readable entry's data lies in the file, to find entries that share data.
  struct Span {
    std::uint64_t start, length;
    std::size_t entry;
  };
  std::vector<Span> spans;
  std::uint64_t expanded = 0;
  std::uint64_t directory_bytes = 0;  // of the entries read, to check against the end record
  // The length of an extra field is a 16-bit number, so every one fits whole.
  std::vector<unsigned char> extra(0xFFFF);
  int rc = unzGoToFirstFile(zip_);
  while (rc == UNZ_OK) {
    // Checked before the entry is added: exactly max_entries entries pass, and one more is
    // refused.
    if (dir->entries.size() >= limits_.max_entries)
      throw WorkbookReadError(shown(file_) + " has more than " +
                              std::to_string(limits_.max_entries) +
                              " zip entries, past the bound for a workbook: refused");
    Entry e;
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, extra.data(),
                                static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(zip_, &e.pos) != UNZ_OK)
      throw WorkbookReadError(damaged);
    // minizip writes no terminating zero when the name fills the buffer, so the length is bounded
    // here. A longer name is cut to 1024 bytes.
    e.name.assign(name, ::strnlen(name, sizeof name));
    // 46 bytes is the fixed part of a directory header; its variable fields follow. A 19-byte name
    // with no extra field or comment adds 65.
    directory_bytes += 46 + info.size_filename + info.size_file_extra + info.size_file_comment;
    e.compressed = info.compressed_size;
    e.size = info.uncompressed_size;
    e.flag = info.flag;
    e.method = info.compression_method;
    e.crc = info.crc;
    // 0xFFFFFFFF in either field says that the real value is in the ZIP64 extra field. Such an
    // entry is later read through RawReader instead of minizip.
    if (e.compressed == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu) {
      if (!zip64_sizes(extra.data(), std::min<std::size_t>(info.size_file_extra, extra.size()),
                       e.size, e.compressed))
        throw WorkbookReadError(damaged);
      e.own_check = true;
    }
    // Two entries of one name: a reader would pick one, another reader the other.
    if (!dir->by_name.emplace(ascii_lowercase(e.name), dir->entries.size()).second)
      throw WorkbookReadError(shown(file_) + " holds two zip entries named " +
                              in_quotes(visible_text(e.name, 200)) +
                              ", which a workbook never has: refused");
    if (readable_method(e.method)) {
      // Opened raw, nothing is expanded: only the entry's local header is read.
      int method = 0, level = 0;
      // A local header that cannot be opened is no error yet: the entry stays listed without a
      // span, and only opening that part fails.
      if (unzOpenCurrentFile2(zip_, &method, &level, 1) == UNZ_OK) {
        e.data_start = unzGetCurrentFileZStreamPos64(zip_);
        spans.push_back({e.data_start, e.compressed, dir->entries.size()});
        unzCloseCurrentFile(zip_);
      }
      expanded += std::min<std::uint64_t>(e.size, UINT64_MAX / 2);
    }
    dir->entries.push_back(std::move(e));
    rc = unzGoToNextFile(zip_);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) throw WorkbookReadError(damaged);
  // minizip reads as many entries as the end record counts; entries past that count (or a
  // directory larger than its record says) are what another reader would see.
  if (directory_bytes != declared_directory_size(file_, static_cast<std::uint64_t>(st.st_size)))
    throw WorkbookReadError(shown(file_) +
                            " is a damaged workbook (its zip directory does not hold the entries "
                            "its end record counts): refused");
  // Once sorted by start, comparing each span with the one before it is enough to find an overlap.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  const Span* last = nullptr;
  for (const Span& s : spans) {
    // An empty entry occupies no bytes and may rightly start where another does.
    if (s.length == 0) continue;
    // Touching is allowed: after data at 100 with length 50, the next may start at 150 but not at
    // 149.
    if (last && last->start + last->length > s.start)
      throw WorkbookReadError(shown(file_) + ": its zip entries " +
                              in_quotes(visible_text(dir->entries[last->entry].name, 200)) +
                              " and " + in_quotes(visible_text(dir->entries[s.entry].name, 200)) +
                              " share their data, as no sound workbook does: refused");
    last = &s;
  }
  // Entries that share no data expand to at most the ratio times the file's size in all.
  std::uint64_t file_bound = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 1);
  // Dividing first keeps the product from wrapping. With a ratio of 100, a file of 1000 bytes may
  // expand to 100000 in all.
  file_bound =
      file_bound > UINT64_MAX / limits_.max_ratio ? UINT64_MAX : file_bound * limits_.max_ratio;
  if (expanded > file_bound)
    throw WorkbookReadError(shown(file_) + " expands to " + std::to_string(expanded) +
                            " bytes in all, past the bound for a workbook (" +
                            std::to_string(limits_.max_ratio) + " times its size): refused");
  // Set only after all checks have passed, so a refused directory is never shared.
  directory_ = std::move(dir);
}

Package::~Package() {
  close_part();
  if (zip_) unzClose(zip_);
}

// Zip entry names are compared without regard to ASCII case: the keys were folded the same way
// when stored.
bool Package::has(std::string_view part) const {
  return directory_->by_name.count(ascii_lowercase(part)) != 0;
}

// A missing part and an empty one both give 0; has() tells them apart.
std::uint64_t Package::declared_size(std::string_view part) const {
  auto it = directory_->by_name.find(ascii_lowercase(part));
  return it == directory_->by_name.end() ? 0 : directory_->entries[it->second].size;
}

const Package::Entry& Package::entry(std::string_view part) const {
  auto it = directory_->by_name.find(ascii_lowercase(part));
  if (it == directory_->by_name.end())
    throw WorkbookReadError(shown(file_) + " has no part " + visible_text(part, 200));
  return directory_->entries[it->second];
}

// One part is open at a time: an earlier one is closed first, even if this one then turns out to
// be missing or refused.
void Package::open_part(std::string_view part) {
  close_part();
  const Entry& e = entry(part);
  std::string where = shown(file_) + " (" + visible_text(part, 200) + ")";
  // Bit 0 of a zip entry's flags marks it as encrypted.
  if (e.flag & 1u)
    throw WorkbookReadError(where + " is encrypted; save the workbook without a password");
  if (!readable_method(e.method))
    throw WorkbookReadError(where + " uses a compression this tool does not read");
  // The zip's directory gives both sizes, and the reader never expands past the declared
  // size: a bound on the declared size bounds the work.
  std::uint64_t allowed = limits_.max_entry_bytes;
  // The lower of the two bounds applies to a deflated part. With 1000 bytes and a ratio of 100, 4
  // compressed bytes allow 400, while 10 or more allow 1000. A stored part does not expand, so
  // only the fixed bound counts.
  if (e.method == Z_DEFLATED && e.compressed < allowed / limits_.max_ratio)
    allowed = std::max<std::uint64_t>(e.compressed, 1) * limits_.max_ratio;
  if (e.size > allowed)
    throw WorkbookReadError(
        where + " expands to " + std::to_string(e.size) +
        " bytes, past the bound for a workbook part (" + std::to_string(limits_.max_entry_bytes) +
        " bytes, or " + std::to_string(limits_.max_ratio) + " times its compressed size): refused");
  if (e.own_check) {
    if (!raw_) raw_ = std::make_unique<RawReader>();
    if (e.data_start == UINT64_MAX || !raw_->start(file_, e))
      throw PackageDamagedError(where + " is damaged");
  } else {
    // minizip takes a pointer to non-const, and the shared entry must stay unchanged, so it gets a
    // copy.
    unz64_file_pos pos = e.pos;
    if (unzGoToFilePos64(zip_, &pos) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK)
      throw PackageDamagedError(where + " is damaged");
  }
  // Set only once the part is really open, because close_part() goes by it.
  open_ = &e;
  where_ = std::move(where);
  allowed_ = allowed;
  total_ = 0;
  crc_ = crc32(0, nullptr, 0);
}

// Closing before the end skips the size and checksum test; only read_part() reports a mismatch.
void Package::close_part() {
  if (open_) {
    if (open_->own_check)
      raw_->stop();
    else
      unzCloseCurrentFile(zip_);
  }
  open_ = nullptr;
}

// Returns 0 at the part's end and on each call after it. `size` must not be 0, since a read of
// nothing is taken as the end.
std::size_t Package::read_part(char* buffer, std::size_t size) {
  if (!open_) return 0;
  // Keeps the size within the narrower integer types that minizip and zlib take.
  size = std::min<std::size_t>(size, 1u << 30);
  auto n = open_->own_check ? raw_->read(buffer, size)
                            : unzReadCurrentFile(zip_, buffer, static_cast<unsigned>(size));
  if (n < 0) {
    // where_ outlives the closing, so the message can still name the part.
    close_part();
    throw PackageDamagedError(where_ + " is damaged or truncated");
  }
  total_ += static_cast<std::uint64_t>(n);
  // minizip keeps the checksum of the entries it reads and reports a mismatch on closing; for the
  // others it is summed here.
  if (open_->own_check)
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
  // Counts what really came out: RawReader inflates to the end of its stream, whatever size the
  // directory declares.
  if (total_ > allowed_) {
    close_part();
    throw WorkbookReadError(where_ + " expands past the bound for a workbook part: refused");
  }
  if (n == 0) {
    const Entry& e = *open_;
    int rc = UNZ_OK;
    if (e.own_check)
      raw_->stop();
    else
      rc = unzCloseCurrentFile(zip_);
    // Cleared before the test, so that a throw does not leave the part to be closed twice. `e`
    // stays valid because it refers to the directory's own entry.
    open_ = nullptr;
    if (rc != UNZ_OK || total_ != e.size || (e.own_check && crc_ != e.crc))
      throw PackageDamagedError(where_ + " is damaged (its checksum or size does not match)");
  }
  return static_cast<std::size_t>(n);
}

// The sink returns false when it wants no more and is then not called again. If it throws, the
// part stays open until the next open_part() or the destructor closes it.
void Package::read(std::string_view part,
                   const std::function<bool(const char*, std::size_t)>& sink) {
  open_part(part);
  std::vector<char> buf(kReadPiece);
  bool wanted = true;
  // Read to the end even when the sink has all it needs: only there is the checksum known.
  while (std::size_t n = read_part(buf.data(), buf.size()))
    if (wanted) wanted = sink(buf.data(), n);
}

// Takes expat's list of name and value pairs, ended by a null, and compares only what follows the
// last colon: "id" finds "r:id" as well as "id", whichever comes first. Null when there is none.
const char* xml_attribute(const char** attributes, std::string_view name) {
  // Called for every cell: compared in place, without measuring each name first.
  for (const char** a = attributes; *a; a += 2) {
    const char* n = a[0];
    for (const char* p = n; *p; ++p)
      if (*p == ':') n = p + 1;
    std::size_t i = 0;
    while (i < name.size() && n[i] == name[i]) ++i;
    // The attribute's name must end here too, or "r" would match "ref".
    if (i == name.size() && n[i] == '\0') return a[1];
  }
  return nullptr;
}

// An empty URI is accepted, so a sheet that declares no namespace can be read. The two others are
// the transitional and the strict form of the format.
bool spreadsheetml_namespace(std::string_view uri) {
  return uri.empty() || uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

// Decides which elements a handler sees by name. Those of any other namespace still reach it, but
// with an empty name.
bool XmlHandler::owns_namespace(std::string_view uri) const {
  static constexpr std::array<std::string_view, 8> kOwn = {
      "http://schemas.openxmlformats.org/package/2006/relationships",
      "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties",
      "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
      "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
      "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
      "http://purl.oclc.org/ooxml/officeDocument/customProperties",
      "http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes",
      "http://purl.oclc.org/ooxml/officeDocument/extendedProperties"};
  return spreadsheetml_namespace(uri) || std::find(kOwn.begin(), kOwn.end(), uri) != kOwn.end();
}

struct XmlStream::State {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  std::string name;
  // Not empty when this code, rather than expat, found the fault; feed() then reports this text.
  std::string refused;
  int depth = 0;
  std::uint64_t fed = 0;
  XML_Index reported = 0;  // where the last thing expat reported began
  // Namespaces are followed here rather than by expat, which would build each element's
  // URI into its name: the prefixes declared, innermost last, and whether the handler owns
  // them; elements without a prefix (nearly all) take the default namespace's, kept at hand.
  struct Binding {
    std::string prefix;
    bool owned;
    // Depth of the element that declared the prefix, so that its end removes exactly its own
    // bindings.
    int depth;
  };
  std::vector<Binding> bindings;
  bool default_owned = true;

  // Records an element's declarations: xmlns:x="..." is kept as prefix "x" and a plain xmlns="..."
  // as the empty prefix. `depth` must already count this element.
  void bind(const XML_Char** atts) {
    bool changed = false;
    for (const XML_Char** a = atts; *a; a += 2) {
      const char* n = a[0];
      if (n[0] != 'x' || std::strncmp(n, "xmlns", 5) != 0 || (n[5] != '\0' && n[5] != ':'))
        continue;
      bindings.push_back({n[5] ? std::string(n + 6) : std::string(), handler->owns_namespace(a[1]),
                          depth});
      changed = true;
    }
    if (changed) default_owned = owned("");
  }
  void unbind() {
    bool changed = false;
    // Inner elements end first, so the bindings of the element now ending are together at the
    // back.
    while (!bindings.empty() && bindings.back().depth == depth) {
      bindings.pop_back();
      changed = true;
    }
    if (changed) default_owned = owned("");
  }
  // Searches from the innermost binding, so a prefix declared again hides the outer one until its
  // element ends.
  bool owned(std::string_view prefix) const {
    for (auto b = bindings.rbegin(); b != bindings.rend(); ++b)
      if (b->prefix == prefix) return b->owned;
    // No namespace, or a prefix never declared.
    return prefix.empty() && handler->owns_namespace("");
  }
  // With x bound to an owned namespace, "x:row" gives "row"; otherwise the result is empty. The
  // view points into expat's string and lasts only for the callback.
  std::string_view own_name(const XML_Char* name) const {
    const char* colon = std::strchr(name, ':');
    if (!colon) return default_owned ? std::string_view(name) : std::string_view();
    std::string_view prefix(name, static_cast<std::size_t>(colon - name));
    return owned(prefix) ? std::string_view(colon + 1) : std::string_view();
  }
  void refuse(std::string why) {
    refused = std::move(why);
    // Aborts for good: XML_Parse then returns an error, and feed() throws with the stored reason.
    XML_StopParser(parser, XML_FALSE);
  }
};

namespace {

extern "C" void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->reported = XML_GetCurrentByteIndex(s->parser);
  // The root element has depth 1, so kXmlMaxDepth levels pass and the next is refused.
  if (++s->depth > kXmlMaxDepth)
    return s->refuse("nests elements deeper than " + std::to_string(kXmlMaxDepth) + " levels");
  // Must come before own_name(): a declaration on an element applies to that element's own name.
  s->bind(atts);
  s->handler->start(s->own_name(name), atts);
  // Expat may still report the end of an empty element after this, so a handler that is done must
  // tolerate one more end().
  if (s->handler->done) XML_StopParser(s->parser, XML_FALSE);
}

extern "C" void on_end(void* data, const XML_Char* name) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->reported = XML_GetCurrentByteIndex(s->parser);
  s->handler->end(s->own_name(name));
  // Only after the name was resolved and before the depth falls: the end tag still needs these
  // bindings, and unbind() finds them by the current depth.
  s->unbind();
  --s->depth;
  if (s->handler->done) XML_StopParser(s->parser, XML_FALSE);
}

// Expat may split one text over several calls and does not end it with a zero, so a handler has to
// join the pieces by length.
extern "C" void on_text(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->reported = XML_GetCurrentByteIndex(s->parser);
  s->handler->text(text, len);
  if (s->handler->done) XML_StopParser(s->parser, XML_FALSE);
}

// Workbook parts never need a document type: one is refused before anything in it is used.
extern "C" void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<XmlStream::State*>(data)->refuse(
      "holds a document type declaration, which a workbook never needs");
}

extern "C" void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<XmlStream::State*>(data)->refuse(
      "holds an entity declaration, which a workbook never needs");
}

}  // namespace

XmlStream::XmlStream(XmlHandler& handler, std::string name) : state_(std::make_unique<State>()) {
  // The encoding given here overrides the one that the document declares.
  state_->parser = XML_ParserCreate("UTF-8");
  if (!state_->parser) throw WorkbookReadError("out of memory");
  // Kept as a pointer, so the handler must outlive the stream.
  state_->handler = &handler;
  state_->name = std::move(name);
  XML_Parser p = state_->parser;
  // The callbacks get the State, not the XmlStream, as it is held on the heap and keeps its
  // address.
  XML_SetUserData(p, state_.get());
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  XML_SetEntityDeclHandler(p, on_entity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() {
  if (state_->parser) XML_ParserFree(state_->parser);
}

void XmlStream::feed(const char* data, std::size_t size, bool last) {
  // A handler that is done has stopped the parser for good, so later input, the closing call
  // included, is dropped and no longer checked as XML.
  if (state_->handler->done) return;
  XML_Parser p = state_->parser;
  State& s = *state_;
  s.fed += size;
  // Expat takes the length as an int, so a piece must fit one; those from Package::read() are at
  // most 256 KiB.
  if (XML_Parse(p, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR) {
    // Expat keeps what it could not report yet and scans it again with every piece: time
    // would grow with the square of a tag that never ends.
    if (!last &&
        s.fed - static_cast<std::uint64_t>(std::max<XML_Index>(s.reported, 0)) > kXmlMaxPending)
      throw WorkbookReadError(visible_text(s.name, 200) +
                              " holds a tag, comment or text of more than " +
                              std::to_string(kXmlMaxPending >> 20) +
                              " MiB, past the bound for a workbook part: refused");
    return;
  }
  // The error is then only the stop that the handler itself asked for.
  if (s.handler->done && s.refused.empty()) return;
  std::string why;
  if (!s.refused.empty()) {
    why = s.refused + ": refused";
  } else {
    why = std::string("is not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(p)) +
          " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ")";
  }
  throw WorkbookReadError(visible_text(s.name, 200) + " " + why);
}

// Once the handler is done it gets no more data, but the part is still read to its end, so damage
// further on is reported all the same.
void parse_part(Package& package, std::string_view part, XmlHandler& handler) {
  XmlStream xml(handler, shown(package.file()) + " (" + std::string(part) + ")");
  package.read(part, [&](const char* data, std::size_t n) {
    xml.feed(data, n, false);
    return !handler.done;
  });
  // Ends the document, which is when an element left open or an empty part is noticed.
  xml.feed(nullptr, 0, true);
}

// Gives "xl" for "xl/workbook.xml" and nothing for a part at the top level.
std::string part_folder(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// Turns a relationship target into a zip entry name, without a leading slash. From "xl",
// "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and "../docProps/custom.xml" gives
// "docProps/custom.xml".
std::string resolve_target(std::string_view source_folder, std::string_view target) {
  std::vector<std::string> parts;
  auto push_all = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      std::string_view piece = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece == "..") {
        // A ".." above the top level is dropped, so the result never climbs out of the package.
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.emplace_back(piece);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  // A target that begins with a slash counts from the package's root, and the source folder is
  // left out.
  if (target.empty() || target.front() != '/') push_all(source_folder);
  push_all(target);
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace vorpane
