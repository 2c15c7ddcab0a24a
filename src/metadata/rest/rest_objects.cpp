/*
 * Turns the server's JSON into checked values: objects, IDs and folder paths. What an object
 * cannot do without, and fields of the wrong type among version, description and hidden flag, end
 * the reading with a MetadataError. A bad owner, date or folder chain instead becomes a failed
 * Checked that carries its message, so the rest of the object is still read. IDs are checked
 * before anything else uses them, since later messages name the object by its ID. The ID
 * comparison and the table that finds repeated IDs stand at the end.
 */
#include "metadata/rest/rest_objects.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/cell_text.h"
#include "common/visible_text.h"
#include "metadata/rest/server_text.h"

namespace vorpane::rest {
namespace {

using nlohmann::json;

// Real IDs have 32 hexadecimal digits.
constexpr std::size_t kLongestId = 128;

// A cell shows at most kCellTextMax characters of 4 bytes at most: the bytes past these never
// show, and a server that sends megabytes of name must not have them held for every member.
constexpr std::size_t kTextBytesKept = 4 * kCellTextMax + 4;

// `text` must be a JSON string. The cut counts bytes and may split a character, but only past what
// a cell shows: if a cell held 10 characters, 44 bytes would be kept, which hold at least 11 whole
// ones of up to 4 bytes.
std::string kept_text(const json& text) {
  const std::string& s = text.get_ref<const std::string&>();
  return s.substr(0, kTextBytesKept);
}

// A missing or null field is empty text; any other type than text throws.
std::string text_field(const json& j, const char* name, const std::string& object_id) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string())
    throw MetadataError("the " + std::string(name) + " of object " + object_id + " is not text");
  return kept_text(*it);
}

// Never throws for a missing or malformed date: the reason comes back as the failure's message.
Checked<Timestamp> date_field(const json& j, const char* name, const char* what,
                              const std::string& id) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null())
    return Checked<Timestamp>::failure("object " + id + " has no " + what);
  // Its type, never its value: a value of unknown size or depth is no part of a message.
  if (!it->is_string())
    return Checked<Timestamp>::failure(
        std::string("the ") + what + " of object " + id + " is not text but " +
        (it->is_array() || it->is_object() ? "an " : "a ") + it->type_name());
  std::string text = it->get<std::string>();
  if (auto t = parse_offset_timestamp(text)) return Checked<Timestamp>(*t);
  return Checked<Timestamp>::failure(std::string(what) + " " + in_quotes(shown(text)) +
                                     " of object " + id +
                                     " is not an ISO 8601 date with a time zone");
}

// No owner, or an owner without a name, is a valid empty text; only a value of the wrong type is a
// failure.
Checked<std::string> owner_field(const json& j, const std::string& id) {
  auto it = j.find("owner");
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_object())
    return Checked<std::string>::failure("the owner of object " + id + " is not an object");
  auto name = it->find("name");
  if (name == it->end() || name->is_null()) return std::string();
  if (!name->is_string())
    return Checked<std::string>::failure("the owner's name of object " + id + " is not text");
  return kept_text(*name);
}

}  // namespace

// Callers put IDs into request addresses as they are, so a character such as "&" or "/" must not
// pass. Any letter is accepted, not just hexadecimal digits, up to kLongestId characters.
void check_id(const std::string& id, const std::string& what) {
  // The lambda takes unsigned char because isalnum is undefined for negative values, which bytes
  // above 127 can be in a plain char.
  bool plain = !id.empty() && id.size() <= kLongestId &&
               std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
  if (!plain)
    throw MetadataError("the server gives " + what +
                        " an ID that is not letters and digits: " + in_quotes(shown(id)));
}

// `where` names the list the entry came from and only words the messages. Fields are read in an
// order that lets each message after the ID check name the object.
MetaObject object_from_json(const json& j, const std::string& where) {
  if (!j.is_object()) throw MetadataError(where + " holds an entry that is not an object");
  auto id = j.find("id");
  if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    throw MetadataError(where + " holds an object without an id");
  MetaObject obj;
  obj.id = id->get<std::string>();
  check_id(obj.id, "an object in " + where);
  auto name = j.find("name");
  if (name == j.end() || !name->is_string())
    throw MetadataError("object " + obj.id + " in " + where + " has no name");
  obj.name = kept_text(*name);
  auto type = j.find("type");
  if (type == j.end() || !type->is_number_integer())
    throw MetadataError("object " + obj.id + " in " + where + " has no type");
  obj.type = type->get<std::int64_t>();
  obj.version = text_field(j, "version", obj.id);
  obj.description = text_field(j, "description", obj.id);
  // A missing or null flag leaves the default of MetaObject.
  if (auto hidden = j.find("hidden"); hidden != j.end() && !hidden->is_null()) {
    if (!hidden->is_boolean())
      throw MetadataError("the hidden flag of object " + obj.id + " is not true or false");
    obj.hidden = hidden->get<bool>();
  }
  obj.owner = owner_field(j, obj.id);
  obj.created = date_field(j, "dateCreated", "creation date", obj.id);
  obj.modified = date_field(j, "dateModified", "modification date", obj.id);
  return obj;
}

// Gives the path of the folder that holds the object, without the object's own name.
// `short_of_root`, when given, becomes true only for an empty list or a well-formed chain that
// ends below the root, which tells these from a missing or malformed list.
Checked<std::string> folder_path_from_ancestors(const json& j, const std::string& object_id,
                                                bool* short_of_root) {
  // Set first, so that every return that does not touch it leaves false.
  if (short_of_root) *short_of_root = false;
  auto it = j.find("ancestors");
  if (it == j.end() || !it->is_array() || it->empty()) {
    if (short_of_root && it != j.end() && it->is_array()) *short_of_root = true;
    return Checked<std::string>::failure("the server gives no folders above object " + object_id);
  }
  struct Ancestor {
    std::int64_t level;
    std::string name;
    std::string id;
  };
  std::vector<Ancestor> chain;
  for (const json& a : *it) {
    if (!a.is_object() || !a.contains("level") || !a["level"].is_number_integer() ||
        !a.contains("name") || !a["name"].is_string())
      return Checked<std::string>::failure("the folders above object " + object_id +
                                           " lack a name or a level");
    std::string id;
    // The ID may be missing here; it matters only for the topmost folder, which is compared with
    // the root below.
    if (auto i = a.find("id"); i != a.end() && i->is_string()) id = i->get<std::string>();
    chain.push_back({a["level"].get<std::int64_t>(), kept_text(a["name"]), std::move(id)});
  }
  // The highest level is the folder furthest from the object, so the chain now runs from the top
  // down, whatever order the server sent.
  std::sort(chain.begin(), chain.end(),
            [](const Ancestor& a, const Ancestor& b) { return a.level > b.level; });
  // A chain of 3 must have the levels 3, 2, 1. Levels 3 and 1 fail at once, as 2 is expected
  // first; levels 2 and 2 fail at the second, where 1 is expected.
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (chain[k].level != static_cast<std::int64_t>(chain.size() - k))
      return Checked<std::string>::failure("the folders above object " + object_id +
                                           " do not form one chain up to the root folder");
  }
  // The highest level is the project's root folder, whose name no path holds; a chain that
  // stops below it would drop its top folder from the path as if it were the root.
  if (!same_id(chain[0].id, kRootFolderId)) {
    if (short_of_root) *short_of_root = true;
    return Checked<std::string>::failure(
        "the folders above object " + object_id + " end at " +
        (chain[0].id.empty()
             ? "a folder without an ID"
             : "folder " + in_quotes(shown(chain[0].name)) + " (" + shown(chain[0].id) + ")") +
        ", not at the project's root folder");
  }
  std::string path;
  // Starts at 1 to leave out the root: root, Reports, Sales gives "\Reports\Sales", and the root
  // alone gives "\".
  for (std::size_t k = 1; k < chain.size(); ++k) path += "\\" + chain[k].name;
  return path.empty() ? std::string("\\") : path;
}

bool same_id(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::toupper(x) == std::toupper(y);
         });
}

// Returns nothing when the ID is new, else the value stored first, which stays as it is.
std::optional<std::uint32_t> IdTable::insert(const std::string& id, std::uint32_t value) {
  // An ID of 32 upper-case hexadecimal digits is packed into two 64-bit halves instead of being
  // kept as a string.
  if (id.size() == 32) {
    Hex key{0, 0};
    bool hex = true;
    for (std::size_t k = 0; k < 32 && hex; ++k) {
      char c = id[k];
      // 16 marks a character that does not fit. Lower-case letters count as such: packed, they
      // would equal their upper-case form, while this table tells the two spellings apart.
      unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
      hex = digit < 16;
      // The first 16 digits fill `high`, the rest `low`. At 4 bits each they fill 64 bits exactly,
      // so no digit is shifted out.
      std::uint64_t& half = k < 16 ? key.high : key.low;
      half = (half << 4) | (digit & 15);
    }
    if (hex) {
      auto [it, added] = hex_.try_emplace(key, value);
      if (added) return std::nullopt;
      return it->second;
    }
  }
  // Every other ID is kept as written. The same ID always takes the same branch, so a repeat is
  // found without searching both tables.
  auto [it, added] = other_.try_emplace(id, value);
  if (added) return std::nullopt;
  return it->second;
}

void IdTable::clear() {
  hex_ = {};
  other_ = {};
}

}  // namespace vorpane::rest
