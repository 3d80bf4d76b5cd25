#pragma once

#include <QImage>
#include <QPointF>
#include <QRasterWindow>
#include <QRect>
#include <QRegion>

namespace formulaclip {

// One screen's part of our rectangle selection: a frameless window over the
// whole screen that shows the screen as it was when the selection began,
// dimmed, with its share of the dragged rectangle undimmed and outlined.
// The rectangle itself belongs to ScreenSelection, in the desktop's device
// pixels, so that one rectangle can span several screens.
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

    // Where the screen's device pixels lie on the desktop, in the X server's
    // own coordinates.
    QRect desktopPixels() const { return {m_origin, m_frozen.size()}; }

    // Shows the selected desktop pixels (none when empty); the labelled
    // overlay also shows the selection's size.
    void showSelection(const QRect &selection, bool labelled);

signals:
    // Pointer positions on the desktop, in device pixels and unrounded: the
    // pointer may be over another screen while this window holds the drag.
    void pressed(QPointF at);
    void moved(QPointF at);
    void released(QPointF at);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // A window manager's close (Alt+F4, its close action) counts as cancelling;
    // otherwise the capture would wait for a selection that can never come.
    void closeEvent(QCloseEvent *event) override;

private:
    QPointF onDesktop(const QPointF &local) const;
    QRectF inWindow(const QRect &desktop) const;
    // Where the selection's outline and label are drawn, in the window.
    QRegion drawnEdges() const;
    // The selection's size as the label shows it, and where the label goes
    // for a selection drawn at `area`.
    QString label() const;
    QRectF labelBoxFor(const QRectF &area) const;

    QImage m_frozen;
    QPoint m_origin;
    QRect m_selection;
    bool m_labelled = false;
    QRectF m_labelBox;
    bool m_wantsKeyboard = false;
};

} // namespace formulaclip
