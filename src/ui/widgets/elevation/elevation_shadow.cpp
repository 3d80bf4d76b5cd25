#include "ui/widgets/elevation/elevation_shadow.h"

#include "ui/widgets/elevation/shadow_picture.h"

#include <QMutex>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QThreadPool>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace formulaclip {

namespace {

// The nine pieces share one texture, which this node owns.
class ShadowNode : public QSGNode {
public:
    ~ShadowNode() override
    {
        // The pieces go before the texture they show.
        removeAllChildNodes();
        qDeleteAll(pieces);
    }

    std::unique_ptr<QSGTexture> texture;
    std::array<QSGImageNode *, 9> pieces{};
    // The picture the texture shows (its pixels shared with the cache), and
    // how it is cut.
    ShadowPicture picture;
};

// Pictures already drawn, for every shadow of the process: a press moves the
// round button between two levels and back, and a second window shows the
// same ones. Render threads may ask at once. The lock is never held while a
// picture is drawn: Qt 6.4's raster engine hands parts of a fill to the
// global thread pool and waits for them, so a thread that drew under the lock
// waited for pool threads that were waiting for the lock. Two threads that
// ask for the same new picture at once both draw it; the first one kept wins.
ShadowPicture sharedShadowPicture(qreal elevation, qreal radius, QSize shapeSize, qreal devicePixelRatio)
{
    using Key = std::tuple<qreal, qreal, int, int, qreal>;
    static QMutex mutex;
    static std::map<Key, ShadowPicture> pictures;
    const QSize drawnFor = shadowShapeSize(elevation, radius, shapeSize, devicePixelRatio);
    const Key key{elevation, radius, drawnFor.width(), drawnFor.height(), devicePixelRatio};
    {
        const QMutexLocker locker(&mutex);
        if (const auto found = pictures.find(key); found != pictures.end())
            return found->second;
    }
    ShadowPicture drawn = shadowPicture(elevation, radius, shapeSize, devicePixelRatio);
    const QMutexLocker locker(&mutex);
    // A few dozen kilobytes each; a window resized through many short shapes
    // starts the memory again.
    if (pictures.size() >= 32 && !pictures.contains(key))
        pictures.clear();
    return pictures.try_emplace(key, std::move(drawn)).first->second;
}

// The thread that draws pictures ahead of the frames that show them: one of
// its own, so that it never takes the global pool's threads, which the raster
// engine needs for its fills (and the clip's encoder for its strips).
QThreadPool &drawingAhead()
{
    static QThreadPool pool;
    static const bool oneThread = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(oneThread);
    return pool;
}

// Splits [0, total) into the two borders and the middle between them. When
// the picture has no middle to stretch, the borders share the whole length.
std::array<qreal, 4> targetEdges(qreal total, qreal first, qreal last, bool stretches)
{
    if (!stretches && first + last > 0) {
        const qreal scale = total / (first + last);
        return {0, first * scale, first * scale, total};
    }
    return {0, first, std::max(first, total - last), total};
}

} // namespace

ElevationShadow::ElevationShadow(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void ElevationShadow::setElevation(qreal elevation)
{
    if (qFuzzyCompare(m_elevation, elevation))
        return;
    m_elevation = elevation;
    update();
    drawAhead();
    emit elevationChanged();
}

void ElevationShadow::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    update();
    drawAhead();
    emit radiusChanged();
}

void ElevationShadow::componentComplete()
{
    QQuickItem::componentComplete();
    drawAhead();
}

void ElevationShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        update();
        drawAhead();
    }
}

void ElevationShadow::drawAhead()
{
    // Blurring a shadow's picture takes the user-interface thread a few
    // million instructions, and the window's first frame waits for it; the
    // window is still being built when the shadow knows its shape. Later
    // changes (a press, a resize) are drawn when they are shown, and so is a
    // shadow that is hidden until then.
    if (m_shown || !isComponentComplete() || !isVisible() || !window() || width() <= 0 || height() <= 0
        || elevationShadows(m_elevation).ambient.alpha <= 0)
        return;
    const qreal dpr = window()->effectiveDevicePixelRatio();
    const QSize shapeSize(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
    drawingAhead().start([elevation = m_elevation, radius = m_radius, shapeSize, dpr] {
        (void)sharedShadowPicture(elevation, radius, shapeSize, dpr);
    });
}

void ElevationShadow::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemVisibleHasChanged)
        update();
}

QSGNode *ElevationShadow::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<ShadowNode *>(oldNode);
    // Qt asks hidden items too (the message bar's, before any message): the
    // picture waits until there is something to show it on.
    if (!isVisible())
        return node;
    const ElevationShadows shadows = elevationShadows(m_elevation);
    if (width() <= 0 || height() <= 0 || !window() || shadows.ambient.alpha <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new ShadowNode;
        for (QSGImageNode *&piece : node->pieces) {
            piece = window()->createImageNode();
            piece->setFiltering(QSGTexture::Linear);
            piece->setOwnsTexture(false);
            node->appendChildNode(piece);
        }
    }

    m_shown = true;
    const qreal dpr = window()->effectiveDevicePixelRatio();
    const QSize shapeSize(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
    // A stretched picture serves every size whose sides are at least as long
    // as its straight middle: the cache gives the same one back for all of
    // them, and the texture is made again only when the picture changes.
    ShadowPicture picture = sharedShadowPicture(m_elevation, m_radius, shapeSize, dpr);
    if (!node->texture || picture.image.cacheKey() != node->picture.image.cacheKey()) {
        node->texture.reset(window()->createTextureFromImage(picture.image));
        node->picture = std::move(picture);
    }

    const QSizeF imageSize = node->picture.image.size();
    const QMargins border = node->picture.border;
    const qreal margin = node->picture.margin / dpr;
    const QRectF outer = QRectF(0, 0, width(), height()).adjusted(-margin, -margin, margin, margin);
    const bool stretchesX = imageSize.width() - border.left() - border.right() > 0;
    const bool stretchesY = imageSize.height() - border.top() - border.bottom() > 0;
    const std::array<qreal, 4> sourceX{0, qreal(border.left()), imageSize.width() - border.right(), imageSize.width()};
    const std::array<qreal, 4> sourceY{0, qreal(border.top()), imageSize.height() - border.bottom(), imageSize.height()};
    const std::array<qreal, 4> targetX = targetEdges(outer.width(), border.left() / dpr, border.right() / dpr, stretchesX);
    const std::array<qreal, 4> targetY = targetEdges(outer.height(), border.top() / dpr, border.bottom() / dpr, stretchesY);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            QSGImageNode *piece = node->pieces[size_t(row * 3 + column)];
            piece->setTexture(node->texture.get());
            const QRectF source(QPointF(sourceX[size_t(column)], sourceY[size_t(row)]),
                                QPointF(sourceX[size_t(column) + 1], sourceY[size_t(row) + 1]));
            const QRectF target(outer.topLeft() + QPointF(targetX[size_t(column)], targetY[size_t(row)]),
                                outer.topLeft() + QPointF(targetX[size_t(column) + 1], targetY[size_t(row) + 1]));
            // A piece with nothing to show is drawn empty rather than from
            // an empty part of the picture.
            piece->setSourceRect(source.isEmpty() ? QRectF() : source);
            piece->setRect(source.isEmpty() ? QRectF() : target);
        }
    }
    return node;
}

} // namespace formulaclip
