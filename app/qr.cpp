/*
 * Encodes pairing text as a black-on-white greyscale image and paints it on a rounded white tile.
 * The encoder yields one byte per module, and each dark module becomes a square of pixels placed
 * past the quiet zone. Only the widget keeps state: the last image set, drawn again on each paint.
 */
#include "app/qr.h"

#include <qrencode.h>

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <memory>

namespace dovra {
namespace {

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Module (0, 0) starts at pixel 24, past four quiet modules of six pixels. `left` also serves as a
// byte offset, which holds only at one byte per pixel.
void fillModule(QImage& image, int column, int row) {
  const int left = (column + kQrQuietModules) * kQrModulePixels;
  const int top = (row + kQrQuietModules) * kQrModulePixels;
  for (int y = top; y < top + kQrModulePixels; ++y) {
    std::memset(image.scanLine(y) + left, 0x00, kQrModulePixels);
  }
}

}  // namespace

QString pairingPayload(const QString& ip, const QString& secret) {
  return QStringLiteral("QZ1|") + ip + QLatin1Char('|') + secret;
}

std::optional<QImage> qr(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the encoder pick the smallest symbol that holds the bytes.
  const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
      static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
      QR_ECLEVEL_M));
  if (!code) return std::nullopt;

  // The smallest symbol, 21 modules wide, gives (21 + 8) * 6 = 174 pixels.
  const int side = (code->width + 2 * kQrQuietModules) * kQrModulePixels;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return std::nullopt;
  // A new QImage has uninitialised pixels and the loop writes only dark modules, so this fill
  // supplies the light ones and the quiet zone.
  image.fill(Qt::white);
  for (int row = 0; row < code->width; ++row) {
    for (int column = 0; column < code->width; ++column) {
      // Bit 0 of each module byte says dark; the other bits describe its role.
      if (code->data[row * code->width + column] & 1) fillModule(image, column, row);
    }
  }
  image.setDevicePixelRatio(1);
  return image;
}

QPainterPath smoothRoundedRect(const QRectF& rect, qreal radius) {
  // Each corner is one cubic curve that starts further out than a circular
  // arc would and bends gently at first.
  const qreal reach = std::min({radius * 1.3, rect.width() / 2, rect.height() / 2});
  // With radius 16 on a large rectangle, reach is 20.8 and handle 5.6. Capping reach at half of
  // each side keeps neighbouring corners from overlapping.
  const qreal handle = radius * 0.35;
  const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  QPainterPath path;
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

QrTile::QrTile(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide + 2 * kPadding, kSide + 2 * kPadding);
}

void QrTile::setImage(const QImage& image) {
  image_ = image;
  update();
}

void QrTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(smoothRoundedRect(rect(), 16), Qt::white);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(kPadding, kPadding, kSide, kSide), image_);
}

}  // namespace dovra
