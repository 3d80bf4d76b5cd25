#pragma once

#include <QImage>
#include <QPointF>
#include <QRasterWindow>

#include <optional>

namespace formulaclip {

// One screen's part of our rectangle selection: a frameless window over the
// whole screen that shows the screen as it was when the selection began,
// dimmed, with the dragged rectangle undimmed, outlined and labelled with its
// size in pixels.
class SelectionOverlay : public QRasterWindow {
    Q_OBJECT

public:
    // Title and object name of every overlay window, for tools that look
    // windows up by name.
    static QString windowTitle();

    // frozen: the screen's picture in device pixels, with its device-pixel
    // ratio set, as QScreen::grabWindow gives it.
    SelectionOverlay(QScreen *screen, QImage frozen);

    // Covers the screen; with takeKeyboard, also takes the keyboard so that
    // Escape reaches us whichever window had the focus.
    void cover(bool takeKeyboard);

    // The device pixels of a picture with this ratio and size that lie under
    // a rectangle given in logical coordinates. The one place where logical
    // coordinates become pixels: each edge is rounded, so at fractional
    // ratios the clip neither loses nor gains a pixel row to truncation.
    // A null rectangle when no pixel lies under it.
    static QRect toDevicePixels(const QRectF &logical, qreal devicePixelRatio, const QSize &pictureSize);

signals:
    // The user released the button; clip is null when the drag covered no
    // pixel (a click without a drag).
    void selected(const QImage &clip);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // A window manager's close (Alt+F4, its close action) counts as cancelling;
    // otherwise the capture would wait for a selection that can never come.
    void closeEvent(QCloseEvent *event) override;

private:
    QPointF clamped(const QPointF &position) const;
    QRect selectedPixels() const;

    QImage m_frozen;
    std::optional<QPointF> m_anchor;
    QPointF m_current;
    bool m_wantsKeyboard = false;
};

} // namespace formulaclip
