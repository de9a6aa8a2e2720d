/*
 * Checks QR images by reading them back in two ways: modules() turns the pixels into a grid for
 * checks of geometry, and decode() runs zbar over the image to recover the bytes. drawQr() is also
 * given a small hand-made grid and compared pixel by pixel, which needs no encoder. The last test
 * probes the texts at which qr() stops returning an image.
 */
#include "app/dashboard/qr.h"

#include <gtest/gtest.h>
#include <zbar.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dashboard/pairing_payload.h"
#include "tests/app/pairing_key.h"

namespace dovra {
namespace {

// zbar.h puts its C interface into namespace zbar when compiled as C++.
using namespace zbar;

struct ScannerDeleter {
  void operator()(zbar_image_scanner_t* scanner) const { zbar_image_scanner_destroy(scanner); }
};
struct ImageDeleter {
  void operator()(zbar_image_t* image) const { zbar_image_destroy(image); }
};

// Every QR code zbar finds in the image, as raw bytes.
std::vector<std::string> decode(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  std::string pixels;
  for (int y = 0; y < grey.height(); ++y) {
    // Copied row by row because QImage pads each scan line to a multiple of four bytes: a row 246
    // pixels wide takes 248. zbar expects width times height bytes, so the padding would skew the
    // picture.
    pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
  }
  std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(zbar_image_scanner_create());
  // Everything is switched off first and QR alone back on; in the other order this line would
  // disable QR too.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  // Without the binary setting zbar may convert the data to another text encoding, and the
  // comparison by bytes would not hold.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  std::unique_ptr<zbar_image_t, ImageDeleter> image(zbar_image_create());
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), grey.width(), grey.height());
  // With no cleanup handler zbar does not free the pixels. They stay with the string, which is
  // declared before the image and so outlives it.
  zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
  std::vector<std::string> found;
  // Zero means no symbol and a negative result means failure; both come back as an empty list.
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return found;
  for (auto* symbol = zbar_image_first_symbol(image.get()); symbol != nullptr;
       symbol = zbar_symbol_next(symbol)) {
    found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
  }
  return found;
}

// The modules of the image, read from the centre of each 6 × 6 block, after
// checking that every block is one flat colour.
std::vector<std::vector<bool>> modules(const QImage& image) {
  // The image is taken to be square: 246 pixels of width give 246 / 6 = 41 modules a side.
  const int count = image.width() / kQrModulePixels;
  std::vector<std::vector<bool>> dark(count, std::vector<bool>(count));
  for (int row = 0; row < count; ++row) {
    for (int column = 0; column < count; ++column) {
      const QRgb first = image.pixel(column * kQrModulePixels, row * kQrModulePixels);
      for (int y = 0; y < kQrModulePixels; ++y) {
        for (int x = 0; x < kQrModulePixels; ++x) {
          const QRgb here = image.pixel(column * kQrModulePixels + x, row * kQrModulePixels + y);
          // Does not end the loop, so each pixel that differs from its block's first one is
          // reported.
          if (here != first) ADD_FAILURE() << "block " << column << "," << row << " is not flat";
        }
      }
      dark[row][column] = qGray(first) < 128;
    }
  }
  return dark;
}

TEST(Pairing, ImageHasSixPixelsPerModuleAndAQuietZone) {
  const QString payload = pairingPayload(QStringLiteral("10.0.0.5"), test::randomKeyText());
  const auto image = qr(payload);
  ASSERT_TRUE(image.has_value());
  // 57 bytes need version 4 at level M: 33 modules, plus 4 quiet ones a side.
  EXPECT_EQ(image->size(), QSize(246, 246));
  EXPECT_EQ(image->devicePixelRatio(), 1.0);
  EXPECT_EQ(image->deviceIndependentSize(), QSizeF(image->size()));

  const auto dark = modules(*image);
  const int count = static_cast<int>(dark.size());
  for (int i = 0; i < count; ++i) {
    // The four outermost rows and columns on each side: with 41 modules, 0 to 3 and 37 to 40.
    for (int edge : {0, 1, 2, 3, count - 4, count - 3, count - 2, count - 1}) {
      EXPECT_FALSE(dark[edge][i]) << "quiet zone, row " << edge;
      EXPECT_FALSE(dark[i][edge]) << "quiet zone, column " << edge;
    }
  }
  // The top-left finder: a dark ring, a light ring, a dark 3 × 3 centre.
  const int q = kQrQuietModules;
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(dark[q][q + i] && dark[q + 6][q + i] && dark[q + i][q] && dark[q + i][q + 6]);
  }
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(dark[q + 1][q + i] || dark[q + 5][q + i]);
  for (int i = 2; i < 5; ++i) EXPECT_TRUE(dark[q + 2][q + i] && dark[q + 4][q + i]);
}

TEST(Pairing, DrawingPutsEachModuleInItsPlace) {
  // Lopsided, so that swapped rows and columns or a shifted origin show.
  const QrModules modules{3,
                          {false, true, true,    //
                           false, false, false,  //
                           true, false, false}};
  const auto image = drawQr(modules);
  ASSERT_TRUE(image.has_value());
  // (3 + 4 + 4) modules of 6 pixels a side; the dark blocks by pixel.
  QImage expected(66, 66, QImage::Format_Grayscale8);
  expected.fill(Qt::white);
  // Row 0, column 1 of the grid lies after four quiet modules, at x = (4 + 1) * 6 = 30 and y = 4 *
  // 6 = 24. With rows and columns swapped it would land at 24, 30.
  for (const QRect& block : {QRect(30, 24, 6, 6), QRect(36, 24, 6, 6), QRect(24, 36, 6, 6)}) {
    for (int y = block.top(); y <= block.bottom(); ++y) {
      for (int x = block.left(); x <= block.right(); ++x) expected.setPixelColor(x, y, Qt::black);
    }
  }
  EXPECT_EQ(*image, expected);
  EXPECT_EQ(image->devicePixelRatio(), 1.0);
}

TEST(Pairing, ScanningGivesBackTheBytes) {
  const std::string secret = test::randomKeyText().toStdString();
  const QString texts[] = {
      pairingPayload(QStringLiteral("10.0.0.5"), QString::fromStdString(secret)),
      pairingPayload(QStringLiteral("192.168.100.200"), QString::fromStdString(secret)),
      QStringLiteral("Qz1|lower and UPPER case"),
      QStringLiteral("配对码包含密钥"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const auto image = qr(text);
    ASSERT_TRUE(image.has_value());
    // Compared as UTF-8, in which the seven Chinese characters take 21 bytes. The list of one also
    // fails if zbar finds a second code.
    EXPECT_EQ(decode(*image), std::vector<std::string>{text.toUtf8().toStdString()});
  }
}

TEST(Pairing, NothingWhenTheTextCannotBeEncoded) {
  EXPECT_FALSE(qr(QString()).has_value());
  // Version 40 at level M holds 2331 bytes.
  EXPECT_TRUE(qr(QString(2331, QLatin1Char('x'))).has_value());
  // One byte past the limit. The letter is lower case, so it lies outside QR's denser alphanumeric
  // set and each one costs a full byte.
  EXPECT_FALSE(qr(QString(2332, QLatin1Char('x'))).has_value());
}

}  // namespace
}  // namespace dovra
