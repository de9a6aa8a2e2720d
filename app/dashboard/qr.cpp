/*
 * Turns text into a pixel image in two steps: libqrencode yields a grid of dark and light modules,
 * which is then painted on a white bitmap. The grid passes between the steps as QrModules, so the
 * drawing needs nothing from the library. A failure in either step comes back as an empty
 * optional.
 */
#include "app/dashboard/qr.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace dovra {
namespace {

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

void fillModule(QImage& image, int column, int row) {
  // Greyscale8 keeps one byte per pixel, so a pixel column is also a byte offset; module 0 starts
  // at 4 × 6 = 24, past the quiet zone.
  const int left = (column + kQrQuietModules) * kQrModulePixels;
  const int top = (row + kQrQuietModules) * kQrModulePixels;
  for (int y = top; y < top + kQrModulePixels; ++y) {
    std::memset(image.scanLine(y) + left, 0x00, kQrModulePixels);
  }
}

}  // namespace

std::optional<QrModules> encodeQr(std::string_view bytes) {
  // Version 0 lets the encoder pick the smallest symbol that holds the bytes.
  const std::unique_ptr<QRcode, FreeCode> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M));
  if (!code) return std::nullopt;

  QrModules modules;
  modules.width = code->width;
  modules.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < modules.dark.size(); ++i) {
    // Bit 0 of each module byte says dark; the other bits describe its role.
    modules.dark[i] = (code->data[i] & 1) != 0;
  }
  return modules;
}

std::optional<QImage> drawQr(const QrModules& modules) {
  // A symbol 21 modules wide gives (21 + 8) × 6 = 174 pixels a side.
  const int side = (modules.width + 2 * kQrQuietModules) * kQrModulePixels;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return std::nullopt;
  image.fill(Qt::white);
  for (int row = 0; row < modules.width; ++row) {
    for (int column = 0; column < modules.width; ++column) {
      if (modules.at(column, row)) fillModule(image, column, row);
    }
  }
  image.setDevicePixelRatio(1);
  return image;
}

std::optional<QImage> qr(const QString& text) {
  // Kept in a variable because the view passed on only points into it.
  const QByteArray bytes = text.toUtf8();
  const auto modules = encodeQr(std::string_view(bytes.constData(), bytes.size()));
  if (!modules) return std::nullopt;
  return drawQr(*modules);
}

}  // namespace dovra
