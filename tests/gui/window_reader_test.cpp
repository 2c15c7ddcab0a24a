// What a screen reader gets of the window: the accessible tree and its events, read in-process
// as Qt's AT-SPI bridge reads them. Run by with-at-spi (an X server, a session bus and an
// accessibility bus of its own): without an active bridge, Qt sends no accessibility events.
#include <QAbstractItemView>
#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

#include "gui/count_label.h"
#include "window_driver.h"

using namespace vorpane;
using namespace vorpane::test;

namespace {

// An event as a reader gets it: what it is about, and that object's name at that moment.
struct Heard {
  QAccessible::Event type;
  QObject* object;
  QString name;
  QString text;  // inserted or removed
};

std::vector<Heard>* heard_now = nullptr;

void hear(QAccessibleEvent* e) {
  if (!heard_now) return;
  Heard h{e->type(), e->object(), {}, {}};
  if (QAccessibleInterface* a = e->accessibleInterface()) h.name = a->text(QAccessible::Name);
  if (e->type() == QAccessible::TextInserted)
    h.text = static_cast<QAccessibleTextInsertEvent*>(e)->textInserted();
  if (e->type() == QAccessible::TextRemoved)
    h.text = static_cast<QAccessibleTextRemoveEvent*>(e)->textRemoved();
  if (e->type() == QAccessible::TextUpdated)
    h.text = static_cast<QAccessibleTextUpdateEvent*>(e)->textInserted();
  heard_now->push_back(h);
}

// A screen reader listening while it lives (in place of the bridge).
class Reader {
 public:
  Reader() {
    heard_now = &heard;
    QAccessible::installUpdateHandler(hear);
  }
  ~Reader() {
    QAccessible::installUpdateHandler(nullptr);
    heard_now = nullptr;
  }
  std::vector<Heard> about(QObject* object, QAccessible::Event type) const {
    std::vector<Heard> found;
    for (const Heard& h : heard)
      if (h.object == object && h.type == type) found.push_back(h);
    return found;
  }
  std::vector<Heard> heard;
};

QAccessibleInterface* accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// The window active, so that it takes the keyboard focus.
void activate(const Window& w) {
  w.form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
}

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
  void initTestCase() {
    // The bridge connects to the accessibility bus once asked for.
    QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "no AT-SPI bus: run under with-at-spi",
                              10000);
  }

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

    activate(w);
    view->setFocus(Qt::TabFocusReason);
    Reader reader;
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(calendar->selectedDate(), QDate(2024, 9, 15));
    // Heard: the month shown, and the focused day by its new date.
    QVERIFY(!reader.about(view, QAccessible::DescriptionChanged).empty());
    const std::vector<Heard> focus = reader.about(view, QAccessible::Focus);
    QVERIFY(!focus.empty());
    QCOMPARE(focus.back().name, QString("Sunday, 15 September 2024"));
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
    activate(w);
    view->setFocus(Qt::TabFocusReason);
    // Each new date is heard once, whether it sits in the same cell or another.
    auto year_key = [&](Qt::Key key, QDate now) {
      Reader reader;
      QTest::keyClick(view, key, Qt::ControlModifier);
      QCOMPARE(calendar->selectedDate(), now);
      QStringList heard;
      for (const Heard& h : reader.about(view, QAccessible::Focus)) heard << h.name;
      QCOMPARE(heard, QStringList(calendar->locale().toString(now, "dddd, d MMMM yyyy")));
    };
    year_key(Qt::Key_PageUp, QDate(2023, 10, 15));
    year_key(Qt::Key_PageDown, QDate(2024, 10, 15));
    year_key(Qt::Key_PageDown, QDate(2025, 10, 15));
    calendar->setSelectedDate(QDate(2024, 3, 31));
    year_key(Qt::Key_PageDown, QDate(2025, 3, 31));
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
      activate(w);
      combo->setFocus(Qt::PopupFocusReason);
      // The closed list gives its focus up once the window is active again, which a loaded
      // machine may take a while to tell.
      QTRY_COMPARE(focused_objects(w),
                   QStringList(accessible(combo)->text(QAccessible::Name) + " (2e)"));
    };
    choose_from_list("ComboLoginMode", Qt::Key_Up);  // Standard
    w.login("small", "admin", "secret");
    choose_from_list("ComboProjects", Qt::Key_Down);
    w.click("OptCDate");
    QCOMPARE(focused_objects(w), QStringList("Creation Date (2d)"));
    activate(w);
    for (const char* calendar : {"Calendar1", "Calendar2"}) {
      w.get<QCalendarWidget>(calendar)->findChild<QAbstractItemView*>()->setFocus(
          Qt::TabFocusReason);
      QCOMPARE(focused_objects(w), QStringList("Tuesday, 15 October 2024 (1d)"));
      QVERIFY(grid(w, calendar)->cellAt(2, 1)->state().focused);
    }
    // A read-only pane, not its viewport (whose focus proxy the pane is) beside it.
    w.widget("TxtStatus")->show();
    for (const auto& [pane, name] : {std::pair{"Text1", "Instructions"}, {"TxtStatus", "Status"}}) {
      w.widget(pane)->setFocus(Qt::TabFocusReason);
      const QStringList focused = focused_objects(w);
      QVERIFY2(focused.size() == 1 && focused[0].startsWith(QString(name) + " ("),
               qPrintable(focused.join(", ")));
    }
  }

  // Each new line of the pane arrives as one insertion of that line, in a status region that a
  // reader announces without the focus on it.
  void the_pane_tells_each_new_line_once() {
    AppDir app;
    Window w(app);
    w.choose_a_full_run();
    auto* pane = w.get<QPlainTextEdit>("TxtStatus");
    Reader reader;
    w.generate();
    QAccessibleInterface* a = accessible(pane);
    QCOMPARE(a->role(), QAccessible::StatusBar);
    QVERIFY(a->textInterface());
    QCOMPARE(a->textInterface()->text(0, a->textInterface()->characterCount()),
             pane->toPlainText());
    const QStringList lines = pane->toPlainText().split('\n');
    QVERIFY(lines.size() > 10);
    // The first line replaces the pane's text ("Text2"); each one after it is inserted, alone,
    // after a line break (the document's paragraph separator).
    QCOMPARE(int(reader.about(pane, QAccessible::TextRemoved).size()), 1);
    QVERIFY(reader.about(pane, QAccessible::TextUpdated).empty());
    const std::vector<Heard> inserted = reader.about(pane, QAccessible::TextInserted);
    QCOMPARE(int(inserted.size()), lines.size());
    QCOMPARE(inserted[0].text, lines[0]);
    for (int i = 1; i < lines.size(); ++i) {
      QCOMPARE(inserted[i].text.front(), QChar(QChar::ParagraphSeparator));
      QCOMPARE(inserted[i].text.mid(1), lines[i]);
    }
  }

  // The count is the label's accessible name; its changes are heard at most every two seconds,
  // the final one at once.
  void the_count_is_heard_at_a_sensible_rate() {
    {
      AppDir app;
      Window w(app);
      w.choose_a_full_run();
      auto* count = w.get<QLabel>("LabelProgress");
      Reader reader;
      w.generate();
      QVERIFY(count->text().endsWith(" objects listed"));
      QVERIFY(count->text().section(' ', 0, 0).toInt() > 0);
      QCOMPARE(accessible(count)->text(QAccessible::Name), count->text());
      QCOMPARE(accessible(count)->role(), QAccessible::StatusBar);
      const std::vector<Heard> changes = reader.about(count, QAccessible::NameChanged);
      QVERIFY(!changes.empty());
      QCOMPARE(changes.back().name, count->text());
    }
    QWidget parent;
    CountLabel count("Objects listed", &parent);
    Reader reader;
    auto heard = [&] {
      QStringList names;
      for (const Heard& h : reader.about(&count, QAccessible::NameChanged)) names << h.name;
      return names;
    };
    for (int i = 1; i <= 100; ++i) count.show_count(QString("%1 objects listed").arg(i), false);
    QCOMPARE(heard(), QStringList("1 objects listed"));
    QCOMPARE(accessible(&count)->text(QAccessible::Name), QString("100 objects listed"));
    // The last one is heard once the interval has passed.
    QTRY_COMPARE_WITH_TIMEOUT(heard().size(), 2, CountLabel::kAnnounceEvery + 1000);
    QCOMPARE(heard().back(), QString("100 objects listed"));
    count.show_count("101 objects listed", true);
    QCOMPARE(heard().size(), 3);
    QCOMPARE(heard().back(), QString("101 objects listed"));
  }
};

QTEST_MAIN(WindowReaderTest)
#include "window_reader_test.moc"
