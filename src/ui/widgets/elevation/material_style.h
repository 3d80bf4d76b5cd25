#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

// Material 2's colour roles and text styles for the window's own items, light
// or dark, with the Blue primary and accent the window is drawn in. The
// window's first frame is drawn without Qt Quick Controls (loading its types
// held that frame back by a third), so what Qt's Material style would give
// those items is spelt out here: each colour is the one Qt 6.4's style
// derives for the same theme, and the test holds them to the style's own. The
// rest are what the style leaves out.
class MaterialStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Material 2's type scale, which Qt's Material style lacks: headline
    // medium and title large are its H4 (34 px regular) and H6 (20 px medium).
    Q_PROPERTY(QFont headlineMedium READ headlineMedium CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)

public:
    using QObject::QObject;

    static QFont headlineMedium();
    static QFont titleLarge();
    // Body text: Roboto 14 px, what Qt's Material style gives its controls.
    static QFont body();

    // The window's background (the style's backgroundColor).
    Q_INVOKABLE QColor background(bool dark) const;
    // High-emphasis text (the style's foreground: 87 % black, or white).
    Q_INVOKABLE QColor foreground(bool dark) const;
    // The accent: Blue 500, or Blue 200 on the dark theme, as the style's
    // highlightedButtonColor and accentColor give it.
    Q_INVOKABLE QColor accent(bool dark) const;
    // What is drawn on the accent (Material 2's on-secondary: 87 % black on
    // Blue 200, white on Blue 500).
    Q_INVOKABLE QColor onAccent(bool dark) const;
    // The tint laid over a button while it is hovered, focused or pressed
    // (the style's rippleColor).
    Q_INVOKABLE QColor ripple(bool dark) const;
    // A disabled button's fill (the style's buttonDisabledColor).
    Q_INVOKABLE QColor disabledButton(bool dark) const;
    // On-surface: text and marks drawn straight on the surface, at full
    // strength (foreground is the 87 % body-text tint of it).
    Q_INVOKABLE QColor onSurface(bool dark) const;
    // Material 2's error colour, which it derives for the dark theme.
    Q_INVOKABLE QColor error(bool dark) const;
};

} // namespace formulaclip
