#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

// The shadow a raised surface of this item's size and corner radius casts,
// drawn around and below the item from a small blurred picture stretched as
// a nine-patch. It draws the same with every scene graph renderer, Qt
// Quick's software renderer included, where a layer effect shows nothing.
class ElevationShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal elevation READ elevation WRITE setElevation NOTIFY elevationChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit ElevationShadow(QQuickItem *parent = nullptr);

    qreal elevation() const { return m_elevation; }
    void setElevation(qreal elevation);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

signals:
    void elevationChanged();
    void radiusChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    // Has the picture for the shadow as it now is drawn on a pool thread,
    // until the first frame that shows it.
    void drawAhead();

    qreal m_elevation = 0;
    qreal m_radius = 0;
    bool m_shown = false;
};

} // namespace formulaclip
