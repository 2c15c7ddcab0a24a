// compare/inventory_folder.h: the inventories in a folder, known by the runs they record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workbook/run_record.h"

namespace vorpane {

//! True when two records are of one project: by project ID where both have one, else by name.
bool same_project(const RunRecord& a, const RunRecord& b);

//! True when two records are of one server (its name as given at login) and one project.
bool same_server_and_project(const RunRecord& a, const RunRecord& b);

//! True when the file `existing` may be replaced by the inventory of `run`: it is a workbook
//! whose record is of the same server and project. Anything else (another project's, a file
//! without a record, not a workbook) is kept.
bool replaceable_by(const std::filesystem::path& existing, const RunRecord& run);

struct FolderInventory {
  std::filesystem::path file;
  RunRecord record;
};

//! Every workbook in `folder` (not its sub-folders) named MSTR_VorpaneSheet_* that holds a run
//! record, newest run first (by the run's start it records; files of one start by name).
//! Files that cannot be read or whose record is damaged are left out, each with a line in
//! `warnings` naming it.
std::vector<FolderInventory> inventories_in(const std::filesystem::path& folder,
                                            std::vector<std::string>& warnings);

//! The previous inventory for `run` in `folder`: the newest of the same server, project and
//! filter whose run started before `run.started` (or in the same second: starts are kept to the
//! second), never `own` (the run's own inventory, when it went into that folder); nothing when
//! there is none.
std::optional<FolderInventory> previous_inventory(const std::filesystem::path& folder,
                                                  const RunRecord& run,
                                                  std::vector<std::string>& warnings,
                                                  const std::filesystem::path& own = {});

}  // namespace vorpane
