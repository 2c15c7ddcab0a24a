// tests/rest/schema_tree.h: the small project with a schema whose folder paths are read best
// from the "Schema Objects" tree.
#pragma once

#include <cstdio>
#include <string>

namespace vorpane::test {

// IDs of the objects a test adds to the small project: 32 hex digits.
inline std::string added_id(int n) {
  char id[33];
  std::snprintf(id, sizeof id, "ADD%029X", n);
  return id;
}

inline std::string added_object(const std::string& id, const std::string& parent, int position,
                                int type, const std::string& name) {
  return "INSERT INTO objects VALUES ('P1', '" + id + "', '" + parent + "', " +
         std::to_string(position) + ", " + std::to_string(type) + ", 0, '" + name + "', '" + id +
         "', '245557864E0791F2B3362ECB8503BEF3', " +
         "'2024-03-01T10:00:00Z', '2024-03-02T10:00:00Z', '', 0);\n";
}

inline std::string added_entry(const char* list, int position, const std::string& id) {
  return "INSERT INTO schema_entries VALUES ('P1', '" + std::string(list) + "', " +
         std::to_string(position) + ", '" + id + "');\n";
}

inline constexpr const char* kRoot = "5F2B9323C39EE3C861A7B382D205C3D3";
inline constexpr const char* kSchemaObjectsId = "34E3972456F62BF039C0940087A4AEDD";
inline constexpr const char* kTablesFolder = "AA7609F3090CAFF18B937D952379C11F";
inline constexpr const char* kHierarchies = "D6BD5ED0D8E517C29A8AAFAC7BBB45AC";
inline constexpr const char* kPublicObjectsId = "A02472FC872888A55A0037B0A93C5A68";
inline constexpr const char* kAttributeGeography = "089860856DAF4A7439EF39E73E3F06C4";

// The small project with enough tables for the index to cost fewer requests than they do, a
// chain of nine folders below "Schema Objects" with a fact at its end, an attribute in the
// Hierarchies tree, a table in "Public Objects" and an attribute directly in the root folder.
inline std::string schema_tree_sql() {
  std::string sql;
  int n = 0;
  for (int k = 0; k < 20; ++k) {
    std::string id = added_id(++n);
    sql += added_object(id, kTablesFolder, 20 + k, 15, "LU_ADDED_" + std::to_string(k));
    sql += added_entry("tables", 20 + k, id);
  }
  std::string parent = kSchemaObjectsId;
  for (int depth = 1; depth <= 9; ++depth) {
    std::string id = added_id(++n);
    sql += added_object(id, parent, depth == 1 ? 20 : 1, 8, "Deep " + std::to_string(depth));
    parent = id;
  }
  std::string deep_fact = added_id(++n);
  sql += added_object(deep_fact, parent, 1, 13, "Deep Fact") + added_entry("facts", 9, deep_fact);
  std::string kept = added_id(++n);
  sql += added_object(kept, kHierarchies, 5, 12, "Attribute Among Hierarchies") +
         added_entry("attributes", 9, kept);
  std::string outside = added_id(++n);
  sql += added_object(outside, kPublicObjectsId, 40, 15, "PUBLIC_TABLE") +
         added_entry("tables", 50, outside);
  std::string in_root = added_id(++n);
  sql += added_object(in_root, kRoot, 9, 12, "Root Attribute") +
         added_entry("attributes", 10, in_root);
  return sql;
}

}  // namespace vorpane::test
