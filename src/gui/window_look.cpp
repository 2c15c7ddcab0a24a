/*
 * Builds the window's fonts and palettes and keeps chosen palettes in force against style sheets.
 * hold_palette() stores a palette on the widget as a property as well as applying it; HeldColours,
 * as an event filter, reads that property after a style change and applies the palette again.
 */
#include "gui/window_look.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace vorpane {

QFont sans(double points, bool bold) {
  QFont f;
  f.setFamilies({"Tahoma", "Liberation Sans", "DejaVu Sans"});
  // Guides Qt's choice of a substitute when none of the listed families is installed.
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QFont serif(double points, bool bold) {
  QFont f;
  f.setFamilies({"Garamond", "EB Garamond", "Liberation Serif", "DejaVu Serif"});
  f.setStyleHint(QFont::Serif);
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

void set_colour(QWidget* w, QPalette::ColorRole role, QColor colour) {
  QPalette p = w->palette();
  // Disabled is left out on purpose; set_colour_always() names no group and so covers all three.
  p.setColor(QPalette::Active, role, colour);
  p.setColor(QPalette::Inactive, role, colour);
  w->setPalette(p);
}

void set_colour_always(QWidget* w, QPalette::ColorRole role, QColor colour) {
  QPalette p = w->palette();
  p.setColor(role, colour);
  w->setPalette(p);
}

QPalette form_palette() {
  QPalette p;
  const QColor black(Qt::black), white(Qt::white);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::Window, kFormBackground);
    p.setColor(g, QPalette::WindowText, black);
    p.setColor(g, QPalette::Base, white);
    p.setColor(g, QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    p.setColor(g, QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(g, QPalette::ToolTipText, black);
    p.setColor(g, QPalette::PlaceholderText, QColor(0x6D, 0x6D, 0x6D));
    p.setColor(g, QPalette::Text, black);
    p.setColor(g, QPalette::Button, QColor(0xF0, 0xF0, 0xF0));  // the standard button face
    p.setColor(g, QPalette::ButtonText, black);
    p.setColor(g, QPalette::BrightText, white);
    p.setColor(g, QPalette::Light, white);
    p.setColor(g, QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    p.setColor(g, QPalette::Mid, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(g, QPalette::Dark, QColor(0x69, 0x69, 0x69));
    p.setColor(g, QPalette::Shadow, black);
    p.setColor(g, QPalette::Highlight, QColor(0x00, 0x67, 0xC0));
    p.setColor(g, QPalette::HighlightedText, white);
    p.setColor(g, QPalette::Link, QColor(0x00, 0x00, 0xFF));
    p.setColor(g, QPalette::LinkVisited, QColor(0x80, 0x00, 0x80));
  }
  // Must follow the loop, which gave the disabled group the enabled colours. This grey on the
  // form's 0xE0 background has a contrast of about 5:1.
  const QColor disabled_text(0x5C, 0x5C, 0x5C);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabled_text);
  p.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled_text);
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF0, 0xF0, 0xF0));
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(0xE8, 0xE8, 0xE8));
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x91, 0x91, 0x91));
  return p;
}

namespace {
constexpr const char* kHeldPalette = "vorpane_held_palette";
}

void hold_palette(QWidget* w, QPalette palette) {
  // With every bit set, each colour counts as set on this palette, so none is filled in from the
  // parent's or the application's when Qt resolves it.
  palette.setResolveMask(~QPalette::ResolveMask(0));
  // This copy survives when a style sheet replaces the widget's palette.
  w->setProperty(kHeldPalette, QVariant::fromValue(palette));
  w->setPalette(palette);
}

bool HeldColours::eventFilter(QObject* watched, QEvent* e) {
  // A style sheet's style sets the palette as it polishes; the Polish and StyleChange events
  // come after that.
  if ((e->type() == QEvent::Polish || e->type() == QEvent::StyleChange) &&
      watched->isWidgetType()) {
    const QVariant held = watched->property(kHeldPalette);
    auto* w = static_cast<QWidget*>(watched);
    // The property is missing on widgets never passed to hold_palette(), which are left alone. The
    // comparison spares a palette change where the colours still match.
    if (held.isValid() && w->palette() != held.value<QPalette>())
      w->setPalette(held.value<QPalette>());
  }
  // The event still goes on to the widget.
  return false;
}

}  // namespace vorpane
