#include "platform/linux/selection_overlay.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

namespace formulaclip {

namespace {
const QColor dimming(0, 0, 0, 128);
const QColor outline(0x21, 0x96, 0xf3); // Material Blue 500, the app's primary colour
const QColor labelBackground(0, 0, 0, 180);
// How far the outline may reach past the selected pixels, in device pixels:
// a screen this close to the selection repaints when it changes.
constexpr int outlineReach = 2;
} // namespace

QString SelectionOverlay::windowTitle()
{
    return QStringLiteral("Formula Clip selection");
}

SelectionOverlay::SelectionOverlay(QScreen *screen, QImage frozen)
    : m_frozen(std::move(frozen))
    // Qt 6 keeps a screen's top-left in device pixels and divides only its
    // size by the scale factor (measured with Qt 6.4, at one factor for all
    // screens and at a different one for each), so the logical top-left is
    // where the screen's device pixels begin on the X server.
    , m_origin(screen->geometry().topLeft())
{
    setObjectName(windowTitle());
    setTitle(windowTitle());
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setScreen(screen);
    setCursor(Qt::CrossCursor);
}

void SelectionOverlay::cover(bool takeKeyboard)
{
    m_wantsKeyboard = takeKeyboard;
    // Without a window manager showFullScreen() alone left a 160×160 window
    // (Xvfb, Qt 6.4): the geometry is set explicitly as well.
    setGeometry(screen()->geometry());
    showFullScreen();
    if (takeKeyboard)
        requestActivate();
}

QPointF SelectionOverlay::onDesktop(const QPointF &local) const
{
    // Qt gives a position as the pointer's device-pixel offset from this
    // window divided by this window's ratio, also when the pointer is over
    // another screen. Qt's global position is no help: it is in logical
    // pixels of the screen under the pointer, and screens at different
    // ratios leave gaps and overlaps between their logical rectangles.
    return QPointF(m_origin) + local * m_frozen.devicePixelRatio();
}

QRectF SelectionOverlay::inWindow(const QRect &desktop) const
{
    const qreal ratio = m_frozen.devicePixelRatio();
    return {QPointF(desktop.topLeft() - m_origin) / ratio, QSizeF(desktop.size()) / ratio};
}

void SelectionOverlay::showSelection(const QRect &selection, bool labelled)
{
    if (selection == m_selection && labelled == m_labelled)
        return;
    const QRect reach = desktopPixels().adjusted(-outlineReach, -outlineReach, outlineReach, outlineReach);
    const bool touched = labelled || m_labelled || selection.intersects(reach) || m_selection.intersects(reach);
    if (!touched) {
        m_selection = selection;
        m_labelled = labelled;
        return;
    }
    // Only what changes is painted again: a whole screen is some 8 MB to
    // draw, dim and send to the X server for every move of the pointer.
    const QRegion before = drawnEdges();
    const QRect wasSelected = inWindow(m_selection).toAlignedRect();
    m_selection = selection;
    m_labelled = labelled;
    m_labelBox = labelled && !selection.isEmpty() ? labelBoxFor(inWindow(selection)) : QRectF();
    update(before + drawnEdges() + (QRegion(wasSelected) ^ QRegion(inWindow(m_selection).toAlignedRect())));
}

QRegion SelectionOverlay::drawnEdges() const
{
    QRegion edges;
    if (!m_selection.isEmpty()) {
        // The outline is a device pixel wide and may round to either side
        // of the rectangle's edge; a few pixels either way hold it.
        constexpr int slack = outlineReach + 1;
        const QRect area = inWindow(m_selection).toAlignedRect();
        edges = QRegion(area.adjusted(-slack, -slack, slack, slack)) - QRegion(area.adjusted(slack, slack, -slack, -slack));
    }
    if (!m_labelBox.isEmpty())
        edges += m_labelBox.toAlignedRect().adjusted(-1, -1, 1, 1);
    return edges;
}

QString SelectionOverlay::label() const
{
    return QStringLiteral("%1 × %2").arg(m_selection.width()).arg(m_selection.height());
}

QRectF SelectionOverlay::labelBoxFor(const QRectF &area) const
{
    const QRectF textBox = QRectF(QFontMetrics(QGuiApplication::font(), this).boundingRect(label())).adjusted(-6, -3, 6, 3);
    QRectF box(area.bottomRight() - QPointF(textBox.width(), 0) + QPointF(0, 4), textBox.size());
    // Keep the label on the screen: above the rectangle when it reaches the bottom.
    if (box.bottom() > height())
        box.moveBottom(area.top() - 4);
    box.moveLeft(qBound(0.0, box.left(), qMax(0.0, width() - box.width())));
    box.moveTop(qBound(0.0, box.top(), qMax(0.0, height() - box.height())));
    return box;
}

void SelectionOverlay::resizeEvent(QResizeEvent *event)
{
    QRasterWindow::resizeEvent(event);
    // The label keeps to the window's edges.
    if (!m_labelBox.isEmpty())
        m_labelBox = labelBoxFor(inWindow(m_selection));
}

void SelectionOverlay::exposeEvent(QExposeEvent *event)
{
    QRasterWindow::exposeEvent(event);
    // A keyboard grab only succeeds on a mapped window, so it waits for the
    // first expose. It makes Escape reach us even when the window manager
    // leaves the focus elsewhere (or when there is none).
    if (m_wantsKeyboard && isExposed() && setKeyboardGrabEnabled(true))
        m_wantsKeyboard = false;
}

void SelectionOverlay::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // The backing store keeps what lies outside the region from before.
    painter.setClipRegion(event->region());
    painter.setFont(QGuiApplication::font());
    painter.drawImage(QPointF(0, 0), m_frozen);
    painter.fillRect(QRectF(QPointF(0, 0), size()), dimming);
    if (m_selection.isEmpty())
        return;

    // Exactly this screen's share of the pixels that the clip will hold,
    // drawn again undimmed.
    const QRect own = m_selection.intersected(desktopPixels());
    if (!own.isEmpty())
        painter.drawImage(inWindow(own), m_frozen, QRectF(own.translated(-m_origin)));

    // The whole rectangle, cut by the window's edge: on a screen it only
    // passes through, its outline runs on past the seam.
    QPen pen(outline);
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.setPen(pen);
    painter.drawRect(inWindow(m_selection));
    if (m_labelBox.isEmpty())
        return;

    painter.fillRect(m_labelBox, labelBackground);
    painter.setPen(Qt::white);
    painter.drawText(m_labelBox, Qt::AlignCenter, label());
}

void SelectionOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        emit cancelled();
    else if (event->button() == Qt::LeftButton)
        emit pressed(onDesktop(event->position()));
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent *event)
{
    // X11 sends every pointer event to the window that took the press until
    // the release, wherever the pointer goes: this window speaks for the
    // whole desktop during a drag.
    emit moved(onDesktop(event->position()));
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit released(onDesktop(event->position()));
}

void SelectionOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        emit cancelled();
}

void SelectionOverlay::closeEvent(QCloseEvent *event)
{
    event->ignore();
    emit cancelled();
}

} // namespace formulaclip
