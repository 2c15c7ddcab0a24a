// metadata/rest/rest_objects.h: the API's object JSON as MetaObjects.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "metadata/metadata.h"

namespace vorpane::rest {

//! The project root folder's fixed ID.
inline constexpr const char* kRootFolderId = "D43364C684E34A5F9B2F9AD7108F7828";

//! IDs from the server go into paths and headers: anything but letters and digits (or more than
//! a few of them) would change the request. Fails naming `what`, the holder of the ID.
void check_id(const std::string& id, const std::string& what);

//! An object of a listing or an object's info. `where` names the answer for failures. A
//! member that is not an object with a plain id (see check_id), a name and a type fails at
//! once (the listing is unusable); a bad owner or date fails where it is read. Texts longer
//! than a cell can show are cut on arrival.
MetaObject object_from_json(const nlohmann::json& j, const std::string& where);

//! The path of the folder that holds the object `j`, from its "ancestors" ("\" for a member of
//! the root folder; the root's own name is not part of it). They must form one chain whose top
//! is the project's root folder; `short_of_root`, when given, tells a whole chain whose top is
//! another folder (or gives no ID), or an empty one, from one that is no chain.
Checked<std::string> folder_path_from_ancestors(const nlohmann::json& j,
                                                const std::string& object_id,
                                                bool* short_of_root = nullptr);

//! The same ID (the server's hexadecimal digits in either case).
bool same_id(std::string_view a, std::string_view b);

//! IDs, each with a number (where it was met), for the checks of a listing: 16 bytes an ID for
//! the server's IDs of 32 hexadecimal digits, the text for any other.
class IdTable {
 public:
  //! Adds `id` with `value`; when it is there already, leaves it and returns its value.
  std::optional<std::uint32_t> insert(const std::string& id, std::uint32_t value);
  void clear();

 private:
  struct Hex {
    std::uint64_t high, low;
    bool operator==(const Hex& o) const { return high == o.high && low == o.low; }
  };
  struct HexHash {
    std::size_t operator()(const Hex& h) const noexcept {
      return static_cast<std::size_t>(h.high * 0x9E3779B97F4A7C15ull ^ h.low);
    }
  };
  std::unordered_map<Hex, std::uint32_t, HexHash> hex_;
  std::unordered_map<std::string, std::uint32_t> other_;
};

}  // namespace vorpane::rest
