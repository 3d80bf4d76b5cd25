#include "formula_renderer.h"

#include <QCache>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace formulaclip {

namespace {

// A handful of full-width formula pictures.
constexpr qsizetype imageCacheKilobytes = 32 * 1024;

QString cacheKey(const TexResult &result, const QColor &color, bool bold, QSize pixelSize)
{
    return QStringLiteral("%1x%2 %3 %4 ")
               .arg(pixelSize.width())
               .arg(pixelSize.height())
               .arg(color.rgba(), 8, 16, QLatin1Char('0'))
               .arg(bold ? 1 : 0)
           + result.svg;
}

QCache<QString, QImage> &imageCache()
{
    static QCache<QString, QImage> cache(imageCacheKilobytes);
    return cache;
}

} // namespace

QRectF FormulaRenderer::drawnBox(const TexResult &result, bool bold)
{
    if (!bold)
        return result.viewBox;
    const qreal margin = boldStroke / 2;
    return result.viewBox.adjusted(-margin, -margin, margin, margin);
}

QByteArray FormulaRenderer::styledSvg(const TexResult &result, const QColor &color, bool bold)
{
    QString svg = result.svg;
    // Qt Svg draws currentColor black. The alpha goes onto the whole picture
    // afterwards: per element it would darken every overlap, such as a bold
    // stroke over its own fill.
    svg.replace(QLatin1String("currentColor"), color.name(QColor::HexRgb));
    if (bold) {
        // The first stroke-width is the root group's, which every glyph inherits.
        static const QRegularExpression rootStroke(QStringLiteral(" stroke-width=\"[^\"]*\""));
        const QRegularExpressionMatch match = rootStroke.match(svg);
        if (match.hasMatch()) {
            svg.replace(match.capturedStart(), match.capturedLength(),
                        QStringLiteral(" stroke-width=\"%1\" stroke-linejoin=\"round\" font-weight=\"bold\"")
                            .arg(boldStroke));
        }
        // Qt Svg strokes <text> in the font's own units, which turns the stroke
        // into blots; characters drawn from a system font get its bold face.
        svg.replace(QLatin1String("<text "), QLatin1String("<text stroke-width=\"0\" "));
    }
    return svg.toUtf8();
}

QImage FormulaRenderer::render(const TexResult &result, const QColor &color, bool bold, QSize pixelSize)
{
    if (result.isFailure() || result.svg.isEmpty() || pixelSize.isEmpty())
        return {};
    const QString key = cacheKey(result, color, bold, pixelSize);
    if (const QImage *hit = imageCache().object(key))
        return *hit;

    QSvgRenderer renderer(styledSvg(result, color, bold));
    if (!renderer.isValid())
        return {};
    renderer.setViewBox(drawnBox(result, bold));

    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
        if (color.alpha() < 255) {
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(image.rect(), QColor(0, 0, 0, color.alpha()));
        }
    }
    imageCache().insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

} // namespace formulaclip
