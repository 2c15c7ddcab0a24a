// gui/date_calendar.h: DateCalendar, the calendars of the date filter.
#pragma once

#include <QCalendarWidget>

class QAbstractItemView;

namespace vorpane {

//! A calendar in the window's small size and colours. Its selected day is navy while it has the
//! keyboard focus and a lighter blue otherwise (the style's own mark is a one-pixel frame).
class DateCalendar : public QCalendarWidget {
  Q_OBJECT

 public:
  //! `tool_style` draws the month and year buttons; `first` is the date selected at first.
  DateCalendar(QWidget* parent, QDate first, QStyle* tool_style);

  //! Names the calendar and its parts for screen readers ("Previous month, From date", …).
  void name_for_screen_readers(const QString& name);
  //! The grid of days, the part that takes the focus.
  QAbstractItemView* view() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void mark_day(bool focused);

  QAbstractItemView* view_ = nullptr;
};

}  // namespace vorpane
