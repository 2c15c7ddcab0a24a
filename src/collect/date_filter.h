// collect/date_filter.h: which objects a run lists by their dates (ValidateDates).
#pragma once

#include "common/date_time.h"

namespace vorpane {

//! The date choice of a run. The flags keep the window's own combinations: with all_objects
//! off and neither date chosen nothing passes.
struct DateFilter {
  bool all_objects = true;   //!< AllObjMode: no date filter
  bool one_date = false;     //!< OneDateMode: `to` alone instead of the range
  bool by_created = false;   //!< CDateMode
  bool by_modified = false;  //!< MDateMode
  Day from{};                //!< FromDate, first day of the range
  Day to{};                  //!< ToDate, last day of the range, or the one date

  static DateFilter everything() { return {}; }

  //! True when an object with these dates is listed. Dates are compared as local calendar
  //! days; both ends of the range are included.
  bool validate(Timestamp modified, Timestamp created) const;
};

}  // namespace vorpane
