// gui/calendar_accessible.h: what screen readers get of a DateCalendar's grid of days.
#pragma once

namespace vorpane {

class DateCalendar;

//! Gives `calendar` (built, with its grid) its accessible interfaces: its grid is a table of the
//! shown weeks whose cells are named by their full dates ("Wednesday, 25 December 2026") under
//! column headers named by the weekdays, described by the month and year shown; only the
//! focused grid's chosen day is focused, not the grid nor the calendar.
void install_calendar_accessibility(DateCalendar* calendar);

//! The index, among the grid's accessible children, of the day in `week` (0 to 5) and `day`
//! (0 to 6): what an accessibility event about that day names.
int grid_child_index(int week, int day);

}  // namespace vorpane
