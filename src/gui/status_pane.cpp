/*
 * Shows the run's lines in a read-only text pane and presents that pane to screen readers as a
 * status region. The first pane built installs a factory, through which Qt gets the accessible
 * interface for each pane. That interface keeps no text of its own: it answers from the pane's
 * document and text cursor.
 */
#include "gui/status_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace vorpane {
namespace {

// The pane to screen readers: a status region whose text grows (QPlainTextEdit's own interface
// says editable text, which readers announce only while it has the focus).
class StatusPaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit StatusPaneAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StatusBar) {}

  // Readers reach the text methods only through this cast, so the text interface must be named
  // here.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return pane()->toPlainText();
    return QAccessibleWidget::text(t);
  }

  // QAccessibleTextInterface
  void selection(int, int* start, int* end) const override {
    const QTextCursor c = pane()->textCursor();
    *start = c.selectionStart();
    *end = c.selectionEnd();
  }
  int selectionCount() const override { return pane()->textCursor().hasSelection() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override {
    QTextCursor c = pane()->textCursor();
    c.clearSelection();
    pane()->setTextCursor(c);
  }
  // The first setPosition() sets the anchor and the second moves only the cursor, which ends up at
  // `end`.
  void setSelection(int, int start, int end) override {
    QTextCursor c = pane()->textCursor();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    pane()->setTextCursor(c);
  }
  int cursorPosition() const override { return pane()->textCursor().position(); }
  void setCursorPosition(int position) override {
    QTextCursor c = pane()->textCursor();
    c.setPosition(position);
    pane()->setTextCursor(c);
  }
  // `end` is exclusive: 2 and 5 on "abcdef" give mid(2, 3), "cde".
  QString text(int start, int end) const override {
    return pane()->toPlainText().mid(start, end - start);
  }
  // A line break counts as one character, as it does in cursor positions, so the offsets of both
  // agree.
  int characterCount() const override { return pane()->toPlainText().size(); }
  QRect characterRect(int offset) const override {
    QTextCursor c(pane()->document());
    // An offset out of range is moved to the nearest end, as setPosition() would refuse it.
    c.setPosition(std::clamp(offset, 0, characterCount()));
    const QRect r = pane()->cursorRect(c);
    return QRect(pane()->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return pane()->cursorForPosition(pane()->viewport()->mapFromGlobal(point)).position();
  }
  // Scrolls by moving the pane's cursor, which drops the selection.
  void scrollToSubstring(int start, int) override {
    QTextCursor c = pane()->textCursor();
    c.setPosition(start);
    pane()->setTextCursor(c);
    pane()->ensureCursorVisible();
  }
  // An empty span with no attributes: no formatting is reported.
  QString attributes(int offset, int* start, int* end) const override {
    *start = offset;
    *end = offset;
    return QString();
  }

 private:
  // The cast holds because the factory below checks the class name first.
  StatusPane* pane() const { return static_cast<StatusPane*>(widget()); }
};

QAccessibleInterface* status_pane_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("vorpane::StatusPane") && object && object->isWidgetType())
    return new StatusPaneAccessible(static_cast<QWidget*>(object));
  // Null lets Qt ask its other factories.
  return nullptr;
}

}  // namespace

StatusPane::StatusPane(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
  static const bool installed = [] {
    QAccessible::installFactory(status_pane_accessible);
    return true;
  }();
  (void)installed;
  // An interface made while the base class was being built is the base class's: made again.
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
  // The role tells the two kinds apart; once the old one is deleted, the next query goes through
  // the factory.
  if (made && made->role() != QAccessible::StatusBar)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  setReadOnly(true);
}

void StatusPane::start(const QString& line) {
  setPlainText(line);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void StatusPane::add_line(const QString& line) {
  // Read-only mode stops the user's edits, not those of a cursor on the document. This one is
  // separate from the pane's own cursor.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText("\n" + line);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace vorpane
