// Renders the application icon's SVG to one square PNG at build time, so the
// PNG sizes that desktops look up can never drift from the SVG they come from.
//
//   formula-clip-icon-renderer <input.svg> <pixels> <output.png>

#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <input.svg> <pixels> <output.png>\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    bool isNumber = false;
    const int pixels = QString::fromLocal8Bit(argv[2]).toInt(&isNumber);
    const QString output = QString::fromLocal8Bit(argv[3]);
    if (!isNumber || pixels < 1 || pixels > 4096) {
        std::fprintf(stderr, "icon size must be 1 to 4096 pixels, not %s\n", argv[2]);
        return 2;
    }

    QSvgRenderer renderer(input);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read the SVG picture %s\n", argv[1]);
        return 1;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    // Straight alpha is what PNG stores; converting here keeps the writer from
    // guessing.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
