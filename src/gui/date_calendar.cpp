#include "gui/date_calendar.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QTextCharFormat>
#include <QToolButton>

#include "gui/window_look.h"

namespace vorpane {

DateCalendar::DateCalendar(QWidget* parent, QDate first, QStyle* tool_style)
    : QCalendarWidget(parent) {
  setFont(sans(8));
  setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
  setSelectedDate(first);
  // The weekend's red keeps 4.5:1 on the calendar's white.
  for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
    QTextCharFormat format = weekdayTextFormat(day);
    format.setForeground(kNoteRed);
    setWeekdayTextFormat(day, format);
  }
  // The month and year buttons keep the font they were made with, the window's; at this
  // size the longest month's name fits beside the year only in the calendar's own font,
  // with smaller arrows, without the month menu's arrow and with narrow margins (the
  // window's style).
  for (const char* part : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"})
    if (auto* b = findChild<QToolButton*>(part)) b->setFont(sans(8, true));
  for (const char* part : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"})
    if (auto* b = findChild<QToolButton*>(part)) b->setIconSize(QSize(12, 12));
  for (QToolButton* b : findChildren<QToolButton*>()) b->setStyle(tool_style);
  // The month menu is a window of its own: it takes no palette from the window.
  for (QWidget* w : findChildren<QWidget*>())
    if (w->isWindow()) w->setPalette(form_palette());

  view_ = findChild<QAbstractItemView*>("qt_calendar_calendarview");
  if (view_) {
    view_->installEventFilter(this);
    mark_day(false);
  }
}

void DateCalendar::name_for_screen_readers(const QString& name) {
  setAccessibleName(name);
  if (view_) view_->setAccessibleName(name);
  for (auto [part, what] :
       {std::pair{"qt_calendar_prevmonth", "Previous month"},
        std::pair{"qt_calendar_nextmonth", "Next month"},
        std::pair{"qt_calendar_monthbutton", "Month"}, std::pair{"qt_calendar_yearbutton", "Year"}})
    if (auto* b = findChild<QToolButton*>(part))
      b->setAccessibleName(QString("%1, %2").arg(what, name));
}

bool DateCalendar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == view_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    mark_day(e->type() == QEvent::FocusIn);
  return QCalendarWidget::eventFilter(watched, e);
}

void DateCalendar::mark_day(bool focused) {
  QPalette p = view_->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::Highlight, focused ? kFocusColour : kChosenDay);
    p.setColor(g, QPalette::HighlightedText, Qt::white);
  }
  hold_palette(view_, p);
}

}  // namespace vorpane
