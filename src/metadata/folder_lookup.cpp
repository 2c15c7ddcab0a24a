/*
 * Reads the root folder and the two top folders once each, keeps copies of the members whose names
 * the kind table lists, and answers later look-ups from those copies without asking the source
 * again.
 */
#include "metadata/folder_lookup.h"

namespace vorpane {
namespace {

// Slot k of `found` belongs to names[k], the pairing that lookup() relies on; a name without a
// member leaves its slot as it was.
template <std::size_t N>
void match_members(const std::vector<MetaObject>& members,
                   const std::array<std::string_view, N>& names,
                   std::array<std::optional<MetaObject>, N>& found) {
  for (const MetaObject& m : members)
    for (std::size_t k = 0; k < N; ++k)
      if (m.name == names[k]) found[k] = m;
}

template <std::size_t N>
const MetaObject* lookup(const std::array<std::string_view, N>& names,
                         const std::array<std::optional<MetaObject>, N>& found,
                         std::string_view name) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == name) return found[k] ? &*found[k] : nullptr;
  return nullptr;
}

}  // namespace

// The pointer leads into this KindFolders, so it must not outlive it; null means an unknown name
// as well as a folder the project lacks.
const MetaObject* KindFolders::find(std::string_view top, std::string_view name) const {
  if (top == kPublicObjects) return lookup(kPublicKindFolders, public_kinds, name);
  if (top == kSchemaObjects) return lookup(kSchemaKindFolders, schema_kinds, name);
  return nullptr;
}

KindFolders find_kind_folders(ObjectSource& objects) {
  std::optional<MetaObject> pub, sch;
  for (MetaObject& m : objects.contents(objects.root_folder())) {
    if (m.name == kPublicObjects) {
      pub = std::move(m);
    } else if (m.name == kSchemaObjects) {
      sch = std::move(m);
    }
  }
  auto missing = [](std::string_view name) {
    return MetadataError("no folder named \"" + std::string(name) +
                         "\" in the project's root folder");
  };
  if (!pub) throw missing(kPublicObjects);
  KindFolders result;
  result.public_objects = std::move(*pub);
  match_members(objects.contents(result.public_objects), kPublicKindFolders, result.public_kinds);
  // Tested only now, so a failed read of the public folder's members is reported before a missing
  // schema folder.
  if (!sch) throw missing(kSchemaObjects);
  result.schema_objects = std::move(*sch);
  match_members(objects.contents(result.schema_objects), kSchemaKindFolders, result.schema_kinds);
  return result;
}

}  // namespace vorpane
