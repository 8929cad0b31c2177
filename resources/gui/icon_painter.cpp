// Build-time tool: paints the application icon (the design of quellmark.svg)
// at each size the program carries and writes one PNG per size and depth.
//
//   icon_painter OUTPUT_FOLDER
//
// Writes 16, 24, 32, 48 and 256 pixels in 32-bit colour (iconNN.png) and
// 16, 24, 32 and 48 pixels in 256 colours (iconNN-256colours.png).
#include <array>
#include <cstdio>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

// Stroke lengths as fractions of a cell's height, two rows of twelve
// columns: cyan, magenta, yellow, cyan, ... Keep in step with quellmark.svg.
constexpr std::array<std::array<double, 12>, 2> kStrokes{{
    {1.0, 0.55, 0.8, 0.7, 0.35, 1.0, 0.45, 0.9, 0.6, 0.85, 0.5, 0.3},
    {0.6, 0.95, 0.4, 1.0, 0.7, 0.5, 0.8, 0.4, 1.0, 0.5, 0.85, 0.75},
}};

QImage PaintIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 256.0, size / 256.0);  // drawn in the SVG's 256-unit space

  const QColor ink(0x2b, 0x2b, 0x2b);
  const std::array<QColor, 3> colours{QColor(0x00, 0xb7, 0xeb), QColor(0xe4, 0x00, 0x7c), QColor(0xff, 0xd8, 0x00)};
  painter.setPen(QPen(ink, 8));
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(8, 8, 240, 240), 28, 28);

  painter.setPen(Qt::NoPen);
  for (int row = 0; row < 2; ++row) {
    const double top = 40 + row * 92;
    for (int column = 0; column < 12; ++column) {
      painter.setBrush(colours[column % 3]);
      painter.drawRect(QRectF(32 + column * 16, top, 16, qRound(kStrokes[row][column] * 84)));
    }
  }
  painter.setBrush(ink);
  painter.drawRect(QRectF(28, 126, 200, 4));
  painter.end();
  return image;
}

bool Write(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "icon_painter: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon_painter OUTPUT_FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  for (int size : {16, 24, 32, 48, 256}) {
    const QImage icon = PaintIcon(size);
    ok = Write(icon, QStringLiteral("%1/icon%2.png").arg(folder).arg(size)) && ok;
    if (size <= 48) {
      const QImage palette = icon.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
      ok = Write(palette, QStringLiteral("%1/icon%2-256colours.png").arg(folder).arg(size)) && ok;
    }
  }
  return ok ? 0 : 1;
}
