// The clip's PNG encoder: every picture decodes back to its own pixels, in
// the smallest colour type that holds it.
#include "png/png_encoder.h"
#include "png/png_strips.h"

#include <QColorSpace>
#include <QtEndian>
#include <QImage>
#include <QTest>

#include <zlib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace formulaclip;

namespace {

// PNG colour types and what the header says.
constexpr int grey = 0;
constexpr int rgb = 2;
constexpr int palette = 3;
constexpr int rgba = 6;

// The -1 defaults match no expected depth or colour type, so bytes that are no PNG fail the
// caller's comparison.
struct FileHeader {
    int bitDepth = -1;
    int colourType = -1;
};

// The signature, then IHDR: length, type, width, height, bit depth, colour type.
FileHeader headerOf(const QByteArray &png)
{
    // The last byte read is at index 25: 8 of signature, 4 of length, 4 of type, 4 each of width
    // and height, then the depth at 24 and the colour type at 25. Hence at least 26 bytes.
    if (png.size() < 26 || !png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(12, 4) != "IHDR")
        return {};
    return {static_cast<unsigned char>(png.at(24)), static_cast<unsigned char>(png.at(25))};
}

// Distinct colours, none of them grey.
QRgb colourNumber(int i)
{
    // Red counts through 0 to 255 and green steps up by 40 after each 256 colours: number 255 is
    // (255, 10, 201), number 256 is (0, 50, 201). Green never equals 201, so no colour is grey.
    // The numbers stay distinct up to 1791, where green is 250; beyond that it would overflow its
    // byte.
    return qRgb(i % 256, 10 + 40 * (i / 256), 201);
}

// `count` distinct colours repeated over the picture, in `format`.
QImage withColours(QSize size, int count, QImage::Format format = QImage::Format_RGB32)
{
    // Painted in ARGB32 first because setPixel takes a colour there but an index in indexed
    // formats; the conversion at the end is the one place where a target format may round.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        // Colours are numbered along the rows and on into the next, so the picture needs at least
        // `count` pixels to show them all: 17×2 is enough for 17, and 3×11 for 16.
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, colourNumber((y * size.width() + x) % count));
    }
    return image.convertToFormat(format);
}

// Calls `pixel` with straight ARGB and converts afterwards. What the target format loses is
// therefore lost before the encoder sees the picture, and the test compares with the converted
// picture, not with the formula.
QImage filled(QSize size, QImage::Format format, const std::function<QRgb(int x, int y)> &pixel)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, pixel(x, y));
    }
    return image.convertToFormat(format);
}

// The 16-bit counterpart of filled(). A scan line of Format_RGBA64 is an array of QRgba64, so the
// pixels can be written straight into it.
QImage deep(QSize size, QImage::Format format, const std::function<QRgba64(int x, int y)> &pixel)
{
    QImage image(size, QImage::Format_RGBA64);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = pixel(x, y);
    }
    return image.convertToFormat(format);
}

// The filter type byte of every row: the image data of all IDAT chunks,
// inflated, holds each row behind its filter type.
QList<int> rowFilters(const QByteArray &png, int height, qsizetype rowBytes)
{
    QByteArray deflated;
    // Walks the chunks from behind the 8-byte signature. A chunk is 12 bytes (length, type,
    // checksum) plus its data, so the loop stops when not even an empty one fits.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT")
            deflated += png.mid(at + 8, length);
        at += 12 + qsizetype(length);
    }
    // Room for exactly the expected rows, one filter byte ahead of each. More data than that makes
    // uncompress fail, less leaves `size` short, and a wrong Adler-32 checksum is an error too.
    // All three give an empty list, which fails the callers' comparison of the row count.
    QByteArray rows(height * (rowBytes + 1), '\0');
    uLongf size = uLongf(rows.size());
    if (uncompress(reinterpret_cast<Bytef *>(rows.data()), &size,
                   reinterpret_cast<const Bytef *>(deflated.constData()), uLong(deflated.size())) != Z_OK
        || size != uLongf(rows.size())) {
        return {};
    }
    QList<int> filters;
    // Row y begins at y * (rowBytes + 1): for 200 RGB pixels rowBytes is 600, so the filter bytes
    // lie at 0, 601, 1202 and so on.
    for (int y = 0; y < height; ++y)
        filters << static_cast<unsigned char>(rows.at(y * (rowBytes + 1)));
    return filters;
}

// One level up for each pixel to the right and three for each row down, wrapping at 256. At 300
// pixels wide the first row already holds all 256 levels.
QRgb greyRamp(int x, int y)
{
    return qRgb((x + 3 * y) % 256, (x + 3 * y) % 256, (x + 3 * y) % 256);
}

} // namespace

// Most tests go through encodePng and read the result back twice: by hand, for the header and the
// filter bytes, and with Qt's PNG reader, for the pixels. The stop test also drives
// writePngInStrips directly, with its own row filler.
class TestPngEncoding : public QObject {
    Q_OBJECT

private slots:
    void decodesToTheSamePixels_data()
    {
        QTest::addColumn<QImage>("image");
        // The format both pictures are compared in: straight (not
        // premultiplied) colour, as deep as the source.
        QTest::addColumn<QImage::Format>("compareAs");
        // What the IHDR must say. It pins down the choice of the smallest type, which a comparison
        // of pixels alone would not notice.
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("bitDepth");

        const auto straight = QImage::Format_ARGB32;
        const auto straight16 = QImage::Format_RGBA64;

        // Grey: text antialiased in grey on white, in either format Qt uses.
        QTest::newRow("grey ramp") << filled({300, 20}, QImage::Format_RGB32, greyRamp) << straight << grey << 8;
        QTest::newRow("grey ramp, Format_Grayscale8")
            << filled({300, 20}, QImage::Format_Grayscale8, greyRamp) << straight << grey << 8;
        // The mask takes the blue byte, which is the grey level. PNG has a type for grey with
        // alpha, but the expected result here is RGBA.
        QTest::newRow("grey but translucent")
            << filled({300, 20}, QImage::Format_ARGB32,
                      [](int x, int y) { return qRgba(greyRamp(x, y) & 0xff, greyRamp(x, y) & 0xff, greyRamp(x, y) & 0xff, (x * 7) % 256); })
            << straight << rgba << 8;

        // Palette: packed 1, 2, 4 and 8 bits a pixel, rows not ending on a
        // byte boundary.
        QTest::newRow("one colour, 1×1") << withColours({1, 1}, 1) << straight << palette << 1;
        // 13 pixels of one bit take two bytes, the last three bits being padding.
        QTest::newRow("two colours, width 13") << withColours({13, 5}, 2) << straight << palette << 1;
        // Black and white are both grey, yet a palette of one bit a pixel is expected instead of
        // 8-bit grey.
        QTest::newRow("black and white text") << filled({37, 9}, QImage::Format_RGB32, [](int x, int y) {
            return (x * y) % 5 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        }) << straight << palette << 1;
        QTest::newRow("three colours, width 7") << withColours({7, 3}, 3) << straight << palette << 2;
        // Five colours need three bits, but PNG palettes come in 1, 2, 4 or 8, so four are used: 9
        // pixels make 36 bits, in five bytes.
        QTest::newRow("five colours, width 9") << withColours({9, 4}, 5) << straight << palette << 4;
        QTest::newRow("sixteen colours, width 3") << withColours({3, 11}, 16) << straight << palette << 4;
        // One colour more than four bits can number, so the depth doubles to eight.
        QTest::newRow("seventeen colours") << withColours({17, 2}, 17) << straight << palette << 8;
        QTest::newRow("256 colours, width 255") << withColours({255, 3}, 256) << straight << palette << 8;
        // Ten levels fit in four bits as a palette, half of what 8-bit grey would take.
        QTest::newRow("ten grey levels") << filled({50, 4}, QImage::Format_RGB32, [](int x, int) {
            return qRgb(x % 10 * 25, x % 10 * 25, x % 10 * 25);
        }) << straight << palette << 4;
        // Five entries, three of them not opaque, so the palette must carry alpha. The last two
        // are nearly the same to the eye but have to stay separate entries.
        QTest::newRow("few colours, some translucent") << filled({31, 7}, QImage::Format_ARGB32, [](int x, int y) {
            const QRgb colours[] = {qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 128), qRgba(0, 0, 0, 0),
                                    qRgba(0, 255, 0, 255), qRgba(9, 9, 9, 1)};
            return colours[(x + y) % 5];
        }) << straight << palette << 4;
        // Fully transparent pixels keep their colour: it is part of the pixels.
        QTest::newRow("transparent pixels of different colours")
            << filled({20, 20}, QImage::Format_ARGB32, [](int x, int y) { return qRgba(x * 12, y * 12, 7, 0); })
            << straight << rgba << 8;

        // Beyond a palette.
        QTest::newRow("257 colours") << withColours({257, 2}, 257) << straight << rgb << 8;
        QTest::newRow("257 colours, last one at the end")
            << [] {
                   // All 256 colours stand in each of the three rows. Replacing the bottom right
                   // pixel removes none of them and adds the 257th at the very last place, so a
                   // count that ends early would wrongly settle on a palette.
                   QImage image = withColours({256, 3}, 256);
                   image.setPixel(255, 2, qRgb(1, 2, 3));
                   return image;
               }() << straight << rgb << 8;
        QTest::newRow("photo-like, odd size") << filled({101, 33}, QImage::Format_RGB32, [](int x, int y) {
            return qRgb(x * 2, y * 7, (x * y) % 256);
        }) << straight << rgb << 8;
        QTest::newRow("many colours with alpha") << filled({101, 33}, QImage::Format_ARGB32, [](int x, int y) {
            return qRgba(x * 2, y * 7, (x * y) % 256, (x + y) % 256);
        }) << straight << rgba << 8;

        // Formats Qt may hand over.
        QTest::newRow("Format_RGB32 with stray bytes where alpha would be")
            << [] {
                   QImage image = filled({64, 9}, QImage::Format_RGB32,
                                         [](int x, int y) { return qRgb(x * 4, y * 20, 90); });
                   for (int y = 0; y < image.height(); ++y) {
                       auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                       // Clears the top byte of every third pixel. Format_RGB32 gives that byte no
                       // meaning, so the picture must still count as opaque: RGB, not RGBA.
                       for (int x = 0; x < image.width(); x += 3)
                           line[x] &= 0x00ffffff;
                   }
                   return image;
               }() << straight << rgb << 8;
        // Low alpha loses colour precision when filled() premultiplies. The picture is then
        // compared as straight colour on both sides, so the encoder's way back from premultiplied
        // must agree with Qt's own.
        QTest::newRow("Format_ARGB32_Premultiplied, translucent")
            << filled({101, 33}, QImage::Format_ARGB32_Premultiplied,
                      [](int x, int y) { return qRgba(x * 2, y * 7, 200, (x * 5 + y) % 256); })
            << straight << rgba << 8;
        // A row is 303 bytes of pixels, which QImage pads to 304, so the rows do not follow one
        // another without a gap.
        QTest::newRow("Format_RGB888") << filled({101, 33}, QImage::Format_RGB888, [](int x, int y) {
            return qRgb(x * 2, y * 7, 33);
        }) << straight << rgb << 8;
        QTest::newRow("Format_RGB16") << filled({101, 33}, QImage::Format_RGB16, [](int x, int y) {
            return qRgb(x * 2, y * 7, 33);
        }) << straight << rgb << 8;
        QTest::newRow("Format_Indexed8 with a translucent entry")
            << [] {
                   QImage image(21, 5, QImage::Format_Indexed8);
                   // In an indexed format setPixel takes an index into this table. Three entries
                   // need two bits, and the fully transparent one must keep its colour (1, 2, 3).
                   image.setColorTable({qRgba(10, 20, 30, 255), qRgba(200, 100, 0, 60), qRgba(1, 2, 3, 0)});
                   for (int y = 0; y < image.height(); ++y) {
                       for (int x = 0; x < image.width(); ++x)
                           image.setPixel(x, y, uint((x + y) % 3));
                   }
                   return image;
               }() << straight << palette << 2;
        QTest::newRow("Format_Mono") << [] {
            QImage image(19, 4, QImage::Format_Mono);
            image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            // Fills with index 0, white; the two pixels set after it are index 1, black, one of
            // them the last pixel of a row whose 19 bits end inside the third byte.
            image.fill(0);
            image.setPixel(3, 1, 1);
            image.setPixel(18, 3, 1);
            return image;
        }() << straight << palette << 1;

        // 16 bits a channel: 8-bit values widened stay 8-bit; real depth is kept.
        QTest::newRow("Format_RGBA64 of 8-bit values")
            << deep({101, 33}, QImage::Format_RGBA64,
                    [](int x, int y) { return QRgba64::fromRgba(quint8(x * 2), quint8(y * 7), 5, quint8(x + y)); })
            << straight << rgba << 8;
        // Widening repeats the byte, so 60 becomes 0x3c3c and can be narrowed again without loss.
        // The reds 0, 60, 120 and 180 make four colours, hence two bits.
        QTest::newRow("Format_RGBX64 of 8-bit values, few colours")
            << deep({30, 3}, QImage::Format_RGBX64,
                    [](int x, int) { return QRgba64::fromRgba(quint8(x % 4 * 60), 9, 9, 255); })
            << straight << palette << 2;
        // A widened 8-bit value is a multiple of 257. The constant blue of 3 is not, so this
        // picture cannot be narrowed to 8 bits.
        QTest::newRow("Format_RGBA64 of 16-bit values")
            << deep({101, 33}, QImage::Format_RGBA64,
                    [](int x, int y) { return QRgba64::fromRgba64(quint16(x * 601), quint16(y * 1999), 3, quint16(65535 - x)); })
            << straight16 << rgba << 16;
        QTest::newRow("Format_RGBX64 of 16-bit values")
            << deep({101, 33}, QImage::Format_RGBX64,
                    [](int x, int y) { return QRgba64::fromRgba64(quint16(x * 601), quint16(y * 1999), 3, 65535); })
            << straight16 << rgb << 16;
        // Alpha runs from 30000 to 58800, never zero and never opaque, so every pixel is really
        // premultiplied and can be divided back.
        QTest::newRow("Format_RGBA64_Premultiplied of 16-bit values")
            << deep({101, 33}, QImage::Format_RGBA64_Premultiplied,
                    [](int x, int y) { return QRgba64::fromRgba64(quint16(x * 601), 1000, 3, quint16(30000 + y * 900)); })
            << straight16 << rgba << 16;
        // The row number goes into the low bits, which keeps the values from being widened 8-bit
        // ones; the largest, 64032, still fits in 16 bits.
        QTest::newRow("Format_Grayscale16")
            << deep({101, 33}, QImage::Format_Grayscale16,
                    [](int x, int y) { const auto v = quint16(x * 640 + y); return QRgba64::fromRgba64(v, v, v, 65535); })
            << QImage::Format_Grayscale16 << grey << 16;
        // Ten bits a channel do not fit in eight, so 16 are expected. The format has alpha, but
        // all pixels are opaque, so the file has none.
        QTest::newRow("Format_A2RGB30_Premultiplied")
            << deep({40, 9}, QImage::Format_A2RGB30_Premultiplied,
                    [](int x, int y) { return QRgba64::fromRgba64(quint16(x * 1601), quint16(y * 7001), 40000, 65535); })
            << straight16 << rgb << 16;

        // Large pictures are filtered and deflated in strips, side by side;
        // ramps cross the strips' seams, where a row is predicted from the
        // last row of the strip before.
        const auto screen = [](int x, int y) {
            // Six rows of seven have a ramp in their first 400 columns; the rest is two-colour,
            // text-like. Both kinds of content thus meet within a row and from one row to the
            // next.
            if (y % 7 != 0 && x < 400)
                return qRgb(x % 256, (x + y) % 256, (3 * y) % 256);
            return (x / 3 + y) % 11 < 3 ? qRgb(30, 30, 60) : qRgb(250, 250, 245);
        };
        QTest::newRow("whole screen, in strips") << filled({1920, 1080}, QImage::Format_RGB32, screen) << straight
                                                 << rgb << 8;
        QTest::newRow("sixteen colours, in strips")
            << filled({2200, 1000}, QImage::Format_RGB32, [](int x, int y) {
                   // Blocks of 5×7 pixels in 16 colours; the factor 16 keeps red at 240 or less.
                   // At four bits a pixel a row of 2200 is 1100 bytes.
                   return qRgb(((x / 5 + y / 7) % 16) * 16, 40, 255 - ((x / 5 + y / 7) % 16) * 16);
               })
            << straight << palette << 4;
        QTest::newRow("grey, in strips") << filled({1300, 1100}, QImage::Format_RGB32, greyRamp) << straight << grey
                                         << 8;
        QTest::newRow("translucent, in strips") << filled({900, 700}, QImage::Format_ARGB32, [](int x, int y) {
            return qRgba(x % 256, y % 256, (x * y) % 256, (x + y) % 256);
        }) << straight << rgba << 8;
        // x * 93 and y * 131 stay just under 65536 at this size, while x * y wraps in the cast to
        // 16 bits.
        QTest::newRow("16-bit, in strips") << deep({700, 500}, QImage::Format_RGBX64, [](int x, int y) {
            return QRgba64::fromRgba64(quint16(x * 93), quint16(y * 131), quint16(x * y), 65535);
        }) << straight16 << rgb << 16;
    }

    void decodesToTheSamePixels()
    {
        QFETCH(QImage, image);
        QFETCH(QImage::Format, compareAs);
        QFETCH(int, colourType);
        QFETCH(int, bitDepth);

        const QByteArray png = encodePng(image);
        const FileHeader header = headerOf(png);
        QCOMPARE(header.colourType, colourType);
        QCOMPARE(header.bitDepth, bitDepth);
        // The image data is one zlib stream, its checksum right, of exactly the
        // rows (a PNG reader may let a wrong checksum pass).
        const int channels = colourType == rgb ? 3 : colourType == rgba ? 4 : 1;
        // Rounds up to whole bytes: 13 pixels of one bit give (13 + 7) / 8 = 2, and 101 RGB pixels
        // of 16 bits give 606. Palette and grey pictures have one channel.
        const qsizetype rowBytes = (qsizetype(image.width()) * channels * bitDepth + 7) / 8;
        QCOMPARE(rowFilters(png, image.height(), rowBytes).size(), image.height());

        const QImage decoded = QImage::fromData(png, "PNG");
        QCOMPARE(decoded.size(), image.size());
        // Both sides are converted, so the format the PNG reader happens to choose does not
        // matter.
        QImage expected = image.convertToFormat(compareAs);
        QImage actual = decoded.convertToFormat(compareAs);
        // Colour spaces are not pixels; a PNG without one decodes as sRGB.
        expected.setColorSpace(QColorSpace());
        actual.setColorSpace(QColorSpace());
        QCOMPARE(actual, expected);
    }

    // Text and flat colour deflate best as they are; ramps only when
    // predicted.
    void predictsRampsOnly()
    {
        enum Row { Flat, Text, Ramp };
        // Ramps follow a flat row, a text row and another ramp, and flat and text rows follow
        // ramps, so a filter carried over from the row before would show.
        const QList<Row> rows{Flat, Ramp, Text, Ramp, Ramp, Flat, Text};
        const QImage image = filled({200, int(rows.size())}, QImage::Format_RGB32, [&rows](int x, int y) {
            switch (rows[y]) {
            case Flat:
                return qRgb(250, 248, 240);
            case Text:
                return x % 7 < 2 ? qRgb(20, 20, 40) : qRgb(250, 248, 240);
            case Ramp:
                break;
            }
            // Each channel changes by one a pixel. Under a flat row the pixels above and above
            // left are equal, so Paeth predicts from the left and leaves the same small difference
            // all along the row.
            return qRgb(x, 255 - x, (x + 60 * y) % 256);
        });
        const QByteArray png = encodePng(image);
        QCOMPARE(headerOf(png).colourType, rgb);
        const QList<int> filters = rowFilters(png, image.height(), image.width() * 3);
        QCOMPARE(filters.size(), rows.size());
        // Filter type numbers of the PNG standard.
        constexpr int none = 0, up = 2, paeth = 4;
        for (qsizetype y = 0; y < rows.size(); ++y) {
            // Up on the first row stores it as it is: there is no row above.
            const bool stored = filters[y] == none || (y == 0 && filters[y] == up);
            QVERIFY2(rows[y] == Ramp ? filters[y] == paeth : stored,
                     qPrintable(QStringLiteral("row %1 has filter %2").arg(y).arg(filters[y])));
        }
        QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32), image);
    }

    // The encoder keeps its buffers between pictures: pictures of different
    // sizes encoded at the same time, and again one after another, each come
    // out as they do alone.
    void picturesEncodedAtOnceKeepTheirOwnBytes()
    {
        const QList<QImage> pictures{
            filled({1920, 1080}, QImage::Format_RGB32, [](int x, int y) { return qRgb(x % 256, y % 256, 77); }),
            filled({700, 2400}, QImage::Format_RGB32, [](int x, int y) { return qRgb((x * y) % 256, 3, y % 200); }),
            filled({1300, 1100}, QImage::Format_RGB32, greyRamp),
            filled({900, 700}, QImage::Format_ARGB32, [](int x, int y) { return qRgba(x % 256, 9, y % 256, (x + y) % 256); }),
        };
        QList<QByteArray> alone;
        for (const QImage &picture : pictures)
            alone << encodePng(picture);

        // Later rounds run with whatever buffers the earlier ones left behind.
        for (int round = 0; round < 3; ++round) {
            // Sized before the threads start, so each can write its own element without a lock and
            // the list never grows under them.
            QList<QByteArray> together(pictures.size());
            {
                // Leaving this scope destroys the jthreads, which joins them; without it the
                // results would be read while still being written.
                std::vector<std::jthread> threads;
                for (qsizetype i = 0; i < pictures.size(); ++i)
                    threads.emplace_back([&, i] { together[i] = encodePng(pictures[i]); });
            }
            for (qsizetype i = 0; i < pictures.size(); ++i)
                QVERIFY2(together[i] == alone[i], qPrintable(QStringLiteral("round %1, picture %2").arg(round).arg(i)));
        }
        // In reverse order, so that each picture follows one of another size than in the first
        // pass.
        for (qsizetype i = pictures.size() - 1; i >= 0; --i) {
            QCOMPARE(encodePng(pictures[i]), alone[i]);
            QCOMPARE(QImage::fromData(alone[i], "PNG").convertToFormat(pictures[i].format()), pictures[i]);
        }
    }

    // A stop takes effect between strips: the strips nobody has taken are
    // left undone, the writer throws, and the next picture comes out as it
    // does alone (no workspace keeps a half-done strip's state).
    void stopsBetweenStrips()
    {
        const QImage picture =
            filled({1920, 1080}, QImage::Format_RGB32, [](int x, int y) { return qRgb(x % 256, y % 256, (x ^ y) % 256); });
        const QByteArray alone = encodePng(picture);

        PngHeader header;
        header.width = picture.width();
        header.height = picture.height();
        header.colourType = PngColourType::Rgb;
        header.channels = 3;
        std::stop_source stop;
        PngStripOptions options;
        options.stop = stop.get_token();
        // Atomic because the rows of different strips may be filled on several threads at once.
        std::atomic<int> rowsFilled{0};
        const auto fill = [&](int y, unsigned char *row) {
            // The first row filled already asks for the stop, so it comes while strips are in
            // progress. Asking again has no effect.
            stop.request_stop();
            ++rowsFilled;
            // constScanLine, unlike scanLine, never detaches the shared picture, so several
            // threads may read it together.
            const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x, row += 3) {
                row[0] = std::uint8_t(qRed(line[x]));
                row[1] = std::uint8_t(qGreen(line[x]));
                row[2] = std::uint8_t(qBlue(line[x]));
            }
        };
        QVERIFY_THROWS_EXCEPTION(PngEncodingStopped, writePngInStrips(header, fill, options));
        // Eight strips of 135 rows; each thread finishes the one it holds.
        if (std::thread::hardware_concurrency() < 8)
            QVERIFY2(rowsFilled < picture.height(), qPrintable(QString::number(rowsFilled)));

        // Stopped before it began: not a row is filled, on any number of cores.
        rowsFilled = 0;
        // A stop source cannot be reset: the token in `options` still reports the stop asked for
        // in the first run.
        QVERIFY_THROWS_EXCEPTION(PngEncodingStopped, writePngInStrips(header, fill, options));
        QCOMPARE(rowsFilled.load(), 0);
        QVERIFY_THROWS_EXCEPTION(PngEncodingStopped, encodePng(picture, stop.get_token()));
        // This token comes from a fresh source that nobody stops, so a token alone must not change
        // the bytes.
        QCOMPARE(encodePng(picture, std::stop_source().get_token()), alone);
    }

    void refusesAnEmptyPicture()
    {
        // A default QImage is null, with no width or height; it must raise the error and not yield
        // a file without rows.
        QVERIFY_THROWS_EXCEPTION(PngEncodingError, encodePng(QImage()));
    }
};

QTEST_GUILESS_MAIN(TestPngEncoding)
#include "tst_png_encoding.moc"
