// gui/window_look.h: the window's faces, colours and palette, shared by its controls.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

class QWidget;

namespace vorpane {

// The window's colours.
inline const QColor kFormBackground(0xE0, 0xE0, 0xE0);
inline const QColor kMaroon(0x80, 0x00, 0x00);
inline const QColor kSelectionText(0x00, 0x00, 0xFF);
inline const QColor kButtonFace(0xC0, 0xC0, 0xC0);
inline const QColor kStatusText(0x00, 0x00, 0xC0);
//! Red text that keeps a contrast of 4.5:1 on white (pure red has 4.0:1).
inline const QColor kNoteRed(0xCC, 0x00, 0x00);
inline const QColor kPaneBorder(0x7A, 0x7A, 0x7A);
inline const QColor kFocusColour(0x00, 0x00, 0x80);
//! A calendar's chosen day while the calendar has not the focus: plain on white (4.8:1), white
//! text on it too, and unlike the focused mark (3.3:1).
inline const QColor kChosenDay(0x4F, 0x73, 0xA8);

//! The named face first; where it is not installed, the nearest packaged one.
QFont sans(double points, bool bold = false);
QFont serif(double points, bool bold = false);

//! The colour of `role` while enabled; the disabled colours stay the style's, so that a
//! disabled control still looks disabled.
void set_colour(QWidget* w, QPalette::ColorRole role, QColor colour);
//! The colour of `role` in every group.
void set_colour_always(QWidget* w, QPalette::ColorRole role, QColor colour);

//! The window's palette, every role in every group, so that no colour comes from the desktop's
//! palette: a dark desktop theme must not put white text on our white fields. Texts keep a
//! contrast of at least 4.5:1 on their grounds, disabled ones too.
QPalette form_palette();

//! Makes `w` hold every colour of `palette` itself and keep it when a style sheet is set.
void hold_palette(QWidget* w, QPalette palette);

//! Gives back its held colours to a widget that a style sheet has polished: a style sheet (a
//! platform theme may install one for the whole application) gives each widget it styles the
//! application's palette, and its children inherit that. Installed on the application.
class HeldColours : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vorpane
