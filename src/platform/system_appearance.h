#pragma once

#include <QObject>

namespace formulaclip {

// The operating system's display preferences the window follows while it runs:
// light or dark, and the accessibility text settings.
class SystemAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(qreal textScaleFactor READ textScaleFactor NOTIFY changed)
    Q_PROPERTY(bool boldText READ isBoldText NOTIFY changed)

public:
    using QObject::QObject;

    bool isDark() const { return m_dark; }
    qreal textScaleFactor() const { return m_textScaleFactor; }
    bool isBoldText() const { return m_boldText; }

    // Waits, within a short bound, for what the window's first frame shows
    // (light or dark) where the system is asked for it without blocking.
    virtual void awaitFirstFrameSettings() {}
    // Starts following the system's changes, where that is a step of its own:
    // the window calls it once its first frame is up, which then need not
    // wait for the subscription's round trip.
    virtual void followChanges() {}

signals:
    void changed();

protected:
    void setDark(bool dark);
    void setTextSettings(qreal textScaleFactor, bool boldText);

private:
    bool m_dark = false;
    qreal m_textScaleFactor = 1.0;
    bool m_boldText = false;
};

} // namespace formulaclip
