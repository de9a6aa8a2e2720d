/*
 * Builds the shared look from a few base values: teal() feeds the window palette, the drop-down
 * selection and the prominent button, and sized() gives the window its font. Pictures are rendered
 * from SVG into an image at the screen's pixel ratio and tinted afterwards. RoundedPanel fills the
 * path that smoothRoundedRect computes.
 */
#include "app/widgets/style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <algorithm>

// Outside any namespace, as Qt's resource macro requires.
static void loadIcons() { Q_INIT_RESOURCE(icons); }

namespace dovra::style {

QColor teal() { return QColor(0x16, 0x9c, 0xa4); }

QColor failure() { return QColor(0xc0, 0x39, 0x2b); }

QFont sized(int pixels, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QFont monospaced(int pixels) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixels);
  return font;
}

void styleWindow(QWidget& window) {
  window.setFont(sized(kBasePixels));
  // Works on a copy of the palette, so the roles not set here keep their colours.
  QPalette tinted = window.palette();
  tinted.setColor(QPalette::Highlight, teal());
  tinted.setColor(QPalette::Link, teal());
  window.setPalette(tinted);
}

void tintDropDown(QComboBox& box) {
  QAbstractItemView* list = box.view();
  QPalette tinted = list->palette();
  tinted.setColor(QPalette::Highlight, teal());
  list->setPalette(tinted);
}

QColor secondary(const QWidget& widget) {
  return widget.palette().color(QPalette::PlaceholderText);
}

QPixmap picture(const QString& resource, int side, std::optional<QColor> colour) {
  // Registering the resources again is harmless, and picture() may run
  // before anything else has registered them.
  loadIcons();
  const qreal ratio = qApp->devicePixelRatio();
  // The image is sized in device pixels: side 20 at ratio 2 gives 40 × 40, and setDevicePixelRatio
  // below makes it count as 20 points again.
  QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the tint below relies on undrawn ones having no
  // coverage.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer(resource).render(&painter);
  if (colour) {
    // SourceIn multiplies the colour by the alpha already in the image, so this has to follow the
    // render; filling first would leave the SVG's own colours on top.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), *colour);
  }
  // Painting has to end before the image is converted.
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour) {
  auto* result = new QLabel(text);
  result->setFont(font);
  if (colour.isValid()) {
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
  }
  return result;
}

QPushButton* button(const QString& text, const char* name) {
  auto* result = new QPushButton(text);
  result->setObjectName(QLatin1String(name));
  result->setAutoDefault(false);
  return result;
}

void makeProminent(QPushButton* button) {
  const QColor accent = teal();
  // The disabled background is the accent at alpha 90, written as "#5a169ca4"; plain name() would
  // drop the alpha, hence HexArgb.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                     " border-radius: 6px; padding: 5px 14px; }"
                     "QPushButton:hover { background: %2; }"
                     "QPushButton:pressed { background: %3; }"
                     "QPushButton:disabled { background: %4; color: rgba(255, 255, 255, 200); }")
          .arg(accent.name(), accent.lighter(110).name(), accent.darker(115).name(),
               QColor(accent.red(), accent.green(), accent.blue(), 90).name(QColor::HexArgb)));
}

// With radius 10 on a 100 × 40 rectangle, reach is min(13, 50, 20) = 13 and handle is 3.5. On 20 ×
// 20, reach is held to 10, half a side, so that neighbouring corners meet in the middle and don't
// overlap.
QPainterPath smoothRoundedRect(const QRectF& rect, qreal radius) {
  // Each corner is one cubic curve that starts further out than a circular
  // arc would and bends gently at first.
  const qreal reach = std::min({radius * 1.3, rect.width() / 2, rect.height() / 2});
  const qreal handle = radius * 0.35;
  const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  QPainterPath path;
  // Runs clockwise from the top edge; each curve starts where the line before it ended.
  path.moveTo(l + reach, t);
  path.lineTo(r - reach, t);
  path.cubicTo(r - handle, t, r, t + handle, r, t + reach);
  path.lineTo(r, b - reach);
  path.cubicTo(r, b - handle, r - handle, b, r - reach, b);
  path.lineTo(l + reach, b);
  path.cubicTo(l + handle, b, l, b - handle, l, b - reach);
  path.lineTo(l, t + reach);
  path.cubicTo(l, t + handle, l + handle, t, l + reach, t);
  path.closeSubpath();
  return path;
}

RoundedPanel::RoundedPanel(QSize size, QColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {
  setFixedSize(size);
}

// A subclass that overrides this has to call it before its own drawing, or the fill is missing or
// covers that drawing.
void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(smoothRoundedRect(rect(), radius_), fill_);
}

}  // namespace dovra::style
