// Draws the application icon at build time, so the sizes that desktops look
// up can never drift from the SVG pictures they come from.
//
//   formula-clip-icon-renderer <input.svg> <pixels> <output.png>
//       one square PNG drawn from the SVG
//   formula-clip-icon-renderer --ico <output.ico> <input.png>...
//       a Windows icon holding those square PNGs, one entry each
//
// Windows icons may carry PNG entries at every size since Windows Vista, so
// each entry is the drawn picture itself, with its alpha channel, rather than
// a bitmap and mask made from it.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <set>

namespace {

int renderPng(const char *inputArg, const char *pixelsArg, const char *outputArg)
{
    const QString input = QString::fromLocal8Bit(inputArg);
    bool isNumber = false;
    const int pixels = QString::fromLocal8Bit(pixelsArg).toInt(&isNumber);
    const QString output = QString::fromLocal8Bit(outputArg);
    if (!isNumber || pixels < 1 || pixels > 4096) {
        std::fprintf(stderr, "icon size must be 1 to 4096 pixels, not %s\n", pixelsArg);
        return 2;
    }

    QSvgRenderer renderer(input);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read the SVG picture %s\n", inputArg);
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
        std::fprintf(stderr, "cannot write %s\n", outputArg);
        return 1;
    }
    return 0;
}

void appendLittleEndian16(QByteArray &bytes, quint16 value)
{
    char data[2];
    qToLittleEndian(value, data);
    bytes.append(data, 2);
}

void appendLittleEndian32(QByteArray &bytes, quint32 value)
{
    char data[4];
    qToLittleEndian(value, data);
    bytes.append(data, 4);
}

// The ICO container: a 6-byte header, one 16-byte directory entry per
// picture, then the pictures. A width or height of 256 is written as 0.
int packIco(const char *outputArg, const QList<const char *> &inputArgs)
{
    if (inputArgs.isEmpty() || inputArgs.size() > 0xFFFF) {
        std::fprintf(stderr, "an icon needs at least one picture\n");
        return 2;
    }
    QList<QByteArray> pngs;
    QList<int> sizes;
    std::set<int> seen;
    for (const char *inputArg : inputArgs) {
        const QImage image(QString::fromLocal8Bit(inputArg));
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read the picture %s\n", inputArg);
            return 1;
        }
        const int size = image.width();
        if (image.height() != size || size > 256) {
            std::fprintf(stderr, "%s is %dx%d: icon pictures are square, at most 256 pixels\n", inputArg,
                         image.width(), image.height());
            return 1;
        }
        // Windows takes the first entry of a size; a second one would only
        // hide a mistake in the list.
        if (!seen.insert(size).second) {
            std::fprintf(stderr, "two pictures of %d pixels\n", size);
            return 2;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // 32-bit RGBA, the kind of PNG entry Windows' icon loader reads.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG")) {
            std::fprintf(stderr, "cannot encode %s\n", inputArg);
            return 1;
        }
        pngs.append(png);
        sizes.append(size);
    }

    QByteArray ico;
    appendLittleEndian16(ico, 0); // reserved
    appendLittleEndian16(ico, 1); // an icon, not a cursor
    appendLittleEndian16(ico, static_cast<quint16>(pngs.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(pngs.size());
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        const char side = static_cast<char>(sizes[i] == 256 ? 0 : sizes[i]);
        ico.append(side);                                // width
        ico.append(side);                                // height
        ico.append('\0');                                // no palette
        ico.append('\0');                                // reserved
        appendLittleEndian16(ico, 1);                    // colour planes
        appendLittleEndian16(ico, 32);                   // bits per pixel
        appendLittleEndian32(ico, static_cast<quint32>(pngs[i].size()));
        appendLittleEndian32(ico, offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        ico.append(png);

    QSaveFile file(QString::fromLocal8Bit(outputArg));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", outputArg);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--ico")
        return packIco(argv[2], QList<const char *>(argv + 3, argv + argc));
    if (argc == 4)
        return renderPng(argv[1], argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s <input.svg> <pixels> <output.png>\n"
                 "       %s --ico <output.ico> <input.png>...\n",
                 argv[0], argv[0]);
    return 2;
}
