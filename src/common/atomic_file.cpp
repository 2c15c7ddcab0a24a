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
  withdraw_new();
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

bool AtomicFile::link_new(const std::filesystem::path& target) {
  if (unnamed_) {
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      placed_ = target;
      return true;
    }
    if (errno == EEXIST) return false;
    fail("cannot save ", target, errno);
  }
  // A second name, the hidden one dropped once the name is kept; a link, too, is made only
  // while the name is free.
  if (::link(path_.c_str(), target.c_str()) == 0) {
    placed_ = target;
    return true;
  }
  if (errno == EEXIST) return false;
  // A file system without hard links: the file moves, also only while the name is free.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot save ", target, errno);
    // Neither: as before, the name checked just now.
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("cannot save ", target, errno);
  }
  placed_ = target;
  moved_ = true;
  return true;
}

void AtomicFile::withdraw_new() noexcept {
  if (placed_.empty() || fd_ < 0) return;
  std::filesystem::path name = std::move(placed_);
  placed_.clear();
  const bool moved = moved_;
  moved_ = false;
  // Only while the name is still this file's.
  struct stat own = {};
  struct stat named = {};
  if (::fstat(fd_, &own) != 0 || ::lstat(name.c_str(), &named) != 0 || own.st_dev != named.st_dev ||
      own.st_ino != named.st_ino)
    return;
  if (moved) {
    ::rename(name.c_str(), path_.c_str());
    return;
  }
  if (unnamed_) {
    // Unlinked, an unnamed file can never be linked again: it keeps a hidden name instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path hidden =
          folder_ / (hidden_prefix(::getpid()) + random_chars() + std::string(kHiddenSuffix));
      if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, hidden.c_str(), RENAME_NOREPLACE) == 0) {
        path_ = hidden;
        unnamed_ = false;
        return;
      }
      if (errno != EEXIST) break;
    }
  }
  ::unlink(name.c_str());
}

void AtomicFile::keep_new() {
  if (!unnamed_ && !moved_) ::unlink(path_.c_str());
  placed_.clear();
  moved_ = false;
  close_fd();
  sync_folder(folder_);
}

namespace {

enum class NameState { free, replaceable, taken };

// A dangling link or a folder is a name taken as much as a file is.
NameState state_of(const std::filesystem::path& name, const MayReplace& may_replace) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(name, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return NameState::free;
  if (st.type() == std::filesystem::file_type::regular && may_replace && may_replace(name))
    return NameState::replaceable;
  return NameState::taken;
}

MayReplace every_file() {
  return [](const std::filesystem::path&) { return true; };
}

}  // namespace

bool AtomicFile::place_with(const std::filesystem::path& target, const MayReplace& may_replace,
                            const std::vector<Companion>& companions) {
  struct Step {
    AtomicFile* file;
    std::filesystem::path name;
    const Companion* companion = nullptr;  // none: the file itself
    bool replaces = false;
    bool done = false;
  };
  std::vector<Step> steps{{this, target}};
  std::vector<Step> unused;  // companions without a file
  for (const Companion& c : companions) (c.file ? steps : unused).push_back({c.file, c.name_of(target), &c});
  auto undo = [&] {
    for (Step& s : steps) {
      if (s.replaces && s.done) ::unlink(s.name.c_str());  // this save's, the earlier one gone
      if (!s.replaces) s.file->withdraw_new();
    }
  };
  bool replacing = false;
  try {
    // Free names are taken at once, so that none can be taken by another meanwhile; nothing is
    // replaced until every name is this save's or allowed.
    for (Step& s : steps) {
      NameState state = state_of(s.name, !s.companion ? may_replace
                                         : replacing  ? s.companion->is_own
                                                      : MayReplace());
      if (state == NameState::taken || (state == NameState::free && !s.file->link_new(s.name))) {
        undo();
        return false;
      }
      s.replaces = state == NameState::replaceable;
      if (!s.companion) replacing = s.replaces;
    }
    for (Step& s : steps) {
      if (!s.replaces) continue;
      s.file->commit(s.name);
      s.done = true;
    }
  } catch (...) {
    undo();
    throw;
  }
  for (Step& s : steps)
    if (!s.replaces) s.file->keep_new();
  // The replaced file's own files that this save has none for go with it.
  if (replacing && !unused.empty()) {
    for (const Step& s : unused)
      if (state_of(s.name, s.companion->is_own) == NameState::replaceable) ::unlink(s.name.c_str());
    sync_folder(folder_);
  }
  return true;
}

std::filesystem::path AtomicFile::commit(const std::filesystem::path& wanted,
                                         const MayReplace& may_replace,
                                         const std::vector<Companion>& companions) {
  if (!may_replace && companions.empty()) {
    commit(wanted);
    return wanted;
  }
  const MayReplace rule = may_replace ? may_replace : every_file();
  prepare(wanted);
  for (const Companion& c : companions)
    if (c.file) c.file->prepare(c.name_of(wanted));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Found free a moment ago, a name may have been taken since: placing asks again.
    std::filesystem::path target = free_file_name(wanted, rule, companions);
    if (place_with(target, rule, companions)) return target;
  }
  fail("cannot save ", wanted, EEXIST);
}

void AtomicFile::close_fd() noexcept {
  ::close(fd_);
  fd_ = -1;
}

std::filesystem::path free_file_name(const std::filesystem::path& wanted,
                                     const MayReplace& may_replace,
                                     const std::vector<Companion>& companions) {
  if (!may_replace && companions.empty()) return wanted;
  const MayReplace rule = may_replace ? may_replace : every_file();
  std::filesystem::path candidate = wanted;
  for (int n = 2;; ++n) {
    NameState state = state_of(candidate, rule);
    bool usable = state != NameState::taken;
    for (std::size_t i = 0; usable && i < companions.size(); ++i)
      usable = !companions[i].file || state_of(companions[i].name_of(candidate),
                        state == NameState::replaceable ? companions[i].is_own : MayReplace()) !=
               NameState::taken;
    if (usable) return candidate;
    candidate = wanted.parent_path() /
                (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
  }
}

}  // namespace vorpane
