#include "gui/window_style.h"

#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOption>
#include <QWidget>

#include "gui/window_look.h"

namespace vorpane {

int WindowStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* data) const {
  // Mnemonics underlined only while Alt is held, so that the captions look as they always did.
  if (hint == SH_UnderlineShortcut) return alt_held ? 1 : 0;
  // Every character of the password shows as "*", as the login form always did.
  if (hint == SH_LineEdit_PasswordCharacter) return '*';
  return QProxyStyle::styleHint(hint, option, widget, data);
}

// The calendars' month and year buttons: no menu arrow over the month's name, narrow margins.
QSize WindowStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& size, const QWidget* widget) const {
  if (type == CT_ToolButton) {
    if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
      QStyleOptionToolButton plain = *tool;
      plain.features &= ~(QStyleOptionToolButton::Menu | QStyleOptionToolButton::HasMenu);
      return QProxyStyle::sizeFromContents(type, &plain, size, widget) - QSize(4, 0);
    }
  }
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void WindowStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
  if (control == CC_ToolButton) {
    if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
      QStyleOptionToolButton plain = *tool;
      plain.features &= ~(QStyleOptionToolButton::Menu | QStyleOptionToolButton::HasMenu);
      QProxyStyle::drawComplexControl(control, &plain, painter, widget);
      return;
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

// The read-only panes: a frame that shows the focus.
void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  if (element == PE_Frame && qobject_cast<const QPlainTextEdit*>(widget)) {
    const bool focused = option->state & State_HasFocus;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(focused ? kFocusColour : kPaneBorder);
    const QRect r = option->rect;
    const int w = focused ? 2 : 1;
    painter->drawRect(QRect(r.left(), r.top(), r.width(), w));
    painter->drawRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w));
    painter->drawRect(QRect(r.left(), r.top(), w, r.height()));
    painter->drawRect(QRect(r.right() - w + 1, r.top(), w, r.height()));
    painter->restore();
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
    static_cast<QWidget*>(watched)->update();
  return false;
}

}  // namespace vorpane
