// metadata/rest/rest_objects.h: the API's object JSON as MetaObjects.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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
//! the root folder; the root's own name is not part of it).
Checked<std::string> folder_path_from_ancestors(const nlohmann::json& j,
                                                const std::string& object_id);

}  // namespace vorpane::rest
