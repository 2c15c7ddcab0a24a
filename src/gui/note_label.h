// gui/note_label.h: NoteLabel, the framed one-line note of the date area.
#pragma once

#include <QLabel>

namespace vorpane {

//! A one-line label in a bordered box of fixed height whose text's ink is centred between the
//! borders: placed by the font's ascent, a stand-in face with a taller ascent than the named
//! one puts the descenders on the bottom border.
class NoteLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorpane
