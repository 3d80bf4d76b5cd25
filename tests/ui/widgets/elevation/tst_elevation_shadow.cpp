// Shadows in a real window (xcb under Xvfb): many new ones at once, their
// pictures drawn ahead on a thread while the window is built and drawn again
// by the frame that finds one missing, reach the screen, round after round,
// however few threads Qt's global pool has for the raster engine's fills.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)

namespace {

// Twenty-four raised surfaces, each of a shape no earlier round drew.
const char *windowQml = R"(
import QtQuick
import FormulaClip.Elevation

Window {
    id: window
    required property int round
    width: 960
    height: 720
    visible: true
    color: "#FAFAFA"

    Repeater {
        model: 24
        ElevatedSurface {
            required property int index
            x: (index % 6) * 150 + 30
            y: Math.floor(index / 6) * 170 + 30
            width: 60 + index * 3 + window.round
            height: 50 + index * 4 + window.round
            radius: 2 + index % 9
            elevation: [2, 4, 6, 8, 12, 16, 24][index % 7]
            color: "white"
        }
    }
}
)";

} // namespace

class TestElevationShadow : public QObject {
    Q_OBJECT

    // Every round of every row its own shapes, so that none is drawn already.
    static int shapeRound(int poolThreads, int round) { return poolThreads * 6 + round; }

private slots:
    void manyNewShadowsAtOnceReachTheScreen_data()
    {
        QTest::addColumn<int>("poolThreads");
        QTest::newRow("one pool thread") << 1;
        QTest::newRow("two pool threads") << 2;
    }

    void manyNewShadowsAtOnceReachTheScreen()
    {
        QFETCH(int, poolThreads);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threadsBefore = pool->maxThreadCount();
        pool->setMaxThreadCount(poolThreads);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(windowQml, QUrl(QStringLiteral("qrc:/tst_elevation_shadow/window.qml")));
        for (int round = 0; round < 6; ++round) {
            std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
                component.createWithInitialProperties({{QStringLiteral("round"), shapeRound(poolThreads, round)}})));
            QVERIFY2(window, qPrintable(component.errorString()));
            QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
            QTRY_VERIFY_WITH_TIMEOUT(!swapped.isEmpty(), 10000);
            // Below the first surface (at 30, 30) its shadow darkens the window.
            const QImage frame = window->grabWindow();
            const QPointF point(60, 30 + 50 + shapeRound(poolThreads, round) + 3);
            const QColor below = frame.pixelColor((point * frame.devicePixelRatio()).toPoint());
            QVERIFY2(qGray(below.rgb()) + 3 <= qGray(QColor(0xFA, 0xFA, 0xFA).rgb()), qPrintable(below.name()));
        }
        pool->setMaxThreadCount(threadsBefore);
    }
};

QTEST_MAIN(TestElevationShadow)
#include "tst_elevation_shadow.moc"
