// render_icon: draws the app's SVG icon as the PNG files a desktop menu
// looks for, so the package carries them without a second copy in the tree.
//   render_icon SVG FOLDER SIZE...  writes FOLDER/<SIZE>x<SIZE>/apps/dovra.png

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

namespace {

bool render(QSvgRenderer& renderer, const QString& folder, int size) {
  const QString sized = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
  if (!QDir().mkpath(sized)) return false;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  return image.save(sized + QStringLiteral("/dovra.png"), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: render_icon SVG FOLDER SIZE...\n", stderr);
    return 2;
  }
  // The icon holds no text, so no application object (and no font) is needed.
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "render_icon: %s is no SVG image\n", argv[1]);
    return 1;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || !render(renderer, folder, size)) {
      std::fprintf(stderr, "render_icon: cannot write the %s-pixel icon into %s\n", argv[i],
                   argv[2]);
      return 1;
    }
  }
  return 0;
}
