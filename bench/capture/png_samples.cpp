#include "bench/capture/png_samples.h"

#include "tests/support/backdrop.h"
#include "tests/support/formula_drawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace formulaclip::bench {

namespace {

QFont font(const QString &family, qreal pixelSize, bool italic = false)
{
    QFont f(family);
    f.setPixelSize(int(std::lround(pixelSize)));
    f.setItalic(italic);
    return f;
}

// Formulas drawn as the end-to-end backdrop draws them, the rule in the pen's colour.
using e2e::write;

QPointF fraction(QPainter &painter, QPointF at, const QString &numerator, const QString &denominator,
                 const QFont &f)
{
    return e2e::fraction(painter, at, numerator, denominator, f, painter.pen().color()) + QPointF(4, 0);
}

// Three displayed formulas, as a web page or a PDF viewer shows them, with
// `size` the text's pixel size. Takes about 30 × size by 9 × size.
void drawFormulas(QPainter &painter, QPointF at, qreal size)
{
    const QString serif = QStringLiteral("DejaVu Serif");
    QPointF p = write(painter, at + QPointF(0, 2 * size), QStringLiteral("x = "), font(serif, size, true));
    fraction(painter, p, QStringLiteral("−b ± √(b² − 4ac)"), QStringLiteral("2a"), font(serif, size, true));

    p = write(painter, at + QPointF(0, 5 * size), QStringLiteral("∫"), font(serif, 2 * size));
    write(painter, p + QPointF(-size * 0.2, -1.3 * size), QStringLiteral("∞"), font(serif, 0.6 * size));
    write(painter, p + QPointF(-size * 0.6, 0.5 * size), QStringLiteral("0"), font(serif, 0.6 * size));
    p = write(painter, p + QPointF(size * 0.4, 0), QStringLiteral("e"), font(serif, size, true));
    p = write(painter, p - QPointF(0, 0.5 * size), QStringLiteral("−x²"), font(serif, 0.65 * size, true));
    p = write(painter, p + QPointF(3, 0.5 * size), QStringLiteral(" dx = "), font(serif, size, true));
    fraction(painter, p, QStringLiteral("√π"), QStringLiteral("2"), font(serif, size));

    p = write(painter, at + QPointF(0, 8 * size), QStringLiteral("∑"), font(serif, 1.8 * size));
    write(painter, p + QPointF(-1.4 * size, 0.6 * size), QStringLiteral("n=1"), font(serif, 0.55 * size, true));
    p = write(painter, p + QPointF(4, 0), QStringLiteral(" "), font(serif, size));
    p = fraction(painter, p, QStringLiteral("1"), QStringLiteral("n²"), font(serif, size, true));
    p = write(painter, p, QStringLiteral(" = "), font(serif, size));
    fraction(painter, p, QStringLiteral("π²"), QStringLiteral("6"), font(serif, size, true));
}

// A paragraph of running text with inline mathematics.
void drawParagraph(QPainter &painter, const QRectF &area, qreal size)
{
    const QString text = QStringLiteral(
        "Let f be continuous on [a, b] and differentiable on (a, b). Then there is a point c in (a, b) "
        "with f′(c) = (f(b) − f(a)) / (b − a). Applied to f(x) = x³ − 3x on [0, 2] this gives "
        "3c² − 3 = 1, hence c = 2/√3. The theorem fails without continuity at the ends: take "
        "f(x) = x on [0, 1) and f(1) = 0. Exercise 4.2: show that |sin x − sin y| ≤ |x − y| for all "
        "real x and y, and deduce that sin is uniformly continuous on ℝ. ");
    painter.setFont(font(QStringLiteral("DejaVu Sans"), size));
    painter.drawText(area, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text + text + text);
}

// Grey antialiasing: painted on a picture with alpha, where Qt never uses
// subpixel rendering.
QImage grayText(QSize size, QColor ink, QColor paper, const std::function<void(QPainter &)> &draw)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(paper);
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(ink);
    draw(painter);
    painter.end();
    return picture.convertToFormat(QImage::Format_RGB32);
}

// Subpixel rendering as FreeType does it for an RGB panel: coverage at
// three times the horizontal resolution, smoothed by its default LCD filter
// and taken one subpixel per channel.
QImage subpixelText(QSize size, QColor ink, QColor paper, const std::function<void(QPainter &)> &draw)
{
    QImage coverage(size.width() * 3, size.height(), QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::black);
    {
        QPainter painter(&coverage);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setPen(Qt::white);
        painter.scale(3, 1);
        draw(painter);
    }
    constexpr std::array<int, 5> lcdFilter{8, 77, 86, 77, 8};
    QImage picture(size, QImage::Format_RGB32);
    const std::array<int, 3> inkChannels{ink.red(), ink.green(), ink.blue()};
    const std::array<int, 3> paperChannels{paper.red(), paper.green(), paper.blue()};
    const int subpixels = coverage.width();
    for (int y = 0; y < size.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(coverage.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            std::array<int, 3> channel{};
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int k = 0; k < 5; ++k) {
                    const int s = std::clamp(3 * x + c + k - 2, 0, subpixels - 1);
                    sum += lcdFilter[size_t(k)] * qRed(in[s]);
                }
                const int covered = sum / 256;
                channel[size_t(c)] = paperChannels[size_t(c)]
                    + (inkChannels[size_t(c)] - paperChannels[size_t(c)]) * covered / 255;
            }
            out[x] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return picture;
}

// A deterministic noise source, so that every run has the same photo.
class Noise {
public:
    int next(int spread)
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return int((m_state >> 33) % unsigned(2 * spread + 1)) - spread;
    }

private:
    std::uint64_t m_state = 0x2545f4914f6cdd1dull;
};

// Sky, hills and sensor noise across a whole screen.
QImage photo(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    Noise noise;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width();
            const double v = double(y) / size.height();
            const double hill = 0.55 + 0.08 * std::sin(u * 9.0) + 0.05 * std::sin(u * 23.0 + 1.0);
            int r, g, b;
            if (v < hill) {
                r = int(90 + 110 * v);
                g = int(140 + 80 * v);
                b = int(230 - 30 * v);
            } else {
                const double shade = 0.6 + 0.4 * std::sin(u * 40.0 + v * 25.0);
                r = int(50 + 40 * shade);
                g = int(90 + 70 * shade * (1 - v));
                b = int(30 + 20 * shade);
            }
            const int n = noise.next(5);
            line[x] = qRgb(std::clamp(r + n, 0, 255), std::clamp(g + n, 0, 255), std::clamp(b + n, 0, 255));
        }
    }
    return picture;
}

// A whole screen: a desktop, a document viewer's window with its title bar
// and tool bar, a page of text and formulas.
QImage documentScreen(QSize size)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    QLinearGradient desk(0, 0, 0, size.height());
    desk.setColorAt(0, QColor(0x2b, 0x3a, 0x55));
    desk.setColorAt(1, QColor(0x10, 0x18, 0x28));
    painter.fillRect(picture.rect(), desk);
    const QRect window(120, 40, 1680, 1000);
    painter.fillRect(window, QColor(0xf3, 0xf3, 0xf3));
    painter.fillRect(QRect(window.topLeft(), QSize(window.width(), 36)), QColor(0xdd, 0xe1, 0xe6));
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QColor(0x30, 0x30, 0x30));
    write(painter, QPointF(140, 64), QStringLiteral("analysis-notes.pdf — Document Viewer"),
          font(QStringLiteral("DejaVu Sans"), 14));
    painter.fillRect(QRect(120, 76, 1680, 40), QColor(0xe9, 0xeb, 0xee));
    for (int i = 0; i < 9; ++i)
        painter.drawRoundedRect(QRectF(140 + 44 * i, 84, 28, 24), 4, 4);
    const QRect page(560, 130, 800, 910);
    painter.fillRect(page, Qt::white);
    painter.setPen(QColor(0x11, 0x11, 0x11));
    drawParagraph(painter, QRectF(page.adjusted(60, 50, -60, -600)), 16);
    drawFormulas(painter, QPointF(page.left() + 120, page.top() + 330), 24);
    drawParagraph(painter, QRectF(page.adjusted(60, 600, -60, -20)), 16);
    painter.end();
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace

std::vector<PngSample> pngSamples()
{
    const QColor black(0x10, 0x10, 0x10);
    const QColor white(Qt::white);
    std::vector<PngSample> samples;
    samples.push_back({QStringLiteral("formula_gray_760x260"),
                       grayText({760, 260}, black, white, [](QPainter &p) { drawFormulas(p, {20, 10}, 26); })});
    samples.push_back({QStringLiteral("formula_subpixel_760x260"),
                       subpixelText({760, 260}, black, white, [](QPainter &p) { drawFormulas(p, {20, 10}, 26); })});
    samples.push_back({QStringLiteral("paragraph_gray_900x300"),
                       grayText({900, 300}, QColor(0x22, 0x22, 0x22), white,
                                [](QPainter &p) { drawParagraph(p, QRectF(10, 10, 880, 280), 16); })});
    samples.push_back({QStringLiteral("paragraph_subpixel_900x300"),
                       subpixelText({900, 300}, QColor(0x22, 0x22, 0x22), white,
                                    [](QPainter &p) { drawParagraph(p, QRectF(10, 10, 880, 280), 16); })});
    // A slide: coloured ink on a tinted background, so the antialiasing
    // mixes colours rather than greys.
    samples.push_back({QStringLiteral("slide_coloured_1000x400"),
                       grayText({1000, 400}, QColor(0x1f, 0x3f, 0x8f), QColor(0xf4, 0xf1, 0xe6), [](QPainter &p) {
                           p.setFont(font(QStringLiteral("DejaVu Sans"), 34));
                           p.drawText(QPointF(30, 50), QStringLiteral("Theorem 2 (Gaussian integral)"));
                           p.setPen(QColor(0xa0, 0x20, 0x20));
                           drawFormulas(p, {60, 80}, 28);
                       })});
    samples.push_back({QStringLiteral("dark_subpixel_900x260"),
                       subpixelText({900, 260}, QColor(0xd4, 0xd4, 0xd4), QColor(0x1e, 0x1e, 0x1e),
                                    [](QPainter &p) { drawFormulas(p, {20, 10}, 26); })});
    samples.push_back({QStringLiteral("document_screen_1920x1080"), documentScreen({1920, 1080})});
    samples.push_back({QStringLiteral("photo_screen_1920x1080"), photo({1920, 1080})});
    samples.push_back({QStringLiteral("e2e_backdrop_1920x1080"), e2e::Backdrop({1920, 1080}).picture()});
    return samples;
}

} // namespace formulaclip::bench
