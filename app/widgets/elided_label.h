#pragma once

// A one-line plain-text label that shows as much of its text as fits its
// width and ends in "…" where it is cut, instead of pushing its layout wider
// or being clipped mid-character. It asks for no width of its own.
//
// Threading: main thread only, like every widget.

#include <QLabel>

namespace dovra {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The whole text; text() is the part shown.
  void setFullText(const QString& text);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString full_;
};

}  // namespace dovra
