#include "png/colour_survey.h"

#include <QRgba64>

namespace formulaclip::png {

Survey survey(const QImage &image)
{
    const bool knownOpaque = image.format() == QImage::Format_RGB32;
    // Format_RGB32 promises 0xff in the unused byte but nothing enforces it.
    const QRgb alphaMask = knownOpaque ? 0xff000000u : 0u;
    Survey found;
    QRgb previous = ~(reinterpret_cast<const QRgb *>(image.constScanLine(0))[0] | alphaMask);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = line[x] | alphaMask;
            if (colour == previous)
                continue;
            previous = colour;
            found.gray = found.gray && qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
            found.opaque = found.opaque && qAlpha(colour) == 255;
            found.fewColours = found.fewColours && found.colours.add(colour);
        }
        // Nothing left to learn: the picture needs full RGB (and alpha).
        if (!found.gray && !found.fewColours && (knownOpaque || !found.opaque))
            break;
    }
    return found;
}

DeepSurvey surveyDeep(const QImage &image)
{
    const auto widened = [](quint16 value) { return value % 257 == 0; };
    DeepSurvey found;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgba64 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgba64 colour = line[x];
            found.gray = found.gray && colour.red() == colour.green() && colour.green() == colour.blue();
            found.opaque = found.opaque && colour.alpha() == 0xffff;
            found.eightBit = found.eightBit && widened(colour.red()) && widened(colour.green())
                && widened(colour.blue()) && widened(colour.alpha());
        }
    }
    return found;
}

bool isDeep(QImage::Format format)
{
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace formulaclip::png
