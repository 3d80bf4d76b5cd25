#include "tests/support/backdrop.h"

#include "tests/support/formula_drawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace formulaclip::e2e {

namespace {

const QColor desk(0x3e, 0x4a, 0x5c);
const QColor paper(0xfb, 0xf8, 0xf1);
const QColor ink(0x1b, 0x1f, 0x3a);

QFont serif(int pixelSize, bool italic = true)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    font.setItalic(italic);
    return font;
}

} // namespace

Backdrop::Backdrop(const QSize &size)
    : m_picture(size, QImage::Format_RGB32)
{
    const QRect page(824, 24, 432, 752);
    m_heading = QRect(846, 41, 363, 47);
    m_quadratic = QRect(846, 117, 387, 113);
    m_euler = QRect(846, 259, 259, 75);
    m_integral = QRect(846, 363, 303, 105);
    m_figure = QRect(851, 509, 375, 239);

    m_picture.fill(desk);
    QPainter(&m_picture).fillRect(page, paper);
    // The figure: every pixel of it a colour of its own.
    for (int y = 0; y < m_figure.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_picture.scanLine(m_figure.top() + y));
        for (int x = 0; x < m_figure.width(); ++x) {
            line[m_figure.left() + x] =
                qRgb(40 + x * 200 / m_figure.width(), 60 + y * 180 / m_figure.height(), 120 + ((x ^ y) & 0x7f));
        }
    }

    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(ink);

    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setStyleHint(QFont::SansSerif);
    heading.setPixelSize(24);
    write(painter, QPointF(856, 74), QStringLiteral("Homework 3 — due Monday"), heading);

    // x = (−b ± √(b² − 4ac)) / 2a
    QPointF at = write(painter, QPointF(858, 182), QStringLiteral("x = "), serif(30));
    fraction(painter, at, QStringLiteral("−b ± √(b² − 4ac)"), QStringLiteral("2a"), serif(28), ink);

    // e^{iπ} + 1 = 0
    at = write(painter, QPointF(866, 312), QStringLiteral("e"), serif(40));
    at = write(painter, at - QPointF(0, 18), QStringLiteral("iπ"), serif(24));
    write(painter, at + QPointF(4, 18), QStringLiteral(" + 1 = 0"), serif(40, false));

    // ∫₀¹ x² dx = 1/3
    write(painter, QPointF(860, 440), QStringLiteral("∫"), serif(64, false));
    write(painter, QPointF(896, 392), QStringLiteral("1"), serif(20, false));
    write(painter, QPointF(884, 458), QStringLiteral("0"), serif(20, false));
    at = write(painter, QPointF(918, 428), QStringLiteral("x² dx = "), serif(34));
    fraction(painter, at, QStringLiteral("1"), QStringLiteral("3"), serif(30, false), ink);

    painter.setPen(QPen(ink, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(m_figure).adjusted(-0.5, -0.5, 0.5, 0.5));
}

} // namespace formulaclip::e2e
