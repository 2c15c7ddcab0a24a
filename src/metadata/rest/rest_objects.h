// metadata/rest/rest_objects.h: the API's object JSON as MetaObjects.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "metadata/metadata.h"

namespace vorpane::rest {

//! The project root folder's fixed ID.
inline constexpr const char* kRootFolderId = "D43364C684E34A5F9B2F9AD7108F7828";

//! An object of a listing or an object's info. `where` names the answer for failures. A
//! member that is not an object with an id, a name and a type fails at once (the listing is
//! unusable); a bad owner or date fails where it is read.
MetaObject object_from_json(const nlohmann::json& j, const std::string& where);

//! The path of the folder that holds the object `j`, from its "ancestors" ("\" for a member of
//! the root folder; the root's own name is not part of it).
Checked<std::string> folder_path_from_ancestors(const nlohmann::json& j, const std::string& object_id);

}  // namespace vorpane::rest
