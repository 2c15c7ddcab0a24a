// gui/date_calendar.h: DateCalendar, the calendars of the date filter.
#pragma once

#include <QCalendarWidget>

class QAbstractItemView;

namespace vorpane {

//! A calendar in the window's small size and colours. Its selected day is navy while it has the
//! keyboard focus and a lighter blue otherwise (the style's own mark is a one-pixel frame).
//! PageUp and PageDown change the month, Ctrl+PageUp and Ctrl+PageDown the year. Screen readers
//! hear its days by their full dates and the month shown (calendar_accessible.h).
class DateCalendar : public QCalendarWidget {
  Q_OBJECT

 public:
  //! The weeks the grid shows.
  static constexpr int kWeeks = 6;

  //! `tool_style` draws the month and year buttons; `first` is the date selected at first.
  DateCalendar(QWidget* parent, QDate first, QStyle* tool_style);

  //! Names the calendar and its parts for screen readers ("Previous month, From date", …).
  void name_for_screen_readers(const QString& name);
  //! The grid of days, the part that takes the focus.
  QAbstractItemView* view() const { return view_; }

  //! The date the grid shows in `week` (0 to 5) and `day` (0 to 6, from firstDayOfWeek()).
  QDate date_at(int week, int day) const;
  Qt::DayOfWeek weekday_at(int day) const;
  //! "Wednesday, 25 December 2026", in the calendar's locale.
  QString date_text(QDate date) const;
  //! "December 2026".
  QString shown_month() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void mark_day(bool focused);
  void page_changed();

  QAbstractItemView* view_ = nullptr;
  QString name_;
};

}  // namespace vorpane
