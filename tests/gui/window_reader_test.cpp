// What a screen reader gets of the window: the accessible tree, read in-process as an AT-SPI
// bridge reads it, and the changes a bridge turns into events (without a bridge running,
// Qt sends no accessibility events, so the tests watch their sources).
#include <QAbstractItemView>
#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QToolButton>

#include "gui/count_label.h"
#include "window_driver.h"

using namespace vorpane;
using namespace vorpane::test;

namespace {

QAccessibleInterface* accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// The names of every object of the tree in the focused state.
void collect_focused(QAccessibleInterface* a, QStringList& names, int depth = 0) {
  if (!a || depth > 30) return;
  if (a->state().focused)
    names << a->text(QAccessible::Name) + " (" + QString::number(a->role(), 16) + ")";
  for (int i = 0; i < a->childCount(); ++i) collect_focused(a->child(i), names, depth + 1);
}
QStringList focused_objects(const Window& w) {
  QStringList names;
  collect_focused(accessible(w.form.get()), names);
  return names;
}

QAccessibleTableInterface* grid(const Window& w, const char* calendar) {
  auto* view = w.get<QCalendarWidget>(calendar)->findChild<QAbstractItemView*>();
  return accessible(view)->tableInterface();
}

}  // namespace

class WindowReaderTest : public QObject {
  Q_OBJECT

 private slots:
  // A day is heard by its full date under its weekday's header; the month shown is heard, and
  // so is its change by PageUp.
  void the_calendars_tell_full_dates() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    auto* calendar = w.get<QCalendarWidget>("Calendar1");
    auto* view = calendar->findChild<QAbstractItemView*>();
    QAccessibleTableInterface* table = grid(w, "Calendar1");
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 6);
    QCOMPARE(table->columnCount(), 7);
    // October 2024 begins on a Tuesday; the grid on the Monday before.
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QString("Monday, 30 September 2024"));
    QCOMPARE(table->cellAt(0, 1)->text(QAccessible::Name), QString("Tuesday, 1 October 2024"));
    QCOMPARE(table->cellAt(5, 6)->text(QAccessible::Name), QString("Sunday, 10 November 2024"));
    QStringList headers;
    for (int c = 0; c < 7; ++c) {
      QAccessibleTableCellInterface* cell = table->cellAt(2, c)->tableCellInterface();
      QCOMPARE(cell->columnHeaderCells().size(), 1);
      QCOMPARE(cell->columnHeaderCells()[0]->role(), QAccessible::ColumnHeader);
      headers << cell->columnHeaderCells()[0]->text(QAccessible::Name);
    }
    QCOMPARE(headers.join(' '),
             QString("Monday Tuesday Wednesday Thursday Friday Saturday Sunday"));
    // Each cell's date is the day the calendar shows there.
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 7; ++c) {
        const QString shown = view->model()->index(r + 1, c).data().toString();
        const QString name = table->cellAt(r, c)->text(QAccessible::Name);
        QVERIFY2(name.section(' ', 1, 1) == shown, qPrintable(name + " / " + shown));
      }
    QAccessibleInterface* chosen = table->cellAt(2, 1);
    QCOMPARE(chosen->text(QAccessible::Name), QString("Tuesday, 15 October 2024"));
    QVERIFY(chosen->state().selected);
    QCOMPARE(accessible(view)->text(QAccessible::Description), QString("October 2024"));
    QCOMPARE(accessible(calendar->findChild<QToolButton*>("qt_calendar_monthbutton"))
                 ->text(QAccessible::Name),
             QString("Month October, From date"));
    QCOMPARE(accessible(calendar->findChild<QToolButton*>("qt_calendar_yearbutton"))
                 ->text(QAccessible::Name),
             QString("Year 2024, From date"));

    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(calendar->selectedDate(), QDate(2024, 9, 15));
    QCOMPARE(accessible(view)->text(QAccessible::Description), QString("September 2024"));
    QCOMPARE(accessible(calendar->findChild<QToolButton*>("qt_calendar_monthbutton"))
                 ->text(QAccessible::Name),
             QString("Month September, From date"));
    QCOMPARE(table->selectedCells().size(), 1);
    QAccessibleInterface* now = table->selectedCells()[0];
    QCOMPARE(now->text(QAccessible::Name), QString("Sunday, 15 September 2024"));
    QVERIFY(now->state().focused);
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QString("Monday, 26 August 2024"));
  }

  // The keyboard reaches other years without thirty presses, and the typed date is named.
  void the_calendars_change_year_by_keyboard() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    auto* calendar = w.get<QCalendarWidget>("Calendar1");
    auto* view = calendar->findChild<QAbstractItemView*>();
    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(calendar->selectedDate(), QDate(2023, 10, 15));
    QTest::keyClick(view, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(calendar->selectedDate(), QDate(2025, 10, 15));
    QTest::keyClick(view, Qt::Key_2);
    auto* typed = calendar->findChild<QFrame*>("qt_calendar_typed_date");
    QVERIFY(typed);
    QCOMPARE(accessible(typed)->text(QAccessible::Name), QString("Typed date, From date"));
    QTest::keyClick(view, Qt::Key_Escape);  // closed: QCalendarWidget drops what it typed
  }

  // Only one object is focused at a time: not the hidden project list's item, not the other
  // calendar's chosen day.
  void only_the_focus_is_focused() {
    AppDir app;
    Window w(app);
    // An item chosen from a combo box's opened list, which closes.
    auto choose_from_list = [&](const char* name, Qt::Key key) {
      auto* combo = w.get<QComboBox>(name);
      combo->showPopup();
      QTest::keyClick(combo->view(), key);
      QTest::keyClick(combo->view(), Qt::Key_Return);
      QTRY_VERIFY(!combo->view()->isVisible());
      QVERIFY(!combo->currentText().isEmpty());
      // The offscreen platform leaves no window active after a popup.
      w.form->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
      combo->setFocus(Qt::PopupFocusReason);
      QTRY_COMPARE(focused_objects(w).size(), 1);
      QCOMPARE(focused_objects(w),
               QStringList(accessible(combo)->text(QAccessible::Name) + " (2e)"));
    };
    choose_from_list("ComboLoginMode", Qt::Key_Up);  // Standard
    w.login("small", "admin", "secret");
    choose_from_list("ComboProjects", Qt::Key_Down);
    w.click("OptCDate");
    QCOMPARE(focused_objects(w), QStringList("Creation Date (2d)"));
    for (const char* calendar : {"Calendar1", "Calendar2"}) {
      w.get<QCalendarWidget>(calendar)->findChild<QAbstractItemView*>()->setFocus(
          Qt::TabFocusReason);
      QCOMPARE(focused_objects(w), QStringList("Tuesday, 15 October 2024 (1d)"));
      QVERIFY(grid(w, calendar)->cellAt(2, 1)->state().focused);
    }
  }

  // Each new line of the pane is one insertion of that line (what Qt's text control makes its
  // accessibility events of), in a status region that a reader announces without the focus.
  void the_pane_tells_each_new_line_once() {
    AppDir app;
    Window w(app);
    w.choose_a_full_run();
    auto* pane = w.get<QPlainTextEdit>("TxtStatus");
    struct Change {
      int from, removed, added;
      QString text;
    };
    std::vector<Change> changes;
    QObject::connect(
        pane->document(), &QTextDocument::contentsChange, [&](int from, int removed, int added) {
          changes.push_back({from, removed, added, pane->toPlainText().mid(from, added)});
        });
    w.generate();
    QAccessibleInterface* a = accessible(pane);
    QCOMPARE(a->role(), QAccessible::StatusBar);
    QVERIFY(a->textInterface());
    QCOMPARE(a->textInterface()->text(0, a->textInterface()->characterCount()),
             pane->toPlainText());
    const QStringList lines = pane->toPlainText().split('\n');
    QVERIFY(lines.size() > 10);
    // The first line replaces the pane's text; each one after it is inserted, alone.
    QVERIFY(int(changes.size()) <= lines.size() + 1);
    const std::size_t after_first = changes.size() - (lines.size() - 1);
    for (int i = 1; i < lines.size(); ++i) {
      const Change& c = changes[after_first + i - 1];
      QCOMPARE(c.removed, 0);
      QCOMPARE(c.text, "\n" + lines[i]);
    }
  }

  // The count is the label's accessible name; its changes are announced at most every two
  // seconds, the final one at once.
  void the_count_is_heard_at_a_sensible_rate() {
    {
      AppDir app;
      Window w(app);
      w.choose_a_full_run();
      auto* count = w.get<CountLabel>("LabelProgress");
      QStringList announced;
      QObject::connect(count, &CountLabel::announced,
                       [&](const QString& text) { announced << text; });
      w.generate();
      QVERIFY(count->text().endsWith(" objects listed"));
      QVERIFY(count->text().section(' ', 0, 0).toInt() > 0);
      QCOMPARE(accessible(count)->text(QAccessible::Name), count->text());
      QCOMPARE(accessible(count)->role(), QAccessible::StatusBar);
      QVERIFY(!announced.isEmpty());
      QCOMPARE(announced.back(), count->text());
    }
    QWidget parent;
    CountLabel count("Objects listed", &parent);
    QStringList announced;
    QObject::connect(&count, &CountLabel::announced,
                     [&](const QString& text) { announced << text; });
    for (int i = 1; i <= 100; ++i) count.show_count(QString("%1 objects listed").arg(i), false);
    QCOMPARE(announced, QStringList("1 objects listed"));
    QCOMPARE(accessible(&count)->text(QAccessible::Name), QString("100 objects listed"));
    // The last one is announced once the interval has passed.
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, CountLabel::kAnnounceEvery + 1000);
    QCOMPARE(announced.back(), QString("100 objects listed"));
    count.show_count("101 objects listed", true);
    QCOMPARE(announced.size(), 3);
  }
};

QTEST_MAIN(WindowReaderTest)
#include "window_reader_test.moc"
