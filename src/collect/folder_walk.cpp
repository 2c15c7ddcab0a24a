#include "collect/folder_walk.h"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/cell_text.h"
#include "common/run_failure.h"
#include "common/visible_text.h"

namespace vorpane {
namespace {

// Levels 1 to 4 have messages of their own; deeper failures are the walk's.
constexpr std::array<const char*, 4> kFilterMessages = {
    "-Error in A_Validate -", "-Error in B-V-", "-Error in C-V-", "-Error in D_V-"};
constexpr std::array<const char*, 4> kReaderMessages = {
    "- Error A_Loop - ", "-Error in B-lp-", "-Error in CC-LP-", "-Error in D-Lp-"};
constexpr const char* kWalkMessage = "-Error in Gen -";
constexpr const char* kWriteMessage = "- Error in Vali_Write - ";
constexpr const char* kReportsMessage = "-Error in Getting Reports List-";

// A path longer than this cannot show its end in a cell anyway.
constexpr std::size_t kPathBytesShown = 4 * kCellTextMax + 16;
// No project's tree goes near this; a server whose folders keep going deeper is not one.
constexpr std::size_t kLongestPath = 8 * kPathBytesShown;

struct Frame {
  std::vector<MetaObject> members;
  std::size_t next = 0;
  std::size_t path_size = 0;  // the path's length before this frame's folder was appended
  std::int64_t level = 1;     // the depth of the members
  std::uint32_t folder = 0;   // the folder that holds the members, in Walk::folders_
};

class Walk {
 public:
  Walk(ObjectSource& objects, WalkKind kind, const DateFilter& filter, RowSink& sink,
       const ListedCallback& listed)
      : objects_(objects), kind_(kind), filter_(filter), sink_(sink), listed_(listed) {}

  std::int64_t run(const MetaObject& kind_folder, const std::string& folder_path) {
    path_ = folder_path;
    kind_path_ = folder_path;
    enter(kind_folder, kNone);
    std::vector<MetaObject> top = read_contents(kind_folder);
    if (top.empty()) return 0;
    frames_.push_back(Frame{std::move(top), 0, path_.size(), 1, 0});
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.next == f.members.size()) {
        path_.resize(f.path_size);
        frames_.pop_back();
        continue;
      }
      MetaObject& m = f.members[f.next++];
      if (!m.is_folder()) {
        visit_object(m, f.level);
        continue;
      }
      // Whatever the source's own checks missed, a folder met twice in one walk would be
      // walked again and again: it fails here.
      const std::uint32_t parent = f.folder;
      if (std::optional<std::uint32_t> first = enter(m, parent))
        throw level_failure(kReaderMessages, f.level, met_again(m, *first, parent));
      const auto number = static_cast<std::uint32_t>(folders_.size() - 1);
      std::vector<MetaObject> children = read_contents(m);
      if (children.empty()) continue;
      std::int64_t level = f.level + 1;
      std::size_t path_size = path_.size();
      path_ += '\\';
      path_ += m.name;
      if (path_.size() > kLongestPath)
        throw own_failure("the folders below " + folder_path + " go deeper than any project's: the path of folder " +
                          m.id + " is longer than " + std::to_string(kLongestPath) + " bytes");
      // A folder whose last member is being entered has nothing left to visit: its frame
      // goes, so a chain of nested folders holds one frame, however deep.
      if (f.next == f.members.size()) {
        path_size = f.path_size;
        frames_.pop_back();
      }
      frames_.push_back(Frame{std::move(children), 0, path_size, level, number});
    }
    return serial_;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Records a folder the walk enters below `parent`; when it was entered before, its number.
  std::optional<std::uint32_t> enter(const MetaObject& folder, std::uint32_t parent) {
    auto [it, added] = entered_.try_emplace(folder.id, static_cast<std::uint32_t>(folders_.size()));
    if (!added) return it->second;
    folders_.push_back(Entered{parent, folder.name});
    return std::nullopt;
  }

  // The kind folder's path, then the names down to folder `number`.
  std::string path_of(std::uint32_t number) const {
    std::vector<const std::string*> names;
    for (std::uint32_t f = number; f != 0 && f != kNone; f = folders_[f].parent)
      names.push_back(&folders_[f].name);
    std::string path = kind_path_;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "\\" + **it;
    return path;
  }

  // A folder met again below `parent`, first entered as folder `first`: inside itself when it
  // holds `parent`, else a member of two folders.
  std::string met_again(const MetaObject& m, std::uint32_t first, std::uint32_t parent) const {
    const std::string folder = "folder " + (m.id.empty() ? "with an empty ID" : m.id);
    for (std::uint32_t f = parent; f != kNone; f = folders_[f].parent)
      if (f == first)
        return folder + " (" + visible_text(path_ + "\\" + m.name, kShownTextMax) +
               ") lies inside itself";
    return folder + " is listed in two folders, as " + visible_text(path_of(first), kShownTextMax) +
           " and as " + visible_text(path_ + "\\" + m.name, kShownTextMax);
  }

  std::vector<MetaObject> read_contents(const MetaObject& folder) {
    try {
      return objects_.contents(folder);
    } catch (const MetadataError& e) {
      throw own_failure(e.what());
    }
  }

  void visit_object(const MetaObject& m, std::int64_t level) {
    bool pass = false;
    try {
      // The modification date first, as in the schema lists: a doubly bad object reports it.
      Timestamp modified = m.modified.get();
      Timestamp created = m.created.get();
      pass = filter_.validate(modified, created);
    } catch (const MetadataError& e) {
      throw level_failure(kFilterMessages, level, e.what());
    }
    if (!pass) return;
    ++serial_;
    std::string_view owner;
    try {
      owner = m.owner.get();
    } catch (const MetadataError& e) {
      throw level_failure(kReaderMessages, level, e.what());
    }
    std::string_view path;
    if (path_.size() > kPathBytesShown) {
      path = std::string_view(path_).substr(0, kPathBytesShown);
    } else {
      object_path_.assign(path_);
      object_path_ += '\\';
      object_path_ += m.name;
      path = object_path_;
    }
    try {
      sink_.write(ObjectRow{serial_, m, path, owner});
    } catch (const RowSinkError& e) {
      throw RunFailure(kind_ == WalkKind::reports ? kReportsMessage : kWriteMessage, e.what());
    }
    if (listed_) listed_();
  }

  RunFailure own_failure(const std::string& description) const {
    if (kind_ == WalkKind::reports) return RunFailure(kReportsMessage, description);
    return RunFailure(std::string(kWalkMessage) + description, description);
  }

  RunFailure level_failure(const std::array<const char*, 4>& messages, std::int64_t level,
                           const std::string& description) const {
    if (level <= 4) return RunFailure(messages[static_cast<std::size_t>(level - 1)], description);
    return own_failure(description);
  }

  ObjectSource& objects_;
  WalkKind kind_;
  const DateFilter& filter_;
  RowSink& sink_;
  const ListedCallback& listed_;
  std::vector<Frame> frames_;
  struct Entered {
    std::uint32_t parent;  // kNone for the kind folder
    std::string name;
  };
  std::vector<Entered> folders_;                            // the folders this walk entered
  std::unordered_map<std::string, std::uint32_t> entered_;  // their IDs -> their numbers
  std::string kind_path_;
  std::string path_;
  std::string object_path_;
  std::int64_t serial_ = 0;
};

}  // namespace

std::int64_t walk_folder(ObjectSource& objects, const MetaObject& kind_folder,
                         const std::string& folder_path, WalkKind kind, const DateFilter& filter,
                         RowSink& sink, const ListedCallback& listed) {
  return Walk(objects, kind, filter, sink, listed).run(kind_folder, folder_path);
}

}  // namespace vorpane
