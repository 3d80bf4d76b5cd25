// Our rectangle selection on a real X server, driven with real input
// (xdotool): the clip must be exactly the device pixels under the dragged
// rectangle. Run once as is and once with QT_SCALE_FACTOR=2.
#include "platform/linux/selection_overlay.h"
#include "platform/linux/x11_region_capture.h"
#include "platform/linux/x11_screen_grab.h"
#include "tests/platform/capture/capture_run.h"
#include "tests/platform/capture/overlay_input.h"
#include "tests/platform/capture/screen_pattern.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace formulaclip;
using namespace formulaclip::test;

namespace {
// Covers the screen with the pattern, one image pixel per device pixel.
class PatternWindow : public QRasterWindow {
public:
    explicit PatternWindow(QScreen *screen)
    {
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        setScreen(screen);
        setGeometry(screen->geometry());
        m_pattern = patternFor(screen->geometry().size() * screen->devicePixelRatio());
        m_pattern.setDevicePixelRatio(screen->devicePixelRatio());
    }
    const QImage &pattern() const { return m_pattern; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(QPointF(0, 0), m_pattern);
    }

private:
    QImage m_pattern;
};

// The overlay, counting its paints: a test knows when a change has
// reached the screen.
class WatchedOverlay : public SelectionOverlay {
public:
    using SelectionOverlay::SelectionOverlay;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        SelectionOverlay::paintEvent(event);
        ++paints;
    }
};

} // namespace

class TestX11RegionCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (xvfb-run)");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!m_xdotool.isEmpty(), "xdotool is needed to give real input");

        m_screen = QGuiApplication::primaryScreen();
        // The run with a scale factor is only worth something at that ratio.
        const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
        if (!scale.isEmpty())
            QCOMPARE(m_screen->devicePixelRatio(), scale.toDouble());
        m_patternWindow = std::make_unique<PatternWindow>(m_screen);
        m_patternWindow->show();
        // Like the app's window when its button is pressed: ours has the
        // focus, and Escape must still reach the overlay.
        m_patternWindow->requestActivate();
        QString why;
        QVERIFY2(QTest::qWaitFor([&] { return sameImage(m_screen->grabWindow(0).toImage(), pattern(), &why); },
                                 5000),
                 qPrintable(QStringLiteral("the pattern did not reach the screen: ") + why));
        // The overlays must leave the clipboard alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("copied before the clip"));
    }

    void init()
    {
        QVERIFY(m_folder.isValid());
        m_imagePath = m_folder.filePath(QStringLiteral("clip/math.png"));
    }

    void cleanup()
    {
        // A failed test can leave the selection open; close it so the
        // capture ends and the next test starts on a clear screen.
        if (QWindow *overlay = visibleOverlay())
            QTest::keyClick(overlay, Qt::Key_Escape);
        if (m_outcome)
            QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        m_outcome.reset();
        QFile::remove(m_imagePath);
        // Every test freezes the screen as the pattern shows it; an overlay
        // just gone leaves its pixels until the pattern is drawn again.
        QString why;
        QVERIFY2(QTest::qWaitFor([&] { return sameImage(m_screen->grabWindow(0).toImage(), pattern(), &why); }, 5000),
                 qPrintable(QStringLiteral("the pattern did not come back: ") + why));
    }

    void cleanupTestCase() { m_patternWindow.reset(); }

    // The frozen screen is read from the root window in one request; Qt's
    // own grab of the screen is the reference: the same device pixels at the
    // same ratio, under a window of ours and on the bare root window, whose
    // pixels a 24-bit X server hands out with a fourth byte of zero (Xvfb).
    void screenGrabReadsWhatQtsGrabReads()
    {
        const auto compareWithQt = [this](const char *where) {
            const std::optional<QImage> ours = grabX11Screen(m_screen);
            QVERIFY2(ours, "the X server's root window could not be read as 32-bit pixels");
            const QImage qts = m_screen->grabWindow(0).toImage();
            QCOMPARE(ours->devicePixelRatio(), qts.devicePixelRatio());
            QCOMPARE(ours->format(), QImage::Format_RGB32);
            QString why;
            QVERIFY2(sameImage(*ours, qts, &why), qPrintable(QLatin1String(where) + QLatin1String(": ") + why));
            // Read raw: QImage::pixel() makes every RGB32 pixel opaque on the way out.
            for (int y = 0; y < ours->height(); ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(ours->constScanLine(y));
                for (int x = 0; x < ours->width(); ++x) {
                    if (qAlpha(line[x]) != 255)
                        QFAIL(qPrintable(QStringLiteral("%1: pixel (%2, %3) is not opaque: %4")
                                             .arg(QLatin1String(where)).arg(x).arg(y).arg(line[x], 8, 16)));
                }
            }
        };
        compareWithQt("under the pattern");
        if (QTest::currentTestFailed())
            return;
        m_patternWindow->hide();
        QString why;
        const bool bare = QTest::qWaitFor([&] { return !sameImage(m_screen->grabWindow(0).toImage(), pattern(), &why); }, 5000);
        if (bare)
            compareWithQt("on the root window");
        m_patternWindow->show();
        m_patternWindow->requestActivate();
        QVERIFY2(bare, "the pattern window did not go");
        QVERIFY2(QTest::qWaitFor([&] { return sameImage(m_screen->grabWindow(0).toImage(), pattern(), &why); }, 5000),
                 qPrintable(QStringLiteral("the pattern did not come back: ") + why));
    }

    // The overlay paints again only what a change of the selection
    // touches; after every change the screen must show what a whole paint
    // of the same selection shows: no outline, label or undimmed pixels
    // left behind, none missing.
    void partialPaintsShowWhatAWholePaintShows()
    {
        const std::optional<QImage> frozen = grabX11Screen(m_screen);
        QVERIFY(frozen);
        WatchedOverlay overlay(m_screen, *frozen);
        overlay.cover(false);
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        QVERIFY(QTest::qWaitFor([&] { return overlay.paints > 0; }, 5000));

        // Device pixels of this screen, which begins at the desktop's origin.
        const int w = frozen->width();
        const int h = frozen->height();
        struct Step {
            const char *what;
            QRect selection;
            bool labelled;
        };
        const Step steps[] = {
            {"dragged out", QRect(101, 97, 301, 203), true},
            {"grown", QRect(101, 97, 517, 261), true},
            {"shrunk", QRect(101, 97, 123, 41), true},
            {"past its anchor", QRect(43, 61, 58, 36), true},
            {"to the bottom edge: the label goes above", QRect(211, h - 151, 401, 151), true},
            {"past the right edge", QRect(w - 97, 303, 400, 99), true},
            {"the whole screen", QRect(0, 0, w, h), true},
            {"back to a small one", QRect(303, 301, 207, 103), true},
            {"the label moves to another screen", QRect(303, 301, 211, 103), false},
            {"off this screen", QRect(-500, -400, 100, 100), false},
            {"back, labelled", QRect(5, 7, 31, 17), true},
            {"let go: nothing selected", QRect(), false},
        };
        for (const Step &step : steps) {
            const int before = overlay.paints;
            overlay.showSelection(step.selection, step.labelled);
            QVERIFY2(QTest::qWaitFor([&] { return overlay.paints > before; }, 5000), step.what);
            const std::optional<QImage> changed = grabX11Screen(m_screen);
            const int repainted = overlay.paints;
            overlay.update();
            QVERIFY2(QTest::qWaitFor([&] { return overlay.paints > repainted; }, 5000), step.what);
            const std::optional<QImage> whole = grabX11Screen(m_screen);
            QVERIFY(changed && whole);
            QString why;
            QVERIFY2(sameImage(*changed, *whole, &why), qPrintable(QLatin1String(step.what) + QLatin1String(": ") + why));
        }
    }

    // Positions in device pixels, as the X server and xdotool count them.
    void dragClipsThePixelsUnderTheRectangle_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("expected");
        // Where the pointer rests a moment on the way: the clip's PNG is begun
        // while the rectangle is still.
        QTest::addColumn<QString>("rest");
        QTest::newRow("down and right, odd pixels")
            << QPoint(101, 57) << QPoint(331, 203) << QRect(101, 57, 230, 146) << QString();
        QTest::newRow("up and left") << QPoint(640, 500) << QPoint(401, 333) << QRect(401, 333, 239, 167) << QString();
        QTest::newRow("from the top left corner") << QPoint(0, 0) << QPoint(37, 21) << QRect(0, 0, 37, 21) << QString();
        QTest::newRow("to the bottom right corner, last pixels included")
            << QPoint(1203, 741) << QPoint(1279, 799) << QRect(1203, 741, 77, 59) << QString();
        QTest::newRow("one pixel") << QPoint(500, 400) << QPoint(501, 401) << QRect(500, 400, 1, 1) << QString();
        QTest::newRow("held still before the release")
            << QPoint(0, 0) << QPoint(1279, 799) << QRect(0, 0, 1280, 800) << QStringLiteral("end");
        QTest::newRow("held still halfway, then moved on and released at once")
            << QPoint(0, 0) << QPoint(1279, 799) << QRect(0, 0, 1280, 800) << QStringLiteral("halfway");
    }

    void dragClipsThePixelsUnderTheRectangle()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, expected);
        QFETCH(QString, rest);
        const qreal ratio = m_screen->devicePixelRatio();
        // At ratio 2 a one-pixel drag is half a logical pixel: still a clip.
        QVERIFY(QRect(QPoint(0, 0), m_screen->geometry().size() * ratio).contains(expected));

        QVERIFY(openSelection());
        const QStringList restHere{QStringLiteral("sleep"), QStringLiteral("0.3")};
        QVERIFY(xdotool(QStringList{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                                    QStringLiteral("mousedown"), QStringLiteral("1"),
                                    QStringLiteral("mousemove"), QString::number((from.x() + to.x()) / 2),
                                    QString::number((from.y() + to.y()) / 2)}
                        + (rest == QLatin1String("halfway") ? restHere : QStringList())
                        + QStringList{QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}
                        + (rest == QLatin1String("end") ? restHere : QStringList())
                        + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);

        QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
        QVERIFY(m_outcome->result().has_value());
        const QByteArray bytes = m_outcome->result()->bytes;
        QVERIFY(bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)));
        QString why;
        QVERIFY2(sameImage(QImage::fromData(bytes, "PNG"), pattern().copy(expected), &why), qPrintable(why));
        QFile written(m_imagePath);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), bytes);

        QVERIFY(!visibleOverlay());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied before the clip"));
    }

    void selectionEndsWithoutAClip_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::newRow("Escape") << QStringList{QStringLiteral("key"), QStringLiteral("Escape")};
        QTest::newRow("Escape during a drag")
            << QStringList{QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200"),
                           QStringLiteral("mousedown"), QStringLiteral("1"),
                           QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("260"),
                           QStringLiteral("key"), QStringLiteral("Escape"),
                           QStringLiteral("mouseup"), QStringLiteral("1")};
        QTest::newRow("right click") << QStringList{QStringLiteral("mousemove"), QStringLiteral("300"),
                                                    QStringLiteral("300"), QStringLiteral("click"),
                                                    QStringLiteral("3")};
        QTest::newRow("click without a drag")
            << QStringList{QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"),
                           QStringLiteral("click"), QStringLiteral("1")};
        QTest::newRow("drag along a line")
            << QStringList{QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"),
                           QStringLiteral("mousedown"), QStringLiteral("1"),
                           QStringLiteral("mousemove"), QStringLiteral("420"), QStringLiteral("300"),
                           QStringLiteral("mouseup"), QStringLiteral("1")};
    }

    void selectionEndsWithoutAClip()
    {
        QFETCH(QStringList, input);
        QVERIFY(openSelection());
        QVERIFY(xdotool(input));
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
        QVERIFY(!m_outcome->result().has_value());
        QVERIFY(!QFile::exists(m_imagePath));
        QVERIFY(!visibleOverlay());
    }

    // A close from outside (a window manager's close action) cancels; the
    // capture must not wait for a selection that can no longer come.
    void closingTheOverlayCancels()
    {
        QVERIFY(openSelection());
        visibleOverlay()->close();
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
        QVERIFY(!m_outcome->result().has_value());
        QTRY_VERIFY(!visibleOverlay());
    }

private:
    const QImage &pattern() const { return m_patternWindow->pattern(); }

    // Starts a capture and waits until the overlay can take input.
    bool openSelection()
    {
        m_outcome = startCapture(std::make_shared<X11RegionCapture>(), m_imagePath);
        return QTest::qWaitFor(
            [] {
                QWindow *overlay = visibleOverlay();
                return overlay && overlay->isExposed();
            },
            5000);
    }

    bool xdotool(const QStringList &arguments) { return runXdotool(m_xdotool, arguments); }

    QScreen *m_screen = nullptr;
    std::unique_ptr<PatternWindow> m_patternWindow;
    QString m_xdotool;
    QTemporaryDir m_folder;
    QString m_imagePath;
    std::shared_ptr<CaptureOutcome> m_outcome;
};

QTEST_MAIN(TestX11RegionCapture)
#include "tst_x11_region_capture.moc"
