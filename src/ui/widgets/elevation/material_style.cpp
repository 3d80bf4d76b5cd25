/*
 * Gives fonts and colours from constants and keeps no state: the theme comes in as `dark` at each
 * call, so a QML binding follows a theme change only through that argument.
 */
#include "ui/widgets/elevation/material_style.h"

namespace formulaclip {

namespace {

QFont roboto(int pixelSize, QFont::Weight weight, qreal letterSpacing)
{
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Absolute spacing counts in pixels; as a percentage, 0.25 would collapse the text.
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QColor argb(QRgb value)
{
    // QColor's constructor from a QRgb ignores alpha: 0x1E000000 would come out opaque black
    // instead of about 12 % black.
    return QColor::fromRgba(value);
}

} // namespace

QFont MaterialStyle::headlineMedium()
{
    return roboto(34, QFont::Normal, 0.25);
}

QFont MaterialStyle::titleLarge()
{
    return roboto(20, QFont::Medium, 0.15);
}

QFont MaterialStyle::body()
{
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(14);
    return font;
}

QColor MaterialStyle::background(bool dark) const
{
    return argb(dark ? 0xFF303030 : 0xFFFAFAFA);
}

QColor MaterialStyle::foreground(bool dark) const
{
    // The top byte is alpha: 0xDD is 221 of 255, about 87 %.
    return argb(dark ? 0xFFFFFFFF : 0xDD000000);
}

QColor MaterialStyle::accent(bool dark) const
{
    return argb(dark ? 0xFF90CAF9 : 0xFF2196F3);
}

QColor MaterialStyle::onAccent(bool dark) const
{
    return argb(dark ? 0xDE000000 : 0xFFFFFFFF);
}

QColor MaterialStyle::ripple(bool dark) const
{
    return argb(dark ? 0x20FFFFFF : 0x10000000);
}

QColor MaterialStyle::disabledButton(bool dark) const
{
    return argb(dark ? 0x1EFFFFFF : 0x1E000000);
}

QColor MaterialStyle::onSurface(bool dark) const
{
    return argb(dark ? 0xFFFFFFFF : 0xFF000000);
}

QColor MaterialStyle::error(bool dark) const
{
    return argb(dark ? 0xFFCF6679 : 0xFFB00020);
}

} // namespace formulaclip
