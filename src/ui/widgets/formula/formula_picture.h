#pragma once

#include "tex/tex_result.h"

#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace formulaclip {

// Draws one typeset formula fitted into the item (one uniform factor, centred),
// rendered from vectors at the final size and the window's device-pixel ratio.
// Its implicit size is the formula's natural size at fontPixelSize.
class FormulaPicture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString latex READ latex WRITE setLatex NOTIFY latexChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal fontPixelSize READ fontPixelSize WRITE setFontPixelSize NOTIFY fontPixelSizeChanged)
    Q_PROPERTY(bool bold READ isBold WRITE setBold NOTIFY boldChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString message READ message NOTIFY statusChanged)
    // Where the formula is drawn, in item coordinates (empty when nothing is).
    Q_PROPERTY(QRectF paintedRect READ paintedRect NOTIFY paintedRectChanged)

public:
    enum class Status { Loading, Ready, Failed };
    Q_ENUM(Status)

    explicit FormulaPicture(QQuickItem *parent = nullptr);

    QString latex() const { return m_latex; }
    void setLatex(const QString &latex);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal fontPixelSize() const { return m_fontPixelSize; }
    void setFontPixelSize(qreal size);
    bool isBold() const { return m_bold; }
    void setBold(bool bold);

    Status status() const { return m_status; }
    QString message() const { return m_message; }
    QRectF paintedRect() const { return m_paintedRect; }

    // The picture as last drawn, at device pixels (for tests and tools).
    QImage image() const { return m_image; }

signals:
    void latexChanged();
    void colorChanged();
    void fontPixelSizeChanged();
    void boldChanged();
    void statusChanged();
    void paintedRectChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    QCoro::Task<> request(QString latex, quint64 generation);
    void show(const TexResult &result);
    void drawNow();
    void updateImplicitSize();

    QString m_latex;
    QColor m_color = Qt::black;
    qreal m_fontPixelSize = 16;
    bool m_bold = false;

    Status m_status = Status::Ready;
    QString m_message;
    TexResult m_result;
    // Bumped by every new latex, so that an older answer arriving late is dropped.
    quint64 m_generation = 0;

    QImage m_image;
    bool m_imageChanged = false;
    QRectF m_paintedRect;
};

} // namespace formulaclip
