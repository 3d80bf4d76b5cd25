#include "screen_selection.h"

#include "selection_overlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace formulaclip {

ScreenSelection::ScreenSelection()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    std::vector<QImage> pictures;
    pictures.reserve(screens.size());
    for (QScreen *screen : screens)
        pictures.push_back(screen->grabWindow(0).toImage());

    for (qsizetype i = 0; i < screens.size(); ++i) {
        auto overlay = std::make_unique<SelectionOverlay>(screens.at(i), std::move(pictures.at(i)));
        connect(overlay.get(), &SelectionOverlay::selected, this, &ScreenSelection::finish);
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

void ScreenSelection::finish(const QImage &clip)
{
    if (m_finished)
        return;
    m_finished = true;
    m_clip = clip;
    for (const auto &overlay : m_overlays) {
        overlay->setKeyboardGrabEnabled(false);
        overlay->hide();
    }
    emit finished();
}

} // namespace formulaclip
