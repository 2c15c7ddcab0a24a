// common/time_zone.h: a time zone's offsets from UTC, from the system's zone files, to turn
// another zone's wall-clock times into instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane {

class ZoneRules {
 public:
  //! The zone `name` ("Europe/Berlin", "Etc/UTC") from the system's zoneinfo folder (TZif
  //! files); nothing for a name that is no zone file there (or a path outside it).
  static std::optional<ZoneRules> load(std::string_view name);
  //! A zone of one offset (seconds east of UTC).
  static ZoneRules fixed(std::int32_t offset);

  //! The offset at the instant `utc` (seconds since 1970 UTC).
  std::int32_t offset_at(std::int64_t utc) const;
  //! The instant of the wall-clock time `wall` (seconds since 1970 as if UTC); a time that a
  //! change of offset makes twice is the first of them, one it skips is read with the offset
  //! before the change.
  std::int64_t instant_of(std::int64_t wall) const;
  //! The later of the two instants of a wall-clock time that a change of offset makes twice;
  //! instant_of(wall) for any other.
  std::int64_t later_instant_of(std::int64_t wall) const;

 private:
  std::vector<std::int64_t> transitions_;  // instants where the offset changes, rising
  std::vector<std::int32_t> offsets_;      // the offset from each transition on
  std::int32_t initial_ = 0;               // the offset before the first transition
};

}  // namespace vorpane
