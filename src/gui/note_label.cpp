#include "gui/note_label.h"

#include <QPainter>

namespace vorpane {

void NoteLabel::paintEvent(QPaintEvent* event) {
  const QFontMetrics metrics = fontMetrics();
  // The indent a framed QLabel gives its text: half an "x".
  const QRect room = contentsRect().adjusted(metrics.horizontalAdvance('x') / 2, 0, 0, 0);
  if (metrics.horizontalAdvance(text()) > room.width()) {
    QLabel::paintEvent(event);  // it wraps: the label's own layout
    return;
  }
  QPainter p(this);
  drawFrame(&p);
  const QRect ink = metrics.tightBoundingRect(text());
  p.setPen(palette().color(foregroundRole()));
  p.drawText(room.left(), room.top() + (room.height() - ink.height()) / 2 - ink.top(), text());
}

}  // namespace vorpane
