/*
 * Turns an object's numeric type and subtype into its kind's label by searching a small constant
 * table, with the bare number as the fallback for types not in it.
 */
#include "common/kinds.h"

namespace vorpane {

std::string kind_label_of_type(long long type, long long subtype) {
  struct TypeKind {
    long long type, subtype;  // subtype 0: any
    std::string_view label;
  };
  // The server's object type codes; a subtype's entry comes before its type's.
  static constexpr TypeKind kTypes[] = {
      {1, 257, "Custom Groups"},   {1, 0, "Filters"},         {2, 0, "Templates"},
      {3, 0, "Reports"},           {4, 0, "Metrics"},         {6, 0, "AutoStyles"},
      {8, 0, "Folders"},           {10, 0, "Prompts"},        {12, 0, "Attributes"},
      {13, 0, "Facts"},            {14, 0, "Hierarchies"},    {15, 3841, "Partition Mappings"},
      {15, 3842, "Partition Mappings"}, {15, 0, "Tables"},    {39, 0, "Searches"},
      {43, 0, "Transformations"},  {47, 0, "Consolidations"}, {55, 0, "Documents"},
      {56, 0, "Drill Maps"},
  };
  // The first match wins: type 1 with subtype 257 gives "Custom Groups", while any other subtype
  // of 1 passes on to "Filters".
  for (const TypeKind& t : kTypes)
    if (t.type == type && (t.subtype == 0 || t.subtype == subtype)) return std::string(t.label);
  return "Type " + std::to_string(type);
}

}  // namespace vorpane
