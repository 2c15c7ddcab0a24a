// gui/secret_field.h: SecretField, a password field whose typed characters stay in the program.
#pragma once

#include <QLineEdit>
#include <optional>
#include <string>

namespace vorpane {

//! A password field (Password echo mode) that holds the password apart from Qt's line control:
//! the control holds one echo character for each character typed, so that nothing Qt gives out
//! of it (the accessibility events every program of the session may listen to, the accessible
//! text, what an input method reads around the cursor) carries the password. Typing, pasting,
//! dropping and an input method's text arrive as echo characters; the field edits the password
//! it holds as the control edits its text. Undo and redo are off: the control's history holds
//! only echo characters.
class SecretField : public QLineEdit {
  Q_OBJECT

 public:
  explicit SecretField(QWidget* parent = nullptr);
  ~SecretField() override;

  //! The password as typed (QLineEdit::text() is its echo characters).
  QString secret() const;
  //! Holds the echo characters in place of the password, as many as were typed.
  void forget();
  //! The character each typed character shows as, and is given out as.
  QChar echo_character() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // An insertion on its way to the control as echo characters: `typed` replaces `removed`
  // characters at `start`, or the selection or nothing at the cursor where `start` is -1.
  struct Typed {
    std::u32string typed;
    int start, removed;
  };

  QString echoes(qsizetype n) const { return QString(n, echo_character()); }
  void paste_from(int mode);  // a QClipboard::Mode
  void drop_typed();
  void text_changed();
  void note_cursor();
  void splice(int start, int removed, std::u32string_view typed);
  void show_echoes(int cursor);

  std::u32string held_;  // the password, one code point per echo character
  std::optional<Typed> typed_;
  bool edited_ = false;   // the change under way is the user's (textEdited)
  bool masking_ = false;  // the control's text is being set to echo characters
  int cursor_ = 0, selection_start_ = -1, selection_length_ = 0;  // before the change
};

}  // namespace vorpane
