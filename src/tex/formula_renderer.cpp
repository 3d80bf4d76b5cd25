#include "tex/formula_renderer.h"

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
    // Qt Svg draws currentColor black. Only the colour MathJax leaves to the
    // surroundings changes; the colours a formula names (\color, \colorbox,
    // \fcolorbox) are attribute values of their own and stay. The alpha goes
    // onto the whole picture afterwards: per element it would darken every
    // overlap, such as a bold stroke over its own fill.
    static const QRegularExpression currentColour(QStringLiteral("(fill|stroke)=\"currentColor\""));
    svg.replace(currentColour, QStringLiteral("\\1=\"%1\"").arg(color.name(QColor::HexRgb)));
    if (!bold)
        return svg.toUtf8();

    // The first stroke-width is the root group's, which every glyph inherits.
    static const QRegularExpression rootStroke(QStringLiteral(" stroke-width=\"[^\"]*\""));
    const QRegularExpressionMatch match = rootStroke.match(svg);
    if (match.hasMatch()) {
        svg.replace(match.capturedStart(), match.capturedLength(),
                    QStringLiteral(" stroke-width=\"%1\" stroke-linejoin=\"round\"").arg(boldStroke));
    }
    // <text> (characters outside MathJax's fonts) is drawn unstroked, and
    // thickens by the same stroke as the outlines. Qt Svg 6.4 draws text with
    // the painter scaled by the font size over 100 (it lays text out at 100
    // px), which scales the stroke too: the width is divided by that factor.
    static const QRegularExpression textTag(QStringLiteral("<text ([^>]*)>"));
    static const QRegularExpression noStroke(QStringLiteral(" ?stroke=\"none\""));
    static const QRegularExpression fontSize(QStringLiteral("font-size=\"([0-9.]+)(px)?\""));
    QString thickened;
    thickened.reserve(svg.size() + 64);
    qsizetype copied = 0;
    for (auto it = textTag.globalMatch(svg); it.hasNext();) {
        const QRegularExpressionMatch tag = it.next();
        QString attributes = tag.captured(1);
        attributes.remove(noStroke);
        const qreal size = fontSize.match(attributes).captured(1).toDouble();
        const qreal width = size > 0 ? boldStroke * 100 / size : 0;
        thickened += QStringView(svg).mid(copied, tag.capturedStart() - copied);
        thickened += QStringLiteral("<text stroke-width=\"%1\" %2>").arg(width).arg(attributes);
        copied = tag.capturedEnd();
    }
    thickened += QStringView(svg).mid(copied);
    return thickened.toUtf8();
}

QImage FormulaRenderer::render(const TexResult &result, const QColor &color, bool bold, QSize pixelSize)
{
    if (result.isFailure() || result.svg.isEmpty() || pixelSize.isEmpty())
        return {};
    const QString key = cacheKey(result, color, bold, pixelSize);
    if (const QImage *hit = imageCache().object(key))
        return *hit;

    const QRectF box = drawnBox(result, bold);
    QSvgRenderer renderer(styledSvg(result, color, bold));
    if (!renderer.isValid())
        return {};
    renderer.setViewBox(box);

    // One scale for both axes, the picture centred in the image (the image's
    // sides are whole pixels, so the box fills it to within half a pixel).
    // MathJax strokes every outline a little (3 thousandths of an em); with
    // equal scales Qt draws a stroke no wider than a pixel as a hairline of
    // that much coverage, where a scale that differs between the axes in the
    // last digit sends every outline through its general stroker: three
    // times the painting, for ink within about one per cent.
    const qreal scale = std::min(pixelSize.width() / box.width(), pixelSize.height() / box.height());
    const QSizeF drawn(box.width() * scale, box.height() * scale);
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate((pixelSize.width() - drawn.width()) / 2, (pixelSize.height() - drawn.height()) / 2);
        renderer.render(&painter, QRectF(QPointF(0, 0), drawn));
        if (color.alpha() < 255) {
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(image.rect(), QColor(0, 0, 0, color.alpha()));
        }
    }
    imageCache().insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

} // namespace formulaclip
