// gui/main_form.h: the main window, MainForm: login, selection of kinds and dates, the run.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "metadata/metadata.h"
#include "run/generation_run.h"
#include "run/run_log.h"

class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStyle;

namespace vorpane {
class CountLabel;
class DateCalendar;
class OutsideClose;
class RunThread;
class SecretField;
class StatusPane;
}  // namespace vorpane

namespace vorpane {

//! Title of the message boxes: the application's name.
inline constexpr const char* kAppTitle = "Vorpane";
//! Title of the window.
inline constexpr const char* kWindowTitle = "MSTR Vorpane Tool";

//! The window. Controls carry their names as objectName ("CmdEnter", "ChkAll", …).
class MainForm : public QWidget {
  Q_OBJECT

 public:
  //! What ends the program on a failure path, after the log line is written and printed.
  using EndProgram = std::function<void()>;

  //! `app_dir` holds Log/, VorpaneSheets/ and repositories/; `clock` dates log lines, file
  //! names and the calendars' first dates.
  MainForm(std::filesystem::path app_dir, const Clock& clock, QWidget* parent = nullptr);
  ~MainForm() override;

  //! Replaces the default (flush, then std::_Exit(1): nothing else runs).
  void set_end_program(EndProgram end) { end_program_ = std::move(end); }

  // The window's variables, as the handlers leave them.
  std::int16_t AllObjMode() const { return all_obj_mode_; }
  std::int16_t CDateMode() const { return c_date_mode_; }
  std::int16_t MDateMode() const { return m_date_mode_; }
  std::int16_t OneDateMode() const { return one_date_mode_; }
  std::int16_t RunValid() const { return run_valid_; }
  const std::string& FromDate() const { return from_date_; }
  const std::string& ToDate() const { return to_date_; }
  const std::string& PrjName() const { return prj_name_; }
  const std::string& SrvName() const { return srv_name_; }
  //! The status pane's whole text: lines joined by CR LF.
  const std::string& StatusText() const { return status_text_; }
  //! True while the generation run is going (on its worker thread).
  bool running() const { return run_thread_ != nullptr; }

  //! Sizes and places the window for a screen's `available` area: centred, never above or
  //! left of it, and where the window cannot fit, smaller with a scrolling client area.
  void fit_to(const QRect& available);

  // The four state procedures.
  void AfterLoginVisible();
  void ControlDisable();
  void rst();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  class InputBlocker;
  class AltWatch;

  class Twips;
  void build_controls();
  void build_login_area(const Twips& twips);
  void build_kind_boxes(const Twips& twips);
  void build_date_controls(const Twips& twips);
  void build_run_controls(const Twips& twips);
  void connect_handlers();
  void set_keyboard_order();
  void name_for_screen_readers();
  void keep_own_colours();
  void show_mnemonics(bool held);
  //! Scrolls the client area so that the control holding `w` is in view.
  void show_in_view(QWidget* w);
  void load();

  void cmdlogin_click();
  void cmdloginclr_click();
  //! False when the program ends.
  bool MSTRInit(const std::string& password);
  void ChkAll_click();
  void OptCDate_click();
  void OptMDate_click();
  void OptAll_click();
  void ChkOneDate_click();
  void CmdClear_click();
  void CmdEnter_click();
  //! Starts the run on its thread; run_ended() takes over when it is done.
  void generation_run();
  void run_ended();

  void show_dates(bool visible);
  //! `ChkAll` and the 16 boxes of the kinds.
  void for_kind_boxes(const std::function<void(QCheckBox*)>& each);
  void message(const QString& text);
  //! The failure path: logs `log_message`, prints it and ends the program.
  void fail(const std::string& log_message);
  void append_status(const std::string& line);
  //! `final`: the run's total, announced at once.
  void show_listed(std::int64_t total, bool final = false);

  std::filesystem::path app_dir_;
  const Clock& clock_;
  RunLog log_;
  EndProgram end_program_;

  std::unique_ptr<DataSource> data_src_;  // DataSrc, from the first login on
  std::string data_src_server_;           // the server name it was made for

  std::int16_t all_obj_mode_ = 0, c_date_mode_ = 0, m_date_mode_ = 0, one_date_mode_ = 0,
               run_valid_ = 0;
  std::string from_date_, to_date_, prj_name_;
  std::string srv_name_, usr_name_;  // the password is kept only while the login runs
  std::string status_text_;
  std::unique_ptr<RunThread> run_thread_;  // while a run goes
  std::unique_ptr<InputBlocker> input_blocker_;
  bool close_requested_ = false;  // during a run: honoured when the run has ended
  bool fitted_after_show_ = false;
  QWidget* next_focus_ = nullptr;         // where the focus goes once the login has returned
  std::unique_ptr<QObject> focus_frame_;  // the read-only panes' frames
  QStyle* window_style_ = nullptr;        // a few controls' style, a child of the window
  std::unique_ptr<AltWatch> alt_watch_;
  std::unique_ptr<OutsideClose> outside_close_;  // the native window destroyed by another program
  std::unique_ptr<QObject> held_colours_;        // the window's colours under a style sheet

  QScrollArea* scroller_ = nullptr;
  QWidget* client_ = nullptr;  // the controls' parent, of the specified size

  // Login area.
  QLabel* label3_ = nullptr;
  QLabel* label6_ = nullptr;
  QLabel* server_name_label_ = nullptr;  // ProjectName(0), "Server Name"
  QLabel* label1_3_ = nullptr;
  QLabel* label1_2_ = nullptr;
  QLabel* project_name_label_ = nullptr;  // ProjectName(1), "Project Name"
  QLineEdit* txt_server_name_ = nullptr;
  QLineEdit* txt_user_name_ = nullptr;
  SecretField* txt_password_ = nullptr;
  QLabel* label_login_mode_ = nullptr;
  QComboBox* combo_login_mode_ = nullptr;  // Standard or LDAP
  QPushButton* cmdlogin_ = nullptr;
  QPushButton* cmdloginclr_ = nullptr;
  QComboBox* combo_projects_ = nullptr;
  QPlainTextEdit* text1_ = nullptr;
  QFrame* line1_ = nullptr;

  // Selection area.
  QCheckBox* chk_all_ = nullptr;
  std::array<QCheckBox*, kKindCount> kind_boxes_{};  // in the run's order (kKinds)
  QCheckBox* chk_dependencies_ = nullptr;            // not a kind: "All Objects" leaves it
  QString dependencies_text_;                        // the run's progress of its dependencies
  QRadioButton* opt_c_date_ = nullptr;
  QRadioButton* opt_m_date_ = nullptr;
  QRadioButton* opt_all_ = nullptr;
  QLabel* label5_ = nullptr;
  QCheckBox* chk_one_date_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label4_ = nullptr;
  DateCalendar* calendar1_ = nullptr;
  DateCalendar* calendar2_ = nullptr;
  StatusPane* txt_status_ = nullptr;
  CountLabel* label_progress_ = nullptr;
  QPushButton* cmd_enter_ = nullptr;
  QPushButton* cmd_exit_ = nullptr;
  QPushButton* cmd_clear_ = nullptr;
};

//! The instruction text of Text1, lines ended by CR LF.
std::string instruction_text();

}  // namespace vorpane
