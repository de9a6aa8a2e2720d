/*
 * Keeps the whole text in full_ and hands QLabel a cut copy, made afresh from full_ after each new
 * text or resize, so widening the label brings the hidden words back.
 */
#include "app/widgets/elided_label.h"

#include <QResizeEvent>

namespace dovra {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
  // Skipping an unchanged text spares a needless layout update.
  if (shown != text()) setText(shown);
}

}  // namespace dovra
