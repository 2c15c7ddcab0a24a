// gui/window_style.h: WindowStyle, where the window draws otherwise than the application's style.
#pragma once

#include <QProxyStyle>

namespace vorpane {

//! The few places where the window draws otherwise than the application's style; a style sheet
//! would do the same but would cut the controls off the window's palette.
class WindowStyle : public QProxyStyle {
 public:
  explicit WindowStyle(QStyle* base) : QProxyStyle(base) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

  //! Mnemonics are underlined only while Alt is held.
  bool alt_held = false;
};

//! Repaints a read-only pane when it gains or loses the focus: the window's style draws its
//! frame thick while it has the focus.
class FocusFrame : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace vorpane
