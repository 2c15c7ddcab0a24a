// gui/status_pane.h: StatusPane, the pane that lists the run's steps.
#pragma once

#include <QPlainTextEdit>

namespace vorpane {

//! A read-only pane of lines that grows by one line at a time, so that a screen reader hears
//! each new line as it comes (a status region to it), not the whole text again.
class StatusPane : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit StatusPane(const QString& text, QWidget* parent = nullptr);

  //! Replaces the whole text by `line`.
  void start(const QString& line);
  //! Adds `line` below the others, in one insertion, and scrolls to it.
  void add_line(const QString& line);
};

}  // namespace vorpane
