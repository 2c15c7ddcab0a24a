/*
 * Turns the X server's destroy notice for one watched window into a queued close() of its widget,
 * and lets every event pass on to Qt.
 */
#include "gui/outside_close.h"

#include <xcb/xproto.h>

#include <QMetaObject>
#include <QWidget>

namespace vorpane {

bool OutsideClose::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by a client, so it is masked off before comparing.
  if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
  const auto* gone = static_cast<const xcb_destroy_notify_event_t*>(message);
  const WId own = window_.internalWinId();
  if (own == 0 || gone->window != own) return false;
  // Once this event is handled: the close may end the program.
  QMetaObject::invokeMethod(
      &window_, [w = &window_] { w->close(); }, Qt::QueuedConnection);
  return false;
}

}  // namespace vorpane
