#include "selection_overlay.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace formulaclip {

namespace {

// The pixels of `rect` as a picture of their own that shares the frozen
// screen's memory: a whole screen takes milliseconds to copy, and the clip
// is only read (a write to either picture would copy it first). Formats
// whose pixels do not start on a byte, or that need a colour table, are
// copied.
QImage sharedPart(const QImage &image, const QRect &rect)
{
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8)
        return image.copy(rect);
    auto *keeper = new QImage(image);
    const uchar *first = keeper->constBits() + qsizetype(rect.y()) * keeper->bytesPerLine()
                         + qsizetype(rect.x()) * (keeper->depth() / 8);
    return QImage(
        first, rect.width(), rect.height(), keeper->bytesPerLine(), keeper->format(),
        [](void *held) { delete static_cast<QImage *>(held); }, keeper);
}

const QColor dimming(0, 0, 0, 128);
const QColor outline(0x21, 0x96, 0xf3); // Material Blue 500, the app's primary colour
const QColor labelBackground(0, 0, 0, 180);
} // namespace

QString SelectionOverlay::windowTitle()
{
    return QStringLiteral("Formula Clip selection");
}

SelectionOverlay::SelectionOverlay(QScreen *screen, QImage frozen)
    : m_frozen(std::move(frozen))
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

QRect SelectionOverlay::toDevicePixels(const QRectF &logical, qreal devicePixelRatio, const QSize &pictureSize)
{
    const QRectF area = logical.normalized();
    const int left = qRound(area.left() * devicePixelRatio);
    const int top = qRound(area.top() * devicePixelRatio);
    const int right = qRound(area.right() * devicePixelRatio);
    const int bottom = qRound(area.bottom() * devicePixelRatio);
    const QRect pixels = QRect(left, top, right - left, bottom - top).intersected(QRect(QPoint(0, 0), pictureSize));
    return pixels.isEmpty() ? QRect() : pixels;
}

QPointF SelectionOverlay::clamped(const QPointF &position) const
{
    // The pointer cannot pass the last pixel row and column, so a pointer on
    // them stands for the screen's far edge: otherwise those pixels could
    // never be clipped.
    const qreal pixel = 1.0 / m_frozen.devicePixelRatio();
    const auto clamp = [pixel](qreal value, qreal edge) {
        return value >= edge - 1.5 * pixel ? edge : qMax(0.0, value);
    };
    return {clamp(position.x(), width()), clamp(position.y(), height())};
}

QRect SelectionOverlay::selectedPixels() const
{
    if (!m_anchor)
        return {};
    return toDevicePixels(QRectF(*m_anchor, m_current), m_frozen.devicePixelRatio(), m_frozen.size());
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

void SelectionOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_frozen);
    painter.fillRect(QRectF(QPointF(0, 0), size()), dimming);

    const QRect pixels = selectedPixels();
    if (pixels.isEmpty())
        return;
    // Exactly the pixels that the clip will hold, drawn again undimmed.
    const qreal ratio = m_frozen.devicePixelRatio();
    const QRectF area(QPointF(pixels.topLeft()) / ratio, QSizeF(pixels.size()) / ratio);
    painter.drawImage(area, m_frozen, QRectF(pixels));

    QPen pen(outline);
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.setPen(pen);
    painter.drawRect(area);

    const QString label = QStringLiteral("%1 × %2").arg(pixels.width()).arg(pixels.height());
    const QRectF textBox = painter.fontMetrics().boundingRect(label).adjusted(-6, -3, 6, 3);
    QRectF labelBox(area.bottomRight() - QPointF(textBox.width(), 0) + QPointF(0, 4), textBox.size());
    // Keep the label on the screen: above the rectangle when it reaches the bottom.
    if (labelBox.bottom() > height())
        labelBox.moveBottom(area.top() - 4);
    labelBox.moveLeft(qBound(0.0, labelBox.left(), qMax(0.0, width() - labelBox.width())));
    labelBox.moveTop(qBound(0.0, labelBox.top(), qMax(0.0, height() - labelBox.height())));
    painter.fillRect(labelBox, labelBackground);
    painter.setPen(Qt::white);
    painter.drawText(labelBox, Qt::AlignCenter, label);
}

void SelectionOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        emit cancelled();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_anchor = clamped(event->position());
    m_current = *m_anchor;
    update();
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_anchor)
        return;
    // X11 sends every pointer event to the window that took the press until
    // the release, so with several screens a drag stays on the screen where
    // it began: a pointer on another screen pins the rectangle to this
    // screen's edge.
    m_current = clamped(event->position());
    update();
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_anchor)
        return;
    m_current = clamped(event->position());
    const QRect pixels = selectedPixels();
    m_anchor.reset();
    QImage clip;
    if (!pixels.isEmpty()) {
        clip = sharedPart(m_frozen, pixels);
        clip.setDevicePixelRatio(1);
    }
    emit selected(clip);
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
