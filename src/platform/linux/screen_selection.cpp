#include "platform/linux/screen_selection.h"

#include "platform/linux/selection_overlay.h"
#include "platform/linux/x11_screen_grab.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QtMath>

#include <algorithm>

namespace formulaclip {

namespace {

// The pixels of `rect` as a picture of their own that shares the frozen
// screen's memory: a whole screen takes milliseconds to copy, and the clip
// is only read (a write to either picture would copy it first). Formats
// whose pixels do not start on a byte, or that need a colour table, are
// copied.
QImage sharedPart(const QImage &image, const QRect &rect)
{
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8) {
        QImage copy = image.copy(rect);
        copy.setDevicePixelRatio(1);
        return copy;
    }
    auto *keeper = new QImage(image);
    const uchar *first = keeper->constBits() + qsizetype(rect.y()) * keeper->bytesPerLine()
                         + qsizetype(rect.x()) * (keeper->depth() / 8);
    return QImage(
        first, rect.width(), rect.height(), keeper->bytesPerLine(), keeper->format(),
        [](void *held) { delete static_cast<QImage *>(held); }, keeper);
}

} // namespace

ScreenSelection::ScreenSelection()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    std::vector<QImage> pictures;
    pictures.reserve(screens.size());
    for (QScreen *screen : screens) {
        std::optional<QImage> picture = grabX11Screen(screen);
        pictures.push_back(picture ? std::move(*picture) : screen->grabWindow(0).toImage());
    }

    for (qsizetype i = 0; i < screens.size(); ++i) {
        auto overlay = std::make_unique<SelectionOverlay>(screens.at(i), pictures.at(i));
        m_screens.push_back({overlay->desktopPixels(), std::move(pictures.at(i))});
        connect(overlay.get(), &SelectionOverlay::pressed, this, &ScreenSelection::press);
        connect(overlay.get(), &SelectionOverlay::moved, this, &ScreenSelection::move);
        connect(overlay.get(), &SelectionOverlay::released, this, &ScreenSelection::release);
        connect(overlay.get(), &SelectionOverlay::cancelled, this, [this] { finish({}); });
        m_overlays.push_back(std::move(overlay));
    }
}

ScreenSelection::~ScreenSelection() = default;

void ScreenSelection::start()
{
    QScreen *pointerScreen = QGuiApplication::screenAt(QCursor::pos());
    if (!pointerScreen)
        pointerScreen = QGuiApplication::primaryScreen();
    for (const auto &overlay : m_overlays)
        overlay->cover(overlay->screen() == pointerScreen);
}

QPointF ScreenSelection::selectionCorner(const QPointF &pointer, const std::vector<QRect> &screens)
{
    QRect bounds;
    for (const QRect &screen : screens)
        bounds |= screen;
    QPointF corner(qBound(qreal(bounds.left()), pointer.x(), qreal(bounds.left() + bounds.width())),
                   qBound(qreal(bounds.top()), pointer.y(), qreal(bounds.top() + bounds.height())));

    const auto onAScreen = [&screens](const QPoint &pixel) {
        return std::any_of(screens.begin(), screens.end(), [&](const QRect &s) { return s.contains(pixel); });
    };
    const QPoint pixel(qFloor(corner.x()), qFloor(corner.y()));
    const auto home = std::find_if(screens.begin(), screens.end(), [&](const QRect &s) { return s.contains(pixel); });
    if (home == screens.end())
        return corner;
    // The pointer cannot pass a screen's last pixel column and row, so where
    // the desktop ends there, a pointer on them stands for the far edge:
    // otherwise those pixels could never be clipped. Where another screen
    // continues, the pointer can go on, and the edge follows it.
    const int right = home->left() + home->width();
    const int bottom = home->top() + home->height();
    if (corner.x() >= right - 1.5 && !onAScreen(QPoint(right, pixel.y())))
        corner.setX(right);
    if (corner.y() >= bottom - 1.5 && !onAScreen(QPoint(pixel.x(), bottom)))
        corner.setY(bottom);
    return corner;
}

QRect ScreenSelection::toDevicePixels(const QRectF &area)
{
    const QRectF normal = area.normalized();
    const int left = qRound(normal.left());
    const int top = qRound(normal.top());
    const int right = qRound(normal.right());
    const int bottom = qRound(normal.bottom());
    const QRect pixels(left, top, right - left, bottom - top);
    return pixels.isEmpty() ? QRect() : pixels;
}

QImage ScreenSelection::desktopPart(const std::vector<ScreenPicture> &screens, const QRect &area)
{
    for (const ScreenPicture &screen : screens) {
        if (screen.place.contains(area))
            return sharedPart(screen.picture, area.translated(-screen.place.topLeft()));
    }
    // Across a seam, or partly on no screen. The X server's root window
    // does hold pixels outside every monitor, but nothing shows them and
    // they may be stale: they stay black.
    QImage clip(area.size(), QImage::Format_RGB32);
    clip.fill(Qt::black);
    QPainter painter(&clip);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const ScreenPicture &screen : screens) {
        const QRect part = area.intersected(screen.place);
        if (part.isEmpty())
            continue;
        // Target and source both in pixels, so the picture's own ratio
        // cannot scale it.
        painter.drawImage(QRectF(part.translated(-area.topLeft())), screen.picture,
                          QRectF(part.translated(-screen.place.topLeft())));
    }
    return clip;
}

std::vector<QRect> ScreenSelection::places() const
{
    std::vector<QRect> places;
    places.reserve(m_screens.size());
    for (const ScreenPicture &screen : m_screens)
        places.push_back(screen.place);
    return places;
}

QRect ScreenSelection::selectedPixels() const
{
    if (!m_anchor)
        return {};
    return toDevicePixels(QRectF(*m_anchor, m_current));
}

void ScreenSelection::press(const QPointF &at)
{
    if (m_finished)
        return;
    m_pointer = at;
    m_anchor = selectionCorner(at, places());
    m_current = *m_anchor;
    showSelection();
}

void ScreenSelection::move(const QPointF &at)
{
    if (m_finished || !m_anchor)
        return;
    m_pointer = at;
    m_current = selectionCorner(at, places());
    showSelection();
}

void ScreenSelection::release(const QPointF &at)
{
    if (m_finished || !m_anchor)
        return;
    m_current = selectionCorner(at, places());
    const QRect pixels = selectedPixels();
    m_anchor.reset();
    finish(pixels.isEmpty() ? QImage() : desktopPart(m_screens, pixels), pixels);
}

void ScreenSelection::showSelection()
{
    const QRect selection = selectedPixels();
    // The size goes beside the pointer, where the user looks; when the
    // pointer is on no screen, on the screen that shows most of the
    // rectangle.
    const QPoint pointer(qFloor(m_pointer.x()), qFloor(m_pointer.y()));
    const auto shown = [&selection](const QRect &place) {
        const QRect part = selection.intersected(place);
        return qint64(part.width()) * part.height();
    };
    size_t labelled = 0;
    for (size_t i = 0; i < m_screens.size(); ++i) {
        const QRect &place = m_screens[i].place;
        if (place.contains(pointer)) {
            labelled = i;
            break;
        }
        if (shown(place) > shown(m_screens[labelled].place))
            labelled = i;
    }
    for (size_t i = 0; i < m_overlays.size(); ++i)
        m_overlays[i]->showSelection(selection, i == labelled);
    if (selection != m_shown) {
        m_shown = selection;
        emit selectionChanged(selection);
    }
}

void ScreenSelection::finish(const QImage &clip, const QRect &area)
{
    if (m_finished)
        return;
    m_finished = true;
    m_clip = clip;
    m_clipArea = clip.isNull() ? QRect() : area;
    for (const auto &overlay : m_overlays) {
        overlay->setKeyboardGrabEnabled(false);
        overlay->hide();
    }
    emit finished();
}

} // namespace formulaclip
