/*
 * Reads a zone file into a rising list of instants, each with the offset that holds from it on,
 * and answers from that list in both directions. From an instant to an offset is one binary
 * search. From a wall time to an instant, the offsets a day to either side are tried and one that
 * offset_at confirms is kept.
 */
#include "common/time_zone.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorpane {
namespace {

constexpr std::size_t kFileMax = 1 << 20;  // zone files are a few KB

// Big-endian, as TZif stores its numbers. Four bytes go through int32_t to keep their sign: FF FF
// F1 F0 is -3600, not 4294963696.
std::int64_t be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// No dot is accepted, so a name cannot climb out of the folder with "..".
bool safe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 200) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '_' || c == '-' || c == '+';
    if (!ok) return false;
    if (c == '/' && i + 1 < name.size() && name[i + 1] == '/') return false;
  }
  return true;
}

}  // namespace

std::optional<ZoneRules> ZoneRules::load(std::string_view name) {
  if (!safe_name(name)) return std::nullopt;
  std::ifstream in("/usr/share/zoneinfo/" + std::string(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  data.resize(kFileMax);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  auto u = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = data.size();

  // The header, then (from version 2 on) a second header with 64-bit times: read that one.
  auto parse = [&](std::size_t at, int time_bytes, std::size_t& end, ZoneRules& z) -> bool {
    if (at + 44 > size || data.compare(at, 4, "TZif") != 0) return false;
    std::int64_t isutc = be(u + at + 20, 4), isstd = be(u + at + 24, 4), leap = be(u + at + 28, 4),
                 timecnt = be(u + at + 32, 4), typecnt = be(u + at + 36, 4), charcnt = be(u + at + 40, 4);
    if (isutc < 0 || isstd < 0 || leap < 0 || timecnt < 0 || typecnt <= 0 || charcnt < 0 || timecnt > 100000 ||
        typecnt > 256)
      return false;
    std::size_t p = at + 44;
    // Everything the header announces is measured before a pointer goes into it. With 4-byte
    // times, 2 transitions, 2 types and 8 characters need 2*5 + 2*6 + 8 = 30 bytes.
    std::size_t need = static_cast<std::size_t>(timecnt) * static_cast<std::size_t>(time_bytes + 1) +
                       static_cast<std::size_t>(typecnt) * 6 + static_cast<std::size_t>(charcnt) +
                       static_cast<std::size_t>(leap) * static_cast<std::size_t>(time_bytes + 4) +
                       static_cast<std::size_t>(isstd + isutc);
    if (p + need > size) return false;
    const unsigned char* times = u + p;
    const unsigned char* idx = times + timecnt * time_bytes;
    const unsigned char* types = idx + timecnt;
    std::vector<std::int32_t> type_offsets;
    for (std::int64_t t = 0; t < typecnt; ++t) type_offsets.push_back(static_cast<std::int32_t>(be(types + t * 6, 4)));
    z.transitions_.clear();
    z.offsets_.clear();
    z.initial_ = type_offsets[0];
    for (std::int64_t i = 0; i < timecnt; ++i) {
      unsigned k = idx[i];
      if (k >= type_offsets.size()) return false;
      std::int64_t when = be(times + i * time_bytes, time_bytes);
      if (!z.transitions_.empty() && when <= z.transitions_.back()) return false;
      z.transitions_.push_back(when);
      z.offsets_.push_back(type_offsets[k]);
    }
    end = p + need;
    return true;
  };
  ZoneRules z;
  std::size_t end = 0;
  if (!parse(0, 4, end, z)) return std::nullopt;
  if (size > 4 && data[4] >= '2') {
    ZoneRules z64;
    std::size_t end64 = 0;
    // If the 64-bit block does not parse, the 32-bit one already read still serves.
    if (parse(end, 8, end64, z64)) return z64;
  }
  return z;
}

ZoneRules ZoneRules::fixed(std::int32_t offset) {
  ZoneRules z;
  z.initial_ = offset;
  return z;
}

std::int32_t ZoneRules::offset_at(std::int64_t utc) const {
  // upper_bound finds the first transition after `utc`, so the one before it is in force, and the
  // very second of a transition already has the new offset.
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
  if (it == transitions_.begin()) return initial_;
  return offsets_[static_cast<std::size_t>(std::distance(transitions_.begin(), it) - 1)];
}

std::int64_t ZoneRules::instant_of(std::int64_t wall) const {
  // The offsets just before and after the wall time, read as if it were UTC, bracket it: a
  // day either side covers every offset there is.
  std::int32_t before = offset_at(wall - 86400), after = offset_at(wall + 86400);
  // Take +3600 changing to +7200 at 01:00 UTC. Wall 02:30 is skipped: less 3600 it is 01:30 UTC,
  // where the offset is 7200; less 7200 it is 00:30 UTC, where it is 3600. Neither fits, so 01:30
  // UTC is returned.
  std::int64_t first = wall - before;
  if (offset_at(first) == before) return first;  // the earlier of two, or the only one
  std::int64_t second = wall - after;
  if (offset_at(second) == after) return second;
  return first;  // skipped by a change: read with the offset before it
}

std::int64_t ZoneRules::later_instant_of(std::int64_t wall) const {
  std::int32_t before = offset_at(wall - 86400), after = offset_at(wall + 86400);
  std::int64_t first = wall - before, second = wall - after;
  // With no change near, both readings are the same instant. Where +7200 goes back to +3600 at
  // 01:00 UTC, wall 02:30 is 00:30 or 01:30 UTC; both hold and the second is returned.
  if (offset_at(first) == before && offset_at(second) == after) return second;
  return instant_of(wall);
}

}  // namespace vorpane
