// common/atomic_file.h: a file written in its folder and put into place whole.
//
// The file is created in the folder it will go to, with no name (O_TMPFILE) where the file
// system allows it, else under a hidden name of this process. commit() makes it durable, gives
// it the normal permission bits and puts it under its final name, replacing a file of that name
// whole. Until then no other program sees it under the final name; if the process dies, an
// unnamed file vanishes with it and a hidden one is removed by the next AtomicFile in that
// folder. Not committed, nothing is left.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorpane {

//! Creating or putting the file into place failed; what() describes it.
class AtomicFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! Whether an existing file may be replaced by the one being saved.
using MayReplace = std::function<bool(const std::filesystem::path&)>;

class AtomicFile;

//! A file saved together with another under a name made from the other's ("<name>.run.json"
//! beside "<name>"): the two names are chosen together. Without a file, a name this save leaves
//! unused: the replaced file's own file there (is_own) goes with it, so that nothing of it
//! stands beside the new file as the new file's; any other file there stays.
struct Companion {
  AtomicFile* file;
  std::function<std::filesystem::path(const std::filesystem::path&)> name_of;
  //! Whether a file under the companion's name belongs to the file that the other one
  //! replaces, and is replaced with it; asked only then. Empty: none does.
  MayReplace is_own;
};

class AtomicFile {
 public:
  enum class Naming {
    unnamed_if_possible,  //!< O_TMPFILE, falling back to a hidden name
    hidden_name,          //!< always a hidden name: for libraries that resolve the path they
                          //!< are given (SQLite follows /proc/self/fd/N to a name that is gone)
  };

  //! Creates the empty file in `folder` (mode 0600 until commit) and removes hidden files that
  //! processes of this machine left there and that no longer run.
  explicit AtomicFile(const std::filesystem::path& folder,
                      Naming naming = Naming::unnamed_if_possible);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  //! The open file, read and write; -1 once committed or discarded.
  int fd() const { return fd_; }
  //! A name by which a library can open this same file: "/proc/self/fd/N" for an unnamed
  //! file, else the hidden name.
  const std::filesystem::path& path() const { return path_; }
  //! True when the file has no name until commit.
  bool unnamed() const { return unnamed_; }

  //! Flushes the file to disk, sets its mode to 0666 less the umask and puts it in place as
  //! `target` (a name in the folder), then flushes the folder. On failure nothing is left and
  //! an existing file of that name is unchanged. The file is closed afterwards either way.
  void commit(const std::filesystem::path& target);
  //! As commit, under the name free_file_name(wanted, may_replace, companions) chooses as the
  //! file goes into place, and each companion under its name made from it, all or none: a name
  //! found free is taken only while it still is (a file another process put there meanwhile is
  //! never replaced; the next name is chosen for all of them), a file that `may_replace` (or
  //! a companion's is_own) allows is replaced. An empty `may_replace` without companions is
  //! commit(wanted), with them it allows every file under the name. The name taken.
  std::filesystem::path commit(const std::filesystem::path& wanted, const MayReplace& may_replace,
                               const std::vector<Companion>& companions = {});
  //! Closes and removes the uncommitted file.
  void discard() noexcept;

 private:
  void close_fd() noexcept;
  void prepare(const std::filesystem::path& target);
  //! Puts this file and its companions into place under `target` and the names made from it,
  //! or, when a name is no longer free or allowed, none of them (false).
  bool place_with(const std::filesystem::path& target, const MayReplace& may_replace,
                  const std::vector<Companion>& companions);
  //! Gives the file the name `target` only while no file has it (false when one has); the
  //! file stays open, so that the name can still be withdrawn or kept.
  bool link_new(const std::filesystem::path& target);
  void withdraw_new() noexcept;
  void keep_new();
  [[noreturn]] void fail(const char* what, const std::filesystem::path& target, int err);

  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool prepared_ = false;
  std::filesystem::path placed_;  // the name link_new gave, until withdrawn or kept
  bool moved_ = false;            // placed_ is the hidden name's file moved, not a second name
};

//! The name to save under instead of `wanted`: `wanted` itself when no file has that name or
//! `may_replace` allows it (an empty one allows every file), else the first of "<stem>_2<ext>",
//! "<stem>_3<ext>" … that is free or may be replaced. With companions, a name is taken only
//! when each companion's name made from it is free as well, or, where the name's file is
//! replaced, holds that file's own companion (is_own).
std::filesystem::path free_file_name(const std::filesystem::path& wanted,
                                     const MayReplace& may_replace,
                                     const std::vector<Companion>& companions = {});

//! The process's umask, read without changing it where the system allows (umask(2) is
//! process-wide, and setting it to read it races with other threads creating files).
unsigned current_umask();

}  // namespace vorpane
