// The window's executable, `vorpane`.
#include <sys/prctl.h>

#include <QApplication>
#include <clocale>
#include <csignal>

#include "gui/main_form.h"

int main(int argc, char** argv) {
  prctl(PR_SET_DUMPABLE, 0);  // no core file: it would hold the password and the session's token
  QApplication app(argc, argv);
  // A file-size limit fails the write (EFBIG), which the save reports, instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication::setApplicationName(vorpane::kAppTitle);
  QApplication::setStyle("Fusion");
  // After QApplication, which sets a locale of its own: the C library's LC_TIME gives the
  // date texts of the log, the pane and the workbook.
  std::setlocale(LC_ALL, "");
  vorpane::Clock clock;
  vorpane::MainForm form(vorpane::application_directory(), clock);
  form.show();
  return app.exec();
}
