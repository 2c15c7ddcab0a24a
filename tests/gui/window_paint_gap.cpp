// Runs the window over a large repository and tells how long its event loop was ever held up
// while the pane said "Saving Excel File", repainting the whole window at every timer tick.
//   window_paint_gap APP_DIR SERVER PROJECT      (make-demo --objects 300000 makes one)
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <algorithm>
#include <iostream>

#include "window_driver.h"

using namespace vorpane::test;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  if (argc != 4) {
    std::cerr << "usage: window_paint_gap APP_DIR SERVER PROJECT\n";
    return 2;
  }
  Window w{std::filesystem::path(argv[1])};
  w.login(QString::fromLocal8Bit(argv[2]), "Administrator", "");
  w.choose_project(QString::fromLocal8Bit(argv[3]));
  w.click("ChkAll");
  w.click("OptAll");
  auto* pane = w.get<QPlainTextEdit>("TxtStatus");
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest_saving = 0, longest_listing = 0, save_began = -1, save_ended = -1;
  QTimer tick;
  tick.setInterval(20);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed(), gap = now - last;
    last = now;
    if (pane->toPlainText().endsWith("Saving Excel File")) {
      if (save_began < 0) save_began = now;
      longest_saving = std::max(longest_saving, gap);
      w.form->repaint();
    } else {
      if (save_began >= 0 && save_ended < 0) save_ended = now;
      longest_listing = std::max(longest_listing, gap);
    }
  });
  tick.start();
  w.click("CmdEnter");
  w.wait_for_run();
  if (save_began < 0 || !w.visible("CmdExit")) {
    std::cerr << "the run did not save\n";
    return 1;
  }
  std::cout << "save " << save_ended - save_began
            << " ms; longest wait of the event loop: " << longest_saving << " ms while saving, "
            << longest_listing << " ms while listing (ticks every 20 ms)\n";
  return 0;
}
