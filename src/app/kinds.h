// app/kinds.h: the kinds of object a run lists, in the order it lists them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vorpane {

// In kKinds the first three values each serve one kind, whose code and folder names are empty;
// folder_walk serves twelve kinds and report_walk serves reports alone, and those rows carry a
// code and both folder names.
enum class Collector { tables, attributes, facts, folder_walk, report_walk };

// Rows of kKinds are filled by position and all fields but one have the same type, so two swapped
// strings still compile and put a text in the wrong place. The views own nothing; in kKinds they
// point at string literals, which last as long as the program.
struct KindInfo {
  std::string_view cli_name;    //!< the name vorpane-cli takes
  std::string_view code;        //!< ObjTypeCode ("" for the schema lists)
  Collector collector;
  std::string_view top_folder;  //!< "Public Objects" or "Schema Objects" (folder kinds)
  std::string_view folder;      //!< the kind's folder in it
  std::string_view label;       //!< the text on "General"
  // Not always equal to the label: "Partition Mappings", "Custom Groups" and "Drill Maps" have
  // sheet names without the space.
  std::string_view sheet;       //!< the sheet its rows go to
  std::string_view first_line;  //!< status line before the kind
  std::string_view last_line;   //!< status line after it
};

// Must equal the number of rows in kKinds. A larger row count does not compile, but a missing row
// does: it becomes an entry of empty strings, which a lookup of "" would then find.
inline constexpr std::size_t kKindCount = 16;

// The position of a row is the kind's index, the value kind_by_cli_name returns, so moving a row
// changes both the order of the run and the indexes.
inline constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {"tables", "", Collector::tables, "", "", "Tables", "Tables", "Generating Table List.....",
     "Completed Tables"},
    {"attributes", "", Collector::attributes, "", "", "Attributes", "Attributes",
     "Generating Attribute List", "Completed Attributes"},
    {"facts", "", Collector::facts, "", "", "Facts", "Facts", "Generating Fact List",
     "Completed Facts"},
    {"hierarchies", "Hier", Collector::folder_walk, "Schema Objects", "Hierarchies",
     "Hierarchies", "Hierarchies", "Generating Hierarchy List", "Hierarchy Completed"},
    {"partition-mappings", "Part", Collector::folder_walk, "Schema Objects", "Partition Mappings",
     "Partition Mappings", "PartitionMappings", "Generating Partition Mappings",
     "Partition Mapping Completed"},
    {"transformations", "Tran", Collector::folder_walk, "Schema Objects", "Transformations",
     "Transformations", "Transformations", "Generating Tranformation List",
     "Tranformations Completed"},
    {"templates", "Temp", Collector::folder_walk, "Public Objects", "Templates", "Templates",
     "Templates", "Generating Template List", "Templates Completed"},
    {"reports", "Repo", Collector::report_walk, "Public Objects", "Reports", "Reports", "Reports",
     "Generating Reports", "Reports Completed"},
    {"metrics", "Metr", Collector::folder_walk, "Public Objects", "Metrics", "Metrics", "Metrics",
     "Generating Metric List", "Completed Metrics"},
    {"filters", "Filt", Collector::folder_walk, "Public Objects", "Filters", "Filters", "Filters",
     "Generating Filter List", "Filters Completed"},
    {"prompts", "Prom", Collector::folder_walk, "Public Objects", "Prompts", "Prompts", "Prompts",
     "Generating Prompts", "Prompts Completed"},
    {"custom-groups", "Cust", Collector::folder_walk, "Public Objects", "Custom Groups",
     "Custom Groups", "CustomGroups", "Generating CustomGroup List", "CustomGroups Completed"},
    {"consolidations", "Cons", Collector::folder_walk, "Public Objects", "Consolidations",
     "Consolidations", "Consolidations", "Generating Consolidations", "Consolidations Completed"},
    {"drill-maps", "Dril", Collector::folder_walk, "Public Objects", "Drill Maps", "Drill Maps",
     "DrillMaps", "Generating DrillMap List", "Drill Maps Completed"},
    {"autostyles", "Auto", Collector::folder_walk, "Public Objects", "AutoStyles", "AutoStyles",
     "AutoStyles", "Generating AutoStyle List", "AutoStyles Completed"},
    {"searches", "Sear", Collector::folder_walk, "Public Objects", "Searches", "Searches",
     "Searches", "Generating Search List", "Searches List Completed"},
}};

//! The index in kKinds of the kind that vorpane-cli calls `cli_name`.
inline std::optional<std::size_t> kind_by_cli_name(std::string_view cli_name) {
  // The comparison is exact and case-sensitive: "metrics" gives 8, "Metrics" gives nothing.
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i].cli_name == cli_name) return i;
  // A word such as "all" ends here too, because it is no row of the table; a caller that accepts
  // it must handle it before the lookup.
  return std::nullopt;
}

}  // namespace vorpane
