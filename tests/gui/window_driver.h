// tests/gui/window_driver.h: a MainForm in a fresh application folder, driven like a person.
#pragma once

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui/main_form.h"
#include "support/fixed_clock.h"
#include "support/fixture.h"

namespace vorpane::test {

//! The application folder: Log/VorpaneLog.log, VorpaneSheets/ and the server "small".
class AppDir {
 public:
  AppDir() {
    std::filesystem::create_directories(dir_.path() / "Log");
    std::filesystem::create_directories(dir_.path() / "VorpaneSheets");
    std::filesystem::create_directories(dir_.path() / "repositories");
    std::ofstream created{log_file()};
    make_repository(repository());
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path log_file() const { return dir_.path() / "Log" / "VorpaneLog.log"; }
  std::filesystem::path repository() const { return dir_.path() / "repositories" / "small.sqlite"; }
  std::string log_text() const {
    std::ifstream in(log_file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::filesystem::path> sheets() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "VorpaneSheets"))
      files.push_back(e.path());
    return files;
  }

 private:
  TempDir dir_;
};

//! Answers every message box with OK, noting its title and text.
class MessageCatcher {
 public:
  MessageCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      titles.push_back(box->windowTitle());
      texts.push_back(box->text());
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start(5);
  }
  QStringList titles, texts;

 private:
  QTimer timer_;
};

//! Catches std::cerr while it lives.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::stringstream buffer_;
  std::streambuf* old_;
};

//! The window, shown, with the end of the program replaced by a note.
class Window {
 public:
  explicit Window(const AppDir& app) : Window(app.path()) {}
  explicit Window(const std::filesystem::path& app_dir)
      : form(std::make_unique<MainForm>(app_dir, clock)) {
    form->set_end_program([this] { ++ended; });
    form->show();
    (void)QTest::qWaitForWindowExposed(form.get());
  }

  template <class W>
  W* get(const char* name) const {
    W* w = form->findChild<W*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }
  QWidget* widget(const char* name) const { return get<QWidget>(name); }

  void click(const char* name) { QTest::mouseClick(widget(name), Qt::LeftButton); }
  void type(const char* name, const QString& text) {
    auto* e = get<QLineEdit>(name);
    e->clear();
    QTest::keyClicks(e, text);
  }
  void login(const QString& server, const QString& user, const QString& password) {
    type("TxtServerName", server);
    type("TxtUserName", user);
    type("TxtPassword", password);
    click("cmdlogin");
  }
  //! Logged in to "small", Zeta Project, every kind and every object: Generate starts a full run.
  void choose_a_full_run() {
    login("small", "admin", "secret");
    choose_project("Zeta Project");
    click("ChkAll");
    click("OptAll");
  }
  //! Presses "Generate Tracking Sheet" and waits until the run it started (if any) has ended.
  void generate() {
    click("CmdEnter");
    wait_for_run();
  }
  void wait_for_run() {
    QDeadlineTimer deadline(120000);
    while (form->running() && !deadline.hasExpired()) QTest::qWait(2);
    if (form->running()) qFatal("the run did not end");
  }
  void choose_project(const QString& name) {
    auto* combo = get<QComboBox>("ComboProjects");
    combo->setCurrentIndex(combo->findText(name));
  }
  void pick(const char* calendar, QDate date) {
    get<QCalendarWidget>(calendar)->setSelectedDate(date);
  }
  bool visible(const char* name) const { return widget(name)->isVisible(); }
  bool enabled(const char* name) const { return widget(name)->isEnabled(); }
  bool checked(const char* name) const { return get<QAbstractButton>(name)->isChecked(); }

  //! Now is 2024-10-15 12:00:00 UTC: the calendars start on that day.
  FixedClock clock{std::chrono::sys_days{std::chrono::year{2024} / 10 / 15} +
                   std::chrono::hours{12}};
  std::unique_ptr<MainForm> form;
  int ended = 0;
};

//! The 16 kind boxes in the run's order.
inline const std::vector<const char*>& kind_box_names() {
  static const std::vector<const char*> names = {
      "ChkTabl", "ChkAttr", "ChkFact", "ChkHier", "ChkPart", "ChkTrans", "ChkTemp", "ChkRepo",
      "ChkMetr", "ChkFilt", "ChkProm", "ChkCust", "ChkCons", "ChkDril",  "ChkAuto", "ChkSear"};
  return names;
}

}  // namespace vorpane::test
