#include "gui/secret_field.h"

#include <sodium.h>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <utility>

namespace vorpane {
namespace {

std::u32string code_points(const QString& text) {
  std::u32string points;
  for (char32_t c : text.toUcs4()) points.push_back(c);
  return points;
}

void wipe(std::u32string& s) { sodium_memzero(s.data(), s.size() * sizeof(char32_t)); }

// What a key's text must be for the line control to take it (QInputControl's test of an
// acceptable input, less the modifiers, which the echoed key keeps).
bool enters_text(const QString& text) {
  if (text.isEmpty()) return false;
  const QChar c = text.front();
  return c.isPrint() || c.category() == QChar::Other_Format ||
         c.category() == QChar::Other_PrivateUse ||
         (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate());
}

}  // namespace

SecretField::SecretField(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
  connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
  connect(this, &QLineEdit::textChanged, this, [this] { text_changed(); });
  connect(this, &QLineEdit::cursorPositionChanged, this, [this] { note_cursor(); });
  connect(this, &QLineEdit::selectionChanged, this, [this] { note_cursor(); });
}

SecretField::~SecretField() {
  wipe(held_);
  if (typed_) wipe(typed_->typed);
}

QString SecretField::secret() const {
  return QString::fromUcs4(held_.data(), static_cast<qsizetype>(held_.size()));
}

void SecretField::forget() {
  splice(0, static_cast<int>(held_.size()), code_points(echoes(QLineEdit::text().size())));
}

QChar SecretField::echo_character() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  return QChar(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, this));
}

void SecretField::keyPressEvent(QKeyEvent* e) {
  // Nothing to undo to: the control's history holds echo characters only.
  if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) {
    e->accept();
    return;
  }
  if (e->matches(QKeySequence::Paste)) {
    paste_from(QClipboard::Clipboard);
    e->accept();
    return;
  }
  if (isReadOnly() || !enters_text(e->text())) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  // The same key, its text echoed: the control decides as for the key itself whether it types.
  typed_ = Typed{code_points(e->text()), -1, 0};
  QKeyEvent echoed(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                   e->nativeModifiers(), echoes(static_cast<qsizetype>(typed_->typed.size())),
                   e->isAutoRepeat(), e->count(), e->device());
  QLineEdit::keyPressEvent(&echoed);
  drop_typed();
  e->setAccepted(echoed.isAccepted());
}

void SecretField::inputMethodEvent(QInputMethodEvent* e) {
  if (isReadOnly() || (e->commitString().isEmpty() && e->replacementLength() == 0)) {
    QLineEdit::inputMethodEvent(e);
    return;
  }
  // The control drops the selection, then replaces the span named around the cursor by the
  // committed text.
  if (hasSelectedText()) del();
  const int size = static_cast<int>(held_.size());
  const int start = std::clamp(cursorPosition() + e->replacementStart(), 0, size);
  const int removed = std::clamp(e->replacementLength(), 0, size - start);
  typed_ = Typed{code_points(e->commitString()), start, removed};
  QInputMethodEvent echoed(e->preeditString(), e->attributes());
  echoed.setCommitString(echoes(static_cast<qsizetype>(typed_->typed.size())),
                         e->replacementStart(), e->replacementLength());
  QLineEdit::inputMethodEvent(&echoed);
  drop_typed();
  e->setAccepted(echoed.isAccepted());
}

void SecretField::mouseReleaseEvent(QMouseEvent* e) {
  // The middle button pastes the X selection, as the control would.
  if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
      !isReadOnly()) {
    deselect();
    paste_from(QClipboard::Selection);
    e->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(e);
}

void SecretField::dropEvent(QDropEvent* e) {
  const QMimeData* data = e->mimeData();
  if (isReadOnly() || !data || !data->hasText()) {
    QLineEdit::dropEvent(e);
    return;
  }
  typed_ = Typed{code_points(data->text()), -1, 0};
  QMimeData echoed_data;
  echoed_data.setText(echoes(static_cast<qsizetype>(typed_->typed.size())));
  QDropEvent echoed(e->position(), e->possibleActions(), &echoed_data, e->buttons(), e->modifiers(),
                    e->type());
  echoed.setDropAction(e->dropAction());
  QLineEdit::dropEvent(&echoed);
  drop_typed();
  e->setDropAction(echoed.dropAction());
  e->setAccepted(echoed.isAccepted());
}

void SecretField::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Qt's own actions, by their text (with the shortcut after a tab) in Qt's own translation.
  auto is = [](const QAction* action, const char* text) {
    return action->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr(text);
  };
  for (QAction* action : menu->actions()) {
    if (is(action, "&Undo") || is(action, "&Redo")) {
      menu->removeAction(action);
      action->deleteLater();
    } else if (is(action, "&Paste")) {
      action->disconnect(this);
      connect(action, &QAction::triggered, this, [this] { paste_from(QClipboard::Clipboard); });
    }
  }
  if (!menu->actions().isEmpty() && menu->actions().front()->isSeparator())
    menu->removeAction(menu->actions().front());
  menu->popup(e->globalPos());
}

void SecretField::paste_from(int mode) {
  if (isReadOnly()) return;
  const QString clip = QGuiApplication::clipboard()->text(static_cast<QClipboard::Mode>(mode));
  if (clip.isEmpty() && !hasSelectedText()) return;
  typed_ = Typed{code_points(clip), -1, 0};
  insert(echoes(static_cast<qsizetype>(typed_->typed.size())));
  drop_typed();
}

void SecretField::drop_typed() {
  if (typed_) wipe(typed_->typed);
  typed_.reset();
}

void SecretField::text_changed() {
  if (masking_) return;
  const QString shown = QLineEdit::text();
  const int was = static_cast<int>(held_.size());
  const int now = static_cast<int>(shown.size());
  // Where an insertion went: in place of the selection, or at the cursor (as it was before).
  const int at = selection_length_ > 0 ? selection_start_ : cursor_;
  const int replaced = selection_length_;
  if (!std::exchange(edited_, false)) {
    // Set by the program (setText, clear): what it set is the password.
    std::u32string set = code_points(shown);
    splice(0, was, set);
    wipe(set);
  } else if (typed_) {
    const int start = typed_->start >= 0 ? typed_->start : at;
    const int removed = typed_->start >= 0 ? typed_->removed : replaced;
    const int taken = now - (was - removed);  // fewer than typed where the field is full
    if (start + removed <= was && taken >= 0 && taken <= static_cast<int>(typed_->typed.size()))
      splice(start, removed, std::u32string_view(typed_->typed).substr(0, taken));
  } else if (now < was) {
    // Deleted: the selection, or the characters from the cursor where it is now (Backspace,
    // Delete, the end of a word or of the line).
    const int removed = was - now;
    splice(replaced == removed ? selection_start_ : cursorPosition(), removed, {});
  } else if (at + replaced <= was && now - (was - replaced) >= 0) {
    // Text the control took another way than as echo characters: it is in the control.
    std::u32string came = code_points(shown.mid(at, now - (was - replaced)));
    splice(at, replaced, came);
    wipe(came);
  }
  // The control holds echo characters only, as many as the password has.
  if (shown != echoes(static_cast<qsizetype>(held_.size())))
    show_echoes(std::min(cursorPosition(), static_cast<int>(held_.size())));
  note_cursor();
}

void SecretField::note_cursor() {
  cursor_ = cursorPosition();
  selection_length_ = hasSelectedText() ? static_cast<int>(selectionLength()) : 0;
  selection_start_ = selection_length_ > 0 ? selectionStart() : -1;
}

void SecretField::splice(int start, int removed, std::u32string_view typed) {
  const auto size = static_cast<int>(held_.size());
  start = std::clamp(start, 0, size);
  removed = std::clamp(removed, 0, size - start);
  std::u32string next;
  next.reserve(held_.size() - static_cast<std::size_t>(removed) + typed.size());
  next.append(held_, 0, static_cast<std::size_t>(start))
      .append(typed)
      .append(held_, static_cast<std::size_t>(start + removed));
  wipe(held_);
  held_.swap(next);
}

void SecretField::show_echoes(int cursor) {
  masking_ = true;
  setText(echoes(static_cast<qsizetype>(held_.size())));
  setCursorPosition(cursor);
  masking_ = false;
}

}  // namespace vorpane
