// gui/count_label.h: CountLabel, the number of objects listed while a run goes.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

namespace vorpane {

//! A label whose text is a count that changes quickly. A screen reader finds the count in its
//! name and hears it change at most every `kAnnounceEvery` (and at once when it is final).
class CountLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kAnnounceEvery = 2000;  // ms

  //! `what` is what is counted ("Objects listed"), its description to screen readers.
  CountLabel(const QString& what, QWidget* parent);

  //! Shows `text`; `final` announces it now.
  void show_count(const QString& text, bool final);

 private:
  void announce();

  QElapsedTimer since_announced_;
  QTimer pending_;  // announces the latest text once the interval has passed
};

}  // namespace vorpane
