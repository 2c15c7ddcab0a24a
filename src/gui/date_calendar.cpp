#include "gui/date_calendar.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QChildEvent>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QTextCharFormat>
#include <QToolButton>

#include "gui/calendar_accessible.h"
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
    install_calendar_accessibility(this);
  }
  connect(this, &QCalendarWidget::currentPageChanged, this, [this] { page_changed(); });
}

QDate DateCalendar::date_at(int week, int day) const {
  // As QCalendarWidget lays out a month: the week of its first day first, or the week before
  // where the month begins on the first day of the week.
  const QDate first(yearShown(), monthShown(), 1);
  int offset = (first.dayOfWeek() - firstDayOfWeek() + 7) % 7;
  if (offset < 1) offset += 7;
  return first.addDays(week * 7 + day - offset);
}

Qt::DayOfWeek DateCalendar::weekday_at(int day) const {
  return static_cast<Qt::DayOfWeek>((firstDayOfWeek() - 1 + day) % 7 + 1);
}

QString DateCalendar::date_text(QDate date) const {
  return locale().toString(date, "dddd, d MMMM yyyy");
}

QString DateCalendar::shown_month() const {
  return locale().standaloneMonthName(monthShown()) + " " + QString::number(yearShown());
}

void DateCalendar::page_changed() {
  if (name_.isEmpty() || !view_) return;
  if (auto* b = findChild<QToolButton*>("qt_calendar_monthbutton"))
    b->setAccessibleName(
        QString("Month %1, %2").arg(locale().standaloneMonthName(monthShown()), name_));
  if (auto* b = findChild<QToolButton*>("qt_calendar_yearbutton"))
    b->setAccessibleName(QString("Year %1, %2").arg(yearShown()).arg(name_));
  QAccessibleEvent shown(view_, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&shown);
  if (!view_->hasFocus()) return;
  // The focused day is another date now, even where it sits in the same cell. The view tells
  // the focus itself when its current cell moves (it does so after this): only where the cell
  // stays is the focus told here, so that the date is heard once.
  for (int week = 0; week < kWeeks; ++week)
    for (int day = 0; day < 7; ++day)
      if (date_at(week, day) == selectedDate()) {
        QAccessibleEvent renamed(view_, QAccessible::NameChanged);
        renamed.setChild(grid_child_index(week, day));
        QAccessible::updateAccessibility(&renamed);
        const QModelIndex cell = view_->model()->index(week + 1, day);
        if (view_->currentIndex() != cell) continue;
        QAccessibleEvent focus(view_, QAccessible::Focus);
        focus.setChild(grid_child_index(week, day));
        QAccessible::updateAccessibility(&focus);
      }
}

void DateCalendar::name_for_screen_readers(const QString& name) {
  name_ = name;
  setAccessibleName(name);
  if (view_) {
    view_->setAccessibleName(name);
    view_->setToolTip("Page Up, Page Down: month; Ctrl+Page Up, Ctrl+Page Down: year");
  }
  for (auto [part, what] : {std::pair{"qt_calendar_prevmonth", "Previous month"},
                            std::pair{"qt_calendar_nextmonth", "Next month"}})
    if (auto* b = findChild<QToolButton*>(part))
      b->setAccessibleName(QString("%1, %2").arg(what, name));
  page_changed();
}

bool DateCalendar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == view_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    mark_day(e->type() == QEvent::FocusIn);
  if (watched == view_ && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    const bool ctrl = key->modifiers() == Qt::ControlModifier;
    if (ctrl && (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)) {
      setSelectedDate(selectedDate().addYears(key->key() == Qt::Key_PageUp ? -1 : 1));
      return true;
    }
  }
  return QCalendarWidget::eventFilter(watched, e);
}

void DateCalendar::childEvent(QChildEvent* e) {
  // Typing a digit opens a field of the typed date (QCalendarWidget's own, unnamed).
  if (e->type() == QEvent::ChildPolished) {
    auto* field = qobject_cast<QFrame*>(e->child());
    if (field && field->objectName().isEmpty() && field->parentWidget() == this) {
      field->setObjectName("qt_calendar_typed_date");
      field->setAccessibleName(QString("Typed date, %1").arg(name_));
      field->setPalette(form_palette());
    }
  }
  QCalendarWidget::childEvent(e);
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
