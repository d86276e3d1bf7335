// Renders the application's icon, an SVG picture, into the PNG files of an .iconset folder, the
// form from which Apple's iconutil makes the bundle's .icns file:
//   tavro_make_iconset ICON.svg OUT.iconset
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ICON.svg OUT.iconset\n", argv[0]);
    return 2;
  }
  // Pictures only: no window system is needed, on a build machine there may be none.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  QSvgRenderer Picture(QString::fromLocal8Bit(argv[1]));
  if (!Picture.isValid()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const QString Folder = QString::fromLocal8Bit(argv[2]);
  if (!QDir().mkpath(Folder)) {
    std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[2]);
    return 1;
  }
  // The sizes iconutil expects, each also at twice the pixels for Retina screens.
  for (const int Points : {16, 32, 128, 256, 512}) {
    for (const int Scale : {1, 2}) {
      const int Pixels = Points * Scale;
      QImage Image(Pixels, Pixels, QImage::Format_ARGB32_Premultiplied);
      Image.fill(Qt::transparent);
      QPainter Painter(&Image);
      Picture.render(&Painter);
      Painter.end();
      const QString Name = QString("icon_%1x%1%2.png").arg(Points).arg(Scale == 2 ? "@2x" : "");
      if (!Image.save(Folder + "/" + Name, "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(Name));
        return 1;
      }
    }
  }
  return 0;
}
