#include "text_measurer.h"

#include <QFont>
#include <QFontMetricsF>

namespace formulaclip {

namespace {

// Large enough that hinting does not round the advances.
constexpr int referenceSize = 1000;

} // namespace

QStringList TextMeasurer::families(const QString &cssList)
{
    QStringList names;
    for (QString name : cssList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        name = name.trimmed();
        if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'\''))
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QVariantList TextMeasurer::measureText(const QString &text, const QString &family, bool italic, bool bold) const
{
    QFont font;
    font.setFamilies(families(family));
    font.setPixelSize(referenceSize);
    font.setItalic(italic);
    font.setBold(bold);
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.tightBoundingRect(text);
    const qreal ascent = qMax(0.0, -ink.top());
    const qreal descent = qMax(0.0, ink.bottom());
    return {metrics.horizontalAdvance(text) / referenceSize, ascent / referenceSize, descent / referenceSize};
}

} // namespace formulaclip
