/*
 * Builds the tool's window and takes the user from login through selection to a generation run and
 * Exit. The constructor creates the controls, then load() hides the selection area until a login
 * has been tried. The click handlers keep the choices in int flags, which CmdEnter_click() settles
 * and generation_run() copies into a request for a RunThread. That thread reports by signals,
 * handled in the window's own thread, and run_ended() takes the window to its last state. Errors
 * that cannot be recovered go to the log and stderr and end the process. Filters on the
 * application watch Alt, hold colours and block input during a run.
 */
#include "gui/main_form.h"

#include <sodium.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "common/address_login.h"
#include "common/visible_text.h"
#include "gui/caption_check_box.h"
#include "gui/count_label.h"
#include "gui/date_calendar.h"
#include "gui/note_label.h"
#include "gui/outside_close.h"
#include "gui/run_thread.h"
#include "gui/secret_field.h"
#include "gui/status_pane.h"
#include "gui/window_look.h"
#include "gui/window_style.h"
#include "run/login.h"
#include "run/source_options.h"

namespace vorpane {
namespace {

constexpr const char* kContactEmail = "vorpane@example.org";

// The package's icon, built into the program (the SVG icon engine draws it at every size).
QIcon window_icon() { return QIcon(":/vorpane.svg"); }

// The top level is a window to screen readers (a plain QWidget reports itself as a filler).
QAccessibleInterface* main_form_accessible(const QString& class_name, QObject* object) {
  // Qt offers a factory the class names up the object's hierarchy, so the name is compared whole,
  // with its namespace; a null answer leaves the object to the other factories and to Qt's own
  // interfaces.
  if (class_name == QLatin1String("vorpane::MainForm") && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  return nullptr;
}

// A read-only pane's viewport has the pane as its focus proxy, so Qt reports it focused with
// the pane: a reader would find two focused objects.
class PaneViewportAccessible : public QAccessibleWidget {
 public:
  explicit PaneViewportAccessible(QWidget* viewport)
      : QAccessibleWidget(viewport, QAccessible::Client) {}
  // Only the focused flag is dropped; the viewport's other states stay as Qt reports them, and the
  // pane itself remains the one focused object.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focused = false;
    return s;
  }
};

// The viewport is a plain QWidget, so its class name says too little. It must carry Qt's viewport
// name, be the viewport of a QPlainTextEdit, and sit in a MainForm. A pane not yet placed in the
// window fails the last test and gets Qt's interface, which set_keyboard_order() later discards.
bool is_pane_viewport(QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w || w->objectName() != QLatin1String("qt_scrollarea_viewport")) return false;
  auto* pane = qobject_cast<QPlainTextEdit*>(w->parentWidget());
  return pane && pane->viewport() == w && qobject_cast<MainForm*>(pane->window());
}

QAccessibleInterface* pane_viewport_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("QWidget") && is_pane_viewport(object))
    return new PaneViewportAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

// The static initialiser runs once in the process, so a second window does not install the
// factories again.
void install_accessible_window_role() {
  static const bool installed = [] {
    QAccessible::installFactory(main_form_accessible);
    QAccessible::installFactory(pane_viewport_accessible);
    return true;
  }();
  (void)installed;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Drops a carriage return only where a line feed follows: "a\r\nb\rc" becomes "a\nb\rc", and one
// at the very end of the text stays. Texts are kept with CR LF and converted as they go to a pane.
std::string crlf_to_lf(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// QDate and std::chrono both count months and days from 1, so the numbers pass over unchanged.
Day day_of(const QDate& d) {
  return Day{std::chrono::year{d.year()}, std::chrono::month{static_cast<unsigned>(d.month())},
             std::chrono::day{static_cast<unsigned>(d.day())}};
}

// A combo box's closed list keeps its current item, which screen readers take for a focused
// one beside the focused combo box: the list forgets it once it has closed (the combo box takes
// its choice from it as it closes).
class ClosedListForgetsCurrent : public QObject {
 public:
  // The list is also this filter's parent, so the filter lives as long as the list and needs no
  // other owner.
  explicit ClosedListForgetsCurrent(QAbstractItemView* list) : QObject(list), list_(list) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // The clearing waits for the next turn of the event loop, because the combo box still reads
    // its choice from the list while closing. With the list as the timer's context, the call is
    // dropped if the list is destroyed first.
    if (e->type() == QEvent::Hide)
      QTimer::singleShot(0, list_, [list = list_] {
        // The list may have been opened again before the timer fires; then its current item is in
        // use and stays. NoUpdate moves the current index without touching the selection.
        if (!list->isVisible() && list->selectionModel())
          list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
      });
    return false;
  }

 private:
  QAbstractItemView* list_;
};

}  // namespace

// Each array entry becomes a line ended by CR LF, the last one included. A sentence split over two
// entries is therefore broken at that place in the pane, whatever the pane's width.
std::string instruction_text() {
  const char* lines[] = {
      "Please read the following carefully before using the 'Vorpane ",
      "Tool';",
      "*************************************************",
      "*  Please close all your excel documents before Login in Vorpane ",
      "Tool.",
      "*  Please enter valid Server Name, User ID and Password.",
      "*  If you enter invalid Server Name\\UserID\\Password, Application will ",
      "close.",
      "*  Once you click Generate button, Please wait till the tool completes ",
      "preparing 'Vorpane Sheet'.",
      "*  In Case if Vorpane Sheet gets closed or gives Error; Please ",
      "follow the steps",
      "                        - Open Task Manager --> In Process Tab; Find for ",
      "Excel and right click and End the process.(if excel process is running)",
      "",
      "Note: This Tool is not responsible for any damage to any software.",
      "",
      "You Suggestions\\Comments are welcome! Email: ",
      kContactEmail,
      "",
      "Thank You !!",
      "**********************************************",
  };
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Swallows the user's input while a run goes: the window stays as the run left it, and a click
// made during the run must not act on the after-run window.
class MainForm::InputBlocker : public QObject {
 public:
  // Installed on the application, so it sees events before any widget does; returning true ends
  // them there.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::ContextMenu:
        return true;
      // Paint, timer and close events go through: the pane and the count keep updating, and
      // closeEvent() can still note a wish to close.
      default:
        return false;
    }
  }
};

// Alt held or released anywhere in the window: the buttons show or hide their mnemonics.
class MainForm::AltWatch : public QObject {
 public:
  explicit AltWatch(MainForm& form) : form_(form) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // Starts from the state now shown, which the style holds for the buttons that use it.
    bool held = static_cast<WindowStyle*>(form_.window_style_)->alt_held;
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(e);
        // Alt's own event is judged by press or release, another key's by its modifiers. Pressing
        // G with Alt down gives true; pressing G alone gives false, which also corrects a release
        // of Alt that went to another window.
        held = key->key() == Qt::Key_Alt ? e->type() == QEvent::KeyPress
                                         : (key->modifiers() & Qt::AltModifier) != 0;
        break;
      }
      // After Alt+Tab the release of Alt goes elsewhere, so losing the window or the focus counts
      // as a release.
      case QEvent::WindowDeactivate:
      case QEvent::FocusOut:
        held = false;
        break;
      // Events that say nothing of Alt leave early, as this filter sees all that the application
      // receives in its main thread.
      default:
        return false;
    }
    form_.show_mnemonics(held);
    // It only watches: the event goes on to its receiver.
    return false;
  }

 private:
  MainForm& form_;
};

MainForm::MainForm(std::filesystem::path app_dir, const Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      app_dir_(std::move(app_dir)),
      clock_(clock),
      log_(RunLog::default_file(app_dir_), clock_),
      end_program_([] {
        // _Exit runs no destructors and flushes no stream, so the C streams and cerr are flushed
        // first or their last messages could be lost. The window's destructor, which waits for a
        // run, is skipped too.
        std::fflush(nullptr);
        std::cerr.flush();
        std::_Exit(1);
      }) {
  // The focus frame and the style come before build_controls(), which installs the one and sets
  // the other on its widgets.
  focus_frame_ = std::make_unique<FocusFrame>();
  // WindowStyle gets a style object of its own, created by the name of the application's style,
  // not the object that the application is using.
  window_style_ = new WindowStyle(QStyleFactory::create(QApplication::style()->name()));
  window_style_->setParent(this);
  // Done before any control exists, so that interfaces asked for during building can already come
  // from these factories.
  install_accessible_window_role();
  alt_watch_ = std::make_unique<AltWatch>(*this);
  qApp->installEventFilter(alt_watch_.get());
  outside_close_ = std::make_unique<OutsideClose>(*this);
  qApp->installNativeEventFilter(outside_close_.get());
  // load() hides, disables and focuses controls, so they must all have been built.
  build_controls();
  load();
}

MainForm::~MainForm() {
  // The run's thread uses the session and the log: it ends before they go.
  if (run_thread_) run_thread_->wait();
  // These filters refer to the window or its widgets, so they stop receiving events before any of
  // that is taken apart.
  qApp->removeEventFilter(alt_watch_.get());
  qApp->removeNativeEventFilter(outside_close_.get());
  qApp->removeEventFilter(held_colours_.get());
  // The widgets' style goes with the window; they go after it.
  for (QWidget* w : findChildren<QWidget*>())
    if (w->style() == window_style_) w->setStyle(nullptr);
}

void MainForm::show_mnemonics(bool held) {
  auto* style = static_cast<WindowStyle*>(window_style_);
  // Key repeats and ordinary typing arrive here with an unchanged state; only a real change
  // repaints the five buttons.
  if (style->alt_held == held) return;
  style->alt_held = held;
  for (QPushButton* b : {cmdlogin_, cmdloginclr_, cmd_enter_, cmd_clear_, cmd_exit_}) b->update();
}

// The window's layout is given in twips (1/1440 inch); controls are placed at the screen's
// logical DPI.
class MainForm::Twips {
 public:
  // Without a screen it falls back to 96 DPI, where 15 twips make one pixel.
  Twips(QWidget* parent, QScreen* screen) : parent_(parent) {
    dpi_x_ = screen ? screen->logicalDotsPerInchX() : 96.0;
    dpi_y_ = screen ? screen->logicalDotsPerInchY() : 96.0;
  }
  // At 96 DPI, the client area's 14745 by 9435 twips come to 983 by 629 pixels. Each position and
  // size is rounded by itself, so at other resolutions neighbouring edges may differ by a pixel.
  int x(int twips) const { return qRound(twips * dpi_x_ / 1440.0); }
  int y(int twips) const { return qRound(twips * dpi_y_ / 1440.0); }
  QWidget* parent() const { return parent_; }

  // Returns the widget in its own type, so that a new widget can be placed and stored in its
  // member in one expression. The name becomes the object name.
  template <class W>
  W* place(W* w, const char* name, int left, int top, int width, int height) const {
    w->setObjectName(name);
    w->setGeometry(x(left), y(top), x(width), y(height));
    return w;
  }
  QLabel* label(const char* name, const QString& text, int l, int t, int w, int h,
                const QFont& font) const {
    auto* lab = place(new QLabel(text, parent_), name, l, t, w, h);
    lab->setFont(font);
    lab->setWordWrap(true);
    lab->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return lab;
  }
  QPushButton* button(const char* name, const char* text, int l, int t, int w, int h) const {
    auto* b = place(new QPushButton(text, parent_), name, l, t, w, h);
    set_colour(b, QPalette::Button, kButtonFace);
    // Enter presses the focused button, as Space does.
    b->setAutoDefault(true);
    return b;
  }
  // `made` takes a field built by the caller, whose type E is deduced from it, as for the
  // password's SecretField; without it a plain QLineEdit is created. Either way the size is 3135
  // by 405 twips, 209 by 27 pixels at 96 DPI.
  template <class E = QLineEdit>
  E* line_edit(const char* name, int l, int t, const char* tip, E* made = nullptr) const {
    auto* e = place(made ? made : new E(parent_), name, l, t, 3135, 405);
    e->setToolTip(tip);
    set_colour(e, QPalette::Base, Qt::white);
    return e;
  }
  //! The selection area's check boxes: blue, bold, wrapped.
  QCheckBox* check(const char* name, const char* text, int l, int t, int w, int h) const {
    auto* c = place(new CaptionCheckBox(text, parent_), name, l, t, w, h);
    c->setFont(sans(8.25, true));
    set_colour(c, QPalette::WindowText, kSelectionText);
    return c;
  }

 private:
  QWidget* parent_;
  double dpi_x_ = 96.0, dpi_y_ = 96.0;
};

// The order of the steps counts. The client area comes first, as parent of the controls;
// connections, tab order and names need the controls; and keep_own_colours() must run after each
// colour has been set, since it decides from them what to hold.
void MainForm::build_controls() {
  setObjectName("MainForm");
  setWindowTitle(kWindowTitle);
  setWindowIcon(window_icon());
  setFont(sans(9.75));
  // Every role from our colours, whatever the desktop's palette: children inherit it.
  setPalette(form_palette());
  setAutoFillBackground(true);
  // The controls sit on a client area of the specified size; where the screen cannot show it
  // whole, the window is made smaller and the client area scrolls.
  scroller_ = new QScrollArea(this);
  scroller_->setObjectName("Scroller");
  scroller_->setFrameShape(QFrame::NoFrame);
  // The scroll area takes no focus itself, so Tab goes from control to control without stopping on
  // it.
  scroller_->setFocusPolicy(Qt::NoFocus);
  client_ = new QWidget;
  client_->setObjectName("Client");
  const Twips twips(client_, screen() ? screen() : QGuiApplication::primaryScreen());
  // A fixed size makes the scroll area scroll the client area instead of squeezing it when the
  // window is smaller.
  client_->setFixedSize(twips.x(14745), twips.y(9435));
  scroller_->setWidget(client_);
  auto* layout = new QVBoxLayout(this);
  // With no margins the scroll area fills the window, so the size that fit_to() gives the window
  // is the room the client area gets.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroller_);

  build_login_area(twips);
  build_kind_boxes(twips);
  build_date_controls(twips);
  build_run_controls(twips);
  connect_handlers();
  set_keyboard_order();
  name_for_screen_readers();
  keep_own_colours();
  fit_to(screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), client_->size()));
}

void MainForm::keep_own_colours() {
  // Under a style sheet, a few parts are polished while the window is built, with colours from
  // the application's palette: they are polished again once the window's colours are held.
  const QList<QWidget*> widgets = findChildren<QWidget*>();
  std::vector<QWidget*> polished;
  for (QWidget* w : widgets)
    if (w->testAttribute(Qt::WA_WState_Polished)) {
      // Remembered as well as unpolished, because these same widgets must be polished again at the
      // end.
      w->style()->unpolish(w);
      polished.push_back(w);
    }
  // The window's own palette is held before its children's, which are worked out from their
  // parents'.
  hold_palette(this, palette());
  // Parents first (findChildren goes down the tree). A colour the widget was given keeps, one it
  // inherits is its parent's; a colour it was given that is the application's is taken for a
  // style sheet's (QStyleSheetStyle gives a scroll area's viewport the application's palette).
  for (QWidget* w : widgets) {
    // `own` is what the widget has now, `app` what the application would give its class; their
    // difference shows which colours were set by hand.
    const QPalette own = w->palette();
    const QPalette app = QApplication::palette(w);
    QPalette held = w->parentWidget() ? w->parentWidget()->palette() : form_palette();
    // A window of its own, such as a combo box's popup, starts from the form's colours and not
    // from its parent's, which may have been changed for that one control.
    if (w->isWindow()) held = form_palette();
    for (int g = 0; g < QPalette::NColorGroups; ++g)
      for (int r = 0; r < QPalette::NColorRoles; ++r) {
        const auto group = QPalette::ColorGroup(g);
        const auto role = QPalette::ColorRole(r);
        if (role == QPalette::NoRole) continue;
        // For label3_, the maroon WindowText was set and differs from the application's, so it
        // stays; a role that was never set keeps the parent's brush.
        if (own.isBrushSet(group, role) && own.brush(group, role) != app.brush(group, role))
          held.setBrush(group, role, own.brush(group, role));
      }
    hold_palette(w, held);
  }
  held_colours_ = std::make_unique<HeldColours>();
  qApp->installEventFilter(held_colours_.get());
  for (QWidget* w : polished) {
    w->style()->polish(w);
    // Calling the style's polish() directly sends no Polish event, so the filter is handed one for
    // each of these widgets.
    QEvent polish(QEvent::Polish);
    held_colours_->eventFilter(w, &polish);
  }
}

void MainForm::build_login_area(const Twips& twips) {
  label3_ = twips.label("Label3", kWindowTitle, 4200, 120, 6675, 600, serif(24, true));
  label3_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  set_colour(label3_, QPalette::WindowText, kMaroon);
  QFont underlined = sans(9.75);
  underlined.setUnderline(true);
  label6_ =
      twips.label("Label6", QString("Email: ") + kContactEmail, 10560, 600, 2775, 255, underlined);
  set_colour(label6_, QPalette::WindowText, kMaroon);
  server_name_label_ =
      twips.label("ProjectName(0)", "Server Name", 720, 960, 1455, 255, sans(9.75, true));
  label1_3_ = twips.label("Label1(3)", "Enter User Name (Administrator)", 720, 1560, 1815, 495,
                          sans(9.75, true));
  label1_2_ = twips.label("Label1(2)", "Enter Password", 720, 2280, 1575, 255, sans(9.75, true));
  project_name_label_ =
      twips.label("ProjectName(1)", "Project Name", 720, 3360, 1455, 255, sans(9.75, true));
  for (QLabel* l : {server_name_label_, label1_3_, label1_2_, project_name_label_})
    set_colour(l, QPalette::WindowText, Qt::black);

  txt_server_name_ = twips.line_edit("TxtServerName", 3120, 960, "Please Enter the Server Name");
  txt_user_name_ = twips.line_edit("TxtUserName", 3120, 1560, "Please Enter the User ID");
  // The password field is built here and passed in, so that it gets the same size, tip and
  // background as the other two fields.
  txt_password_ = twips.line_edit("TxtPassword", 3120, 2160, "Please Enter the Password",
                                  new SecretField(client_));
  txt_password_->setStyle(window_style_);  // every character shows as "*"
  // How the server checks the login, left of Login on its row: the rest keeps its place.
  label_login_mode_ =
      twips.label("LabelLoginMode", "Login Mode", 720, 2760, 735, 495, sans(9.75, true));
  set_colour(label_login_mode_, QPalette::WindowText, Qt::black);
  combo_login_mode_ = twips.place(new QComboBox(client_), "ComboLoginMode", 1500, 2760, 1515, 375);
  // The mode travels as the item's data. MSTRInit() reads it back with currentData(), so the shown
  // words and their order can change without changing the login.
  combo_login_mode_->addItem("Standard", static_cast<int>(LoginMode::standard));
  combo_login_mode_->addItem("LDAP", static_cast<int>(LoginMode::ldap));
  combo_login_mode_->setCurrentIndex(0);
  combo_login_mode_->setToolTip(
      "Standard: a user of the server itself. LDAP: a user of the company directory");
  cmdlogin_ = twips.button("cmdlogin", "&Login", 3120, 2760, 1215, 375);
  cmdlogin_->setToolTip("Click 'Login' button to Login to I-Server");
  cmdloginclr_ = twips.button("cmdloginclr", "&Clear", 5040, 2760, 1215, 375);
  cmdloginclr_->setToolTip("This will clear the User Name, Password and Server Name");
  combo_projects_ = twips.place(new QComboBox(client_), "ComboProjects", 3120, 3360, 3135, 360);
  combo_projects_->setToolTip("Select the Project");

  text1_ = twips.place(new QPlainTextEdit(client_), "Text1", 7080, 960, 7335, 2775);
  // QPlainTextEdit separates its lines by a line feed alone.
  text1_->setPlainText(qs(crlf_to_lf(instruction_text())));
  text1_->setReadOnly(true);
  text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text1_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  set_colour_always(text1_, QPalette::Text, kMaroon);
  set_colour(text1_, QPalette::Base, Qt::white);

  line1_ = new QFrame(client_);
  line1_->setObjectName("Line1");
  // The line is a widget one pixel high filled with its background colour, not a frame, so it
  // stays one pixel at any DPI.
  line1_->setGeometry(0, twips.y(3960), twips.x(14640), 1);
  line1_->setFrameShape(QFrame::NoFrame);
  line1_->setAutoFillBackground(true);
  set_colour(line1_, QPalette::Window, Qt::black);
}

void MainForm::build_kind_boxes(const Twips& twips) {
  chk_all_ = twips.check("ChkAll", "All Objects", 1080, 4200, 1215, 255);
  struct KindBox {
    const char* name;
    const char* text;
    int left, top, width, height;
  };
  // In the order of kKinds.
  const KindBox boxes[kKindCount] = {
      {"ChkTabl", "Tables", 240, 4920, 1215, 255},
      {"ChkAttr", "Attribute", 240, 4560, 1215, 255},
      {"ChkFact", "Fact", 1920, 4560, 1215, 255},
      {"ChkHier", "Hierarchies", 240, 5280, 1455, 255},
      {"ChkPart", "Partition Mappings", 1920, 5280, 1935, 255},
      {"ChkTrans", "Transformation", 1920, 4920, 1695, 255},
      {"ChkTemp", "Templates", 1920, 6840, 1215, 255},
      {"ChkRepo", "Reports/Documents/HTML Documents", 1920, 7200, 2655, 495},
      {"ChkMetr", "Metrics", 240, 5760, 1215, 255},
      {"ChkFilt", "Filters", 1920, 5760, 1215, 255},
      {"ChkProm", "Prompts", 240, 6120, 1215, 255},
      {"ChkCust", "Custom Groups", 1920, 6120, 1935, 255},
      {"ChkCons", "Consolidations", 240, 6480, 1575, 255},
      {"ChkDril", "Drill Maps", 240, 6840, 1215, 255},
      {"ChkAuto", "AutoStyles", 1920, 6480, 1575, 255},
      {"ChkSear", "Searches", 240, 7200, 1215, 255},
  };
  // The index ties a box to its kind: generation_run() sets bit k of the request from
  // kind_boxes_[k]. Reordering the rows of the table would make a box ask for another kind; its
  // place on screen comes from the coordinates alone.
  for (std::size_t k = 0; k < kKindCount; ++k) {
    const KindBox& b = boxes[k];
    kind_boxes_[k] = twips.check(b.name, b.text, b.left, b.top, b.width, b.height);
  }
  // Kept out of kind_boxes_: ticking All Objects does not tick it, and the request carries it in a
  // field of its own.
  chk_dependencies_ = twips.check("ChkDeps", "Dependencies", 240, 7680, 1575, 255);
}

void MainForm::build_date_controls(const Twips& twips) {
  auto option = [&](const char* name, const char* text, int l, int w) {
    auto* o = twips.place(new QRadioButton(text, client_), name, l, 4200, w, 255);
    o->setFont(sans(9.75, true));
    set_colour(o, QPalette::WindowText, kSelectionText);
    return o;
  };
  opt_c_date_ = option("OptCDate", "Creation Date", 6960, 1695);
  opt_m_date_ = option("OptMDate", "Modified Date", 9840, 1695);
  opt_all_ = option("OptAll", "Full Objects", 12840, 1575);
  // The group is exclusive, so choosing one option switches the other two off, and both changes
  // send toggled().
  auto* group = new QButtonGroup(this);
  for (QRadioButton* o : {opt_c_date_, opt_m_date_, opt_all_}) group->addButton(o);

  QFont note = sans(9);
  note.setItalic(true);
  label5_ = twips.place(
      new NoteLabel("Note: Check below option, if you want to generate for particular date.",
                    client_),
      "Label5", 7560, 4560, 6135, 255);
  label5_->setFont(note);
  label5_->setFrameShape(QFrame::Box);
  label5_->setLineWidth(1);
  label5_->setAutoFillBackground(true);
  set_colour(label5_, QPalette::WindowText, kNoteRed);
  set_colour(label5_, QPalette::Window, Qt::white);
  chk_one_date_ = twips.check("ChkOneDate", "Generate for only one Date", 8880, 4920, 3135, 375);
  chk_one_date_->setFont(sans(9.75, true));
  label2_ = twips.label("Label2", "From ", 6960, 5400, 735, 255, sans(9.75));
  label4_ =
      twips.label("Label4", "Generate only For This Date/TO", 11160, 5400, 3135, 255, sans(9.75));
  for (QLabel* l : {label2_, label4_}) set_colour(l, QPalette::WindowText, kSelectionText);

  // The day comes from the window's clock, not directly from the system. Both calendars start on
  // it, a range that CmdEnter_click() refuses until From is earlier than To or only one date is
  // asked for.
  const Day today = local_day(clock_.now());
  const QDate first(static_cast<int>(today.year()),
                    static_cast<int>(static_cast<unsigned>(today.month())),
                    static_cast<int>(static_cast<unsigned>(today.day())));
  calendar1_ = twips.place(new DateCalendar(client_, first, window_style_), "Calendar1", 6960, 5760,
                           2295, 2295);
  calendar2_ = twips.place(new DateCalendar(client_, first, window_style_), "Calendar2", 12000,
                           5760, 2295, 2295);
}

void MainForm::build_run_controls(const Twips& twips) {
  // The pane lies over the selection area: it runs from 4080 to 8295 twips, while the kind boxes
  // start at 4200. It is hidden until a run, and the count's label begins just below it, at 8310.
  txt_status_ = twips.place(new StatusPane("Text2", client_), "TxtStatus", 120, 4080, 14295, 4215);
  txt_status_->setLineWrapMode(QPlainTextEdit::NoWrap);
  txt_status_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txt_status_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  set_colour(txt_status_, QPalette::Text, kStatusText);
  label_progress_ = twips.place(new CountLabel("Objects listed", client_), "LabelProgress", 120,
                                8310, 14295, 210);
  label_progress_->setFont(sans(8.25));
  label_progress_->setWordWrap(true);
  label_progress_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  cmd_enter_ = twips.button("CmdEnter", "&Generate Tracking Sheet", 3480, 8640, 2535, 495);
  cmd_exit_ = twips.place(new QPushButton("E&xit", client_), "CmdExit", 6120, 8520, 2055, 495);
  cmd_exit_->setFont(sans(9.75, true));
  cmd_exit_->setAutoDefault(true);
  cmd_clear_ = twips.button("CmdClear", "Clear &Selection", 8280, 8640, 2535, 495);
}

void MainForm::connect_handlers() {
  // Whatever takes the focus is brought into view, however it got there (Tab, arrow keys, a
  // handler), where the screen is too small for the window.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // `now` is null when the focus leaves the application; there is nothing to bring into view
    // then.
    if (now) show_in_view(now);
  });
  connect(cmdlogin_, &QPushButton::clicked, this, [this] { cmdlogin_click(); });
  connect(txt_password_, &QLineEdit::returnPressed, this, [this] {
    if (cmdlogin_->isEnabled()) cmdlogin_->click();
  });
  connect(cmdloginclr_, &QPushButton::clicked, this, [this] { cmdloginclr_click(); });
  connect(cmd_exit_, &QPushButton::clicked, this, [this] { close(); });
  // clicked() comes from the user's action and not from setChecked(), so ticking boxes in code
  // does not call these handlers.
  connect(chk_all_, &QCheckBox::clicked, this, [this] { ChkAll_click(); });
  connect(chk_one_date_, &QCheckBox::clicked, this, [this] { ChkOneDate_click(); });
  // toggled() also reports the option that is switched off, and the test of `on` leaves only the
  // one chosen. It comes for any change of state, whether by mouse, by arrow keys or from code.
  connect(opt_c_date_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OptCDate_click();
  });
  connect(opt_m_date_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OptMDate_click();
  });
  connect(opt_all_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OptAll_click();
  });
  connect(cmd_clear_, &QPushButton::clicked, this, [this] { CmdClear_click(); });
  connect(cmd_enter_, &QPushButton::clicked, this, [this] { CmdEnter_click(); });
}

void MainForm::set_keyboard_order() {
  // The visual order: the login area, then the kind boxes row by row, the date controls, the
  // buttons. The status pane shows only where the selection area is hidden.
  std::vector<QWidget*> order = {
      txt_server_name_, txt_user_name_,  txt_password_, combo_login_mode_, cmdlogin_,
      cmdloginclr_,     combo_projects_, text1_,        txt_status_,       chk_all_};
  std::vector<QCheckBox*> boxes(kind_boxes_.begin(), kind_boxes_.end());
  // Sorted by top, then left: Attribute (4560, 240) comes before Fact (4560, 1920), and both
  // before Tables (4920, 240), though Tables comes first in the array.
  std::stable_sort(boxes.begin(), boxes.end(), [](const QCheckBox* a, const QCheckBox* b) {
    return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
  });
  order.insert(order.end(), boxes.begin(), boxes.end());
  order.push_back(chk_dependencies_);
  for (QWidget* w :
       std::initializer_list<QWidget*>{opt_c_date_, opt_m_date_, opt_all_, chk_one_date_,
                                       calendar1_, calendar2_, cmd_enter_, cmd_exit_, cmd_clear_})
    order.push_back(w);
  // setTabOrder() puts its second widget right after its first, so the pairs must be linked from
  // the front to the back.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

  // The read-only panes show their focus, as the calendars do, so that a keyboard user can
  // tell where it is.
  for (QPlainTextEdit* pane : {text1_, static_cast<QPlainTextEdit*>(txt_status_)}) {
    pane->setStyle(window_style_);
    pane->installEventFilter(focus_frame_.get());
    // An interface made before the pane was in the window is Qt's own: made again.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(pane->viewport());
    // An interface that is already ours is kept. Deleting Qt's makes the next query build one
    // through the factories, which now recognise the viewport.
    if (made && !dynamic_cast<PaneViewportAccessible*>(made))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }

  // Alt shows the buttons' mnemonics while it is held; the captions stay as they are.
  for (QPushButton* b : {cmdlogin_, cmdloginclr_, cmd_enter_, cmd_clear_, cmd_exit_})
    b->setStyle(window_style_);
}

void MainForm::name_for_screen_readers() {
  setAccessibleName(kWindowTitle);
  const std::pair<QLabel*, QWidget*> buddies[] = {
      {server_name_label_, txt_server_name_},
      {label1_3_, txt_user_name_},
      {label1_2_, txt_password_},
      {project_name_label_, combo_projects_},
      {label_login_mode_, combo_login_mode_},
      {label2_, calendar1_},
      {label4_, calendar2_},
  };
  for (auto [label, field] : buddies) {
    // The buddy is more than a name: show_in_view() looks for the label whose buddy is the focused
    // control and scrolls to both.
    label->setBuddy(field);
    // Trimmed because the text of label2_ ends in a space.
    field->setAccessibleName(label->text().trimmed());
  }
  text1_->setAccessibleName("Instructions");
  txt_status_->setAccessibleName("Status");
  chk_dependencies_->setAccessibleName("Dependencies");
  chk_dependencies_->setAccessibleDescription(
      "Also list what each object uses, what uses it, and the objects nothing uses");
  for (QComboBox* combo : {combo_projects_, combo_login_mode_}) {
    QAbstractItemView* list = combo->view();
    // The popup that hides is the list's window, not the list, so that window is watched.
    list->window()->installEventFilter(new ClosedListForgetsCurrent(list));
  }
  // Comes after the loop, which gave the calendars their labels' texts as names; these replace
  // them and name the calendars' inner parts as well.
  calendar1_->name_for_screen_readers("From date");
  calendar2_->name_for_screen_readers("To date");
}

void MainForm::show_in_view(QWidget* w) {
  // The control whole, a calendar rather than its grid of days.
  while (w && w->parentWidget() != client_) w = w->parentWidget();
  // A widget outside the client area, for example in a message box, climbs to no parent at all and
  // is left alone.
  if (!w) return;
  // With its label, which says what it is for (a focus passing a control on the right on
  // its way may have scrolled the label out of view).
  QRect r = w->geometry();
  for (QLabel* label : client_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->buddy() == w && label->isVisible()) r = r.united(label->geometry());
  // Wider or taller than the view: its top left part, where its text begins.
  const int margin = 4;
  // The left and top edges stay and only the far ones move in. In a viewport 600 pixels wide, a
  // control of 950 is cut to 592, leaving 4 pixels on each side.
  r.setWidth(std::min(r.width(), scroller_->viewport()->width() - 2 * margin));
  r.setHeight(std::min(r.height(), scroller_->viewport()->height() - 2 * margin));
  // ensureVisible() takes a point and the margins around it: the centre with half the width and
  // height covers the whole rectangle.
  scroller_->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + margin,
                           r.height() / 2 + margin);
}

void MainForm::fit_to(const QRect& available) {
  // The frame that the window manager adds; an estimate until the window has been shown.
  QMargins frame(
      geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
      frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
  if (frame.isNull()) {
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // The estimate is 4 pixels on each side and, above, a title bar of at least 24 pixels plus 4.
    frame = QMargins(4, std::max(title, 24) + 4, 4, 4);
  }
  // Never below one pixel, so that a tiny or empty screen area still gives a usable size.
  const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
  QSize size = client_->size();
  // Take a client area of 983 by 629 on a screen of 1024 by 600 with the estimated frame 4, 28, 4,
  // 4. The room is 1016 by 568, so the window becomes 983 by 568 and the client area scrolls.
  const bool scrolls = size.width() > room.width() || size.height() > room.height();
  if (scrolls) size = size.boundedTo(room);
  const Qt::ScrollBarPolicy policy = scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  scroller_->setHorizontalScrollBarPolicy(policy);
  scroller_->setVerticalScrollBarPolicy(policy);
  // This runs again after the window is shown; if the size came out the same, the window is only
  // moved.
  if (minimumSize() != size || maximumSize() != size) setFixedSize(size);
  // Centred, but never above or left of the available area: the title bar stays reachable.
  const QSize outer = size.grownBy(frame);
  move(available.left() + std::max(0, (available.width() - outer.width()) / 2),
       available.top() + std::max(0, (available.height() - outer.height()) / 2));
}

bool MainForm::event(QEvent* e) {
  // Once shown, the window's real frame is known: fit again with it.
  if (e->type() == QEvent::Show && !fitted_after_show_) {
    // Set before the timer, so that hiding and showing the window again does not move it from
    // where the user put it.
    fitted_after_show_ = true;
    // The window manager adds the frame after the Show event, so the measuring waits for the event
    // loop.
    QTimer::singleShot(0, this, [this] {
      if (screen()) fit_to(screen()->availableGeometry());
    });
  }
  return QWidget::event(e);
}

// The Load handler: only the login area shows.
void MainForm::load() {
  combo_projects_->setEnabled(false);
  for (QRadioButton* o : {opt_c_date_, opt_m_date_, opt_all_}) {
    o->hide();
    o->setEnabled(false);
  }
  chk_one_date_->hide();
  for_kind_boxes([](QCheckBox* b) { b->hide(); });
  show_dates(false);
  for (QPushButton* b : {cmd_enter_, cmd_clear_}) {
    b->hide();
    b->setEnabled(false);
  }
  cmd_exit_->hide();
  txt_status_->hide();
  label_progress_->hide();
  // The flags are ints used as yes or no; the option handlers set them and CmdEnter_click()
  // settles them.
  all_obj_mode_ = c_date_mode_ = m_date_mode_ = one_date_mode_ = run_valid_ = 0;
  txt_server_name_->setFocus();  // typing starts with the server's name
}

void MainForm::AfterLoginVisible() {
  combo_projects_->setEnabled(true);
  for (QRadioButton* o : {opt_c_date_, opt_m_date_, opt_all_}) {
    o->show();
    o->setEnabled(true);
  }
  chk_one_date_->show();
  for_kind_boxes([](QCheckBox* b) { b->show(); });
  show_dates(true);
  for (QPushButton* b : {cmd_enter_, cmd_clear_}) {
    b->show();
    b->setEnabled(true);
  }
  all_obj_mode_ = c_date_mode_ = m_date_mode_ = 0;
}

// Called on the thread's signal that collecting has begun. The login fields are already disabled
// by generation_run(); this adds the project, the date options and the boxes.
void MainForm::ControlDisable() {
  for (QWidget* w : std::initializer_list<QWidget*>{
           txt_server_name_, txt_user_name_, txt_password_, combo_login_mode_, cmdlogin_,
           cmdloginclr_, combo_projects_, opt_c_date_, opt_m_date_, opt_all_, chk_one_date_})
    w->setEnabled(false);
  for_kind_boxes([](QCheckBox* b) { b->setEnabled(false); });
}

// Empties and locks the form after a saved run. Together with the hiding of Generate and Clear in
// run_ended(), it leaves Exit as the button to use, so one window makes one run.
void MainForm::rst() {
  try {
    for (QLineEdit* e :
         std::initializer_list<QLineEdit*>{txt_server_name_, txt_user_name_, txt_password_}) {
      e->setEnabled(false);
      e->clear();
    }
    combo_login_mode_->setEnabled(false);
    cmdlogin_->setEnabled(false);
    cmdloginclr_->setEnabled(false);
    combo_projects_->clear();
    combo_projects_->setEnabled(false);
    for (QRadioButton* o : {opt_c_date_, opt_m_date_, opt_all_}) o->hide();
    chk_one_date_->hide();
    for_kind_boxes([](QCheckBox* b) { b->hide(); });
    show_dates(false);
    cmd_enter_->setEnabled(false);
    cmd_clear_->setEnabled(false);
    run_valid_ = 0;
  } catch (const std::exception&) {
    fail("-Error in RST-");
  }
}

void MainForm::show_dates(bool visible) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{label5_, label2_, label4_, calendar1_, calendar2_})
    w->setVisible(visible);
}

// Covers All Objects and Dependencies besides the kinds; loops over kind_boxes_ alone leave those
// two out.
void MainForm::for_kind_boxes(const std::function<void(QCheckBox*)>& each) {
  each(chk_all_);
  for (QCheckBox* b : kind_boxes_) each(b);
  each(chk_dependencies_);
}

// exec() returns only when the user has closed the box, so the code after a call may move the
// focus.
void MainForm::message(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok, this);
  box.exec();
}

void MainForm::fail(const std::string& log_message) {
  // A log that cannot be written must not stop the ending: its error goes to stderr, and the
  // message itself follows there in either case.
  try {
    log_.write(log_message);
  } catch (const RunLogError& e) {
    std::cerr << e.what() << "\n";
  }
  std::cerr << log_message << "\n" << std::flush;
  // end_program_ is a stored function, so callers still return right after fail() and do not count
  // on the process being gone.
  end_program_();
}

void MainForm::closeEvent(QCloseEvent* event) {
  // The run is never cut short: its workbook is saved whole, then the window closes.
  if (running()) {
    // run_ended() reads this flag and closes the window once the run's result has been handled.
    close_requested_ = true;
    event->ignore();
  } else {
    event->accept();
  }
}

// Login.
void MainForm::cmdlogin_click() {
  if (txt_server_name_->text().isEmpty()) {
    message("Please Enter Server Name");
    return;
  }
  // A login in the address would be written wherever the server's name is. The field keeps
  // the address without it (setText also drops the undo history), so no password is left
  // showing, and nothing is sent.
  if (const std::string server = txt_server_name_->text().toStdString();
      is_web_address(server) && address_login(server)) {
    // Checked before the name is copied to srv_name_, so an address with a login reaches neither
    // the session nor the run's request.
    txt_server_name_->setText(qs(server_without_login(server)));
    message(
        "Please Enter the Server Name without User Name or Password: they have fields of "
        "their own");
    txt_user_name_->setFocus();
    return;
  }
  if (txt_user_name_->text().isEmpty()) {
    message("Please Enter User Name");
    txt_user_name_->setFocus();
    return;
  }
  // Kept in members because later steps need them: MSTRInit() compares the server's name with the
  // open session's, and generation_run() puts both names in the request.
  srv_name_ = txt_server_name_->text().toStdString();
  usr_name_ = txt_user_name_->text().toStdString();
  // Kept only until the login returns.
  struct Secret {
    QString typed;
    QByteArray utf8;
    std::string text;
    ~Secret() {
      // The size is in bytes, and a QChar takes two: 10 characters mean 20 bytes. A plain memset
      // could be optimised away just before the memory is released; sodium_memzero is not.
      sodium_memzero(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
      sodium_memzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
      sodium_memzero(text.data(), text.size());
    }
  } password{txt_password_->secret(), {}, {}};
  // The UTF-8 form is made in a named buffer, not by toStdString(), whose internal conversion
  // would leave a copy that the destructor cannot reach.
  password.utf8 = password.typed.toUtf8();
  password.text.assign(password.utf8.constData(), static_cast<std::size_t>(password.utf8.size()));
  next_focus_ = nullptr;
  if (MSTRInit(password.text)) {
    AfterLoginVisible();
    // A disabled control cannot take the focus, so it is given only after AfterLoginVisible() has
    // enabled the project list that MSTRInit() named.
    if (next_focus_) next_focus_->setFocus();
  }
}

bool MainForm::MSTRInit(const std::string& password) {
  LoginResult result;
  try {
    // One session for the window's life; a new server name needs a session of its own.
    if (!data_src_ || data_src_server_ != srv_name_) {
      SourceOptions options = source_options(process_environment(), app_dir_, "", 4);
      // A server that asks to wait is told in the pane; the backend's threads tell it.
      options.notice = [this](const std::string& text) {
        // The callback may run in a backend thread, and widgets belong to the window's. The text
        // is made displayable and cut to length first, then queued for the window's event loop.
        QMetaObject::invokeMethod(
            this, [this, shown = visible_text(text, kShownTextMax)] { append_status(shown); },
            Qt::QueuedConnection);
      };
      data_src_ = make_data_source(srv_name_, options);
      // Stored only after the session was made. If make_data_source() throws, the old name stays
      // beside the old session and the two still match.
      data_src_server_ = srv_name_;
    }
    result = login(*data_src_, usr_name_, password, log_,
                   static_cast<LoginMode>(combo_login_mode_->currentData().toInt()));
  } catch (const RunLogError& e) {
    std::cerr << e.what() << "\n" << std::flush;
    end_program_();
    return false;
  } catch (const std::exception& e) {
    // Any other exception becomes a failure result, so the switch below handles it like a failure
    // that login() reports itself.
    result.status = LoginResult::Status::failure;
    result.log_message = std::string("-LoginFailure-") + e.what();
  }
  switch (result.status) {
    case LoginResult::Status::ok:
      // The field still shows as many "*" as were typed, but no longer holds the password.
      txt_password_->forget();
      for (const std::string& name : result.projects) combo_projects_->addItem(qs(name));
      // No project is chosen in advance: the current text stays empty, and CmdEnter_click() asks
      // for a choice.
      combo_projects_->setCurrentIndex(-1);
      // The next step is the project's choice (the login fields are disabled now).
      next_focus_ = combo_projects_;
      for (QWidget* w :
           std::initializer_list<QWidget*>{txt_user_name_, txt_server_name_, txt_password_,
                                           combo_login_mode_, cmdloginclr_, cmdlogin_})
        w->setEnabled(false);
      break;
    case LoginResult::Status::incorrect_login:
    case LoginResult::Status::incorrect_server:
      message(qs(result.message));
      break;
    case LoginResult::Status::failure:
      fail(result.log_message);
      return false;
  }
  return true;
}

void MainForm::cmdloginclr_click() {
  txt_server_name_->clear();
  txt_user_name_->clear();
  txt_password_->clear();
}

// Selection.
void MainForm::ChkAll_click() {
  try {
    const bool ticked = chk_all_->isChecked();
    for (QCheckBox* b : kind_boxes_) b->setChecked(ticked);
    all_obj_mode_ = ticked ? 1 : 0;
  } catch (const std::exception&) {
    fail("-Error in Chk-All-Clk-");
  }
}

// Choosing a date mode sets its own flag and clears the other two, and brings back the calendars
// that Full Objects hides.
void MainForm::OptCDate_click() {
  show_dates(true);
  c_date_mode_ = 1;
  all_obj_mode_ = 0;
  m_date_mode_ = 0;
}

void MainForm::OptMDate_click() {
  show_dates(true);
  m_date_mode_ = 1;
  all_obj_mode_ = 0;
  c_date_mode_ = 0;
}

void MainForm::OptAll_click() {
  all_obj_mode_ = 1;
  c_date_mode_ = 0;
  m_date_mode_ = 0;
  show_dates(false);
  chk_one_date_->hide();
}

void MainForm::ChkOneDate_click() {
  // With one date, only the second calendar counts, as its label says, so the From calendar and
  // its label are hidden. Full Objects needs neither.
  const bool hide_from = chk_one_date_->isChecked() || opt_all_->isChecked();
  calendar1_->setVisible(!hide_from);
  label2_->setVisible(!hide_from);
}

void MainForm::CmdClear_click() {
  try {
    for (QWidget* w :
         std::initializer_list<QWidget*>{txt_user_name_, txt_server_name_, txt_password_,
                                         combo_login_mode_, cmdlogin_, cmdloginclr_})
      w->setEnabled(true);
    txt_user_name_->clear();
    txt_password_->clear();
    txt_server_name_->clear();
    combo_projects_->clear();
    combo_projects_->setEnabled(false);
    for (QRadioButton* o : {opt_c_date_, opt_m_date_, opt_all_}) o->hide();
    chk_one_date_->hide();
    cmd_enter_->setEnabled(false);
    cmd_clear_->setEnabled(false);
    for_kind_boxes([](QCheckBox* b) { b->hide(); });
    run_valid_ = 0;
    show_dates(false);
    // The session object itself is kept, so the next login to the same server name goes through it
    // again.
    if (data_src_) data_src_->disconnect();
  } catch (const std::exception&) {
    fail("-Error in Cmd-Clear-Clk-");
  }
}

// The generation run: checks, mode decision, then the run itself.
void MainForm::CmdEnter_click() {
  try {
    bool all_ticked = chk_all_->isChecked();
    for (QCheckBox* b : kind_boxes_) all_ticked = all_ticked && b->isChecked();
    if (all_ticked) all_obj_mode_ = 1;

    if (combo_projects_->currentText().isEmpty()) {
      message("Please Select the Project");
      run_valid_ = 0;
      combo_projects_->setFocus();
      return;
    }
    if (!opt_c_date_->isChecked() && !opt_m_date_->isChecked() && !opt_all_->isChecked()) {
      message("Please Select 'Creation Date' or 'Modified Date' or 'All Object'");
      run_valid_ = 0;
      return;
    }
    // From must be strictly earlier than To: 3 May to 4 May passes, 3 May to 3 May is refused. A
    // single day is asked for with the one-date box, which skips this test, as does Full Objects.
    if (!chk_one_date_->isChecked() && !opt_all_->isChecked() &&
        calendar1_->selectedDate() >= calendar2_->selectedDate()) {
      message("Please Select valid 'Creation Date' or 'Modified Date' or 'All Object'");
      run_valid_ = 0;
      return;
    }

    prj_name_ = combo_projects_->currentText().toStdString();
    // With Creation Date chosen and two kinds ticked, c_date_mode_ is 1 and all_obj_mode_ is 0, so
    // the second branch keeps the dates. Without a date mode, or with all_obj_mode_ set, the run
    // takes all objects and one-date mode is switched off.
    if ((c_date_mode_ == 0 && m_date_mode_ == 0) || all_obj_mode_ == 1) {
      all_obj_mode_ = 1;
      run_valid_ = 1;
      one_date_mode_ = 0;
    } else {
      from_date_ = date_text(day_of(calendar1_->selectedDate()));
      to_date_ = date_text(day_of(calendar2_->selectedDate()));
      run_valid_ = 1;
      all_obj_mode_ = 0;
    }
    // One date narrows a date mode only, so it is set after the choice above has settled
    // all_obj_mode_.
    if (chk_one_date_->isChecked() && all_obj_mode_ == 0) one_date_mode_ = 1;
    if (run_valid_ == 0) return;
  } catch (const std::exception& e) {
    fail(std::string("-Error in Cmd - Enter-") + e.what());
    return;
  }
  generation_run();
}

void MainForm::generation_run() {
  for (QWidget* w : std::initializer_list<QWidget*>{txt_server_name_, txt_user_name_, txt_password_,
                                                    combo_login_mode_, cmdlogin_, cmdloginclr_})
    w->setEnabled(false);
  // The pane and the count overlap or adjoin the selection controls, so they are raised above them
  // as well as shown.
  txt_status_->show();
  txt_status_->raise();
  label_progress_->show();
  label_progress_->raise();
  // An empty status text makes append_status() treat the next line as the first of the run; the
  // dependency text is cleared so that the count starts without it.
  status_text_.clear();
  dependencies_text_.clear();
  show_listed(0, true);

  RunRequest request;
  request.server_name = srv_name_;
  request.user = usr_name_;
  request.project = prj_name_;
  // Bit k is set when All Objects is ticked or the kind's own box is, whichever way the boxes came
  // to be ticked.
  for (std::size_t k = 0; k < kKindCount; ++k)
    request.kinds.set(k, chk_all_->isChecked() || kind_boxes_[k]->isChecked());
  request.filter.all_objects = all_obj_mode_ != 0;
  request.filter.one_date = one_date_mode_ != 0;
  request.filter.by_created = c_date_mode_ != 0;
  request.filter.by_modified = m_date_mode_ != 0;
  request.filter.from = day_of(calendar1_->selectedDate());
  request.filter.to = day_of(calendar2_->selectedDate());
  request.output_dir = app_dir_ / "VorpaneSheets";
  request.dependencies = chk_dependencies_->isChecked();

  // In place before the thread starts, so that no click can change the form once the request has
  // been filled.
  input_blocker_ = std::make_unique<InputBlocker>();
  qApp->installEventFilter(input_blocker_.get());
  // Override cursors are stacked; run_ended() takes this one off again.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The thread is given the session and the log themselves, not copies made here, which is why the
  // destructor waits for it.
  run_thread_ = std::make_unique<RunThread>(*data_src_, std::move(request), log_, clock_);
  RunThread* thread = run_thread_.get();
  // The signals are connected before start(), so none is missed. With the window as context, the
  // handlers run in its thread even though the signals come from the run's.
  connect(thread, &RunThread::status, this,
          [this](const QString& line) { append_status(line.toStdString()); });
  connect(thread, &RunThread::collecting, this, [this] { ControlDisable(); });
  connect(thread, &RunThread::listed, this, [this](qint64 total) { show_listed(total); });
  connect(thread, &RunThread::dependencies, this, [this](qint64 answered, qint64 listed) {
    // The text is kept in a member, so later counts that come from listed() still show it.
    dependencies_text_ = QString::fromStdString(dependencies_progress(answered, listed));
    show_listed(listed);
  });
  connect(thread, &QThread::finished, this, [this] { run_ended(); });
  thread->start();
}

void MainForm::run_ended() {
  // finished() is sent shortly before the thread really ends, and a QThread must not be destroyed
  // while it runs.
  run_thread_->wait();
  // Moved to a local variable: the member is empty before the window may close below, while the
  // outcome, which belongs to the thread object, lives until this function returns.
  const std::unique_ptr<RunThread> thread = std::move(run_thread_);
  qApp->removeEventFilter(input_blocker_.get());
  input_blocker_.reset();
  QApplication::restoreOverrideCursor();

  // A failed log cannot take a message, so this is tested before the outcome and goes to stderr
  // without fail().
  if (thread->log_error()) {
    std::cerr << *thread->log_error() << "\n" << std::flush;
    end_program_();
    return;
  }
  const RunOutcome& outcome = thread->outcome();
  if (!outcome.saved) {
    fail(outcome.log_message);
    return;
  }
  std::int64_t total = 0;
  for (std::int64_t c : outcome.counts) total += c;
  // The sum over the kinds replaces the last progress count, and being final it is announced at
  // once.
  show_listed(total, true);
  rst();
  cmd_enter_->hide();
  cmd_clear_->hide();
  cmd_exit_->show();
  cmd_exit_->setEnabled(true);
  // The count above Exit is the run's result: in view with it.
  show_in_view(label_progress_);
  cmd_exit_->setFocus();
  // Setting the focus scrolls to Exit only if the focus really changes, which it does not in an
  // inactive window; this call covers that case.
  show_in_view(cmd_exit_);
  if (close_requested_) close();
}

void MainForm::append_status(const std::string& line) {
  // The first line of a run replaces whatever the pane held; then one line at a time, so that
  // a screen reader hears only the new one.
  const bool first = status_text_.empty();
  // The stored text joins its lines with CR LF, while the pane receives each line with line feeds
  // only.
  if (!first) status_text_ += "\r\n";
  status_text_ += line;
  if (first)
    txt_status_->start(qs(crlf_to_lf(line)));
  else
    txt_status_->add_line(qs(crlf_to_lf(line)));
}

// A total of 250 shows "250 objects listed", followed by "; " and the dependency text once there
// is one. The label's text changes at each call; `final` concerns only when screen readers are
// told.
void MainForm::show_listed(std::int64_t total, bool final) {
  QString text = QString("%1 objects listed").arg(total);
  if (!dependencies_text_.isEmpty()) text += "; " + dependencies_text_;
  label_progress_->show_count(text, final);
}

}  // namespace vorpane
