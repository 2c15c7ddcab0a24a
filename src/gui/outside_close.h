// gui/outside_close.h: a window that another program destroys closes as if closed.
#pragma once

#include <QAbstractNativeEventFilter>

class QWidget;

namespace vorpane {

//! Watches the X server's word that `window`'s native window is gone (`xdotool windowclose`,
//! XDestroyWindow, a window manager's forced close): Qt does not tell the widget, which would
//! leave the program running without a window. The window is then closed, as its close box does.
class OutsideClose : public QAbstractNativeEventFilter {
 public:
  explicit OutsideClose(QWidget& window) : window_(window) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  QWidget& window_;
};

}  // namespace vorpane
