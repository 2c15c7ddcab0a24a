// gui/caption_check_box.h: CaptionCheckBox, a check box whose caption wraps.
#pragma once

#include <QCheckBox>

namespace vorpane {

//! A check box that wraps its caption within its width, as the captions of a fixed layout need.
class CaptionCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorpane
