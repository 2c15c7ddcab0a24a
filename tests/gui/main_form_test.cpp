// The window driven like a person: clicks, typing, ticks, calendar dates and message boxes.
#include <QAbstractItemView>
#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include "compare/inventory_reader.h"
#include "gui/secret_field.h"
#include "window_driver.h"

using namespace vorpane;
using namespace vorpane::test;

namespace {

// Object names that must be visible as soon as the window is built. The lookup goes by name, so a
// control renamed in the form has to be renamed here too. ComboProjects is visible from the start
// but stays disabled until a login attempt gets past the two blank-field checks.
const char* const kLoginArea[] = {
    "Label3",         "Label6",        "ProjectName(0)", "Label1(3)",   "Label1(2)",
    "ProjectName(1)", "TxtServerName", "TxtUserName",    "TxtPassword", "cmdlogin",
    "cmdloginclr",    "ComboProjects", "Text1",          "Line1"};
// Controls that appear with the first login attempt that has both a server and a user name, even
// if that attempt is refused. CmdEnter and CmdClear are kept out of the list because Clear
// Selection hides these controls but leaves those two buttons visible and disabled.
const char* const kSelectionArea[] = {"OptCDate", "OptMDate", "OptAll",    "ChkOneDate", "Label5",
                                      "Label2",   "Label4",   "Calendar1", "Calendar2"};
// The part of the login area that is locked together: a successful login disables these and Clear
// Selection enables them again. ComboProjects is not among them because it moves the other way,
// enabled by the login and disabled by Clear Selection.
const char* const kLoginFields[] = {"TxtServerName", "TxtUserName", "TxtPassword", "cmdlogin",
                                    "cmdloginclr"};

// Puts ChkAll in front of the names from kind_box_names(), for checks that treat the "All Objects"
// box like the boxes it controls. ChkDeps is not in the result: a click on ChkAll ticks each box
// named here but leaves ChkDeps alone. The vector is returned by value, and a range-for over the
// call keeps it alive for the whole loop.
std::vector<const char*> kind_boxes_and_all() {
  std::vector<const char*> names = kind_box_names();
  names.insert(names.begin(), "ChkAll");
  return names;
}

// Counts occurrences by restarting the search one character after each hit, so overlapping matches
// count separately: "aa" is found twice in "aaa". The log markers counted in these tests cannot
// overlap themselves, so for them the result is the plain number of occurrences.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How far a pixel is from the background towards full contrast: 0 the background, 1 black on white.
double ink(QColor pixel, QColor ground) {
  return (std::abs(pixel.redF() - ground.redF()) + std::abs(pixel.greenF() - ground.greenF()) +
          std::abs(pixel.blueF() - ground.blueF())) /
         3.0 * 2.0;
}

// The number the window shows below the pane after a run.
int listed(const Window& w) {
  // Takes the text up to the first space and converts it, so "14 objects listed" gives 14, and a
  // suffix about dependencies does not disturb it. Text that does not start with a number also
  // gives 0, the same as a run that listed nothing. Callers therefore first make sure that the run
  // has finished.
  return w.get<QLabel>("LabelProgress")->text().section(' ', 0, 0).toInt();
}

}  // namespace

// Qt Test calls each private slot as a test. A slot with a partner of the same name ending in
// _data runs once per row of that table and reads the row with QFETCH. Each test builds its own
// AppDir and then a Window on it, so the window is destroyed before the directory object and no
// test depends on what another left behind. A failed QCOMPARE or QVERIFY returns from the
// enclosing function at once, which matters wherever something must be undone before a check.
class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void load_shows_only_the_login_area() {
    AppDir app;
    Window w(app);
    QCOMPARE(w.form->windowTitle(), QString("MSTR Vorpane Tool"));
    QCOMPARE(w.form->size(), QSize(983, 629));  // 14745 x 9435 twips at 96 dpi
    // Equal minimum and maximum sizes are what make the window fixed; the missing maximize and
    // minimize buttons alone would still allow dragging its edges.
    QCOMPARE(w.form->minimumSize(), w.form->maximumSize());
    QVERIFY(
        !(w.form->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    for (const char* name : kLoginArea) QVERIFY2(w.visible(name), name);
    for (const char* name : kSelectionArea) QVERIFY2(!w.visible(name), name);
    for (const char* name : kind_boxes_and_all()) QVERIFY2(!w.visible(name), name);
    for (const char* name : {"TxtStatus", "CmdEnter", "CmdClear", "CmdExit"})
      QVERIFY2(!w.visible(name), name);
    QVERIFY(!w.enabled("ComboProjects"));
    QCOMPARE(w.get<QLineEdit>("TxtPassword")->echoMode(), QLineEdit::Password);
    // The mode variables take the values 0 and 1 in these tests, so a sum of 0 means that none of
    // them is set before the first click.
    QCOMPARE(w.form->AllObjMode() + w.form->CDateMode() + w.form->MDateMode() +
                 w.form->OneDateMode() + w.form->RunValid(),
             0);
  }

  // Rectangles are x, y, width and height in pixels, relative to the parent widget. At 96 dpi a
  // pixel is 15 twips, so positions taken from twips are divided by 15. The rectangle of TxtStatus
  // runs from y 272 to 552 and x 8 to 960, which covers those of ChkRepo and Calendar2, so within
  // one parent the pane and the selection controls share the same space.
  void controls_sit_where_the_twips_say_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("TxtServerName") << "TxtServerName" << QRect(208, 64, 209, 27);
    QTest::newRow("ChkRepo") << "ChkRepo" << QRect(128, 480, 177, 33);
    QTest::newRow("Calendar2") << "Calendar2" << QRect(800, 384, 153, 153);
    QTest::newRow("TxtStatus") << "TxtStatus" << QRect(8, 272, 953, 281);
    QTest::newRow("CmdExit") << "CmdExit" << QRect(408, 568, 137, 33);
  }
  void controls_sit_where_the_twips_say() {
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    AppDir app;
    Window w(app);
    QCOMPARE(w.widget(name.toUtf8().constData())->geometry(), rect);
  }

  // The stand-in faces must not push a caption out of its fixed-size control.
  void every_caption_fits_its_control() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");  // every caption shows
    for (QLabel* l : w.form->findChildren<QLabel*>()) {
      if (l->text().isEmpty() || !l->isVisible()) continue;
      // Lays the caption out with wrapping inside the label's contents and returns the rectangle
      // it really needs. That rectangle grows past the contents when a word is too wide or the
      // lines are too many, and the containment check below then fails.
      QRect need = l->fontMetrics().boundingRect(l->contentsRect(),
                                                 Qt::TextWordWrap | l->alignment(), l->text());
      QVERIFY2(l->contentsRect().contains(need), qPrintable(l->objectName()));
      // The metrics can fit while the ink does not: no text on the outermost pixels inside the
      // border (or of the label, without one), where a border would cut it.
      QImage image = l->grab().toImage();
      const QColor ground = l->palette().color(l->backgroundRole());
      QRect inside = l->frameWidth() > 0 ? l->contentsRect() : l->rect();
      // The grabbed image is measured in device pixels while the label's rectangles are in logical
      // ones, so both corner and size are scaled. At a ratio of 2, a 100 by 20 area at (1, 1)
      // becomes 200 by 40 at (2, 2). Without this the scan would read the wrong rows on a scaled
      // display.
      inside = QRect(inside.topLeft() * image.devicePixelRatio(),
                     inside.size() * image.devicePixelRatio());
      for (int x = inside.left(); x <= inside.right(); ++x)
        for (int y : {inside.top(), inside.bottom()})
          QVERIFY2(ink(image.pixelColor(x, y), ground) < 0.5,
                   qPrintable(QString("%1 at %2,%3").arg(l->objectName()).arg(x).arg(y)));
    }
    for (QAbstractButton* b : w.form->findChildren<QAbstractButton*>()) {
      // Only direct children of Client are measured here. The buttons inside the calendars belong
      // to the calendars' own header and are measured in the loop further down.
      if (b->text().isEmpty() || b->parentWidget() != w.widget("Client")) continue;
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      QRect room = b->rect();
      // The style decides how much of a button is left for text after the indicator or the frame,
      // and it has a separate sub-element for each button type. Asking for the wrong one would
      // measure against too much or too little room.
      QStyle::SubElement contents = qobject_cast<QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                    : qobject_cast<QCheckBox*>(b)  ? QStyle::SE_CheckBoxContents
                                                                   : QStyle::SE_PushButtonContents;
      room = b->style()->subElementRect(contents, &opt, b);
      const QString caption = QString(b->text()).remove('&');  // a mnemonic's mark is not drawn
      QRect need = b->fontMetrics().boundingRect(
          room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, caption);
      // Only check boxes are measured with wrapping. Radio and push buttons are measured again on
      // a single line, so a caption of theirs that would need a second line fails on its width.
      if (!qobject_cast<QCheckBox*>(b)) need = b->fontMetrics().boundingRect(caption);
      QVERIFY2(need.width() <= room.width() && need.height() <= room.height(),
               qPrintable(b->objectName()));
    }
    // Each month's name and the year in both calendars' headers, as laid out for that month.
    for (const char* name : {"Calendar1", "Calendar2"}) {
      auto* calendar = w.get<QCalendarWidget>(name);
      QVERIFY(calendar->isVisible());
      for (int month = 1; month <= 12; ++month) {
        calendar->setCurrentPage(2024, month);
        // The page change has to be laid out before the button widths are read; otherwise the name
        // of one month could be compared with the width computed for another.
        QApplication::processEvents();
        // These are the object names Qt itself gives to the two header buttons inside
        // QCalendarWidget. They are not part of its public interface, so the pointer is checked
        // before use.
        for (const char* part : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
          auto* b = calendar->findChild<QToolButton*>(part);
          QVERIFY(b && b->isVisible());
          // The name's ink with a pixel to spare on each side.
          const int need = b->fontMetrics().horizontalAdvance(b->text()) + 2;
          QVERIFY2(need <= b->width() && b->fontMetrics().height() <= b->height(),
                   qPrintable(QString("%1 %2 %3: %4 < %5")
                                  .arg(name, part, b->text())
                                  .arg(b->width())
                                  .arg(need)));
        }
      }
    }
  }

  // selection_shown and logged_in are separate columns because a refused login still opens the
  // selection area: only a blank server or user name stops the attempt before that. The rows with
  // true and false are the refusals that came from the login itself.
  void login_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("selection_shown");
    QTest::addColumn<bool>("logged_in");
    QTest::newRow("nothing typed") << ""
                                   << ""
                                   << ""
                                   << "Please Enter Server Name" << false << false;
    QTest::newRow("no user") << "small"
                             << ""
                             << "secret"
                             << "Please Enter User Name" << false << false;
    // Differs from the accepted password only in the case of its first letter, so this row fails
    // if passwords are ever compared without regard to case.
    QTest::newRow("wrong password") << "small"
                                    << "admin"
                                    << "Secret"
                                    << "Incorrect login/password" << true << false;
    QTest::newRow("unknown server") << "nosuch"
                                    << "admin"
                                    << "secret"
                                    << "LoginFailure-Incorrect server name." << true << false;
    // A single space counts as a name: it passes the blank check and is refused by the login
    // instead. Trimming the field first would change the message to "Please Enter User Name".
    QTest::newRow("blank user is a user") << "small"
                                          << " "
                                          << ""
                                          << "Incorrect login/password" << true << false;
    QTest::newRow("empty password") << "small"
                                    << "Administrator"
                                    << ""
                                    << "" << true << true;
    QTest::newRow("password") << "small"
                              << "admin"
                              << "secret"
                              << "" << true << true;
  }
  void login() {
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(bool, selection_shown);
    QFETCH(bool, logged_in);
    AppDir app;
    Window w(app);
    w.widget("TxtServerName")->setFocus();
    // Has to be in place before the login, because the boxes it collects come up while the login
    // click is being handled.
    MessageCatcher boxes;
    w.login(server, user, password);

    QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList(message));
    if (!message.isEmpty()) QCOMPARE(boxes.titles, QStringList(kAppTitle));
    if (message == "Please Enter User Name")
      QCOMPARE(w.form->focusWidget(), w.widget("TxtUserName"));
    if (message == "Please Enter Server Name")
      QVERIFY(w.form->focusWidget() != w.widget("TxtUserName"));
    for (const char* name : kSelectionArea) QCOMPARE(w.visible(name), selection_shown);
    for (const char* name : kind_boxes_and_all()) QCOMPARE(w.visible(name), selection_shown);
    QCOMPARE(w.visible("CmdEnter"), selection_shown);
    QCOMPARE(w.enabled("ComboProjects"), selection_shown);
    for (const char* name : kLoginFields) QCOMPARE(w.enabled(name), !logged_in);
    QCOMPARE(w.get<QLineEdit>("TxtServerName")->text(), server);  // kept as typed
    // Logged in, the field shows as many "*" as before but holds the password no longer.
    QCOMPARE(w.get<SecretField>("TxtPassword")->secret(),
             logged_in ? QString(password.size(), '*') : password);
    QCOMPARE(w.get<QLineEdit>("TxtPassword")->text(), QString(password.size(), '*'));

    auto* combo = w.get<QComboBox>("ComboProjects");
    QStringList projects;
    for (int i = 0; i < combo->count(); ++i) projects << combo->itemText(i);
    // The comparison respects order, and Zeta before Alpha shows that the list is not sorted by
    // name. The current text is empty even when projects are listed, so a project has to be chosen
    // before a run is accepted.
    QCOMPARE(projects, logged_in ? QStringList({"Zeta Project", "Alpha Project"}) : QStringList());
    QCOMPARE(combo->currentText(), QString());
    // Counting both the success marker and the line ends shows that the success line is the whole
    // log after a login, and that a refused or incomplete login writes no line at all.
    QCOMPARE(count_of(app.log_text(), "-LoginSuccessfull-\r\n"), logged_in ? 1 : 0);
    QCOMPARE(count_of(app.log_text(), "\r\n"), logged_in ? 1 : 0);
    QCOMPARE(w.ended, 0);
  }

  // The second attempt works on the first attempt's session, or on a new one for a new name.
  void a_refused_login_can_be_corrected() {
    AppDir app;
    Window w(app);
    MessageCatcher boxes;
    w.login("nosuch", "admin", "secret");
    w.login("small", "admin", "wrong");
    w.login("small", "admin", "secret");
    QCOMPARE(boxes.texts,
             (QStringList{"LoginFailure-Incorrect server name.", "Incorrect login/password"}));
    // Two entries after three attempts show that the list is not filled again on top of itself.
    QCOMPARE(w.get<QComboBox>("ComboProjects")->count(), 2);
    QCOMPARE(w.form->SrvName(), std::string("small"));
  }

  void the_login_clear_button_empties_the_three_fields() {
    AppDir app;
    Window w(app);
    w.type("TxtServerName", "small");
    w.type("TxtUserName", "admin");
    w.type("TxtPassword", "secret");
    w.click("cmdloginclr");
    for (const char* name : {"TxtServerName", "TxtUserName", "TxtPassword"})
      QCOMPARE(w.get<QLineEdit>(name)->text(), QString());
    QVERIFY(!w.visible("OptCDate"));
  }

  // The first row damages the repository before the login, the other two after a project was
  // chosen. Those two therefore get through the login and the project list with intact data and
  // fail only once the run connects.
  void failures_end_the_program_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("after_login");
    QTest::addColumn<QString>("log_line");
    QTest::newRow("damaged repository at login") << "DROP TABLE users" << false << "-LoginFailure-";
    QTest::newRow("project gone before the run")
        << "UPDATE projects SET name = 'Gone' WHERE id = 'P1'" << true << "-MSTRConnectionFailure-";
    QTest::newRow("root folder missing") << "UPDATE projects SET root_id = 'NONE' WHERE id = 'P1'"
                                         << true << "-MSTRConnectionFailure-";
  }
  void failures_end_the_program() {
    QFETCH(QString, damage);
    QFETCH(bool, after_login);
    QFETCH(QString, log_line);
    AppDir app;
    Window w(app);
    MessageCatcher boxes;
    CerrCapture err;
    if (after_login) {
      w.login("small", "admin", "secret");
      w.choose_project("Zeta Project");
      w.click("OptAll");
      exec_sql(app.repository(), damage.toStdString());
      w.generate();
    } else {
      exec_sql(app.repository(), damage.toStdString());
      w.login("small", "admin", "secret");
    }
    QCOMPARE(w.ended, 1);
    // These failures are reported through the log and standard error, never in a message box,
    // unlike a refused login.
    QCOMPARE(boxes.texts, QStringList());
    // The last log line, without its date, is what standard error shows.
    std::string log = app.log_text();
    QVERIFY(log.size() > 2 && log.ends_with("\r\n"));
    // Cuts off the final line end and then everything up to the previous one. For "A\r\nB\r\n" the
    // first step leaves "A\r\nB" and the second leaves "B". A log with a single line has no
    // earlier line end, and the cut then starts at 0.
    std::string last = log.substr(0, log.size() - 2);
    last = last.substr(last.rfind("\r\n") == std::string::npos ? 0 : last.rfind("\r\n") + 2);
    // The log is expected to carry exactly this time, so the clock must be fixed for the test. The
    // length of this string, 19 characters, is also what is cut off the line to compare it with
    // standard error.
    const std::string now = "2024-10-15 12:00:00";
    QVERIFY2(last.starts_with(now + log_line.toStdString()), last.c_str());
    std::string message = last.substr(now.size());
    QVERIFY2(message.size() > static_cast<std::size_t>(log_line.size()),
             last.c_str());  // a description follows
    // Standard error gets the same message without the time and with a plain "\n", where the log
    // ends its lines with "\r\n".
    QCOMPARE(QString::fromStdString(err.text()), QString::fromStdString(message + "\n"));
    QVERIFY(!w.visible("CmdExit"));
    QVERIFY(app.sheets().empty());
    if (!after_login) QVERIFY(!w.visible("OptCDate"));  // the window does not go on
  }

  // A log that exists but cannot be written ends the program too.
  void an_unwritable_log_ends_the_program() {
    AppDir app;
    // A directory with the log's name makes opening the file for writing fail whatever the
    // permissions are, so the test also works for a user who may write anywhere.
    std::filesystem::remove(app.log_file());
    std::filesystem::create_directory(app.log_file());
    Window w(app);
    CerrCapture err;
    w.login("small", "admin", "secret");
    QCOMPARE(w.ended, 1);
    QVERIFY(err.text().find("cannot") != std::string::npos);
  }

  // The clicks column is a list of control names separated by spaces, clicked from left to right
  // after the login. An empty string means no click.
  void date_handlers_show_and_hide_data() {
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<QString>(
        "shown");  // the visible ones of Label2 Calendar1 Label4 Calendar2 Label5 ChkOneDate
    const QString all = "Label2 Calendar1 Label4 Calendar2 Label5 ChkOneDate";
    QTest::newRow("after login") << "" << all;
    QTest::newRow("creation date") << "OptCDate" << all;
    // Ticking the one-date box takes away the first label and calendar, which leaves Calendar2 as
    // the place where the single date is picked.
    QTest::newRow("one date") << "OptCDate ChkOneDate"
                              << "Label4 Calendar2 Label5 ChkOneDate";
    QTest::newRow("one date, then modified") << "OptCDate ChkOneDate OptMDate" << all;
    QTest::newRow("one date off again") << "OptMDate ChkOneDate ChkOneDate" << all;
    QTest::newRow("full objects") << "OptCDate OptAll"
                                  << "";
    QTest::newRow("full, then creation: the tick box stays hidden")
        << "OptAll OptCDate"
        << "Label2 Calendar1 Label4 Calendar2 Label5";
  }
  void date_handlers_show_and_hide() {
    QFETCH(QString, clicks);
    QFETCH(QString, shown);
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    for (const QString& c : clicks.split(' ', Qt::SkipEmptyParts)) w.click(c.toUtf8().constData());
    QStringList visible;
    // This order must match the order of names in the table, since the visible ones are joined
    // into one string and compared with the row's text.
    for (const char* name : {"Label2", "Calendar1", "Label4", "Calendar2", "Label5", "ChkOneDate"})
      if (w.visible(name)) visible << name;
    QCOMPARE(visible.join(' '), shown);
  }

  void all_objects_ticks_and_unticks_every_box() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    w.click("ChkAll");
    for (const char* name : kind_boxes_and_all()) QVERIFY2(w.checked(name), name);
    QCOMPARE(w.form->AllObjMode(), 1);
    w.click("ChkTabl");  // one box by hand changes neither "All Objects" nor the mode
    QVERIFY(w.checked("ChkAll"));
    QCOMPARE(w.form->AllObjMode(), 1);
    w.click("ChkAll");
    for (const char* name : kind_boxes_and_all()) QVERIFY2(!w.checked(name), name);
    QCOMPARE(w.form->AllObjMode(), 0);
  }

  // The dates are looked at only for a range: a range needs its first date strictly before its
  // second, so equal dates are refused. The same equal dates pass when one date is ticked, which
  // leaves nothing to compare, and when full objects are chosen, where the dates do not matter.
  void the_checks_before_a_run_data() {
    QTest::addColumn<bool>("project");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("one_date");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("message");
    const QDate d1(2024, 1, 10), d2(2024, 3, 1);
    const QString no_option = "Please Select 'Creation Date' or 'Modified Date' or 'All Object'";
    const QString bad_dates =
        "Please Select valid 'Creation Date' or 'Modified Date' or 'All Object'";
    QTest::newRow("no project") << false << "OptCDate" << true << d1 << d2
                                << "Please Select the Project";
    QTest::newRow("no option, one date") << true << "" << true << d1 << d2 << no_option;
    QTest::newRow("equal dates") << true << "OptCDate" << false << d1 << d1 << bad_dates;
    QTest::newRow("reversed dates") << true << "OptMDate" << false << d2 << d1 << bad_dates;
    QTest::newRow("equal dates, one date") << true << "OptCDate" << true << d1 << d1 << "";
    QTest::newRow("equal dates, full objects") << true << "OptAll" << false << d1 << d1 << "";
    QTest::newRow("range") << true << "OptMDate" << false << d1 << d2 << "";
  }
  void the_checks_before_a_run() {
    QFETCH(bool, project);
    QFETCH(QString, option);
    QFETCH(bool, one_date);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, message);
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    if (project) w.choose_project("Zeta Project");
    if (!option.isEmpty()) w.click(option.toUtf8().constData());
    if (one_date) w.click("ChkOneDate");
    // Both dates are set in each row, even where the clicks before have hidden a calendar, so the
    // rows differ only in what their columns say.
    w.pick("Calendar1", from);
    w.pick("Calendar2", to);
    MessageCatcher boxes;
    w.generate();
    QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList(message));
    // An accepted run shows the exit button and leaves exactly one workbook. The checks after this
    // block apply only to a rejected one, hence the early return.
    if (message.isEmpty()) {
      QVERIFY(w.visible("CmdExit"));
      QCOMPARE(app.sheets().size(), std::size_t{1});
      return;
    }
    // Rejected: nothing starts and the window can be corrected.
    QCOMPARE(w.form->RunValid(), 0);
    QVERIFY(!w.visible("TxtStatus"));
    QVERIFY(w.enabled("CmdEnter") && w.enabled("OptCDate"));
    QVERIFY(app.sheets().empty());
    // After a rejection the focus leads to the control to correct when the project is missing, and
    // otherwise rests on the button that was clicked.
    QCOMPARE(w.form->focusWidget(),
             w.widget(message == "Please Select the Project" ? "ComboProjects" : "CmdEnter"));
  }

  // What the run lists follows the mode variables, whatever the option buttons show.
  void the_mode_of_the_run_data() {
    // The filtered column is true when the run must list nothing. The rows use 2030-01-01 as a
    // date on which no object falls, so an empty list proves that the date was applied and a
    // filled one proves that it was not.
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("all_obj_mode");
    QTest::addColumn<int>("one_date_mode");
    QTest::addColumn<bool>("filtered");
    const QDate none(2030, 1, 1), d(2024, 1, 10), before(2023, 1, 1);
    // No object of the fixture is dated 2030: a date filter lists nothing.
    QTest::newRow("creation date range")
        << "ChkTabl OptCDate" << none << none.addDays(5) << 0 << 0 << true;
    QTest::newRow("creation date, then all objects")
        << "OptCDate ChkAll" << before << none << 1 << 0 << false;
    QTest::newRow("all objects, then creation date")
        << "ChkAll OptCDate" << before << none << 1 << 0 << false;
    // Unticking a box by hand leaves the "All Objects" mode at 1 on its own. With a date option
    // chosen afterwards the run ends with mode 0, and the range from 2030-01-01 to 2030-01-02
    // lists nothing.
    QTest::newRow("all objects, one box unticked, creation date")
        << "ChkAll ChkTabl OptCDate" << none << none.addDays(1) << 0 << 0 << true;
    // The range goes from 2030-01-01 back to 2024-01-10, which would be refused as reversed. It is
    // accepted because the tick made before OptAll hid the box still sets the one-date mode, and
    // the run lists what is dated 2024-01-10.
    QTest::newRow("hidden one-date tick still counts")
        << "ChkTemp OptCDate ChkOneDate OptAll OptCDate" << none << d << 0 << 1 << false;
    // The counterpart of the row above with the dates swapped. Objects exist on 2024-01-10, but
    // that is now the first date, which the one-date mode ignores; the second, 2030-01-01, is used
    // and matches nothing.
    QTest::newRow("one date with nothing on it")
        << "ChkTemp OptMDate ChkOneDate" << d << none << 0 << 1 << true;
  }
  void the_mode_of_the_run() {
    QFETCH(QString, clicks);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, all_obj_mode);
    QFETCH(int, one_date_mode);
    QFETCH(bool, filtered);
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    w.choose_project("Zeta Project");
    for (const QString& c : clicks.split(' ', Qt::SkipEmptyParts)) w.click(c.toUtf8().constData());
    w.pick("Calendar1", from);
    w.pick("Calendar2", to);
    MessageCatcher boxes;
    w.generate();
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(w.visible("CmdExit"));
    QCOMPARE(w.form->AllObjMode(), all_obj_mode);
    QCOMPARE(w.form->OneDateMode(), one_date_mode);
    QCOMPARE(listed(w) == 0, filtered);
    // With the "All Objects" mode at 1 no filter applies, so the two date strings are checked only
    // otherwise. They are held as ISO text, such as 2024-01-10.
    if (all_obj_mode == 0) {
      QCOMPARE(w.form->FromDate(), from.toString(Qt::ISODate).toStdString());
      QCOMPARE(w.form->ToDate(), to.toString(Qt::ISODate).toStdString());
    }
  }

  // "Dependencies" is not a kind: "All Objects" leaves it; ticked, the run lists what uses what.
  void the_dependencies_box() {
    AppDir app;
    // Builds the repository with the additional script before the login reads it; the expected
    // count of dependencies below depends on that script.
    make_repository(app.repository(), {"dependencies.sql"});
    Window w(app);
    w.login("small", "admin", "secret");
    QVERIFY(w.visible("ChkDeps"));
    QVERIFY(!w.checked("ChkDeps"));
    QCOMPARE(w.widget("ChkDeps")->accessibleName(), QString("Dependencies"));
    w.click("ChkAll");
    QVERIFY(w.checked("ChkMetr"));
    QVERIFY(!w.checked("ChkDeps"));
    // The second click unticks the boxes again, so the run that follows lists metrics and
    // dependencies alone.
    w.click("ChkAll");
    w.choose_project("Zeta Project");
    w.click("ChkMetr");
    w.click("ChkDeps");
    QVERIFY(w.checked("ChkDeps"));
    w.click("OptAll");
    w.click("CmdEnter");
    w.wait_for_run();
    QVERIFY(!w.enabled("ChkDeps"));
    QVERIFY2(w.get<QLabel>("LabelProgress")->text().endsWith("; dependencies: 9 of 9"),
             qPrintable(w.get<QLabel>("LabelProgress")->text()));
    std::vector<std::filesystem::path> saved;
    for (const auto& e : std::filesystem::directory_iterator(app.path() / "VorpaneSheets"))
      saved.push_back(e.path());
    QCOMPARE(saved.size(), std::size_t{1});
    // Reads the saved workbook back, so the test covers what reached the file and not merely what
    // the window announced.
    Inventory inventory = read_inventory(saved[0]);
    QVERIFY(inventory.dependencies);
    QVERIFY(inventory.sheet_parts.count("Unused") == 1);
  }

  void a_run_from_the_window() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    w.choose_project("Zeta Project");
    for (const char* name : {"ChkTabl", "ChkMetr", "ChkSear"}) w.click(name);
    w.click("OptAll");

    // During the run: the selection is disabled, input is ignored, the busy cursor shows.
    bool seen = false, clicked_clear = false, busy = false;
    // With an interval of 0 the timer fires whenever the event loop has nothing else to do. It is
    // started before the click, so the first tick that finds the run active and the selection
    // disabled does the checks, and seen turns the later ticks into no-ops.
    QTimer during;
    connect(&during, &QTimer::timeout, [&] {
      if (seen || !w.form->running() || w.enabled("OptAll")) return;
      seen = true;
      // A failed check in this lambda leaves only the lambda. The failure is still recorded, and
      // the flags set further down stay false, so the checks after the run fail as well.
      for (const char* name : kind_boxes_and_all()) QVERIFY(!w.enabled(name));
      for (const char* name : kLoginFields) QVERIFY(!w.enabled(name));
      QVERIFY(w.visible("TxtStatus"));
      QTest::mouseClick(w.widget("CmdClear"), Qt::LeftButton);
      QTest::keyClick(w.widget("CmdClear"), Qt::Key_Space);
      clicked_clear = w.visible("CmdEnter") && w.enabled("CmdClear");
      busy = QApplication::overrideCursor() &&
             QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    // The count below the pane is final when the pane says the save begins.
    QString count_at_save;
    // The signal comes with each change of the pane. The text ends in "Saving Excel File" only
    // until the next line is added, so the label is captured at just that moment.
    connect(w.get<QPlainTextEdit>("TxtStatus"), &QPlainTextEdit::textChanged, [&] {
      if (w.get<QPlainTextEdit>("TxtStatus")->toPlainText().endsWith("Saving Excel File"))
        count_at_save = w.get<QLabel>("LabelProgress")->text();
    });
    during.start(0);
    w.click("CmdEnter");
    QVERIFY(w.form->running());  // the click returns while the run goes on its own thread
    w.wait_for_run();
    during.stop();
    QVERIFY(seen);
    QVERIFY(clicked_clear);  // the input did nothing: Clear Selection would have disabled it
    QVERIFY(busy);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(count_at_save, QString("14 objects listed"));

    const std::string folder = (app.path() / "VorpaneSheets").string();
    QCOMPARE(
        w.form->StatusText(),
        "Connecting MSTR.......\r\nMSTR Connected, Connecting Excel........\r\nExcel Connected\r\n"
        "Generating Table List.....\r\nCompleted Tables\r\nGenerating Metric List\r\nCompleted "
        "Metrics\r\n"
        "Generating Search List\r\nSearches List Completed\r\nSaving Excel File\r\nExcel File "
        "Saved\r\n"
        "Vorpane File Sccessfully Generated, Saved in: " +
            folder);
    // The pane's plain text separates lines with "\n" while StatusText uses "\r\n", so the two are
    // not compared whole. The first 22 characters are the first line, 15 letters and spaces
    // followed by 7 dots.
    QCOMPARE(w.get<QPlainTextEdit>("TxtStatus")->toPlainText().toStdString().substr(0, 22),
             std::string("Connecting MSTR......."));
    // The counts of the three ticked kinds add up to 14, the number the label already showed when
    // the save began.
    QCOMPARE(listed(w), 4 + 9 + 1);

    // After the run only "Exit" is enabled and the login area is empty.
    for (const char* name : {"TxtServerName", "TxtUserName", "TxtPassword"}) {
      QVERIFY(!w.enabled(name));
      QCOMPARE(w.get<QLineEdit>(name)->text(), QString());
    }
    QCOMPARE(w.get<QComboBox>("ComboProjects")->count(), 0);
    for (const char* name : kSelectionArea) QVERIFY2(!w.visible(name), name);
    for (const char* name : kind_boxes_and_all()) QVERIFY2(!w.visible(name), name);
    QVERIFY(!w.visible("CmdEnter") && !w.visible("CmdClear"));
    QVERIFY(w.visible("TxtStatus"));
    QStringList enabled_buttons;
    for (QPushButton* b : w.form->findChildren<QPushButton*>())
      if (b->isVisible() && b->isEnabled() && b->parentWidget() == w.widget("Client"))
        enabled_buttons << b->objectName();
    QCOMPARE(enabled_buttons, QStringList("CmdExit"));
    QCOMPARE(w.form->RunValid(), 0);
    QCOMPARE(w.form->PrjName(), std::string("Zeta Project"));

    auto sheets = app.sheets();
    QCOMPARE(sheets.size(), std::size_t{1});
    QVERIFY(sheets[0].extension() == ".xls");
    std::ifstream in(sheets[0], std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    // "PK" opens a ZIP container, so the workbook is a zipped format in spite of its .xls
    // extension. The buffer starts as zeros, and a file too short to fill it fails the comparison.
    QCOMPARE(std::string(magic, 2), std::string("PK"));
    // The workbook records the window's run: its login, project and filter.
    std::string problem;
    auto record = vorpane::read_run_record(sheets[0], problem);
    QVERIFY2(record.has_value(), problem.c_str());
    QCOMPARE(record->user, std::string("admin"));
    QCOMPARE(record->project, std::string("Zeta Project"));
    QVERIFY(record->filter.kind == vorpane::FilterKind::full);
    std::string log = app.log_text();
    QVERIFY(log.find("-LoginSuccessfull-\r\n") < log.find("-MSTRConnection Successfull\r\n"));

    w.click("CmdExit");
    QVERIFY(!w.form->isVisible());
  }

  // The close box during a run: the run goes on, its workbook is saved whole, then the window
  // closes.
  void a_close_during_a_run_is_honoured_when_the_run_ends() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    w.choose_project("Zeta Project");
    w.click("ChkAll");
    w.click("OptAll");
    w.click("CmdEnter");
    QVERIFY(w.form->running());
    // close() returns false when the window declines the close event. The request is remembered
    // all the same, since no second close follows in this test.
    QVERIFY(!w.form->close());
    QVERIFY(w.form->isVisible());
    w.wait_for_run();
    // Retries while events are processed, because the window may close in an event handled after
    // the run itself has ended.
    QTRY_VERIFY(!w.form->isVisible());
    QCOMPARE(app.sheets().size(), std::size_t{1});
    // The last status line ends with the folder of the workbook, so the text can only end this way
    // once the saving was reported as complete.
    QVERIFY(w.form->StatusText().ends_with((app.path() / "VorpaneSheets").string()));
    QCOMPARE(w.ended, 0);
  }

  // The window's backend takes its settings from the environment as the CLI does.
  void the_login_takes_the_backend_settings_from_the_environment() {
    AppDir app;
    qputenv("VORPANE_REQUEST_TIMEOUT_MS", "0");
    Window w(app);
    CerrCapture err;
    w.login("small", "admin", "secret");
    // The environment belongs to the whole process. It is restored before the first check, because
    // a failing check returns at once and would leave the setting to the tests that follow.
    qunsetenv("VORPANE_REQUEST_TIMEOUT_MS");
    QCOMPARE(w.ended, 1);
    QVERIFY2(app.log_text().find("-LoginFailure-VORPANE_REQUEST_TIMEOUT_MS takes a whole number of "
                                 "milliseconds") != std::string::npos,
             app.log_text().c_str());
  }

  void clear_selection_returns_to_the_login() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    w.click("ChkFact");
    w.click("OptMDate");
    w.click("CmdClear");
    for (const char* name : kLoginFields) QVERIFY2(w.enabled(name), name);
    for (const char* name : {"TxtServerName", "TxtUserName", "TxtPassword"})
      QCOMPARE(w.get<QLineEdit>(name)->text(), QString());
    QCOMPARE(w.get<QComboBox>("ComboProjects")->count(), 0);
    QVERIFY(!w.enabled("ComboProjects"));
    for (const char* name : kSelectionArea) QVERIFY2(!w.visible(name), name);
    for (const char* name : kind_boxes_and_all()) QVERIFY2(!w.visible(name), name);
    QVERIFY(w.visible("CmdEnter") && !w.enabled("CmdEnter"));
    QVERIFY(w.visible("CmdClear") && !w.enabled("CmdClear"));
    // Clear Selection resets what the window shows but not the mode variable. The login below is
    // what sets it back to 0, while the old tick and option button stay as they were.
    QCOMPARE(w.form->MDateMode(), 1);  // kept until the next login

    // Logged in again: the old tick and option show, the modes start from 0.
    w.login("small", "Administrator", "");
    QCOMPARE(w.get<QComboBox>("ComboProjects")->count(), 2);
    QVERIFY(w.checked("ChkFact") && w.checked("OptMDate"));
    QCOMPARE(w.form->MDateMode(), 0);
    QVERIFY(w.enabled("CmdEnter"));
    QCOMPARE(count_of(app.log_text(), "-LoginSuccessfull-"), 2);
  }

  // The calendars are picked from the keyboard as well; the run reads their selection.
  void a_date_picked_on_the_calendar_reaches_the_run() {
    AppDir app;
    Window w(app);
    w.login("small", "admin", "secret");
    w.choose_project("Zeta Project");
    w.click("OptCDate");
    // The calendar's day grid is an item view inside the widget, and it is this view that handles
    // the arrow keys.
    auto* view = w.get<QCalendarWidget>("Calendar1")->findChild<QAbstractItemView*>();
    QVERIFY(view);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Left);  // the day before the calendar's first date
    MessageCatcher boxes;
    w.generate();
    QCOMPARE(boxes.texts, QStringList());
    // Calendar2 is left untouched and still holds 2024-10-15. The one key press moves Calendar1
    // back to the 14th; without it both dates would be equal and the range would be refused.
    QCOMPARE(w.form->FromDate(), std::string("2024-10-14"));
    QCOMPARE(w.form->ToDate(), std::string("2024-10-15"));
  }
};

// Provides main() with a QApplication, which widgets need. The moc output is included after the
// class because a class with Q_OBJECT defined in a source file needs its generated code in the
// same translation unit.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
