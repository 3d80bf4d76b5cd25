#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

namespace formulaclip {

class SelectionOverlay;

// A screen's still picture and where its device pixels lie on the desktop.
struct ScreenPicture {
    QRect place;    // in the X server's coordinates: device pixels
    QImage picture; // place.size() device pixels
};

// Our rectangle selection across every screen. Each screen is grabbed
// before any overlay shows, so the user selects from a still picture that
// none of our windows covers, and the clip is made of those pixels. The
// rectangle lives in the desktop's device pixels, so a drag may start on one
// screen and end on another, at another scale factor.
class ScreenSelection : public QObject {
    Q_OBJECT

public:
    ScreenSelection();
    ~ScreenSelection() override;

    // Shows the overlays; the keyboard goes to the one on the screen under
    // the pointer.
    void start();

    bool isFinished() const { return m_finished; }
    // The selected pixels, or a null image when the user cancelled or
    // selected nothing. Valid once finished.
    const QImage &clip() const { return m_clip; }
    // Where the clip lies on the desktop, in device pixels.
    QRect clipArea() const { return m_clipArea; }
    // The pixels a selection of `area` would clip (desktopPart of the
    // frozen screens).
    QImage clipOf(const QRect &area) const { return desktopPart(m_screens, area); }

    // Where a pointer position on the desktop puts a corner of the
    // selection: inside the screens' bounding rectangle, and on a screen's
    // far edge when the pointer is on its last pixel column or row and no
    // other screen continues the desktop there.
    static QPointF selectionCorner(const QPointF &pointer, const std::vector<QRect> &screens);

    // The device pixels between two corners. The one place where positions
    // become pixels: each edge is rounded, so at fractional ratios the clip
    // neither loses nor gains a pixel row to truncation. A null rectangle
    // when no pixel lies inside.
    static QRect toDevicePixels(const QRectF &area);

    // The pixels of `area` as the screens showed them; pixels that lie on
    // no screen (between monitors of different heights) are black.
    static QImage desktopPart(const std::vector<ScreenPicture> &screens, const QRect &area);

signals:
    // The selected device pixels changed while the button is held; an empty
    // rectangle when no pixel is inside.
    void selectionChanged(const QRect &area);
    void finished();

private:
    void press(const QPointF &at);
    void move(const QPointF &at);
    void release(const QPointF &at);
    std::vector<QRect> places() const;
    QRect selectedPixels() const;
    void showSelection();
    void finish(const QImage &clip, const QRect &area = {});

    std::vector<std::unique_ptr<SelectionOverlay>> m_overlays;
    std::vector<ScreenPicture> m_screens;
    std::optional<QPointF> m_anchor;
    QPointF m_current;
    QPointF m_pointer;
    QImage m_clip;
    QRect m_clipArea;
    QRect m_shown;
    bool m_finished = false;
};

} // namespace formulaclip
