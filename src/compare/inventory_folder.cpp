/*
 * Finds the inventories in a folder and decides from their run records which of them belong
 * together. Listing a folder and choosing the previous inventory read workbooks, while the check
 * for replacing a file also takes .csv and .jsonl files, whose record lies in a companion file.
 * That check and the search for the previous run compare server and project through the same
 * function, so they agree on what one project is. Nothing is cached: the files are read again on
 * each call.
 */
#include "compare/inventory_folder.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/visible_text.h"
#include "compare/inventory_reader.h"
#include "workbook/run_output.h"

namespace vorpane {
namespace {

constexpr std::string_view kInventoryPrefix = "MSTR_VorpaneSheet_";
// A companion bigger than this is no record this tool wrote.
constexpr std::uintmax_t kCompanionMax = 64 * 1024;

bool has_suffix(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The match is case-sensitive: "a.CSV" is not a record file here and goes to the workbook reader.
bool record_file_name(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  return ext == ".csv" || ext == ".jsonl";
}

// The record in a record file's companion (record_json's form).
std::optional<RunRecord> companion_record(const std::filesystem::path& file, std::string& problem) {
  std::filesystem::path companion = record_companion(file);
  std::error_code ec;
  // No companion means no record and leaves `problem` empty, so a plain .csv is not reported as
  // damaged.
  if (!std::filesystem::is_regular_file(companion, ec)) return std::nullopt;
  std::string name = visible_text(companion.filename().string(), 300);
  // Checked before the read, because the whole companion is then taken into memory. A size that
  // cannot be found out is treated like one that is too large.
  auto size = std::filesystem::file_size(companion, ec);
  if (ec || size > kCompanionMax) {
    problem = name + ": its run record is not taken: it is larger than any record";
    return std::nullopt;
  }
  std::ifstream in(companion, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  auto record = record_from_json(text.str(), why);
  if (!why.empty()) problem = name + ": its run record is not taken: " + why;
  return record;
}

// The record of any inventory file: a workbook's properties, a record file's companion.
std::optional<RunRecord> file_record(const std::filesystem::path& file, std::string& problem) {
  problem.clear();
  if (record_file_name(file)) return companion_record(file, problem);
  return read_run_record(file, problem);
}

}  // namespace

bool same_project(const RunRecord& a, const RunRecord& b) {
  // Two IDs decide alone, so a renamed project still matches and two projects of one name do not.
  if (!a.project_id.empty() && !b.project_id.empty()) return a.project_id == b.project_id;
  return a.project == b.project;
}

bool same_server_and_project(const RunRecord& a, const RunRecord& b) {
  return a.server == b.server && same_project(a, b);
}

bool replaceable_by(const std::filesystem::path& existing, const RunRecord& run) {
  try {
    std::string problem;
    auto record = file_record(existing, problem);
    return record && same_server_and_project(*record, run);
  } catch (const std::exception&) {
    return false;  // not a workbook, unreadable: kept
  }
}

std::vector<FolderInventory> inventories_in(const std::filesystem::path& folder,
                                            std::vector<std::string>& warnings) {
  std::vector<FolderInventory> found;
  std::error_code ec;
  // The error_code forms make a folder that is missing or cannot be listed end the loop instead of
  // throwing.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    std::string name = file.filename().string();
    if (name.compare(0, kInventoryPrefix.size(), kInventoryPrefix) != 0) continue;
    if (!has_suffix(name, ".xls") && !has_suffix(name, ".xlsx")) continue;
    std::error_code st;
    if (!it->is_regular_file(st)) continue;
    try {
      std::string problem;
      auto record = read_run_record(file, problem);
      if (!problem.empty()) warnings.push_back(problem);
      // A file with neither record nor problem is passed over silently.
      if (record) found.push_back({file, std::move(*record)});
    } catch (const std::exception& e) {
      warnings.push_back(visible_text(e.what()));
    }
  }
  // previous_inventory takes the first match, so it relies on this order. The name breaks ties,
  // which makes the result independent of the order in which the directory is listed.
  std::sort(found.begin(), found.end(), [](const FolderInventory& a, const FolderInventory& b) {
    if (a.record.started != b.record.started) return a.record.started > b.record.started;
    return a.file.filename() > b.file.filename();
  });
  return found;
}

std::optional<FolderInventory> previous_inventory(const std::filesystem::path& folder, const RunRecord& run,
                                                  std::vector<std::string>& warnings,
                                                  const std::filesystem::path& own) {
  for (FolderInventory& f : inventories_in(folder, warnings)) {
    std::error_code ec;
    // Compares the files themselves, not the spelling of their paths, so `own` is recognised
    // through a relative path too. An error counts as a different file.
    if (!own.empty() && std::filesystem::equivalent(f.file, own, ec)) continue;
    if (f.record.started <= run.started && same_server_and_project(f.record, run) &&
        f.record.filter == run.filter)
      return std::move(f);
  }
  return std::nullopt;
}

}  // namespace vorpane
