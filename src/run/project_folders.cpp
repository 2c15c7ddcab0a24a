#include "run/project_folders.h"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "common/utf8.h"

namespace vorpane {
namespace {

// Folder names meet on a file system that ignores case; only ASCII letters are folded, as
// every such file system does at least that.
std::string folded(std::string_view s) { return ascii_lowercase(s); }

// `s` cut to at most `max` bytes, at a character boundary (`s` is valid UTF-8).
std::string cut(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

std::string hash_suffix(std::string_view name) {
  // Sets libsodium up; the hash needs none of what could fail there, so a failure is no matter.
  if (sodium_init() < 0) {
  }
  unsigned char digest[crypto_generichash_BYTES_MIN];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(name.data()),
                     name.size(), nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "~";
  for (int i = 0; i < 4; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string safe_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = 0;
    std::size_t len = utf8_sequence(name, i, cp);
    if (len == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == '/') {
      out += '_';
      i += len == 0 ? 1 : len;
      continue;
    }
    out.append(name.substr(i, len));
    i += len;
  }
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  if (out.empty()) out = "_";
  return cut(std::move(out), kProjectFolderMax);
}

std::vector<std::string> project_folder_names(const std::vector<std::string>& names) {
  std::vector<std::string> folders;
  std::map<std::string, std::vector<std::size_t>> by_folder;  // folded safe form → projects
  for (std::size_t i = 0; i < names.size(); ++i) {
    folders.push_back(safe_folder_name(names[i]));
    by_folder[folded(folders.back())].push_back(i);
  }
  for (auto& [key, projects] : by_folder) {
    // A name made safe always gets its mark, alone or not: its plain safe form is another
    // project's own name, which may come any week and would take the folder from it. Of the
    // names that are their own safe form and differ only in case, the least keeps it (the
    // order of the list does not matter).
    std::optional<std::size_t> keeper;
    for (std::size_t i : projects)
      if (names[i] == folders[i] && (!keeper || names[i] < names[*keeper])) keeper = i;
    for (std::size_t i : projects) {
      if (keeper && i == *keeper) continue;
      std::string suffix = hash_suffix(names[i]);
      folders[i] = cut(folders[i], kProjectFolderMax - suffix.size()) + suffix;
    }
  }
  // A hash that meets another folder after all (or two projects of one name): numbered, in
  // the list's order, so that no two projects ever share a folder.
  std::set<std::string> taken;
  for (std::string& f : folders) {
    std::string name = f;
    for (int n = 2; taken.count(folded(name)); ++n) {
      std::string suffix = "~" + std::to_string(n);
      name = cut(f, kProjectFolderMax - suffix.size()) + suffix;
    }
    taken.insert(folded(name));
    f = name;
  }
  return folders;
}

}  // namespace vorpane
