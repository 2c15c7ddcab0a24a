#include "collect/date_filter.h"

namespace vorpane {

bool DateFilter::validate(Timestamp modified, Timestamp created) const {
  if (all_objects) return true;
  // The tests in their order; the first that holds lists the object.
  Day m = local_day(modified);
  Day c = local_day(created);
  if (one_date && by_modified && m == to) return true;
  if (one_date && by_created && c == to) return true;
  if (!one_date && by_modified && !by_created && from <= m && m <= to) return true;
  if (!one_date && by_created && !by_modified && from <= c && c <= to) return true;
  return false;
}

}  // namespace vorpane
