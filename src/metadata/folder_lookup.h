// metadata/folder_lookup.h: the two top folders and the kind folders inside them (FindObjNo).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "common/kinds.h"
#include "metadata/metadata.h"

namespace vorpane {

//! How many kinds of the kind table have their folder in `top`.
constexpr std::size_t kind_folder_count(std::string_view top) {
  std::size_t n = 0;
  for (const KindInfo& k : kKinds) n += k.top_folder == top ? 1 : 0;
  return n;
}

//! The kind table's folders in `top`.
template <std::size_t N>
constexpr std::array<std::string_view, N> kind_folders_in(std::string_view top) {
  std::array<std::string_view, N> names{};
  std::size_t n = 0;
  for (const KindInfo& k : kKinds)
    if (k.top_folder == top) names[n++] = k.folder;
  return names;
}

//! The kind folders looked for, each a direct member of its top folder.
inline constexpr auto kPublicKindFolders =
    kind_folders_in<kind_folder_count(kPublicObjects)>(kPublicObjects);
inline constexpr auto kSchemaKindFolders =
    kind_folders_in<kind_folder_count(kSchemaObjects)>(kSchemaObjects);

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
