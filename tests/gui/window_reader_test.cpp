// What a screen reader gets of the window: the accessible tree and its events, read in-process
// as Qt's AT-SPI bridge reads them. Run by with-at-spi (an X server, a session bus and an
// accessibility bus of its own): without an active bridge, Qt sends no accessibility events.
#include <QAbstractItemView>
#include <QAccessible>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QToolButton>
#include <functional>

#include "gui/count_label.h"
#include "gui/secret_field.h"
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

// The strings in a D-Bus value: a string, a variant's, a dictionary's keys and values; a
// number as the character it may stand for (GetCharacterAtOffset).
QStringList strings_of(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QDBusVariant>())
    return strings_of(v.value<QDBusVariant>().variant());
  if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
    const auto arg = v.value<QDBusArgument>();
    QStringList found;
    if (arg.currentSignature() == QLatin1String("a{ss}"))
      for (const auto& [key, value] : qdbus_cast<QMap<QString, QString>>(arg).asKeyValueRange())
        found << key << value;
    return found;
  }
  if (v.metaType() == QMetaType::fromType<QString>()) return {v.toString()};
  if (v.metaType() == QMetaType::fromType<int>() && v.toInt() > 0) {
    const auto c = static_cast<char32_t>(v.toInt());
    return {QString::fromUcs4(&c, 1)};
  }
  return {};
}

// Another program of the session on the accessibility bus, as a screen reader is: it registers
// for the objects' events and hears every one the window sends.
class BusListener : public QObject {
  Q_OBJECT

 public:
  struct Signal {
    QString path, member, detail;
    QStringList strings;  // what it carries
  };

  BusListener() {
    const QDBusMessage address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    if (address.arguments().isEmpty()) return;
    bus_ = QDBusConnection::connectToBus(address.arguments()[0].toString(), "listener");
    QDBusMessage reg =
        QDBusMessage::createMethodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                       "org.a11y.atspi.Registry", "RegisterEvent");
    reg << QString("object:");
    registered_ = bus_.call(reg).type() == QDBusMessage::ReplyMessage;
    for (const char* member : {"TextChanged", "TextCaretMoved", "TextSelectionChanged",
                               "TextAttributesChanged", "PropertyChange", "StateChanged"})
      bus_.connect(QString(), QString(), "org.a11y.atspi.Event.Object", member, this,
                   SLOT(heard(QDBusMessage)));
  }
  ~BusListener() override { QDBusConnection::disconnectFromBus("listener"); }
  bool ready() const { return bus_.isConnected() && registered_; }

  //! A method of an object of the window's, called over the bus (the window answers it in this
  //! thread's event loop).
  QVariantList call(const QString& path, const char* interface, const char* method,
                    const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(window_, path, interface, method);
    m.setArguments(args);
    QDBusPendingCall pending = bus_.asyncCall(m, 5000);
    QDeadlineTimer deadline(6000);
    while (!pending.isFinished() && !deadline.hasExpired()) QTest::qWait(2);
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
      qWarning() << method << args << reply.errorMessage();
    return reply.arguments();
  }
  QVariant property(const QString& path, const char* interface, const char* name) {
    const QVariantList r =
        call(path, "org.freedesktop.DBus.Properties", "Get", {QString(interface), QString(name)});
    return r.isEmpty() ? QVariant() : r[0].value<QDBusVariant>().variant();
  }
  std::vector<Signal> about(const QString& path) const {
    std::vector<Signal> found;
    for (const Signal& s : signals_)
      if (s.path == path) found.push_back(s);
    return found;
  }
  std::size_t count() const { return signals_.size(); }
  void forget() { signals_.clear(); }

 private slots:
  void heard(const QDBusMessage& m) {
    window_ = m.service();
    Signal s{m.path(), m.member(), {}, {}};
    const QVariantList args = m.arguments();
    if (!args.isEmpty()) s.detail = args[0].toString();
    for (int i = 3; i < args.size(); ++i) s.strings << strings_of(args[i]);  // after 2 numbers
    signals_.push_back(s);
  }

 private:
  QDBusConnection bus_{QString()};
  bool registered_ = false;
  QString window_;
  std::vector<Signal> signals_;
};

// The object path of a widget's accessible object on the bus.
QString bus_path(QWidget* w) {
  return "/org/a11y/atspi/accessible/" + QString::number(QAccessible::uniqueId(accessible(w)));
}

// The characters of `s` that are among those of `secret`.
QString shared_characters(const QString& s, const QString& secret) {
  QString shared;
  for (char32_t c : s.toUcs4())
    if (secret.toUcs4().contains(c)) shared += QString::fromUcs4(&c, 1);
  return shared;
}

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

  // Typed into the password field, the password reaches no other program of the session: the
  // events and the text the window gives out on the accessibility bus carry echo characters
  // only, while a screen reader still finds the field, its caret and how many characters it holds.
  void the_password_never_reaches_the_bus() {
    AppDir app;
    Window w(app);
    activate(w);
    BusListener bus;
    QVERIFY2(bus.ready(), "no accessibility bus to listen on");
    // The window hears of a new listener in its own time: typed into the server name till heard.
    auto* server = w.get<QLineEdit>("TxtServerName");
    server->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT((QTest::keyClick(server, Qt::Key_X), bus.count() > 0), 10000);
    server->clear();

    auto* field = w.get<QLineEdit>("TxtPassword");
    field->setFocus();
    const QString password = QString::fromUtf8("Zq7$\u00dc%K9\U0001d11e");
    const QString path = bus_path(field);
    bus.forget();
    QTest::keyClicks(field, password.left(8));
    QTRY_COMPARE(field->text().size(), 8);  // the keys arrive through the window system
    // A character beyond the Basic Multilingual Plane arrives whole, as an input method gives it.
    QKeyEvent clef(QEvent::KeyPress, 0, Qt::NoModifier, password.mid(8));
    QApplication::sendEvent(field, &clef);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, "Xy");
    // 9 typed, 2 deleted (the last and the 7th), 2 typed: 9 characters, the caret after the 8th.
    const QString typed = password + "Xy";
    int inserted = 0, deleted = 0;
    auto count = [&] {
      inserted = deleted = 0;
      for (const auto& s : bus.about(path))
        if (s.member == "TextChanged") (s.detail == "insert" ? inserted : deleted)++;
    };
    QTRY_VERIFY_WITH_TIMEOUT((count(), inserted >= 11 && deleted >= 2), 10000);
    QTest::qWait(200);  // and any late ones
    QStringList heard;
    for (const auto& s : bus.about(path))
      heard << s.member + " " + s.detail + " " + s.strings.join(",");
    for (const auto& s : bus.about(path))
      for (const QString& text : s.strings)
        QVERIFY2(shared_characters(text, typed).isEmpty(), qPrintable(heard.join("\n")));
    for (const auto& s : bus.about(path))
      if (s.member == "TextChanged")
        QCOMPARE(s.strings.join(""), QString(s.strings.join("").size(), QChar('*')));
    // One event for each character typed or deleted, as a reader counts them.
    count();
    QCOMPARE(inserted, 11);
    QCOMPARE(deleted, 2);

    // What a reader asks of the field.
    const char* text = "org.a11y.atspi.Text";
    const char* object = "org.a11y.atspi.Accessible";
    QCOMPARE(bus.call(path, object, "GetRole").value(0).toUInt(), 40u);  // password text
    QCOMPARE(bus.property(path, object, "Name").toString(), QString("Enter Password"));
    QCOMPARE(bus.property(path, object, "Description").toString(),
             QString("Please Enter the Password"));
    QCOMPARE(bus.property(path, text, "CharacterCount").toInt(), 9);
    QCOMPARE(bus.property(path, text, "CaretOffset").toInt(), 8);
    QStringList answers;
    auto ask = [&](const char* interface, const char* method, const QVariantList& args) {
      for (const QVariant& v : bus.call(path, interface, method, args)) answers << strings_of(v);
    };
    ask(text, "GetText", {0, -1});
    ask(text, "GetText", {0, 9});
    for (int offset = 0; offset <= 9; ++offset) {
      ask(text, "GetCharacterAtOffset", {offset});
      ask(text, "GetAttributes", {offset});
      ask(text, "GetAttributeRun", {offset, true});
      for (uint boundary = 0; boundary <= 6; ++boundary)
        for (const char* method : {"GetTextAtOffset", "GetTextBeforeOffset", "GetTextAfterOffset"})
          ask(text, method, {offset, boundary});
    }
    ask(text, "GetDefaultAttributes", {});
    ask(object, "GetAttributes", {});
    QVERIFY(!answers.isEmpty());
    for (const QString& answer : answers)
      QVERIFY2(shared_characters(answer, typed).isEmpty(), qPrintable(answer));
    // The window itself logs in with what was typed.
    QCOMPARE(w.get<SecretField>("TxtPassword")->secret(), QString(password.left(6) + "Xy9"));
  }

  // The field edits the password it holds as Qt's own password field edits its text, whichever
  // way the text comes, and gives out echo characters only.
  void the_password_field_edits_as_a_line_edit_does() {
    using Edit = std::function<void(QLineEdit*)>;
    auto keys = [](const QString& text) {
      return [text](QLineEdit* e) { QTest::keyClicks(e, text); };
    };
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
      return [k, m](QLineEdit* e) { QTest::keyClick(e, k, m); };
    };
    auto commit = [](const QString& text, int from, int length) {
      return [=](QLineEdit* e) {
        QInputMethodEvent im;
        im.setCommitString(text, from, length);
        QApplication::sendEvent(e, &im);
      };
    };
    auto drop = [](const QString& text, int x) {
      return [=](QLineEdit* e) {
        QMimeData data;
        data.setText(text);
        const QPoint at(x, e->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(e, &enter);  // the drop goes where the drag entered
        QDropEvent d(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(e, &d);
      };
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::vector<std::pair<const char*, std::vector<Edit>>> cases = {
        {"typed", {keys("Zq7$\u00dc%K9")}},
        {"deleted both ways in the middle",
         {keys("abcdef"), key(Qt::Key_Left), key(Qt::Key_Left), key(Qt::Key_Backspace),
          key(Qt::Key_Delete), keys("X")}},
        {"typed at the start", {keys("bcd"), key(Qt::Key_Home), keys("a")}},
        {"typed over a selection",
         {keys("abcdef"), key(Qt::Key_Home), key(Qt::Key_Right, Qt::ShiftModifier),
          key(Qt::Key_Right, Qt::ShiftModifier), keys("XY")}},
        {"a selection deleted",
         {keys("abcdef"), key(Qt::Key_Left, Qt::ShiftModifier),
          key(Qt::Key_Left, Qt::ShiftModifier), key(Qt::Key_Backspace)}},
        {"all chosen and typed over",
         {keys("old"), key(Qt::Key_A, Qt::ControlModifier), keys("new")}},
        // A password field's text is one word: what is before the cursor, or after it.
        {"a word deleted each way",
         {keys("ab cdef"), key(Qt::Key_Left), key(Qt::Key_Left),
          key(Qt::Key_Backspace, Qt::ControlModifier), keys("XYZ"), key(Qt::Key_Left),
          key(Qt::Key_Delete, Qt::ControlModifier)}},
        {"pasted",
         {keys("ab"), [&](QLineEdit*) { clipboard->setText("p\u00e45te"); }, key(Qt::Key_Left),
          key(Qt::Key_V, Qt::ControlModifier)}},
        {"pasted over a selection",
         {keys("abc"), [&](QLineEdit*) { clipboard->setText("P"); },
          key(Qt::Key_Left, Qt::ShiftModifier), key(Qt::Key_Insert, Qt::ShiftModifier)}},
        {"the X selection pasted by the middle button",
         {keys("ab"), [&](QLineEdit*) { clipboard->setText("m1d", QClipboard::Selection); },
          [](QLineEdit* e) { QTest::mouseClick(e, Qt::MiddleButton); }}},
        {"dropped", {keys("abc"), drop("dr0p", 2)}},
        {"an input method's text, one replacing the character before the cursor",
         {keys("ab"), commit("\u00fc", 0, 0), commit("\u00f6", -1, 1), key(Qt::Key_Home),
          commit("x", 0, 0)}},
        {"beyond the field's length", {[](QLineEdit* e) { e->setMaxLength(5); }, keys("abcdefgh")}},
    };
    QWidget window;
    window.resize(400, 100);
    for (const auto& [name, edits] : cases) {
      SecretField field(&window);
      QLineEdit plain(&window);  // Qt's own
      plain.setEchoMode(QLineEdit::Password);
      for (QLineEdit* e : {static_cast<QLineEdit*>(&field), &plain}) e->setGeometry(0, 0, 300, 30);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      Reader reader;
      // Keys go through the window system to the focused field: each field's in turn.
      for (QLineEdit* e : {static_cast<QLineEdit*>(&field), &plain}) {
        e->setFocus();
        for (const Edit& edit : edits) {
          edit(e);
          QCoreApplication::processEvents();
        }
      }
      QVERIFY2(!plain.text().isEmpty(), name);
      QVERIFY2(field.secret() == plain.text(),
               qPrintable(QString(name) + ": " + field.secret() + " / " + plain.text()));
      const QChar echo = field.echo_character();
      QVERIFY2(field.text() == QString(plain.text().toUcs4().size(), echo), name);
      QCOMPARE(field.cursorPosition(), plain.cursorPosition());
      for (const Heard& h : reader.heard)
        if (h.object == &field)
          QVERIFY2(h.text == QString(h.text.size(), echo),
                   qPrintable(QString(name) + ": " + h.text));
    }

    // Undo would bring back echo characters only: the field keeps what it holds.
    SecretField field(&window);
    QTest::keyClicks(&field, "abc");
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(field.secret(), QString("abc"));
    // Its menu has no Undo nor Redo, and its Paste takes the text as echo characters.
    clipboard->setText("m3nu");
    Reader reader;
    QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                 field.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&field, &menu_event);
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QStringList actions;
    QAction* paste = nullptr;
    for (QAction* a : menu->actions()) {
      actions << a->text().section('\t', 0, 0);
      if (actions.back() == "&Paste") paste = a;
    }
    QCOMPARE(actions.join(" "), QString("Cu&t &Copy &Paste Delete  Select All"));
    QVERIFY(paste);
    paste->trigger();
    menu->close();
    const QChar echo = field.echo_character();
    QCOMPARE(field.secret(), QString("abcm3nu"));
    QCOMPARE(field.text(), QString(7, echo));
    for (const Heard& h : reader.heard)
      if (h.object == &field) QCOMPARE(h.text, QString(h.text.size(), echo));
    // Set by the program, the text is the password; forgotten, the field holds its echoes.
    field.setText("s3t");
    QCOMPARE(field.secret(), QString("s3t"));
    QCOMPARE(field.text(), QString(3, echo));
    field.forget();
    QCOMPARE(field.secret(), QString(3, echo));
    field.clear();
    QCOMPARE(field.secret(), QString());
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
