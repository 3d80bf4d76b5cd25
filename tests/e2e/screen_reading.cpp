/*
 * Judges screenshots of the application by counting and locating pixels of known colours, without
 * a stored reference picture of the window. HomeLayout works out from the window rectangle where
 * things belong, Palette gives the colours of a theme, and the helpers at the top turn an area
 * into a pixel count with a bounding box. The shows… functions compare these with limits and, when
 * one is missed, return false with the measured values in *why. Window rectangles are in the
 * screenshot's own pixel coordinates and have to lie inside the image, because several checks read
 * pixels without clipping.
 */
#include "tests/e2e/screen_reading.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>

namespace formulaclip::e2e {

namespace {

// The largest difference in a single channel, not a sum: #303030 against #3c3030 gives 12. Alpha
// is ignored. The tolerances in the checks below are on this scale of 0 to 255.
int distance(QRgb pixel, const QColor &colour)
{
    return std::max({std::abs(qRed(pixel) - colour.red()), std::abs(qGreen(pixel) - colour.green()),
                     std::abs(qBlue(pixel) - colour.blue())});
}

// Zero for any grey and large for a strong hue: the light error colour #b00020 gives 176.
int chroma(QRgb pixel)
{
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) - std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
}

int luminance(QRgb pixel)
{
    return qGray(pixel);
}

// The mask drops alpha and the padding keeps six digits, so 0xff00000a reads #00000a, in the form
// QColor::name() uses for the expected colour.
QString hex(QRgb pixel)
{
    return QStringLiteral("#%1").arg(pixel & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The bounds include the outermost accepted pixels. With a count of 0 they stay a null rectangle,
// so callers check the count before they judge position.
struct Ink {
    int count = 0;
    QRect bounds;
};

// Pixels of `area` that `is` accepts, with their bounding box.
Ink inkIn(const QImage &shot, const QRect &area, const std::function<bool(int, int)> &is)
{
    Ink ink;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    // Clipping keeps `is` from being asked about points outside the image. An area wholly outside
    // yields no ink.
    const QRect clipped = area.intersected(shot.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (!is(x, y))
                continue;
            ++ink.count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (ink.count > 0)
        ink.bounds = QRect(QPoint(left, top), QPoint(right, bottom));
    return ink;
}

// Share of a row's pixels, inside `window`, within `tolerance` of `colour`.
double rowShare(const QImage &shot, const QRect &window, int y, const QColor &colour, int tolerance)
{
    int matching = 0;
    for (int x = window.left(); x <= window.right(); ++x)
        matching += distance(shot.pixel(x, y), colour) <= tolerance ? 1 : 0;
    // `window` must not be empty, as its width is the divisor, and row y has to lie in the image.
    return double(matching) / window.width();
}

// The top edge of the message bar, found along the window's left edge, or
// one past the window's bottom when no bar is there.
int snackBarTop(const QImage &shot, const HomeLayout &layout, const Palette &palette)
{
    const QRect window = layout.window();
    const int x = window.left() + 8;
    int y = window.bottom();
    // Climbs from the bottom while the colour matches. In a window of rows 0 to 599 with a bar
    // from 552, it stops at 551 and returns 552; with no bar it stops at once and returns 600.
    while (y > window.top() && distance(shot.pixel(x, y), palette.snackBar) <= 24)
        --y;
    return y + 1;
}

// Neutral text or formula pixels: far from the background in brightness,
// without the hue of the error colour or the accent.
bool isNeutralInk(QRgb pixel, const Palette &palette)
{
    // Both conditions are needed. In the dark theme the background has luminance 48 and the error
    // colour 141, which is 93 away and passes the first test; its chroma of 105 is what rules it
    // out.
    return std::abs(luminance(pixel) - luminance(palette.background.rgb())) > 90 && chroma(pixel) <= 30;
}

// Whether (x, y) starts a 2×2 block of `colour`: strokes of the indicator or
// of large text, not the one-pixel colour fringes that subpixel antialiasing
// leaves around any text.
bool isSolid(const QImage &shot, int x, int y, const QColor &colour)
{
    // The last column and row cannot start a block, and testing them would read beyond the image.
    if (x + 1 >= shot.width() || y + 1 >= shot.height())
        return false;
    for (const QPoint &at : {QPoint(x, y), QPoint(x + 1, y), QPoint(x, y + 1), QPoint(x + 1, y + 1)}) {
        if (distance(shot.pixel(at), colour) > 24)
            return false;
    }
    return true;
}

} // namespace

// The bar colours follow from the backgrounds: 80 % white over 0x30 is 48 × 0.2 + 255 × 0.8 =
// 213.6, rounded to 0xd6, and 80 % black over 0xfa leaves 250 × 0.2 = 50, which is 0x32.
Palette Palette::of(Theme theme)
{
    if (theme == Theme::Dark) {
        // Material 2 dark: accent Blue 200, error #CF6679; the bar is the
        // surface tinted with 80 % white.
        return {QColor(0x30, 0x30, 0x30), QColor(0x90, 0xca, 0xf9), QColor(0xcf, 0x66, 0x79),
                QColor(0xd6, 0xd6, 0xd6)};
    }
    // Material 2 light: accent Blue 500, error #B00020; the bar is the
    // surface tinted with 80 % black.
    return {QColor(0xfa, 0xfa, 0xfa), QColor(0x21, 0x96, 0xf3), QColor(0xb0, 0x00, 0x20),
            QColor(0x32, 0x32, 0x32)};
}

HomeLayout::HomeLayout(const QRect &window)
    : m_window(window)
{
}

// The upper half less its insets. A window of 800×600 at the origin gives 736×252 at (32, 32).
QRect HomeLayout::clipBox() const
{
    const int half = m_window.height() / 2;
    return QRect(m_window.left(), m_window.top(), m_window.width(), half).adjusted(32, 32, -32, -16);
}

QRect HomeLayout::lowerHalf() const
{
    const int half = m_window.height() / 2;
    // Takes the remainder, not a second `half`, so an odd height leaves no row out: 601 splits
    // into 300 and 301.
    return QRect(m_window.left(), m_window.top() + half, m_window.width(), m_window.height() - half);
}

// The insets mirror those of clipBox(), the larger one now at the bottom. For 800×600 at the
// origin this is 736×252 at (32, 316), so its centre lies 8 above the centre of the lower half.
QRect HomeLayout::outcomeBox() const
{
    return lowerHalf().adjusted(32, 16, -32, -32);
}

// Where the picture of a clip should appear: scaled to fit, up or down, with its proportions kept,
// and centred. The clip must not be empty, since both its sides are divisors.
QRectF HomeLayout::cardFor(const QSize &clip) const
{
    // The card keeps a margin of 4 inside the box; card and picture scale as one.
    constexpr qreal cardMargin = 4;
    const QRectF box(clipBox());
    // The tighter side decides. For a 200×100 clip in a 736×252 box the ratios are 728 / 200 =
    // 3.64 and 244 / 100 = 2.44, so the card is 488×244.
    const qreal fit = std::min((box.width() - 2 * cardMargin) / clip.width(),
                               (box.height() - 2 * cardMargin) / clip.height());
    QRectF card(0, 0, clip.width() * fit, clip.height() * fit);
    card.moveCenter(box.center());
    return card;
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1×%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Worded to fit into the sentence that showsOutcome() builds: "expected … below the clip".
QString outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Busy: return QStringLiteral("the progress indicator");
    case Outcome::Formula: return QStringLiteral("a typeset formula");
    case Outcome::PlainText: return QStringLiteral("a line of plain text");
    case Outcome::Failure: return QStringLiteral("a failure text");
    }
    return {};
}

bool showsTheme(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why)
{
    // Along the window's edges, outside every inset: background whatever the state.
    const QRect w = layout.window();
    const QPoint samples[] = {w.topLeft() + QPoint(8, 8), w.topRight() + QPoint(-8, 8),
                              QPoint(w.left() + 8, w.center().y()), QPoint(w.right() - 8, w.center().y())};
    for (const QPoint &at : samples) {
        const QRgb pixel = shot.pixel(at);
        if (distance(pixel, palette.background) > 6) {
            *why = QStringLiteral("window background at (%1, %2) is %3, expected %4")
                       .arg(at.x()).arg(at.y()).arg(hex(pixel), palette.background.name());
            return false;
        }
    }
    return true;
}

// Needs text in the middle and nothing above it, so a window that already shows a clip does not
// pass for one that still prompts.
bool showsPrompt(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why)
{
    const QRect w = layout.window();
    const Ink prompt = inkIn(shot, QRect(w.left() + 20, w.center().y() - 40, w.width() - 40, 80),
                             [&](int x, int y) { return isNeutralInk(shot.pixel(x, y), palette); });
    if (prompt.count < 300) {
        *why = QStringLiteral("no prompt text across the middle of the window (%1 text pixels)").arg(prompt.count);
        return false;
    }
    // Stops well short of the text: at a height of 600 from row 0 the prompt strip begins at row
    // 259 and this area ends at row 223. A single pixel off the background is enough to fail.
    const Ink above = inkIn(shot, layout.clipBox().adjusted(0, 0, 0, -60),
                            [&](int x, int y) { return distance(shot.pixel(x, y), palette.background) > 6; });
    if (above.count > 0) {
        *why = QStringLiteral("something is shown above the prompt: %1").arg(describe(above.bounds));
        return false;
    }
    return true;
}

// Mean difference per channel, from 0 for the same picture to 255. A shift of 10 in each channel
// of each pixel gives 10.
double clipDifference(const QImage &shot, const HomeLayout &layout, const QImage &clip)
{
    const QRectF card = layout.cardFor(clip.size());
    const QPoint origin(qRound(card.x()), qRound(card.y()));
    const QSize size(qRound(card.width()), qRound(card.height()));
    // The card's rim blends into its shadow: compare what lies inside it.
    const QRect inside = QRect(origin, size).adjusted(3, 3, -3, -3).intersected(shot.rect());
    // Nothing to compare counts as the worst difference, so a card too small or off the image
    // fails; it also keeps the divisor below from being zero.
    if (inside.isEmpty())
        return 255;
    const QImage reference = clip.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
    qint64 total = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb seen = shot.pixel(x, y);
            // The reference starts at the card's corner, not the screen's, hence the subtraction
            // of the origin.
            const QRgb expected = reference.pixel(x - origin.x(), y - origin.y());
            total += std::abs(qRed(seen) - qRed(expected)) + std::abs(qGreen(seen) - qGreen(expected))
                + std::abs(qBlue(seen) - qBlue(expected));
        }
    }
    return double(total) / (3.0 * inside.width() * inside.height());
}

bool showsClip(const QImage &shot, const HomeLayout &layout, const QImage &clip, QString *why)
{
    // Scaling on both sides blurs edges a little; a wrong picture, an empty
    // card or a misplaced one is many times further off.
    constexpr double tolerance = 6;
    const double difference = clipDifference(shot, layout, clip);
    if (difference > tolerance) {
        const QRectF card = layout.cardFor(clip.size());
        *why = QStringLiteral("the card at %1 does not show the clip (mean difference %2 per channel, at most %3)")
                   .arg(describe(card.toRect()))
                   .arg(difference, 0, 'f', 1)
                   .arg(tolerance);
        return false;
    }
    return true;
}

// Measures three kinds of pixels in the lower half, then holds them against what the wanted
// outcome must show and must not show. The small allowances, such as 5 or 20 pixels, tolerate
// strays without letting a real text or indicator through.
bool showsOutcome(const QImage &shot, const HomeLayout &layout, const Palette &palette, Outcome outcome,
                  QString *why)
{
    const QRect box = layout.outcomeBox();
    // Leave out what floats over the lower half: the message bar along the
    // bottom and the round button with its shadow.
    const int barTop = snackBarTop(shot, layout, palette);
    // With a bar from row 552 and a box that ends at 567, judging stops at 547, five rows clear of
    // the bar. Without a bar the value would be 595, so the box's own bottom applies.
    const int visibleBottom = std::min(box.bottom(), barTop - 5);
    QRect button;
    if (const auto centre = findCaptureButton(shot, layout, palette)) {
        // 80 across leaves 12 on each side of the 56-pixel button for its shadow. When no button
        // is found the rectangle stays null and contains no point.
        button = QRect(0, 0, 80, 80);
        button.moveCenter(*centre);
    }
    const auto floating = [&](int x, int y) { return y > visibleBottom || button.contains(x, y); };
    const Ink neutral = inkIn(shot, box, [&](int x, int y) {
        return !floating(x, y) && isNeutralInk(shot.pixel(x, y), palette);
    });
    // Counts where solid blocks start, so thin strokes add little and the bounds can end one pixel
    // short at the right and bottom.
    const Ink error = inkIn(shot, box, [&](int x, int y) {
        return !floating(x, y) && isSolid(shot, x, y, palette.error);
    });
    // Centred on the lower half itself, not on the box, whose uneven insets put its centre 8
    // higher.
    QRect centre(0, 0, 96, 96);
    centre.moveCenter(layout.lowerHalf().center());
    const Ink indicator = inkIn(shot, centre, [&](int x, int y) { return isSolid(shot, x, y, palette.accent); });

    // Put together before any judgement, so each failure message carries all the measurements and
    // not just the one that failed.
    const QString seen = QStringLiteral("text/formula pixels %1 in %2, error-coloured %3 in %4, indicator %5")
                             .arg(neutral.count).arg(describe(neutral.bounds))
                             .arg(error.count).arg(describe(error.bounds))
                             .arg(indicator.count);
    const auto fail = [&](const QString &what) {
        *why = QStringLiteral("expected %1 below the clip, but %2 (%3)").arg(outcomeName(outcome), what, seen);
        return false;
    };
    const auto centredHorizontally = [&](const QRect &r) { return std::abs(r.center().x() - box.center().x()) <= 24; };
    const auto centredVertically = [&](const QRect &r) { return std::abs(r.center().y() - box.center().y()) <= 24; };

    switch (outcome) {
    case Outcome::Busy:
        if (indicator.count < 30)
            return fail(QStringLiteral("no progress indicator turns in the middle"));
        if (neutral.count > 20 || error.count > 5)
            return fail(QStringLiteral("a result shows already"));
        return true;
    case Outcome::Formula: {
        if (indicator.count > 5)
            return fail(QStringLiteral("the progress indicator is still there"));
        if (neutral.count < 300)
            return fail(QStringLiteral("there is hardly any ink"));
        if (error.count > 5)
            return fail(QStringLiteral("there is error-coloured text"));
        // Fitted: it touches the box's left and right sides, centred
        // vertically, or its top and bottom, centred horizontally. Where the
        // message bar hides its lower edge, that edge cannot be judged.
        const QRect ink = neutral.bounds;
        // True when the ink runs into the cut above the bar. A formula that ends clear of the cut
        // is still judged by its real lower edge.
        const bool hidden = visibleBottom < box.bottom() && ink.bottom() >= visibleBottom - 2;
        // Either fit is enough, as the formula's proportions decide which sides it reaches. The
        // bounds cannot pass the box, because the ink was collected inside it.
        const bool fillsWidth = std::abs(ink.left() - box.left()) <= 16 && std::abs(ink.right() - box.right()) <= 16
            && (hidden || centredVertically(ink));
        const bool fillsHeight = std::abs(ink.top() - box.top()) <= 16
            && (hidden || std::abs(ink.bottom() - box.bottom()) <= 16) && centredHorizontally(ink);
        if (!fillsWidth && !fillsHeight)
            return fail(QStringLiteral("it is not fitted to the box %1").arg(describe(box)));
        return true;
    }
    case Outcome::PlainText:
        if (indicator.count > 5)
            return fail(QStringLiteral("the progress indicator is still there"));
        if (neutral.count < 50)
            return fail(QStringLiteral("there is no text"));
        if (error.count > 5)
            return fail(QStringLiteral("there is error-coloured text"));
        // Title-sized text on one line, not scaled up like a formula.
        if (neutral.bounds.height() > 60 || neutral.bounds.width() > box.width() * 0.9)
            return fail(QStringLiteral("the text is far larger than a line of text"));
        if (!centredHorizontally(neutral.bounds) || !centredVertically(neutral.bounds))
            return fail(QStringLiteral("the text is not centred"));
        return true;
    case Outcome::Failure:
        if (indicator.count > 5)
            return fail(QStringLiteral("the progress indicator is still there"));
        if (error.count < 40)
            return fail(QStringLiteral("there is no text in the error colour"));
        if (neutral.count > 20)
            return fail(QStringLiteral("a result is shown as well"));
        // Only the horizontal position is judged here; the height and vertical place of a failure
        // text are left open.
        if (!centredHorizontally(error.bounds))
            return fail(QStringLiteral("the failure text is not centred"));
        return true;
    }
    return false;
}

bool showsSnackBar(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why)
{
    const QRect window = layout.window();
    const int top = snackBarTop(shot, layout, palette);
    // Material 2's bar is at least 48 high; less is a bar still on its way.
    if (window.bottom() + 1 - top < 48) {
        *why = QStringLiteral("no message bar fully shown along the bottom (%1 rows of its colour %2)")
                   .arg(window.bottom() + 1 - top)
                   .arg(palette.snackBar.name());
        return false;
    }
    // The height was measured in one column near the left edge, so a row across the window has to
    // confirm the width.
    const double share = rowShare(shot, window, window.bottom() - 4, palette.snackBar, 24);
    if (share < 0.9) {
        *why = QStringLiteral("the message bar does not span the window (%1 % of its bottom row)").arg(share * 100, 0, 'f', 0);
        return false;
    }
    const QRect bar(window.left(), top, window.width(), window.bottom() + 1 - top);
    // The margins keep the bar's own edges out of the count, and the wide distance of 100 leaves
    // out faint shades around the letters.
    const Ink text = inkIn(shot, bar.adjusted(8, 4, -8, -4),
                           [&](int x, int y) { return distance(shot.pixel(x, y), palette.snackBar) > 100; });
    if (text.count < 30) {
        *why = QStringLiteral("the message bar holds no text");
        return false;
    }
    return true;
}

// Not the plain opposite of showsSnackBar(): a bar with 20 rows in view fails both, so passing
// here means that row is clear and not merely that the bar is incomplete.
bool showsNoSnackBar(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why)
{
    const QRect window = layout.window();
    const double share = rowShare(shot, window, window.bottom() - 4, palette.background, 12);
    if (share < 0.9) {
        *why = QStringLiteral("something covers the bottom of the window (%1 % background in its bottom row); "
                              "a message bar?")
                   .arg(share * 100, 0, 'f', 0);
        return false;
    }
    return true;
}

// Returns the button's centre, wherever it sits vertically in its column, or nothing when no long
// enough run of the accent colour is there.
std::optional<QPoint> findCaptureButton(const QImage &shot, const HomeLayout &layout, const Palette &palette)
{
    const QRect window = layout.window();
    // 56 across, 16 from the right edge. This column passes beside the plus
    // sign, through 42 rows of the button's own colour.
    const int centreX = window.right() - 16 - 28 + 1;
    const int x = centreX - 18;
    int run = 0;
    for (int y = window.bottom(); y >= window.top(); --y) {
        if (distance(shot.pixel(x, y), palette.accent) <= 24) {
            ++run;
            continue;
        }
        // Tested at the first pixel past a run, while climbing. A run over rows 543 to 584 is 42
        // long and ends at y = 542, giving 543 + 21 = 564 as the centre. Asking for 36 allows for
        // blended pixels at the rim, and shorter runs of accent are passed over.
        if (run >= 36)
            return QPoint(centreX, y + 1 + run / 2);
        run = 0;
    }
    return std::nullopt;
}

// Both images must cover the same screen at the same scale, since they are compared at equal
// coordinates.
bool showsSelection(const QImage &shot, const QImage &screenBefore, const QRect &selected, QString *why)
{
    // Inside the outline: the screen's own pixels, undimmed.
    const QRect inside = selected.adjusted(2, 2, -2, -2);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Compared exactly, with no tolerance: even slight dimming inside the selection has to
            // show up as a failure.
            if (shot.pixel(x, y) != screenBefore.pixel(x, y)) {
                *why = QStringLiteral("inside the selection, (%1, %2) is %3 instead of the screen's %4")
                           .arg(x).arg(y).arg(hex(shot.pixel(x, y)), hex(screenBefore.pixel(x, y)));
                return false;
            }
        }
    }
    // Above it: the same pixels under half-transparent black.
    const QRect above(selected.left(), selected.top() - 12, selected.width(), 8);
    for (int y = above.top(); y <= above.bottom(); ++y) {
        for (int x = above.left(); x <= above.right(); ++x) {
            const QRgb before = screenBefore.pixel(x, y);
            // A channel of 200 becomes 200 × 127 / 255 = 99 in whole numbers. The tolerance of 3
            // absorbs different rounding when the overlay is blended.
            const QColor dimmed(qRed(before) * 127 / 255, qGreen(before) * 127 / 255, qBlue(before) * 127 / 255);
            if (distance(shot.pixel(x, y), dimmed) > 3) {
                *why = QStringLiteral("outside the selection, (%1, %2) is %3, not the dimmed %4")
                           .arg(x).arg(y).arg(hex(shot.pixel(x, y)), dimmed.name());
                return false;
            }
        }
    }
    return true;
}

// Any difference in a pixel counts, however small. Only the part of `area` inside both images is
// compared, so 0 can also mean that they do not overlap there.
int differingPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int count = 0;
    const QRect clipped = area.intersected(a.rect()).intersected(b.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return count;
}

} // namespace formulaclip::e2e
