#pragma once
// Reading the application's window off a screenshot, as a person would look
// at it: where the clip, the outcome, the message bar and the round button
// are, and in which colours. The expectations are places and colours, never
// a stored picture, so font hinting or a shadow's softness does not decide a
// test; what the user would call wrong does.
//
// Every check gives true, or false with what it saw in *why.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

namespace formulaclip::e2e {

enum class Theme { Light, Dark };

// The Material 2 colours of our theme that a person can tell apart.
struct Palette {
    QColor background; // window; text and formula stand out from it in brightness
    QColor accent;     // round button, progress indicator
    QColor error;      // failure text
    QColor snackBar;   // message bar container

    static Palette of(Theme theme);
};

// Where the home screen puts things, for the window at `window` (screen
// pixels): the halves, their insets, the fitted clip.
class HomeLayout {
public:
    HomeLayout() = default;
    explicit HomeLayout(const QRect &window);

    const QRect &window() const { return m_window; }
    QRect clipBox() const;    // upper half less its insets (32, 32, 32, 16)
    QRect lowerHalf() const;
    QRect outcomeBox() const; // lower half less its insets (32, 16, 32, 32)
    // The card with the clip, fitted into the clip box as one unit.
    QRectF cardFor(const QSize &clip) const;

private:
    QRect m_window;
};

// What the lower half shows.
enum class Outcome { Busy, Formula, PlainText, Failure };
QString outcomeName(Outcome outcome);

bool showsTheme(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why);
bool showsPrompt(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why);
// The clip on its card, scaled to fit: how far the card's pixels are from
// the clip, as a mean difference per colour channel (0-255).
double clipDifference(const QImage &shot, const HomeLayout &layout, const QImage &clip);
bool showsClip(const QImage &shot, const HomeLayout &layout, const QImage &clip, QString *why);
bool showsOutcome(const QImage &shot, const HomeLayout &layout, const Palette &palette, Outcome outcome,
                  QString *why);
// The message bar, fully shown along the bottom edge, with text on it.
bool showsSnackBar(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why);
bool showsNoSnackBar(const QImage &shot, const HomeLayout &layout, const Palette &palette, QString *why);
// The round button's centre, found by its colour near the lower right corner
// (a message bar pushes it up).
std::optional<QPoint> findCaptureButton(const QImage &shot, const HomeLayout &layout, const Palette &palette);

// The selection overlay during a drag: the selected pixels as they are,
// everything around them dimmed.
bool showsSelection(const QImage &shot, const QImage &screenBefore, const QRect &selected, QString *why);

// "W×H at (x, y)", for failure messages.
QString describe(const QRect &r);

// Pixels of `area` that differ between two screenshots.
int differingPixels(const QImage &a, const QImage &b, const QRect &area);

} // namespace formulaclip::e2e
