// run/project_folders.h: the folder of each project's inventories in a run over every project.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorpane {

//! Longest folder name, in bytes.
inline constexpr std::size_t kProjectFolderMax = 200;

//! `name` as one folder name: '/', NUL, control characters and bytes that are not UTF-8 become
//! '_', leading dots become '_' (no hidden folder, no "." or ".."), an empty name is "_", and a
//! name longer than kProjectFolderMax bytes is cut at a character boundary.
std::string safe_folder_name(std::string_view name);

//! The folder of each project in `names` (the server's list), one folder per project and no
//! two alike, even where the case of letters is all that tells them apart (a share that
//! ignores case). A name that is its own safe form keeps it; a name that had to be made safe
//! gets "~" and eight hex digits of a hash of its exact name, so its folder stays the same
//! from run to run whatever other projects come and go; of names that differ only in case,
//! all but the least get the mark too.
std::vector<std::string> project_folder_names(const std::vector<std::string>& names);

}  // namespace vorpane
