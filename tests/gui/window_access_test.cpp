// The window for every user: its own colours on any desktop palette, the keyboard, screen
// readers, and screens smaller than the window.
#include <QAbstractItemView>
#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <cmath>
#include <map>

#include "window_driver.h"

using namespace vorpane;
using namespace vorpane::test;

namespace {

QPalette dark_desktop_palette() {
  QPalette p;
  const QColor window(0x35, 0x35, 0x35), base(0x2A, 0x2A, 0x2A), text(0xEE, 0xEE, 0xEE);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int r = 0; r < QPalette::NColorRoles; ++r)
      p.setColor(g, QPalette::ColorRole(r), QColor(0x40, 0x10, 0x40));
    p.setColor(g, QPalette::Window, window);
    p.setColor(g, QPalette::Base, base);
    p.setColor(g, QPalette::Button, window);
    for (QPalette::ColorRole r :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
      p.setColor(g, r, text);
    p.setColor(g, QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
  }
  return p;
}

// Every colour of every widget of the window, by the widget's path of object names.
std::map<QString, std::vector<QRgb>> colours_of(const MainForm& form) {
  std::map<QString, std::vector<QRgb>> colours;
  QList<QWidget*> widgets = form.findChildren<QWidget*>();
  widgets.prepend(const_cast<MainForm*>(&form));
  for (QWidget* w : widgets) {
    QString path;
    for (QObject* o = w; o; o = o->parent())
      path.prepend("/" + o->objectName() + ":" + o->metaObject()->className());
    std::vector<QRgb>& list = colours[path];
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      for (int r = 0; r < QPalette::NColorRoles; ++r)
        if (r != QPalette::NoRole)
          list.push_back(w->palette().color(g, QPalette::ColorRole(r)).rgba());
  }
  return colours;
}

// The colours of a window just logged in under the application's palette of now.
std::map<QString, std::vector<QRgb>> colours_after_login(const AppDir& app) {
  Window w(app);
  w.login("small", "admin", "secret");
  return colours_of(*w.form);
}

double luminance(QColor c) {
  auto channel = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The style sheets qt6ct ships and offers in its Interface tab, as it installs them: together.
QString qt6ct_style_sheets() {
  QString sheets;
  for (const char* name : {"fusion-fixes.qss", "scrollbar-simple.qss", "tooltip-simple.qss"}) {
    QFile file(QString("/usr/share/qt6ct/qss/") + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("no %s: the package qt6ct is needed", name);
    sheets += QString::fromUtf8(file.readAll()) + "\n";
  }
  return sheets;
}

// The text colour of each visible control with a text and the colour it is drawn on.
void check_text_contrast(const Window& w) {
  for (QWidget* c : w.form->findChildren<QWidget*>()) {
    if (!c->isVisible()) continue;
    QPalette::ColorRole text = QPalette::WindowText, ground = QPalette::Window;
    if (qobject_cast<QLineEdit*>(c) || qobject_cast<QPlainTextEdit*>(c) ||
        qobject_cast<QAbstractItemView*>(c)) {
      text = QPalette::Text;
      ground = QPalette::Base;
    } else if (qobject_cast<QPushButton*>(c) || qobject_cast<QComboBox*>(c)) {
      text = QPalette::ButtonText;
      ground = QPalette::Button;
    } else if (!qobject_cast<QLabel*>(c) && !qobject_cast<QCheckBox*>(c) &&
               !qobject_cast<QRadioButton*>(c)) {
      continue;
    }
    const QPalette::ColorGroup group = c->isEnabled() ? QPalette::Active : QPalette::Disabled;
    const double ratio =
        contrast(c->palette().color(group, text), c->palette().color(group, ground));
    QVERIFY2(ratio >= 4.5,
             qPrintable(QString("%1: %2:1").arg(c->objectName()).arg(ratio, 0, 'f', 2)));
  }
}

// Logged in: the contrast with the dates shown, then after a run.
void check_contrast_through_a_run(Window& w) {
  w.choose_project("Zeta Project");
  w.click("ChkAll");
  w.click("OptCDate");
  check_text_contrast(w);
  w.click("OptAll");
  w.generate();
  check_text_contrast(w);
}

// The control that has the focus, by its name (a calendar's inner view by its calendar's).
QString focused() {
  QWidget* f = QApplication::focusWidget();
  while (f && (f->objectName().isEmpty() || f->objectName().startsWith("qt_")))
    f = f->parentWidget();
  return f ? f->objectName() : QString("(none)");
}

QStringList tab_round(QWidget* from, int presses) {
  from->setFocus(Qt::TabFocusReason);
  QStringList seen{focused()};
  for (int i = 0; i < presses; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen << focused();
  }
  return seen;
}

}  // namespace

class WindowAccessTest : public QObject {
  Q_OBJECT

 private slots:
  // Built under a dark desktop palette, every control has the same colours as under a light one.
  void the_colours_are_ours_whatever_the_desktop_palette() {
    AppDir app;
    std::map<QString, std::vector<QRgb>> dark;
    const std::map<QString, std::vector<QRgb>> light = colours_after_login(app);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark_desktop_palette());
    {
      Window w(app);
      w.login("small", "admin", "secret");
      dark = colours_of(*w.form);
    }
    QApplication::setPalette(before);
    QCOMPARE(dark.size(), light.size());
    for (const auto& [path, colours] : light) {
      QString differs;
      for (std::size_t i = 0; i < colours.size() && i < dark[path].size(); ++i)
        if (colours[i] != dark[path][i])
          differs += QString(" group %1 role %2: %3 / %4")
                         .arg(i / (QPalette::NColorRoles - 1))
                         .arg(i % (QPalette::NColorRoles - 1))
                         .arg(QColor(colours[i]).name(), QColor(dark[path][i]).name());
      QVERIFY2(differs.isEmpty(), qPrintable(path + differs));
    }
  }

  // A platform theme installs its style sheet once the window is built (qt6ct: when the event
  // loop starts), or before (a theme that sets it as it starts, -stylesheet); the window keeps
  // its colours, drawn as well as held.
  void the_colours_are_ours_under_a_platform_theme_style_sheet_data() {
    QTest::addColumn<bool>("before");
    QTest::newRow("installed after the window is built") << false;
    QTest::newRow("installed before") << true;
  }
  void the_colours_are_ours_under_a_platform_theme_style_sheet() {
    QFETCH(bool, before);
    AppDir app;
    std::map<QString, std::vector<QRgb>> styled;
    const std::map<QString, std::vector<QRgb>> plain = colours_after_login(app);
    QApplication::setPalette(dark_desktop_palette());
    if (before) qApp->setStyleSheet(qt6ct_style_sheets());
    {
      Window w(app);
      if (!before) qApp->setStyleSheet(qt6ct_style_sheets());
      QApplication::processEvents();
      w.type("TxtServerName", "small");
      check_text_contrast(w);
      const QImage shot = w.form->grab().toImage();
      auto pixel = [&](const char* name, QPoint at) {
        return QColor(shot.pixel(w.widget(name)->mapTo(w.form.get(), at)));
      };
      QCOMPARE(pixel("Client", QPoint(5, 300)), QColor(0xE0, 0xE0, 0xE0));
      QCOMPARE(pixel("ProjectName(0)", QPoint(1, 1)), QColor(0xE0, 0xE0, 0xE0));
      QCOMPARE(pixel("TxtUserName", QPoint(w.widget("TxtUserName")->width() - 10, 10)),
               QColor(Qt::white));
      w.login("small", "admin", "secret");
      styled = colours_of(*w.form);
      check_contrast_through_a_run(w);
    }
    qApp->setStyleSheet(QString());
    QApplication::setPalette(QPalette());
    for (const auto& [path, colours] : plain)
      QVERIFY2(styled.count(path) && styled[path] == colours, qPrintable(path));
  }

  void every_text_keeps_a_contrast_of_four_and_a_half() {
    AppDir app;
    QApplication::setPalette(dark_desktop_palette());
    Window w(app);
    w.type("TxtServerName", "small");
    w.type("TxtUserName", "admin");
    w.type("TxtPassword", "secret");
    check_text_contrast(w);
    w.click("cmdlogin");
    check_contrast_through_a_run(w);
    QApplication::setPalette(QPalette());
  }

  void screen_readers_hear_each_control_by_name() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    const std::pair<const char*, const char*> names[] = {
        {"TxtServerName", "Server Name"},
        {"TxtUserName", "Enter User Name (Administrator)"},
        {"TxtPassword", "Enter Password"},
        {"ComboProjects", "Project Name"},
        {"Calendar1", "From date"},
        {"Calendar2", "To date"},
        {"Text1", "Instructions"},
        {"TxtStatus", "Status"},
        {"cmdlogin", "Login"},
        {"CmdEnter", "Generate Tracking Sheet"},
        {"CmdClear", "Clear Selection"},
        {"CmdExit", "Exit"},
    };
    for (auto [control, name] : names) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.widget(control));
      QVERIFY2(a, control);
      QCOMPARE(a->text(QAccessible::Name), QString(name));
    }
    // The calendars' own parts tell which calendar they belong to; the focused part is the view.
    for (auto [calendar, name] :
         {std::pair{"Calendar1", "From date"}, std::pair{"Calendar2", "To date"}}) {
      auto* c = w.get<QCalendarWidget>(calendar);
      QCOMPARE(QAccessible::queryAccessibleInterface(c->findChild<QAbstractItemView*>())
                   ->text(QAccessible::Name),
               QString(name));
      for (auto [part, what] : {std::pair{"qt_calendar_prevmonth", "Previous month"},
                                std::pair{"qt_calendar_nextmonth", "Next month"}})
        QCOMPARE(QAccessible::queryAccessibleInterface(c->findChild<QToolButton*>(part))
                     ->text(QAccessible::Name),
                 QString("%1, %2").arg(what, name));
    }
    const std::pair<const char*, const char*> buddies[] = {
        {"ProjectName(0)", "TxtServerName"},
        {"Label1(3)", "TxtUserName"},
        {"Label1(2)", "TxtPassword"},
        {"ProjectName(1)", "ComboProjects"},
        {"LabelLoginMode", "ComboLoginMode"},
        {"Label2", "Calendar1"},
        {"Label4", "Calendar2"},
    };
    for (auto [label, field] : buddies) QCOMPARE(w.get<QLabel>(label)->buddy(), w.widget(field));
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(w.form.get());
    QCOMPARE(top->role(), QAccessible::Window);
    QCOMPARE(top->text(QAccessible::Name), QString("MSTR Vorpane Tool"));
  }

  void tab_follows_the_visual_order() {
    AppDir app;
    Window w(app);
    QCOMPARE(
        tab_round(w.widget("TxtServerName"), 7),
        QString("TxtServerName TxtUserName TxtPassword ComboLoginMode cmdlogin cmdloginclr Text1 "
                "TxtServerName")
            .split(' '));
    w.login("small", "admin", "secret");
    QCOMPARE(
        tab_round(w.widget("ComboProjects"), 26).join(' '),
        QString(
            "ComboProjects Text1 ChkAll ChkAttr ChkFact ChkTabl ChkTrans ChkHier ChkPart ChkMetr "
            "ChkFilt "
            "ChkProm ChkCust ChkCons ChkAuto ChkDril ChkTemp ChkSear ChkRepo ChkDeps OptCDate ChkOneDate "
            "Calendar1 Calendar2 CmdEnter CmdClear ComboProjects"));
  }

  void the_focus_goes_to_the_next_step() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    QCOMPARE(focused(), QString("ComboProjects"));
    w.choose_project("Zeta Project");
    w.click("OptAll");
    w.click("ChkTabl");
    w.generate();
    QCOMPARE(focused(), QString("CmdExit"));
  }

  void enter_and_space_press_what_has_the_focus() {
    AppDir app;
    Window w(app);
    w.type("TxtServerName", "small");
    w.type("TxtUserName", "admin");
    w.type("TxtPassword", "secret");
    QTest::keyClick(w.widget("TxtPassword"), Qt::Key_Return);  // logs in
    QCOMPARE(w.get<QComboBox>("ComboProjects")->count(), 2);
    w.widget("CmdClear")->setFocus();
    QTest::keyClick(w.widget("CmdClear"), Qt::Key_Return);
    QVERIFY(w.enabled("TxtServerName"));  // "Clear Selection" returned to the login
    w.type("TxtServerName", "small");
    w.widget("cmdloginclr")->setFocus();
    QTest::keyClick(w.widget("cmdloginclr"), Qt::Key_Space);
    QCOMPARE(w.get<QLineEdit>("TxtServerName")->text(), QString());
    // Enter in the password field of a refused login: the message, then the fields for another try.
    MessageCatcher boxes;
    w.type("TxtServerName", "small");
    w.type("TxtUserName", "admin");
    w.type("TxtPassword", "wrong");
    QTest::keyClick(w.widget("TxtPassword"), Qt::Key_Return);
    QCOMPARE(boxes.texts, QStringList("Incorrect login/password"));
  }

  // The calendar with the keyboard focus marks its day strongly; the other one's chosen day is
  // still plain to see, and unlike the focused one.
  void the_focused_calendar_day_is_plain_to_see() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    auto* from = w.get<QCalendarWidget>("Calendar1")->findChild<QAbstractItemView*>();
    auto* to = w.get<QCalendarWidget>("Calendar2")->findChild<QAbstractItemView*>();
    auto day = [](QAbstractItemView* v) {
      return v->palette().color(QPalette::Active, QPalette::Highlight);
    };
    auto ground = [](QAbstractItemView* v) {
      return v->palette().color(QPalette::Active, QPalette::Base);
    };
    auto day_text = [](QAbstractItemView* v) {
      return v->palette().color(QPalette::Active, QPalette::HighlightedText);
    };
    auto unfocused = [&](QAbstractItemView* v) {
      QVERIFY2(contrast(day(v), ground(v)) >= 3, qPrintable(day(v).name()));
      QVERIFY(contrast(day(v), day_text(v)) >= 4.5);
    };
    unfocused(from);
    unfocused(to);
    from->setFocus(Qt::TabFocusReason);
    QVERIFY(contrast(day(from), ground(from)) >= 7);
    QVERIFY(contrast(day(from), day_text(from)) >= 4.5);
    QVERIFY(contrast(day(from), day(to)) >= 3);
    unfocused(to);
    to->setFocus(Qt::TabFocusReason);
    unfocused(from);
    QVERIFY(contrast(day(to), ground(to)) >= 7);
  }

  void mnemonics_show_only_while_alt_is_held() {
    AppDir app;
    Window w(app);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.login("small", "admin", "secret");
    QWidget* enter = w.widget("CmdEnter");
    auto underlined = [&] {
      return enter->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, enter) != 0;
    };
    QVERIFY(!underlined());
    QTest::keyPress(w.form.get(), Qt::Key_Alt);
    QVERIFY(underlined());
    QTest::keyRelease(w.form.get(), Qt::Key_Alt);
    QVERIFY(!underlined());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);  // Clear &Selection
    QTRY_VERIFY(w.enabled("TxtServerName"));  // the button is pressed as if clicked
    QVERIFY(!underlined());
  }

  void the_window_has_the_package_icon() {
    AppDir app;
    Window w(app);
    QVERIFY(!w.form->windowIcon().pixmap(32).isNull());
    QVERIFY(!w.form->windowIcon().pixmap(256).isNull());
  }

  // Run on a large screen and on a laptop's 1366x768 at 125 %, which is smaller than the window.
  void the_window_fits_the_screen() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    auto* scroller = w.get<QScrollArea>("Scroller");
    QWidget* client = w.widget("Client");
    const QRect available = w.form->screen()->availableGeometry();
    auto check_placement = [&](const QRect& area) {
      const QRect frame = w.form->frameGeometry();
      QVERIFY2(frame.top() >= area.top() && frame.left() >= area.left(),
               "the title bar is off the screen");
      QVERIFY(frame.right() <= area.right() && frame.bottom() <= area.bottom());
      // Every control can be brought into view.
      for (QWidget* c : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!c->isVisible() || c->objectName() == "Line1") continue;
        // Scrolled to its top left corner as far as the scroll bars go: it is then in view whole.
        scroller->horizontalScrollBar()->setValue(c->x());
        scroller->verticalScrollBar()->setValue(c->y());
        const QRect shown(c->mapTo(scroller->viewport(), QPoint(0, 0)), c->size());
        QVERIFY2(scroller->viewport()->rect().contains(shown),
                 qPrintable(QString("%1 at %2,%3 %4x%5 in %6x%7")
                                .arg(c->objectName())
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(scroller->viewport()->width())
                                .arg(scroller->viewport()->height())));
      }
    };
    check_placement(available);
    const bool roomy =
        available.height() >= client->height() + 40 && available.width() >= client->width() + 10;
    if (roomy) {
      QCOMPARE(w.form->size(), client->size());
      QVERIFY(!scroller->verticalScrollBar()->isVisible() &&
              !scroller->horizontalScrollBar()->isVisible());
    } else {
      QVERIFY(w.form->height() < client->height() || w.form->width() < client->width());
      QVERIFY(scroller->verticalScrollBar()->isVisible() ||
              scroller->horizontalScrollBar()->isVisible());
    }
    const QRect small(available.left() + 10, available.top() + 20, 640, 480);
    w.form->fit_to(small);
    QApplication::processEvents();
    check_placement(small);
  }

  // Run on 1280x720 and 1366x768 at 150 % too: the arrow keys and the end of a run move the
  // focus, and the client area scrolls to show it.
  void the_focus_is_always_in_view() {
    AppDir app;
    Window w(app);
    auto* scroller = w.get<QScrollArea>("Scroller");
    auto in_view = [&](const char* name) {
      QWidget* c = w.widget(name);
      QSize size = c->size();
      // A label wider than the screen: its text.
      if (auto* label = qobject_cast<QLabel*>(c))
        size.setWidth(label->fontMetrics().horizontalAdvance(label->text()));
      const QRect shown(c->mapTo(scroller->viewport(), QPoint(0, 0)), size);
      return scroller->viewport()->rect().contains(shown);
    };
    // Logged in with Enter: the focus passes the instructions on the right (the login fields
    // are disabled under it) to the project's box, shown with its label.
    w.type("TxtServerName", "small");
    w.type("TxtUserName", "admin");
    w.type("TxtPassword", "secret");
    QTest::keyClick(w.widget("TxtPassword"), Qt::Key_Return);
    QCOMPARE(focused(), QString("ComboProjects"));
    QVERIFY(in_view("ComboProjects"));
    QVERIFY(in_view("ProjectName(1)"));
    w.choose_project("Zeta Project");
    w.click("ChkTabl");
    scroller->horizontalScrollBar()->setValue(0);
    scroller->verticalScrollBar()->setValue(0);
    w.click("OptCDate");
    QTest::keyClick(w.widget("OptCDate"), Qt::Key_Right);
    QTest::keyClick(w.widget("OptMDate"), Qt::Key_Right);
    QCOMPARE(focused(), QString("OptAll"));
    QVERIFY(w.checked("OptAll"));
    QVERIFY(in_view("OptAll"));
    scroller->horizontalScrollBar()->setValue(0);
    scroller->verticalScrollBar()->setValue(0);
    w.generate();
    QCOMPARE(focused(), QString("CmdExit"));
    QVERIFY(in_view("CmdExit"));
    QVERIFY(in_view("LabelProgress"));
  }

  // With only the keyboard every control can be reached, and Tab brings it into view.
  void every_control_is_reachable_by_keyboard() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    auto* scroller = w.get<QScrollArea>("Scroller");
    QStringList reached;
    w.widget("ComboProjects")->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 30; ++i) {
      QWidget* f = QApplication::focusWidget();
      QVERIFY(f);
      const QRect shown(f->mapTo(scroller->viewport(), QPoint(0, 0)), f->size());
      QVERIFY2(scroller->viewport()->rect().intersects(shown), qPrintable(focused()));
      if (!reached.contains(focused())) reached << focused();
      QTest::keyClick(f, Qt::Key_Tab);
    }
    for (const char* name : {"ComboProjects", "ChkAll", "ChkRepo", "OptCDate", "ChkOneDate",
                             "Calendar1", "Calendar2", "CmdEnter", "CmdClear"})
      QVERIFY2(reached.contains(name), name);
  }
};

QTEST_MAIN(WindowAccessTest)
#include "window_access_test.moc"
