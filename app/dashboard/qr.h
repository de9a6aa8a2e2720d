#pragma once

// The QR image of a text, made in two separate steps: the encoder turns bytes
// into the code's modules (the one place that calls libqrencode), and the
// drawing turns modules into a bitmap at a fixed scale with a quiet zone.
//
// Threading: the functions are pure; the dashboard calls them on the main
// thread.

#include <QImage>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace dovra {

inline constexpr int kQrModulePixels = 6;
// White modules around the code on each side, so that scanners find its edge.
inline constexpr int kQrQuietModules = 4;

// The modules of a square QR symbol, without its quiet zone.
struct QrModules {
  int width = 0;           // modules per side
  std::vector<bool> dark;  // width × width, row by row, true for a dark module

  bool at(int column, int row) const { return dark[row * width + column]; }
};

// The smallest QR symbol that holds `bytes` in 8-bit mode at correction
// level M. Nothing when `bytes` is empty or too long for any QR symbol.
std::optional<QrModules> encodeQr(std::string_view bytes);

// A greyscale image of kQrModulePixels × kQrModulePixels pixels per module,
// black on white, with kQrQuietModules white modules on each side and a
// device pixel ratio of 1. Nothing when the image cannot be allocated.
std::optional<QImage> drawQr(const QrModules& modules);

// The QR code of the text's UTF-8 bytes, encoded and then drawn as above.
// Nothing when the text is empty, too long for a QR code, or the image cannot
// be made.
std::optional<QImage> qr(const QString& text);

}  // namespace dovra
