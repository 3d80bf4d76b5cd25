#pragma once
// Drawing formulas by hand, as a page on the screen shows them: for the
// end-to-end backdrop and the PNG benchmark's sample clips.
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <algorithm>

namespace formulaclip::e2e {

// Draws `text` with its baseline at `origin` and gives the point after it.
inline QPointF write(QPainter &painter, QPointF origin, const QString &text, const QFont &font)
{
    painter.setFont(font);
    painter.drawText(origin, text);
    return origin + QPointF(QFontMetricsF(font).horizontalAdvance(text), 0);
}

// A built-up fraction centred on the math axis above `baseline`, its rule in
// `rule`; gives the point after it.
inline QPointF fraction(QPainter &painter, QPointF baseline, const QString &numerator, const QString &denominator,
                        const QFont &font, const QColor &rule)
{
    const QFontMetricsF metrics(font);
    const qreal width = std::max(metrics.horizontalAdvance(numerator), metrics.horizontalAdvance(denominator)) + 8;
    const qreal axis = baseline.y() - metrics.xHeight() / 2;
    painter.setFont(font);
    painter.drawText(QPointF(baseline.x() + (width - metrics.horizontalAdvance(numerator)) / 2,
                             axis - 6 - metrics.descent()),
                     numerator);
    painter.drawText(QPointF(baseline.x() + (width - metrics.horizontalAdvance(denominator)) / 2,
                             axis + 6 + metrics.ascent()),
                     denominator);
    painter.fillRect(QRectF(baseline.x(), axis - 1, width, 2), rule);
    return baseline + QPointF(width, 0);
}

} // namespace formulaclip::e2e
