// The window on an X server (xvfb-run): another program destroys its window, idle or during a
// run (`xdotool windowclose`, which calls XDestroyWindow).
#include <QProcess>

#include "window_driver.h"

using namespace vorpane;
using namespace vorpane::test;

namespace {

void destroy_from_outside(QWidget* window) {
  QCOMPARE(QProcess::execute("xdotool", {"windowclose", QString::number(window->winId())}), 0);
}

}  // namespace

class WindowX11Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QString("xcb")); }

  void a_window_destroyed_from_outside_closes() {
    AppDir app;
    Window w(app);
    destroy_from_outside(w.form.get());
    QTRY_VERIFY(!w.form->isVisible());
    QCOMPARE(w.ended, 0);
  }

  // The run goes on, its workbook is saved whole, then the window closes.
  void a_window_destroyed_during_a_run_closes_once_the_workbook_is_saved() {
    AppDir app;
    Window w(app);
    w.choose_a_full_run();
    w.click("CmdEnter");
    QVERIFY(w.form->running());
    destroy_from_outside(w.form.get());
    w.wait_for_run();
    QTRY_VERIFY(!w.form->isVisible());
    QCOMPARE(app.sheets().size(), std::size_t{1});
    QVERIFY(w.form->StatusText().ends_with((app.path() / "VorpaneSheets").string()));
    QCOMPARE(w.ended, 0);
  }
};

QTEST_MAIN(WindowX11Test)
#include "window_x11_test.moc"
