#include "common/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vorpane {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::filesystem::path folder_of(const std::filesystem::path& p) {
  return p.empty() ? std::filesystem::path(".") : p;
}

// The host part of hidden names: letters and digits of the host name, so that folders shared
// between machines only lose leftovers of this machine's processes.
const std::string& host_tag() {
  static const std::string tag = [] {
    char name[256] = {};
    std::string out;
    if (::gethostname(name, sizeof name - 1) == 0)
      for (const char* c = name; *c && out.size() < 32; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
          out += *c;
    return out.empty() ? std::string("host") : out;
  }();
  return tag;
}

// ".vorpane-<host>-<pid>-": the start of every hidden name this process makes.
std::string hidden_prefix(long pid) {
  return ".vorpane-" + host_tag() + "-" + std::to_string(pid) + "-";
}
constexpr std::string_view kHiddenSuffix = ".part";
constexpr std::size_t kRandomChars = 6;

std::string random_chars() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomChars];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (auto& b : bytes) b = static_cast<unsigned char>(v >>= 5);
  }
  std::string s;
  for (unsigned char b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
  return s;
}

// The pid in a hidden name of this host, or -1 when `name` is not one.
long hidden_name_pid(const std::string& name) {
  const std::string start = ".vorpane-" + host_tag() + "-";
  if (name.rfind(start, 0) != 0) return -1;
  std::size_t i = start.size(), digits = 0;
  long pid = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10)
    pid = pid * 10 + (name[i++] - '0'), ++digits;
  if (digits == 0 || i >= name.size() || name[i] != '-') return -1;
  if (name.size() != i + 1 + kRandomChars + kHiddenSuffix.size()) return -1;
  if (name.compare(name.size() - kHiddenSuffix.size(), kHiddenSuffix.size(), kHiddenSuffix) != 0)
    return -1;
  return pid;
}

// Hidden files of processes that no longer run: a killed run on a file system without
// unnamed files, or one killed between its two steps of replacing a file.
void remove_abandoned_files(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    long pid = hidden_name_pid(name);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still runs
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

// Flushes a directory; some file systems refuse fsync on one, which is no failure.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

unsigned current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  mode_t m = ::umask(0);  // kernels before 4.7 do not show it
  ::umask(m);
  return m;
}

AtomicFile::AtomicFile(const std::filesystem::path& folder, Naming naming)
    : folder_(folder_of(folder)) {
  remove_abandoned_files(folder_);
  if (naming == Naming::unnamed_if_possible) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      path_ = "/proc/self/fd/" + std::to_string(fd_);
      // Linking it into place goes through /proc: without /proc, use a name.
      if (::access(path_.c_str(), F_OK) == 0) {
        unnamed_ = true;
        return;
      }
      ::close(fd_);
      fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      int err = errno;
      throw AtomicFileError("cannot create a file in " + folder_.string() + ": " + errno_text(err));
    }
  }
  std::string pattern =
      (folder_ / (hidden_prefix(::getpid()) + "XXXXXX" + std::string(kHiddenSuffix))).string();
  fd_ = ::mkostemps(pattern.data(), static_cast<int>(kHiddenSuffix.size()), O_CLOEXEC);
  if (fd_ < 0) {
    int err = errno;
    throw AtomicFileError("cannot create a file in " + folder_.string() + ": " + errno_text(err));
  }
  path_ = pattern;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ < 0) return;
  close_fd();
  if (!unnamed_) ::unlink(path_.c_str());
}

void AtomicFile::fail(const char* what, const std::filesystem::path& target, int err) {
  discard();
  throw AtomicFileError(std::string(what) + target.string() + ": " + errno_text(err));
}

void AtomicFile::prepare(const std::filesystem::path& target) {
  if (fd_ < 0) throw AtomicFileError("cannot save " + target.string() + ": the file is closed");
  if (prepared_) return;
  if (::fsync(fd_) != 0) fail("cannot write ", target, errno);
  if (::fchmod(fd_, 0666 & ~static_cast<mode_t>(current_umask())) != 0) fail("cannot save ", target, errno);
  prepared_ = true;
}

void AtomicFile::commit(const std::filesystem::path& target) {
  prepare(target);
  std::filesystem::path named = path_;
  if (unnamed_) {
    // A new name takes the file in one step; an existing one is replaced by a rename, from a
    // hidden name of this process (removed by a later run should this one die in between).
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      close_fd();
      sync_folder(folder_);
      return;
    }
    if (errno != EEXIST) fail("cannot save ", target, errno);
    for (int attempt = 0;; ++attempt) {
      named = folder_ / (hidden_prefix(::getpid()) + random_chars() + std::string(kHiddenSuffix));
      if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt > 100) fail("cannot save ", target, errno);
    }
  }
  close_fd();
  if (::rename(named.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(named.c_str());
    throw AtomicFileError("cannot save " + target.string() + ": " + errno_text(err));
  }
  sync_folder(folder_);
}

// Puts the file in place as `target` only if no file has that name; false when one has.
bool AtomicFile::place_new(const std::filesystem::path& target) {
  auto placed = [&] {
    close_fd();
    sync_folder(folder_);
    return true;
  };
  if (unnamed_) {
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return placed();
    if (errno == EEXIST) return false;
    fail("cannot save ", target, errno);
  }
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return placed();
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) fail("cannot save ", target, errno);
  // A file system without RENAME_NOREPLACE: a link, too, is made only while the name is free.
  if (::link(path_.c_str(), target.c_str()) == 0) {
    ::unlink(path_.c_str());
    return placed();
  }
  if (errno == EEXIST) return false;
  commit(target);  // neither: as before, the name checked just now
  return true;
}

std::filesystem::path AtomicFile::commit(const std::filesystem::path& wanted, const MayReplace& may_replace) {
  if (!may_replace) {
    commit(wanted);
    return wanted;
  }
  prepare(wanted);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path target = free_file_name(wanted, may_replace);
    std::error_code ec;
    auto type = std::filesystem::symlink_status(target, ec).type();
    if (!ec && type != std::filesystem::file_type::not_found) {
      // Found free a moment ago, another process may have taken it since: asked again.
      if (type == std::filesystem::file_type::regular && may_replace(target)) {
        commit(target);
        return target;
      }
      continue;
    }
    if (place_new(target)) return target;
  }
  fail("cannot save ", wanted, EEXIST);
}

void AtomicFile::close_fd() noexcept {
  ::close(fd_);
  fd_ = -1;
}

std::filesystem::path free_file_name(const std::filesystem::path& wanted, const MayReplace& may_replace) {
  if (!may_replace) return wanted;
  std::filesystem::path candidate = wanted;
  for (int n = 2;; ++n) {
    std::error_code ec;
    // A dangling link or a folder is a name taken as much as a file is.
    auto st = std::filesystem::symlink_status(candidate, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) return candidate;
    if (st.type() == std::filesystem::file_type::regular && may_replace(candidate)) return candidate;
    candidate = wanted.parent_path() /
                (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
  }
}

}  // namespace vorpane
