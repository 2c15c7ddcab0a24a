// metadata/folder_lookup.h: the two top folders and the kind folders inside them (FindObjNo).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "metadata/metadata.h"

namespace vorpane {

inline constexpr std::string_view kPublicObjects = "Public Objects";
inline constexpr std::string_view kSchemaObjects = "Schema Objects";

//! The kind folders looked for, each a direct member of its top folder.
inline constexpr std::array<std::string_view, 10> kPublicKindFolders = {
    "AutoStyles", "Searches", "Templates", "Reports", "Prompts",
    "Metrics", "Filters", "Custom Groups", "Consolidations", "Drill Maps"};
inline constexpr std::array<std::string_view, 3> kSchemaKindFolders = {
    "Transformations", "Partition Mappings", "Hierarchies"};

struct KindFolders {
  MetaObject public_objects;
  MetaObject schema_objects;
  std::array<std::optional<MetaObject>, kPublicKindFolders.size()> public_kinds;
  std::array<std::optional<MetaObject>, kSchemaKindFolders.size()> schema_kinds;

  //! The folder named `name` in the top folder `top`, when the project has one.
  const MetaObject* find(std::string_view top, std::string_view name) const;
};

//! Looks the folders up by exact name; where a name occurs twice the later member wins. A
//! missing top folder is a MetadataError; a missing kind folder is not.
KindFolders find_kind_folders(ObjectSource& objects);

}  // namespace vorpane
