/*
 * Writes a zip container to an open descriptor through minizip, whose file callbacks lead to a
 * buffered ZipFile. An entry goes in either whole through add_entry, which compresses it, or as
 * begin_entry, write and end_entry, which take data that is already deflated. Entries follow one
 * another, and finish() must come last, as it writes the directory and releases the handle. The
 * first system error stays in ZipFile, where fail() turns it into the message of the exception.
 */
#include "workbook/zip_writer.h"

#include <minizip/zip.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorpane {

// minizip's file functions over our descriptor. A failed write keeps its errno for the message
// and fails every call after it.
struct ZipFile {
  static constexpr std::size_t kBuffer = 1 << 18;
  int fd;
  // Starts at 0 without asking the descriptor, which must therefore stand at the beginning of its
  // file.
  std::uint64_t pos = 0;  // logical offset: written plus buffered
  std::string buffer;
  int error = 0;

  explicit ZipFile(int d) : fd(d) { buffer.reserve(kBuffer); }

  bool flush() {
    std::size_t done = 0;
    while (error == 0 && done < buffer.size()) {
      ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
      // An interrupted write is tried again, and a short one continues after the bytes taken. A
      // write of nothing counts as EIO, so the loop cannot spin.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        error = n < 0 ? errno : EIO;
      else
        done += static_cast<std::size_t>(n);
    }
    // Emptied after a failure too; `error` then stops all later output.
    buffer.clear();
    return error == 0;
  }
  uLong put(const void* data, uLong size) {
    if (error) return 0;
    // Makes room first. A block larger than the whole buffer is still appended, and the next test
    // writes it out at once.
    if (buffer.size() + size > kBuffer && !flush()) return 0;
    buffer.append(static_cast<const char*>(data), size);
    if (buffer.size() >= kBuffer && !flush()) return 0;
    pos += size;
    return size;
  }
  long seek(ZPOS64_T offset, int origin) {
    // Buffered bytes belong at the old position, so they must go out before the descriptor moves.
    // minizip seeks back to fill in an entry's sizes and checksum when it closes the entry.
    if (!flush()) return -1;
    int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
                 : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                    : SEEK_CUR;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (r < 0) {
      error = errno;
      return -1;
    }
    pos = static_cast<std::uint64_t>(r);
    return 0;
  }
};

namespace {

ZipFile& file_of(voidpf stream) { return *static_cast<ZipFile*>(stream); }

// Hands back the ZipFile given as `opaque`, which the other callbacks then receive as their
// stream.
voidpf ZCALLBACK open_file(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK read_file(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK write_file(voidpf, voidpf stream, const void* buf, uLong size) {
  return file_of(stream).put(buf, size);
}
ZPOS64_T ZCALLBACK tell_file(voidpf, voidpf stream) { return file_of(stream).pos; }
long ZCALLBACK seek_file(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return file_of(stream).seek(offset, origin);
}
// Flushes only; the descriptor stays open for its owner.
int ZCALLBACK close_file(voidpf, voidpf stream) { return file_of(stream).flush() ? 0 : -1; }
int ZCALLBACK error_file(voidpf, voidpf stream) { return file_of(stream).error; }

zip_fileinfo entry_info() {
  zip_fileinfo info{};
  // A fixed date, 1 January 1980, keeps the entries' headers independent of the clock.
  info.tmz_date.tm_mday = 1;
  info.tmz_date.tm_year = 1980;
  return info;
}

}  // namespace

ZipWriter::ZipWriter(int fd) : file_(std::make_unique<ZipFile>(fd)) {
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = open_file;
  funcs.zread_file = read_file;
  funcs.zwrite_file = write_file;
  funcs.ztell64_file = tell_file;
  funcs.zseek64_file = seek_file;
  funcs.zclose_file = close_file;
  funcs.zerror_file = error_file;
  funcs.opaque = file_.get();
  zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &funcs);
  if (!zip_) fail("cannot start the workbook's zip container: ", ZIP_INTERNALERROR);
}

ZipWriter::~ZipWriter() {
  // An unfinished container is only dropped: its file is discarded with it.
  if (zip_) zipClose(zip_, nullptr);
}

void ZipWriter::fail(const char* what, int minizip_error) {
  int err = file_->error;
  // A stored system error says more than minizip's code, so it is preferred when there is one.
  std::string text = what;
  if (err != 0)
    text += std::strerror(err);
  else
    text += "zip error " + std::to_string(minizip_error);
  throw ZipError(text);
}

void ZipWriter::begin_entry(const std::string& name) {
  zip_fileinfo info = entry_info();
  // The 1 after the compression level selects raw mode: bytes are stored as given and must be a
  // deflate stream without a zlib header. The last argument asks for zip64 fields, needed because
  // the size is not known yet and may pass 4 GiB.
  int rc = zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, 1);
  if (rc != ZIP_OK) fail("cannot write the workbook: ", rc);
}

void ZipWriter::write(const char* data, std::size_t size) {
  while (size > 0) {
    // minizip takes an unsigned length, so larger data goes in pieces of at most 1 GiB.
    unsigned n = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int rc = zipWriteInFileInZip(zip_, data, n);
    if (rc != ZIP_OK) fail("cannot write the workbook: ", rc);
    data += n;
    size -= n;
  }
}

// Counts what minizip has handed over. It holds back part of an entry's data itself, so this marks
// the start of the data when called right after begin_entry.
std::uint64_t ZipWriter::position() const { return file_->pos; }

void ZipWriter::end_entry(std::uint64_t size, std::uint32_t crc) {
  // In raw mode minizip cannot work these out: `size` is the length before compression, and `crc`
  // covers the uncompressed data, including whatever patch() changes.
  int rc = zipCloseFileInZipRaw64(zip_, size, crc);
  if (rc != ZIP_OK) fail("cannot write the workbook: ", rc);
}

void ZipWriter::patch(std::uint64_t offset, std::string_view bytes) {
  // The bytes to replace may still be in the buffer and would overwrite the patch later. pwrite
  // leaves the descriptor's position alone, so appending continues where it was.
  if (!file_->flush()) fail("cannot write the workbook: ", ZIP_ERRNO);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(file_->fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file_->error = n < 0 ? errno : EIO;
      fail("cannot write the workbook: ", ZIP_ERRNO);
    }
    done += static_cast<std::size_t>(n);
  }
}

void ZipWriter::finish() {
  int rc = zipClose(zip_, nullptr);
  // zipClose frees the handle even when it fails; clearing it first keeps the destructor from
  // closing it again when fail() throws.
  zip_ = nullptr;
  if (rc != ZIP_OK || !file_->flush()) fail("cannot write the workbook: ", rc);
}

void ZipWriter::add_entry(const std::string& name, std::string_view data) {
  zip_fileinfo info = entry_info();
  int rc = zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, 1);
  if (rc != ZIP_OK) fail("cannot write the workbook: ", rc);
  write(data.data(), data.size());
  rc = zipCloseFileInZip(zip_);
  if (rc != ZIP_OK) fail("cannot write the workbook: ", rc);
}

}  // namespace vorpane
