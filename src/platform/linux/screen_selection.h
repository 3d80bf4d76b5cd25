#pragma once

#include <QImage>
#include <QObject>

#include <memory>
#include <vector>

namespace formulaclip {

class SelectionOverlay;

// Our rectangle selection across every screen. Each screen is grabbed
// before any overlay shows, so the user selects from a still picture that
// none of our windows covers, and the clip is made of those pixels.
class ScreenSelection : public QObject {
    Q_OBJECT

public:
    ScreenSelection();
    ~ScreenSelection() override;

    // Shows the overlays; the keyboard goes to the one on the screen under
    // the pointer.
    void start();

    bool isFinished() const { return m_finished; }
    // The selected pixels, or a null image when the user cancelled or
    // selected nothing. Valid once finished.
    const QImage &clip() const { return m_clip; }

signals:
    void finished();

private:
    void finish(const QImage &clip);

    std::vector<std::unique_ptr<SelectionOverlay>> m_overlays;
    QImage m_clip;
    bool m_finished = false;
};

} // namespace formulaclip
