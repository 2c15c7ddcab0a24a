/*
 * Paints the check box in two passes: the style draws the indicator with no text, then the caption
 * is drawn wrapped in the contents rectangle, with a focus frame around the wrapped text.
 */
#include "gui/caption_check_box.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace vorpane {

void CaptionCheckBox::paintEvent(QPaintEvent*) {
  // QCheckBox draws its caption on one line; a fixed-size box needs it wrapped.
  QStylePainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  const QString caption = opt.text;
  opt.text.clear();
  p.drawControl(QStyle::CE_CheckBox, opt);
  // Restored so that the style works out the contents rectangle from the full option, caption
  // included.
  opt.text = caption;
  QRect contents = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
  p.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect =
        p.boundingRect(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace vorpane
