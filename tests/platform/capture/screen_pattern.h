#pragma once
// A picture in which every device pixel of a screen (or a desktop of
// several) has a colour of its own, and a pixel-by-pixel comparison, for
// the capture tests that judge a clip against the screen's own pixels.

#include <QImage>
#include <QString>

namespace formulaclip::test {

// A clip that is one pixel off in any direction, or scaled, does not match.
// Unique up to 4096 × 2048 pixels; never black, so it tells pixels that
// lie on no screen (black in a clip) from the screen's own.
inline QImage patternFor(const QSize &devicePixels)
{
    QImage pattern(devicePixels, QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(pattern.scanLine(y));
        for (int x = 0; x < pattern.width(); ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, 0x80 | ((x >> 8) << 3) | (y >> 8));
    }
    return pattern;
}

// Whether two pictures hold the same pixels; if not, says where first.
inline bool sameImage(const QImage &actual, const QImage &expected, QString *why)
{
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    if (a.size() != e.size()) {
        *why = QStringLiteral("size %1×%2, expected %3×%4")
                   .arg(a.width()).arg(a.height()).arg(e.width()).arg(e.height());
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != e.pixel(x, y)) {
                *why = QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                           .arg(x).arg(y)
                           .arg(a.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                           .arg(e.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

} // namespace formulaclip::test
