/*
 * Gives a calendar widget its own accessibility tree: the calendar as a grouping, its inner view
 * as a table, and one cell object for each position of that table. A factory registered with Qt
 * makes the first two when an interface is asked for; the table makes its cells on first request
 * and keeps their ids until it is destroyed. Cells store only a position and a weak pointer to the
 * calendar, so names, states and rectangles are worked out afresh on each call. One numbering of
 * children ties together the cells, the table and the index given to callers outside. The factory
 * must be in place before interfaces are queried.
 */
#include "gui/calendar_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include "gui/date_calendar.h"

namespace vorpane {
namespace {

constexpr int kDays = 7;
// Children as Qt's own table lays out a QTableView, headers hidden or not, so that the view's
// focus events (child = (model row + 1) * 8 + column + 1) name the right cell: the header row
// and the header column first, then the model's rows: the weekdays', then the weeks'.
constexpr int kColumns = kDays + 1;
// The two extra rows are the hidden header row and the weekdays' row.
constexpr int kRows = DateCalendar::kWeeks + 2;

class GridAccessible;

// Where a child sits: `week` -2 is the view's hidden header row, -1 the weekdays' row; `day` -1
// is the view's hidden header column.
struct Place {
  // With 8 columns, child 19 gives week 19 / 8 - 2 = 0 and day 19 % 8 - 1 = 2. index() reverses
  // it: (0 + 2) * 8 + 2 + 1 = 19. The two must stay exact inverses, since the grid caches cells by
  // index and finds a cell's index from its place.
  int week, day;
  static Place of(int index) { return {index / kColumns - 2, index % kColumns - 1}; }
  int index() const { return (week + 2) * kColumns + day + 1; }
  bool hidden() const { return week == -2 || day == -1; }
  bool weekday() const { return week == -1 && day >= 0; }
};

// A weekday's header or a day of the grid (or one of the hidden headers' cells).
class DayCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  DayCell(DateCalendar* calendar, Place place) : calendar_(calendar), place_(place) {}

  bool isValid() const override { return calendar_ && calendar_->view(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return calendar_ ? calendar_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return calendar_ ? QAccessible::queryAccessibleInterface(calendar_->view()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    // A hidden header still exists as a child, so that the numbering holds, but it has no name.
    if (!calendar_ || t != QAccessible::Name || place_.hidden()) return QString();
    if (place_.weekday())
      return calendar_->locale().standaloneDayName(calendar_->weekday_at(place_.day));
    return calendar_->date_text(date());
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override {
    // The column is tested first, so the corner, week -2 and day -1, is a row header and not a
    // column header.
    if (place_.day == -1) return QAccessible::RowHeader;
    return place_.week < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!calendar_) return s;
    if (!calendar_->isVisible() || place_.hidden()) s.invisible = true;
    // date() is meaningful only for week and day from 0 up, so headers must leave here.
    if (place_.week < 0 || place_.day < 0) return s;
    const QDate d = date();
    s.selectable = true;
    s.focusable = true;
    // A day out of range stays selectable and focusable in its flags and is marked disabled as
    // well.
    if (d < calendar_->minimumDate() || d > calendar_->maximumDate()) s.disabled = true;
    if (d == calendar_->selectedDate()) {
      s.selected = true;
      // Only where the focus is: the other calendar's chosen day is not focused.
      s.focused = calendar_->view()->hasFocus();
    }
    return s;
  }
  QRect rect() const override {
    if (!calendar_ || place_.hidden()) return QRect();
    QAbstractItemView* view = calendar_->view();
    // Row 0 of the model holds the weekdays, hence week + 1: week 0 is model row 1, and week -1 is
    // row 0. The rectangle comes in viewport coordinates and has to be mapped to the screen.
    const QRect r = view->visualRect(view->model()->index(place_.week + 1, place_.day));
    return QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast matters: the caller gets a bare void pointer, and with two base classes the table
    // cell part does not start where the object does.
    if (t == QAccessible::TableCellInterface)
      return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface: the weeks are the table's rows.
  int columnExtent() const override { return 1; }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  int columnIndex() const override { return place_.day; }
  int rowExtent() const override { return 1; }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int rowIndex() const override { return place_.week; }
  bool isSelected() const override { return state().selected; }
  QAccessibleInterface* table() const override { return parent(); }

  Place place() const { return place_; }

 private:
  QDate date() const { return calendar_->date_at(place_.week, place_.day); }

  // Becomes null when the calendar is destroyed, which a cell may outlive; isValid() then turns
  // false.
  QPointer<DateCalendar> calendar_;
  Place place_;
};

// Works with two numberings: child() counts the headers too, while the table methods count only
// weeks and days. So cellAt(0, 0) is child 17.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  GridAccessible(QWidget* view, DateCalendar* calendar)
      : QAccessibleWidget(view, QAccessible::Table), calendar_(calendar) {}
  ~GridAccessible() override {
    // Cells have no QObject whose destruction would remove them from Qt's cache, so they must be
    // deleted here.
    for (QAccessible::Id id : cells_) QAccessible::deleteAccessibleInterface(id);
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description && calendar_) return calendar_->shown_month();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focused = false;  // its chosen day is
    return s;
  }
  int childCount() const override { return kRows * kColumns; }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // A position keeps one interface for the life of the grid: the first request registers a cell
    // and stores its id, later ones look that id up. Qt owns the registered cell.
    auto it = cells_.constFind(index);
    if (it != cells_.constEnd()) return QAccessible::accessibleInterface(*it);
    auto* cell = new DayCell(calendar_, Place::of(index));
    cells_.insert(index, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Null or an interface of another kind gives -1.
    const auto* cell = dynamic_cast<const DayCell*>(child);
    return cell ? cell->place().index() : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    QAbstractItemView* view = calendar_->view();
    const QModelIndex at = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
    // Model row 0 becomes week -1, so a point on the weekdays' row finds its header. A point
    // outside the items finds nothing.
    return at.isValid() ? child(Place{at.row() - 1, at.column()}.index()) : nullptr;
  }

  // QAccessibleTableInterface: the weeks and the days of the week.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || row >= kWeeks || column < 0 || column >= kDays) return nullptr;
    return child(Place{row, column}.index());
  }
  int columnCount() const override { return kDays; }
  int rowCount() const override { return kWeeks; }
  QString columnDescription(int column) const override {
    return calendar_->locale().standaloneDayName(calendar_->weekday_at(column));
  }
  QString rowDescription(int) const override { return QString(); }
  int selectedCellCount() const override { return selectedCells().size(); }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    // Compares every shown day with the chosen one; the list is empty when the chosen date is not
    // on the page shown.
    for (int r = 0; r < kWeeks; ++r)
      for (int c = 0; c < kDays; ++c)
        if (calendar_->date_at(r, c) == calendar_->selectedDate()) cells << cellAt(r, c);
    return cells;
  }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  static constexpr int kWeeks = DateCalendar::kWeeks;
  QPointer<DateCalendar> calendar_;
  // Child index to registered id; mutable because child() is const and fills it on demand.
  mutable QHash<int, QAccessible::Id> cells_;
};

// A day in column 2 has the header at week -1, day 2, which is child 1 * 8 + 3 = 11. Headers
// themselves have none.
QList<QAccessibleInterface*> DayCell::columnHeaderCells() const {
  QAccessibleInterface* grid = parent();
  if (!grid || place_.week < 0 || place_.day < 0) return {};
  return {grid->child(Place{-1, place_.day}.index())};
}

// The calendar: its navigation bar and its grid. It has the focus while its grid has, but only
// the grid's chosen day is focused.
class CalendarAccessible : public QAccessibleWidget {
 public:
  explicit CalendarAccessible(QWidget* calendar)
      : QAccessibleWidget(calendar, QAccessible::Grouping) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focused = false;
    return s;
  }
};

// Returning null declines the object, and Qt goes on to other factories or its own interfaces.
QAccessibleInterface* calendar_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("vorpane::DateCalendar") && object && object->isWidgetType())
    return new CalendarAccessible(static_cast<QWidget*>(object));
  if (class_name != QLatin1String("QCalendarView") || !object || !object->isWidgetType())
    return nullptr;
  auto* view = static_cast<QWidget*>(object);
  // Views of other calendar widgets have the same class name, so the parent decides. While the
  // base class is still being constructed the parent is not yet a DateCalendar, and this cast
  // fails.
  auto* calendar = qobject_cast<DateCalendar*>(view->parentWidget());
  if (!calendar || calendar->view() != view) return nullptr;
  return new GridAccessible(view, calendar);
}

}  // namespace

// For senders of accessibility events, which must name a cell by its child number: week 1, day 0
// is 3 * 8 + 1 = 25.
int grid_child_index(int week, int day) { return Place{week, day}.index(); }

void install_calendar_accessibility(DateCalendar* calendar) {
  // The static makes the registration happen once, however many calendars call this. It comes
  // before the queries below, which would otherwise get Qt's interfaces again.
  static const bool installed = [] {
    QAccessible::installFactory(calendar_accessible);
    return true;
  }();
  (void)installed;
  // Interfaces made while the calendar was being built are QCalendarWidget's: made again.
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(calendar->view());
  // Deleting drops the cached interface, so the next query runs the factory anew, now with a
  // complete DateCalendar. The type check leaves a grid of the right kind, and its cells, alone
  // when this is called again.
  if (made && !dynamic_cast<GridAccessible*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  made = QAccessible::queryAccessibleInterface(calendar);
  if (made && !dynamic_cast<CalendarAccessible*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace vorpane
