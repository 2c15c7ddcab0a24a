#include "gui/count_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace vorpane {
namespace {

// The count is a status to screen readers, named by the text shown: a QLabel with a name of its
// own hides its text, and without one, each change of text is an event.
class CountAccessible : public QAccessibleWidget {
 public:
  explicit CountAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StatusBar) {}
  QString text(QAccessible::Text t) const override {
    // The count itself, and what it counts.
    if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
    if (t == QAccessible::Description) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* count_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("vorpane::CountLabel") && object && object->isWidgetType())
    return new CountAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

CountLabel::CountLabel(const QString& what, QWidget* parent) : QLabel(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(count_accessible);
    return true;
  }();
  (void)installed;
  // An interface made while the base class was being built is the base class's: made again.
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
  if (made && made->role() != QAccessible::StatusBar)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  // A name of its own keeps QLabel from sending an event at every change of text.
  setAccessibleName(what);
  pending_.setSingleShot(true);
  connect(&pending_, &QTimer::timeout, this, [this] { announce(); });
}

void CountLabel::show_count(const QString& text, bool final) {
  setText(text);
  if (final || !since_announced_.isValid() || since_announced_.elapsed() >= kAnnounceEvery) {
    announce();
  } else if (!pending_.isActive()) {
    pending_.start(static_cast<int>(kAnnounceEvery - since_announced_.elapsed()));
  }
}

void CountLabel::announce() {
  pending_.stop();
  since_announced_.start();
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

}  // namespace vorpane
