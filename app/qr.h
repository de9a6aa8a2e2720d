#pragma once

// The pairing code: the text a phone scans to learn where this computer is
// and which key to use, its QR image, and the tile the window shows it on.
//
// Threading: the functions are pure; the dashboard calls them, and uses the
// tile, on the main thread.

#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <optional>

namespace dovra {

// "QZ1|" + ip + "|" + secret: the version tag, one dotted-decimal IPv4
// address and the 44-character key text, with no port, no trailing separator
// and no line break. It carries the key in the clear.
QString pairingPayload(const QString& ip, const QString& secret);

inline constexpr int kQrModulePixels = 6;
// White modules around the code on each side, so that scanners find its edge.
inline constexpr int kQrQuietModules = 4;

// The QR code of the text's UTF-8 bytes (8-bit mode, correction level M), as
// a greyscale image of kQrModulePixels × kQrModulePixels pixels per module,
// quiet zone included, with a device pixel ratio of 1. Nothing when the text
// is empty, too long for a QR code, or the image cannot be made.
std::optional<QImage> qr(const QString& text);

// A rounded rectangle whose corners ease into the straight edges instead of
// meeting them with a circular arc's sudden bend.
QPainterPath smoothRoundedRect(const QRectF& rect, qreal radius);

// The QR image stretched to 192 × 192 without smoothing, so that its modules
// keep hard edges, on a white tile with rounded corners and 20 of padding.
class QrTile : public QWidget {
 public:
  static constexpr int kSide = 192;
  static constexpr int kPadding = 20;

  explicit QrTile(QWidget* parent = nullptr);
  void setImage(const QImage& image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

}  // namespace dovra
