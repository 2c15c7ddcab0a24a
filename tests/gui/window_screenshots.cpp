// Writes a PNG of the window in each of its states.
//   window_screenshots OUT_DIR                       the small test repository, server "small"
//   window_screenshots OUT_DIR APP_DIR PROJECT       the server "demo" of an installed tool
#include <QDir>
#include <QPixmap>
#include <iostream>

#include "window_driver.h"

using namespace vorpane::test;

namespace {

// Saves a widget as dir/name.png and prints the path. A failed write ends the program with status
// 1 at once, since std::exit does not return to main.
struct Shooter {
  QString dir;
  void operator()(QWidget* w, const char* name) const {
    // Pending events are handled first, so that repaints queued by the last step are in the
    // picture.
    QApplication::processEvents();
    QString file = dir + "/" + name + ".png";
    if (!w->grab().save(file)) {
      std::cerr << "cannot write " << file.toStdString() << "\n";
      std::exit(1);
    }
    std::cout << file.toStdString() << "\n";
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: window_screenshots OUT_DIR [APP_DIR PROJECT]\n";
    return 2;
  }
  Shooter shoot{QString::fromLocal8Bit(argv[1])};
  QDir().mkpath(shoot.dir);
  AppDir test_dir;
  std::filesystem::path app_dir = test_dir.path();
  QString server = "small", user = "admin", password = "secret", project = "Zeta Project";
  if (argc == 4) {
    app_dir = argv[2];
    std::filesystem::create_directories(app_dir / "VorpaneSheets");
    server = "demo";
    user = "Administrator";
    password = "";
    project = QString::fromLocal8Bit(argv[3]);
  }

  {
    Window w(app_dir);
    shoot(w.form.get(), "1-load");
    w.login(server, user, password);
    // No result of login is looked at here; an empty project list is taken as the sign of a
    // refused login.
    if (!w.get<QComboBox>("ComboProjects")->count()) {
      std::cerr << "the login failed\n";
      return 1;
    }
    shoot(w.form.get(), "2-after-login");

    w.choose_project(project);
    w.click("ChkAll");
    w.click("OptCDate");
    w.pick("Calendar1", QDate(2024, 1, 1));
    shoot(w.form.get(), "3-selection");
    w.click("ChkOneDate");
    shoot(w.form.get(), "4-one-date");
    w.click("OptAll");

    bool shot = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
      if (shot || !w.form->running() || w.enabled("ChkAll")) return;
      // Set before shooting: shoot calls processEvents, which can fire this zero-interval timer
      // again while the picture is being taken.
      shot = true;
      shoot(w.form.get(), "5-during-run");
    });
    // A zero interval fires whenever the event loop has nothing else to do, so the run is caught
    // in the middle, at the first moment ChkAll is disabled.
    during.start(0);
    w.generate();
    during.stop();
    if (!w.visible("CmdExit")) {
      std::cerr << "the run did not finish\n";
      return 1;
    }
    shoot(w.form.get(), "6-after-run");
  }
  {
    Window w(app_dir);
    w.login(server, user, password);
    w.click("CmdClear");
    shoot(w.form.get(), "7-after-clear");
  }
  return 0;
}
