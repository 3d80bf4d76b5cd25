#include "ui/widgets/formula/formula_picture.h"

#include "tex/formula_renderer.h"
#include "tex/tex_engine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

namespace formulaclip {

FormulaPicture::FormulaPicture(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void FormulaPicture::setLatex(const QString &latex)
{
    if (latex == m_latex && m_generation != 0)
        return;
    const bool changed = latex != m_latex;
    m_latex = latex;
    const quint64 generation = ++m_generation;
    // A known formula shows in this very frame; only new ones wait for the worker.
    if (const auto hit = TexEngine::instance().cachedResult(latex)) {
        show(*hit);
    } else if (latex.trimmed().isEmpty()) {
        show(TexResult::picture({}, {}));
    } else {
        if (m_status != Status::Loading) {
            m_status = Status::Loading;
            emit statusChanged();
        }
        request(latex, generation);
    }
    if (changed)
        emit latexChanged();
}

void FormulaPicture::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    polish();
    emit colorChanged();
}

void FormulaPicture::setFontPixelSize(qreal size)
{
    if (qFuzzyCompare(size, m_fontPixelSize))
        return;
    m_fontPixelSize = size;
    updateImplicitSize();
    emit fontPixelSizeChanged();
}

void FormulaPicture::setBold(bool bold)
{
    if (bold == m_bold)
        return;
    m_bold = bold;
    updateImplicitSize();
    polish();
    emit boldChanged();
}

QCoro::Task<> FormulaPicture::request(QString latex, quint64 generation)
{
    QPointer<FormulaPicture> self(this);
    TexResult result;
    try {
        result = co_await TexEngine::instance().typeset(latex);
    } catch (const std::exception &error) {
        // Nobody awaits this task: whatever goes wrong must end up on screen.
        result = TexResult::failure(TexResult::Outcome::ParseFailed, QString::fromLocal8Bit(error.what()));
    }
    if (self && generation == m_generation) {
        show(result);
        drawNow();
    }
}

void FormulaPicture::drawNow()
{
    // The user has waited for this formula: its frame is drawn at the event
    // loop's next turn rather than after the pause a window system's update
    // request leaves between frames (5 ms on X11). Posted, not sent, so that
    // every binding that hangs on the new status is settled first.
    if (QQuickWindow *shownIn = window(); shownIn && isVisible())
        QCoreApplication::postEvent(shownIn, new QEvent(QEvent::UpdateRequest));
}

void FormulaPicture::show(const TexResult &result)
{
    m_result = result;
    const Status status = result.isFailure() ? Status::Failed : Status::Ready;
    const QString message = result.failureText();
    updateImplicitSize();
    polish();
    if (status != m_status || message != m_message) {
        m_status = status;
        m_message = message;
        emit statusChanged();
    }
}

void FormulaPicture::updateImplicitSize()
{
    // The SVG's units are thousandths of an em.
    const QRectF box = m_result.isFailure() ? QRectF() : FormulaRenderer::drawnBox(m_result, m_bold);
    const qreal scale = m_fontPixelSize / 1000;
    setImplicitSize(box.width() * scale, box.height() * scale);
}

void FormulaPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

void FormulaPicture::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        polish();
}

void FormulaPicture::updatePolish()
{
    QImage image;
    QRectF painted;
    const QRectF box = FormulaRenderer::drawnBox(m_result, m_bold);
    if (!m_result.isFailure() && !m_result.svg.isEmpty() && box.width() > 0 && box.height() > 0
        && width() > 0 && height() > 0) {
        const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const qreal fit = std::min(width() / box.width(), height() / box.height());
        // Whole device pixels, centred on a device pixel, so the texture maps 1:1.
        const QSize pixels(qMax(1, qRound(box.width() * fit * dpr)), qMax(1, qRound(box.height() * fit * dpr)));
        const QPointF origin(std::round((width() * dpr - pixels.width()) / 2) / dpr,
                             std::round((height() * dpr - pixels.height()) / 2) / dpr);
        painted = QRectF(origin, QSizeF(pixels) / dpr);
        image = FormulaRenderer::render(m_result, m_color, m_bold, pixels);
    }
    if (image.cacheKey() != m_image.cacheKey() || image.isNull() != m_image.isNull()) {
        m_image = image;
        m_imageChanged = true;
        update();
    }
    if (painted != m_paintedRect) {
        m_paintedRect = painted;
        update();
        emit paintedRectChanged();
    }
}

QSGNode *FormulaPicture::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (m_image.isNull() || m_paintedRect.isEmpty()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_imageChanged = true;
    }
    if (m_imageChanged) {
        node->setTexture(window()->createTextureFromImage(m_image));
        m_imageChanged = false;
    }
    node->setRect(m_paintedRect);
    return node;
}

} // namespace formulaclip
