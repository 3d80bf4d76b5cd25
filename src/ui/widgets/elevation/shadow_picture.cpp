#include "ui/widgets/elevation/shadow_picture.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace formulaclip {

ElevationShadows elevationShadows(qreal elevation)
{
    // Material's shadow tokens: {offset y, blur, spread} in dp; the alphas
    // are 0.20, 0.14 and 0.12 at every level.
    struct Level {
        qreal dp;
        std::array<qreal, 3> umbra, penumbra, ambient;
    };
    static constexpr std::array<Level, 8> levels{{
        {1, {2, 1, -1}, {1, 1, 0}, {1, 3, 0}},
        {2, {3, 1, -2}, {2, 2, 0}, {1, 5, 0}},
        {4, {2, 4, -1}, {4, 5, 0}, {1, 10, 0}},
        {6, {3, 5, -1}, {6, 10, 0}, {1, 18, 0}},
        {8, {5, 5, -3}, {8, 10, 1}, {3, 14, 2}},
        {12, {7, 8, -4}, {12, 17, 2}, {5, 22, 4}},
        {16, {8, 10, -5}, {16, 24, 2}, {6, 30, 5}},
        {24, {11, 15, -7}, {24, 38, 3}, {9, 46, 8}},
    }};
    if (!(elevation >= levels.front().dp))
        return {};
    auto level = levels.front();
    for (const Level &candidate : levels) {
        if (candidate.dp <= elevation)
            level = candidate;
    }
    const auto layer = [](const std::array<qreal, 3> &token, qreal alpha) {
        return ShadowLayer{token[0], token[1], token[2], alpha};
    };
    return {layer(level.umbra, 0.20), layer(level.penumbra, 0.14), layer(level.ambient, 0.12)};
}

namespace {

// A Gaussian blur of standard deviation sigma, as three box blurs along each
// axis: the shape of the curve within a few per cent, its width as close as
// whole-pixel boxes allow, at a cost that does not grow with the blur.
// Each row is replaced by the means of the 2 * radius + 1 pixels around each
// of its pixels, from a running sum along the row.
void boxBlurRows(std::vector<float> &pixels, int width, int height, int radius, std::vector<float> &sums)
{
    if (radius <= 0)
        return;
    sums.resize(size_t(width) + 1);
    const float scale = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        float *row = pixels.data() + size_t(y) * size_t(width);
        // sums[x]: the row's pixels before x; outside the picture is transparent.
        sums[0] = 0;
        for (int x = 0; x < width; ++x)
            sums[size_t(x) + 1] = sums[size_t(x)] + row[x];
        for (int x = 0; x < width; ++x) {
            const int from = std::max(0, x - radius);
            const int to = std::min(width, x + radius + 1);
            row[x] = (sums[size_t(to)] - sums[size_t(from)]) * scale;
        }
    }
}

// The same down each column, all columns at once, a row at a time, so that
// the inner loop runs along memory.
void boxBlurColumns(std::vector<float> &pixels, int width, int height, int radius, std::vector<float> &scratch)
{
    if (radius <= 0)
        return;
    scratch.assign(pixels.begin(), pixels.end());
    std::vector<float> sum(size_t(width), 0.0f);
    const float scale = 1.0f / float(2 * radius + 1);
    const auto row = [&](int y) { return scratch.data() + size_t(y) * size_t(width); };
    for (int y = 0; y < std::min(radius, height); ++y) {
        const float *in = row(y);
        for (int x = 0; x < width; ++x)
            sum[size_t(x)] += in[x];
    }
    for (int y = 0; y < height; ++y) {
        if (y + radius < height) {
            const float *entering = row(y + radius);
            for (int x = 0; x < width; ++x)
                sum[size_t(x)] += entering[x];
        }
        float *out = pixels.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = sum[size_t(x)] * scale;
        if (y - radius >= 0) {
            const float *leaving = row(y - radius);
            for (int x = 0; x < width; ++x)
                sum[size_t(x)] -= leaving[x];
        }
    }
}

// The radii of three boxes whose variances, (w^2 - 1) / 12 for a box of odd
// width w, add up to sigma^2 as nearly as whole pixels allow: some passes of
// the odd width just below the ideal one, the others two pixels wider. A
// blur below about half a pixel leaves the picture as it is (its edges are
// already that soft).
std::array<int, 3> boxRadii(qreal sigma)
{
    const qreal variance = sigma * sigma;
    int narrow = int(std::floor(std::sqrt(4 * variance + 1)));
    if (narrow % 2 == 0)
        --narrow;
    narrow = std::max(narrow, 1);
    const int wide = narrow + 2;
    const qreal narrowPasses = (3.0 * (wide * wide - 1) - 12 * variance) / (4.0 * narrow + 4);
    const int count = std::clamp(int(std::lround(narrowPasses)), 0, 3);
    std::array<int, 3> radii{};
    for (int pass = 0; pass < 3; ++pass)
        radii[size_t(pass)] = ((pass < count ? narrow : wide) - 1) / 2;
    return radii;
}

void gaussianBlur(std::vector<float> &pixels, int width, int height, qreal sigma)
{
    if (sigma <= 0)
        return;
    const std::array<int, 3> radii = boxRadii(sigma);
    std::vector<float> scratch;
    for (int radius : radii)
        boxBlurRows(pixels, width, height, radius, scratch);
    for (int radius : radii)
        boxBlurColumns(pixels, width, height, radius, scratch);
}

// How far a layer's shadow reaches beyond the shape's edge, in logical pixels.
qreal reach(const ShadowLayer &layer)
{
    return std::abs(layer.offsetY) + std::max<qreal>(layer.spread, 0) + 1.5 * layer.blur;
}

} // namespace

namespace {

struct Geometry {
    int margin = 0;
    int straight = 0;
    QSize shape;
};

Geometry geometry(const std::array<ShadowLayer, 3> &layers, qreal radius, QSize shapeSize, qreal dpr)
{
    Geometry g;
    qreal furthest = 0;
    for (const ShadowLayer &layer : layers)
        furthest = std::max(furthest, reach(layer));
    g.margin = int(std::ceil(furthest * dpr));
    // The shape's edge shapes the shadow only within its corner radius and
    // the blur's reach: past that, a cross-section is the same everywhere.
    g.straight = 2 * (int(std::ceil(std::max<qreal>(radius, 0) * dpr)) + g.margin) + 1;
    g.shape = QSize(std::clamp(shapeSize.width(), 1, g.straight), std::clamp(shapeSize.height(), 1, g.straight));
    return g;
}

std::array<ShadowLayer, 3> layersOf(qreal elevation)
{
    const ElevationShadows shadows = elevationShadows(elevation);
    return {shadows.umbra, shadows.penumbra, shadows.ambient};
}

qreal ratioOrOne(qreal devicePixelRatio)
{
    return devicePixelRatio > 0 ? devicePixelRatio : 1;
}

} // namespace

QSize shadowShapeSize(qreal elevation, qreal radius, QSize shapeSize, qreal devicePixelRatio)
{
    return geometry(layersOf(elevation), radius, shapeSize, ratioOrOne(devicePixelRatio)).shape;
}

ShadowPicture shadowPicture(qreal elevation, qreal radius, QSize shapeSize, qreal devicePixelRatio)
{
    const std::array<ShadowLayer, 3> layers = layersOf(elevation);
    const qreal dpr = ratioOrOne(devicePixelRatio);
    const qreal cornerRadius = std::max<qreal>(radius, 0) * dpr;
    const Geometry g = geometry(layers, radius, shapeSize, dpr);

    ShadowPicture picture;
    picture.margin = g.margin;
    const int straight = g.straight;
    const int shapeWidth = g.shape.width();
    const int shapeHeight = g.shape.height();
    const int width = shapeWidth + 2 * picture.margin;
    const int height = shapeHeight + 2 * picture.margin;
    const auto borders = [&](int shape, int total) {
        // Stretches only along the one middle line of a full-length shape.
        const int side = shape == straight ? (total - 1) / 2 : total / 2;
        return std::pair(side, total - side - (shape == straight ? 1 : 0));
    };
    const auto [left, right] = borders(shapeWidth, width);
    const auto [top, bottom] = borders(shapeHeight, height);
    picture.border = QMargins(left, top, right, bottom);

    // 1 - the product of what each layer lets through: the layers drawn over
    // one another.
    std::vector<float> through(size_t(width) * size_t(height), 1.0f);
    std::vector<float> coverage;
    for (const ShadowLayer &layer : layers) {
        if (layer.alpha <= 0)
            continue;
        QImage shape(width, height, QImage::Format_Alpha8);
        shape.fill(Qt::transparent);
        {
            QPainter painter(&shape);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            const qreal spread = layer.spread * dpr;
            const QRectF rect = QRectF(picture.margin, picture.margin + layer.offsetY * dpr, shapeWidth, shapeHeight)
                                    .adjusted(-spread, -spread, spread, spread);
            const qreal corner = std::clamp(cornerRadius + spread, 0.0, std::min(rect.width(), rect.height()) / 2);
            if (!rect.isEmpty())
                painter.drawRoundedRect(rect, corner, corner);
        }
        coverage.resize(through.size());
        for (int y = 0; y < height; ++y) {
            const uchar *line = shape.constScanLine(y);
            for (int x = 0; x < width; ++x)
                coverage[size_t(y) * size_t(width) + size_t(x)] = line[x] / 255.0f;
        }
        // A CSS-like blur value is twice the standard deviation.
        gaussianBlur(coverage, width, height, layer.blur * dpr / 2);
        for (size_t i = 0; i < through.size(); ++i)
            through[i] *= 1.0f - float(layer.alpha) * std::clamp(coverage[i], 0.0f, 1.0f);
    }

    picture.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int alpha = int((1.0f - through[size_t(y) * size_t(width) + size_t(x)]) * 255.0f + 0.5f);
            line[x] = qRgba(0, 0, 0, alpha);
        }
    }
    return picture;
}

} // namespace formulaclip
