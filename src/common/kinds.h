// common/kinds.h: the kinds of object a run lists, in the order it lists them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorpane {

//! The schema's three lists and what each backend calls them.
enum class SchemaList { tables, attributes, facts };

struct SchemaListInfo {
  SchemaList list;
  std::string_view name;     //!< the repository's `schema_entries.list`
  int rest_type;             //!< the REST metadata search's object type
  std::string_view failure;  //!< the run log's message when the list fails
};

inline constexpr std::array<SchemaListInfo, 3> kSchemaLists = {{
    {SchemaList::tables, "tables", 15, "-Error in Getting Tables List-"},
    {SchemaList::attributes, "attributes", 12, "-Error in getting Attributes List - "},
    {SchemaList::facts, "facts", 13, "-Error in Getting Facts -"},
}};

inline constexpr const SchemaListInfo& schema_list_info(SchemaList list) {
  return kSchemaLists[static_cast<std::size_t>(list)];
}

//! The two top folders of a project that hold the kind folders.
inline constexpr std::string_view kPublicObjects = "Public Objects";
inline constexpr std::string_view kSchemaObjects = "Schema Objects";

enum class Collector { schema_list, folder_walk, report_walk };

struct KindInfo {
  std::string_view cli_name;    //!< the name vorpane-cli takes
  std::string_view code;        //!< ObjTypeCode ("" for the schema lists)
  Collector collector;
  SchemaList schema;            //!< the list (schema_list kinds only)
  std::string_view top_folder;  //!< "Public Objects" or "Schema Objects" (folder kinds)
  std::string_view folder;      //!< the kind's folder in it
  std::string_view label;       //!< the text on "General"
  std::string_view sheet;       //!< the sheet its rows go to
  std::string_view first_line;  //!< status line before the kind
  std::string_view last_line;   //!< status line after it
};

inline constexpr std::size_t kKindCount = 16;

inline constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {"tables", "", Collector::schema_list, SchemaList::tables, "", "", "Tables", "Tables", "Generating Table List.....",
     "Completed Tables"},
    {"attributes", "", Collector::schema_list, SchemaList::attributes, "", "", "Attributes", "Attributes",
     "Generating Attribute List", "Completed Attributes"},
    {"facts", "", Collector::schema_list, SchemaList::facts, "", "", "Facts", "Facts", "Generating Fact List",
     "Completed Facts"},
    {"hierarchies", "Hier", Collector::folder_walk, {}, kSchemaObjects, "Hierarchies",
     "Hierarchies", "Hierarchies", "Generating Hierarchy List", "Hierarchy Completed"},
    {"partition-mappings", "Part", Collector::folder_walk, {}, kSchemaObjects, "Partition Mappings",
     "Partition Mappings", "PartitionMappings", "Generating Partition Mappings",
     "Partition Mapping Completed"},
    {"transformations", "Tran", Collector::folder_walk, {}, kSchemaObjects, "Transformations",
     "Transformations", "Transformations", "Generating Tranformation List",
     "Tranformations Completed"},
    {"templates", "Temp", Collector::folder_walk, {}, kPublicObjects, "Templates", "Templates",
     "Templates", "Generating Template List", "Templates Completed"},
    {"reports", "Repo", Collector::report_walk, {}, kPublicObjects, "Reports", "Reports", "Reports",
     "Generating Reports", "Reports Completed"},
    {"metrics", "Metr", Collector::folder_walk, {}, kPublicObjects, "Metrics", "Metrics", "Metrics",
     "Generating Metric List", "Completed Metrics"},
    {"filters", "Filt", Collector::folder_walk, {}, kPublicObjects, "Filters", "Filters", "Filters",
     "Generating Filter List", "Filters Completed"},
    {"prompts", "Prom", Collector::folder_walk, {}, kPublicObjects, "Prompts", "Prompts", "Prompts",
     "Generating Prompts", "Prompts Completed"},
    {"custom-groups", "Cust", Collector::folder_walk, {}, kPublicObjects, "Custom Groups",
     "Custom Groups", "CustomGroups", "Generating CustomGroup List", "CustomGroups Completed"},
    {"consolidations", "Cons", Collector::folder_walk, {}, kPublicObjects, "Consolidations",
     "Consolidations", "Consolidations", "Generating Consolidations", "Consolidations Completed"},
    {"drill-maps", "Dril", Collector::folder_walk, {}, kPublicObjects, "Drill Maps", "Drill Maps",
     "DrillMaps", "Generating DrillMap List", "Drill Maps Completed"},
    {"autostyles", "Auto", Collector::folder_walk, {}, kPublicObjects, "AutoStyles", "AutoStyles",
     "AutoStyles", "Generating AutoStyle List", "AutoStyles Completed"},
    {"searches", "Sear", Collector::folder_walk, {}, kPublicObjects, "Searches", "Searches",
     "Searches", "Generating Search List", "Searches List Completed"},
}};

//! The index in kKinds of the kind that vorpane-cli calls `cli_name`.
constexpr std::optional<std::size_t> kind_by_cli_name(std::string_view cli_name) {
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i].cli_name == cli_name) return i;
  return std::nullopt;
}


//! The kinds that exist to be used by other objects: an object of one of them that nothing
//! uses is unused.
constexpr bool kind_exists_to_be_used(std::string_view cli_name) {
  for (std::string_view k : {"tables", "attributes", "facts", "metrics", "filters", "prompts", "templates",
                             "custom-groups", "consolidations", "drill-maps", "autostyles", "transformations"})
    if (k == cli_name) return true;
  return false;
}

//! An object's kind as its type and subtype name it (the server's type codes), for objects
//! that a run does not list itself: a kind's label, or "Type <n>".
std::string kind_label_of_type(long long type, long long subtype);

}  // namespace vorpane
