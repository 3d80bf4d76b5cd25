#include "platform/platform.h"
#include "tests/ui/widgets/app/app_fixture.h"
#include "tests/ui/widgets/pages/home/fake_facilities.h"
#include "tests/ui/widgets/pages/home/home_page_test_access.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace formulaclip;
using namespace formulaclip::test;
using Fields = HomePageTestAccess::Fields;

Q_DECLARE_METATYPE(Fields)

namespace {

bool userChoseRenderer()
{
    for (const char *name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

bool userChoseSoftware()
{
    return qEnvironmentVariable("QT_QUICK_BACKEND", qEnvironmentVariable("QMLSCENE_DEVICE")) == QLatin1String("software");
}

// Whether a library whose file name holds `name` is mapped into this process.
bool libraryMapped(const QString &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(maps.readAll()).contains(name);
}

// Holds an animation still from the moment it starts.
class AnimationHold : public QObject {
    Q_OBJECT

public slots:
    void hold() { sender()->setProperty("paused", true); }
};

bool shown(const QQuickItem *item)
{
    return item && item->isVisible() && item->opacity() > 0;
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// How much darker than the window's background a pixel is (0 when lighter).
int darkening(const QImage &frame, QPointF at, const QColor &background)
{
    const QColor pixel = frame.pixelColor(at.toPoint());
    return qMax(0, qGray(background.rgb()) - qGray(pixel.rgb()));
}

// Fills in the fields of the window the screen is built from, and waits for
// the clip to be decoded when there is one.
bool showState(AppWindow &app, const Fields &fields)
{
    HomePageTestAccess::set(*app.page(), fields);
    if (!fields.imageBytes)
        return true;
    auto *image = app.find<QQuickItem>("clipImage");
    return QTest::qWaitFor([&] { return image->property("status").toInt() == 1 /* Image.Ready */; }, 5000);
}

} // namespace

class TestAppScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Tests must not follow the desktop this runs on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }

    // The window's first frame is made of plain Qt Quick items: Qt Quick
    // Controls' types are read, and its controls made, only after it, so the
    // frame waits for neither. (This comes first: the Material style, once
    // loaded by a test, stays loaded in this process.)
    void firstFrameNeedsNoControls()
    {
        const bool materialLoadedBefore = libraryMapped(QStringLiteral("materialstyleplugin"));
        AppWindow app;
        bool made = false;
        bool controlsMade = true;
        bool halvesMade = true;
        bool materialLoaded = true;
        QObject::connect(app.engine.get(), &QQmlApplicationEngine::objectCreated, app.engine.get(),
                         [&](QObject *root) {
                             if (!root)
                                 return;
                             made = true;
                             const QList<QObject *> all = root->findChildren<QObject *>();
                             controlsMade = std::any_of(all.begin(), all.end(),
                                                        [](QObject *o) { return o->inherits("QQuickControl"); });
                             halvesMade = root->findChild<QObject *>(QStringLiteral("upperHalf"))
                                 || root->findChild<QObject *>(QStringLiteral("snackBarHost"));
                             materialLoaded = libraryMapped(QStringLiteral("materialstyleplugin"));
                         });
        QVERIFY(app.load());
        QVERIFY(made);
        QVERIFY2(!controlsMade, "a control of Qt Quick Controls was made for the first frame");
        QVERIFY2(!halvesMade, "the screen with a clip or the message host was made for the first frame");
        if (!materialLoadedBefore)
            QVERIFY2(!materialLoaded, "the Material style was loaded for the first frame");
        // Made once the frame is up.
        QVERIFY(app.find<QQuickItem>("upperHalf"));
        QTRY_VERIFY(app.find<QQuickItem>("snackBarHost"));
        QVERIFY(libraryMapped(QStringLiteral("materialstyleplugin")));
    }

    void firstStartShowsOnlyPromptAndButton()
    {
        AppWindow app;
        QVERIFY(app.load());
        auto *prompt = app.find<QQuickItem>("prompt");
        QVERIFY(shown(prompt));
        QCOMPARE(prompt->property("text").toString(), QStringLiteral("Click on the button below to take a screenshot"));
        QCOMPARE(prompt->property("font").value<QFont>().pixelSize(), 34);
        QVERIFY(!shown(app.find<QQuickItem>("upperHalf")));
        QVERIFY(!shown(app.find<QQuickItem>("busyIndicator")));
        auto *button = app.find<QQuickItem>("captureButton");
        QVERIFY(shown(button));
        QVERIFY(button->isEnabled());
        QCOMPARE(app.window->title(), QStringLiteral("Formula Clip"));
        // The button sits at the lower right, 16 px in from both edges.
        const QRectF buttonRect = sceneRect(button);
        QCOMPARE(buttonRect.right(), app.window->width() - 16.0);
        QCOMPARE(buttonRect.bottom(), app.window->height() - 16.0);
    }

    void lowerHalfShowsTheOutcome_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QString>("visibleItem");
        QTest::addColumn<QString>("text");
        const QByteArray clip = formulaClipPng();
        QTest::newRow("busy") << Fields{{}, {}, clip, true, {}} << "busyIndicator" << QString();
        QTest::newRow("busy hides a failure text announced during the run")
            << Fields{{}, {}, clip, true, QStringLiteral("no connection")} << "busyIndicator" << QString();
        QTest::newRow("plain text") << Fields{{}, QStringLiteral("Hello <b>world</b>"), clip, false, {}}
                                    << "plainText" << QStringLiteral("Hello <b>world</b>");
        QTest::newRow("failure") << Fields{{}, {}, clip, false, QStringLiteral("Host not found")}
                                 << "failureText" << QStringLiteral("Host not found");
        QTest::newRow("empty failure text shows an empty line")
            << Fields{{}, {}, clip, false, QString()} << "failureText" << QString();
        QTest::newRow("nothing found") << Fields{{}, {}, clip, false, {}}
                                       << "failureText" << QStringLiteral("Couldn't find formulas");
    }

    void lowerHalfShowsTheOutcome()
    {
        QFETCH(Fields, fields);
        QFETCH(QString, visibleItem);
        QFETCH(QString, text);
        AppWindow app;
        QVERIFY(app.load());
        QVERIFY(showState(app, fields));

        QVERIFY(!shown(app.find<QQuickItem>("prompt")));
        QVERIFY(shown(app.find<QQuickItem>("clipCard")));
        for (const char *name : {"busyIndicator", "plainText", "failureText", "formula"}) {
            auto *item = app.find<QQuickItem>(name);
            QCOMPARE(shown(item), visibleItem == QLatin1String(name));
        }
        auto *item = app.find<QQuickItem>(visibleItem.toLatin1().constData());
        if (!text.isNull() || visibleItem != QLatin1String("busyIndicator"))
            QCOMPARE(item->property("text").toString(), text);
        // The button stays usable whatever the page shows.
        QVERIFY(app.find<QQuickItem>("captureButton")->isEnabled());
    }

    // The formula is typeset and fitted into the lower half less its insets
    // (32, 16, 32, 32); LaTeX the typesetter rejects shows its message instead.
    void formulaStateTypesetsTheLatex_data()
    {
        QTest::addColumn<QString>("latex");
        QTest::addColumn<QString>("message");
        QTest::newRow("wide formula") << QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}") << QString();
        QTest::newRow("tall formula") << QStringLiteral("\\begin{pmatrix} a \\\\ b \\\\ c \\\\ d \\end{pmatrix}") << QString();
        QTest::newRow("rejected LaTeX") << QStringLiteral("\\frac{a") << QStringLiteral("Parser Error: ");
    }

    void formulaStateTypesetsTheLatex()
    {
        QFETCH(QString, latex);
        QFETCH(QString, message);
        AppWindow app;
        QVERIFY(app.load());
        QVERIFY(showState(app, {latex, {}, formulaClipPng(), false, {}}));
        auto *formula = app.find<QQuickItem>("formula");
        QVERIFY(shown(formula));
        QCOMPARE(formula->property("latex").toString(), latex);
        // Loading (0) until the engine has typeset it, then Ready (1) or Failed (2).
        QTRY_VERIFY_WITH_TIMEOUT(formula->property("status").toInt() != 0, 15000);

        const QRectF half = sceneRect(app.find<QQuickItem>("lowerHalf"));
        const QRectF box = half.adjusted(32, 16, -32, -32);
        QCOMPARE(sceneRect(formula), box);
        if (message.isEmpty()) {
            QCOMPARE(formula->property("status").toInt(), 1);
            auto *picture = app.find<QQuickItem>("formulaPicture");
            // Laid out at the next polish after the typesetter's answer.
            QTRY_VERIFY(!picture->property("paintedRect").toRectF().isEmpty());
            const QRectF painted = picture->property("paintedRect").toRectF();
            // Touches the box in width or height and stays inside it.
            QVERIFY2(qAbs(painted.width() - box.width()) < 1.0 || qAbs(painted.height() - box.height()) < 1.0,
                     qPrintable(QStringLiteral("painted %1x%2 in %3x%4").arg(painted.width()).arg(painted.height())
                                    .arg(box.width()).arg(box.height())));
            QVERIFY(painted.width() <= box.width() + 1.0 && painted.height() <= box.height() + 1.0);
        } else {
            QCOMPARE(formula->property("status").toInt(), 2);
            auto *text = app.find<QQuickItem>("formulaMessage");
            QVERIFY(shown(text));
            QVERIFY2(text->property("text").toString().startsWith(message), qPrintable(text->property("text").toString()));
            QVERIFY(text->property("selectByMouse").toBool());
        }
    }

    void formulaFollowsTheSystemTextSettings()
    {
        AppWindow app;
        QVERIFY(app.load());
        QVERIFY(showState(app, {QStringLiteral("a+b"), {}, formulaClipPng(), false, {}}));
        auto *formula = app.find<QQuickItem>("formula");
        QCOMPARE(formula->property("textScaleFactor").toReal(), 1.0);
        QCOMPARE(formula->property("bold").toBool(), false);
        app.appearance.setTextSettings(1.5, true);
        QCOMPARE(formula->property("textScaleFactor").toReal(), 1.5);
        QCOMPARE(formula->property("bold").toBool(), true);
        // The formula is drawn in the theme's on-surface colour: full black or
        // white, not the 87 % tint of body text.
        QCOMPARE(formula->property("color").value<QColor>(), QColor(Qt::black));
        app.appearance.setDark(true);
        QTRY_COMPARE(formula->property("color").value<QColor>(), QColor(Qt::white));
    }

    void failureTextUsesTheThemeErrorColour_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("light") << false << QColor(0xB0, 0x00, 0x20);
        QTest::newRow("dark") << true << QColor(0xCF, 0x66, 0x79);
    }

    void failureTextUsesTheThemeErrorColour()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, colour);
        AppWindow app;
        app.appearance.setDark(dark);
        QVERIFY(app.load());
        QVERIFY(showState(app, {{}, {}, formulaClipPng(), false, QStringLiteral("The service did not answer in time")}));
        auto *failure = app.find<QQuickItem>("failureText");
        QCOMPARE(failure->property("color").value<QColor>(), colour);
        QCOMPARE(failure->property("font").value<QFont>().pixelSize(), 34);
    }

    // The clip grows or shrinks until it touches its box (the upper half less
    // 32 px at the sides and top and 16 px at the bottom), keeping its shape.
    void clipIsFittedIntoTheUpperHalf_data()
    {
        QTest::addColumn<QSize>("clipSize");
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("small and wide, enlarged") << QSize(60, 12) << QSize(800, 600);
        QTest::newRow("small and tall, enlarged") << QSize(10, 40) << QSize(800, 600);
        QTest::newRow("larger than the half, reduced") << QSize(2400, 900) << QSize(800, 600);
        QTest::newRow("large window") << QSize(300, 100) << QSize(1920, 1080);
    }

    void clipIsFittedIntoTheUpperHalf()
    {
        QFETCH(QSize, clipSize);
        QFETCH(QSize, windowSize);
        AppWindow app;
        QVERIFY(app.load(windowSize));
        QVERIFY(showState(app, {QStringLiteral("x"), {}, formulaClipPng(clipSize), false, {}}));

        const QRectF half = sceneRect(app.find<QQuickItem>("upperHalf"));
        QCOMPARE(half.height(), app.find<QQuickItem>("scaffold")->height() / 2);
        const QRectF box = half.adjusted(32, 32, -32, -16);
        const QRectF card = sceneRect(app.find<QQuickItem>("clipCard")).adjusted(-4, -4, 4, 4);
        // Touches the box in one direction, stays inside in the other.
        const bool fillsWidth = qAbs(card.width() - box.width()) < 1.0;
        const bool fillsHeight = qAbs(card.height() - box.height()) < 1.0;
        QVERIFY2(fillsWidth || fillsHeight, "the clip does not touch its box");
        QVERIFY(card.width() <= box.width() + 1.0 && card.height() <= box.height() + 1.0);
        QVERIFY(qAbs(card.center().x() - box.center().x()) < 1.0);
        QVERIFY(qAbs(card.center().y() - box.center().y()) < 1.0);
        const QRectF picture = sceneRect(app.find<QQuickItem>("clipImage"));
        QVERIFY(qAbs(picture.width() / picture.height() - qreal(clipSize.width()) / clipSize.height()) < 0.05);
    }

    // The view holds a clip no larger than the largest card the window can
    // show on its screen (the window at the screen's size), in the clip's
    // shape; a clip that fits is held as it is.
    void clipIsHeldNoLargerThanTheScreenCanShow_data()
    {
        QTest::addColumn<QSize>("clipSize");
        QTest::newRow("wider than the screen") << QSize(4000, 600);
        QTest::newRow("taller than half the screen") << QSize(300, 5000);
        QTest::newRow("both") << QSize(6000, 4000);
        QTest::newRow("small, held as it is") << QSize(60, 12);
    }

    void clipIsHeldNoLargerThanTheScreenCanShow()
    {
        QFETCH(QSize, clipSize);
        // The window as large as its screen: its card is the largest there can be.
        AppWindow app;
        QVERIFY(app.load(QGuiApplication::primaryScreen()->size()));
        QVERIFY(showState(app, {QStringLiteral("x"), {}, formulaClipPng(clipSize), false, {}}));

        const QScreen *screen = app.window->screen();
        const qreal ratio = screen->devicePixelRatio();
        const QSizeF largest((screen->size().width() - 72) * ratio, (screen->size().height() / 2.0 - 56) * ratio);
        auto *image = app.find<QQuickItem>("clipImage");
        const QSizeF held(image->implicitWidth(), image->implicitHeight());
        const bool fits = clipSize.width() <= largest.width() && clipSize.height() <= largest.height();
        if (fits) {
            QCOMPARE(held, QSizeF(clipSize));
        } else {
            QVERIFY2(held.width() <= std::ceil(largest.width()) && held.height() <= std::ceil(largest.height()),
                     qPrintable(QStringLiteral("held at %1×%2").arg(held.width()).arg(held.height())));
            QVERIFY(qAbs(held.width() - largest.width()) <= 1.0 || qAbs(held.height() - largest.height()) <= 1.0);
            QVERIFY(qAbs(held.width() / clipSize.width() - held.height() / clipSize.height()) * qMax(held.width(), held.height()) <= 1.0);
        }
        // Drawn in the clip's shape whatever it is held at, and, unless the clip
        // itself is smaller, from at least as many pixels as it covers.
        const QRectF picture = sceneRect(image);
        QVERIFY(qAbs(picture.width() / picture.height() - qreal(clipSize.width()) / clipSize.height())
                < 0.01 * qreal(clipSize.width()) / clipSize.height());
        if (!fits) {
            QVERIFY2(picture.width() * ratio <= held.width() + 1 && picture.height() * ratio <= held.height() + 1,
                     qPrintable(QStringLiteral("%1×%2 drawn from %3×%4")
                                    .arg(picture.width() * ratio).arg(picture.height() * ratio)
                                    .arg(held.width()).arg(held.height())));
        }
    }

    // Where OpenGL would run on the processor, the window is drawn by Qt
    // Quick's software renderer, unless the user chose a renderer. The test
    // runs under Xvfb, which has no graphics hardware
    // (FORMULACLIP_TEST_NO_GRAPHICS_HARDWARE says so).
    void rendererFollowsTheGraphicsHardware()
    {
        if (qEnvironmentVariableIntValue("FORMULACLIP_TEST_NO_GRAPHICS_HARDWARE") == 1)
            QVERIFY(!hasGraphicsHardware());
        AppWindow app;
        QVERIFY(app.load());
        QTRY_VERIFY(app.window->rendererInterface() != nullptr);
        const bool software = app.window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        if (userChoseRenderer())
            QCOMPARE(software, userChoseSoftware());
        else
            QCOMPARE(software, !hasGraphicsHardware());
    }

    // The card and the round button are raised: each casts a shadow below
    // it, darker than above it, whatever renderer draws the window.
    void raisedSurfacesCastShadows()
    {
        AppWindow app;
        QVERIFY(app.load());
        QVERIFY(showState(app, {{}, QStringLiteral("plain words"), formulaClipPng(), false, {}}));
        auto *button = app.find<QQuickItem>("captureButton");
        auto *card = app.find<QQuickItem>("clipCard");
        QTRY_VERIFY(shown(card) && card->width() > 0);
        QTest::qWait(50);
        const QImage frame = app.window->grabWindow();
        const qreal ratio = frame.devicePixelRatio();
        const QColor background = app.window->color();
        const auto at = [ratio](QPointF point) { return point * ratio; };

        const QRectF fab = sceneRect(button);
        // The button itself is drawn in the accent colour.
        const QColor face = frame.pixelColor(at(fab.center() + QPointF(0, fab.height() / 4)).toPoint());
        QVERIFY2(face.blue() > face.red() + 60, qPrintable(face.name()));
        const int belowFab = darkening(frame, at(QPointF(fab.center().x(), fab.bottom() + 3)), background);
        const int aboveFab = darkening(frame, at(QPointF(fab.center().x(), fab.top() - 3)), background);
        QVERIFY2(belowFab >= 12 && belowFab > aboveFab + 6,
                 qPrintable(QStringLiteral("below %1, above %2").arg(belowFab).arg(aboveFab)));

        const QRectF clip = sceneRect(card);
        const int belowCard = darkening(frame, at(QPointF(clip.center().x(), clip.bottom() + 3)), background);
        const int aboveCard = darkening(frame, at(QPointF(clip.center().x(), clip.top() - 3)), background);
        const int besideCard = darkening(frame, at(QPointF(clip.right() + 2, clip.center().y())), background);
        QVERIFY2(belowCard >= 12 && belowCard > aboveCard + 6 && besideCard > 0,
                 qPrintable(QStringLiteral("below %1, above %2, beside %3").arg(belowCard).arg(aboveCard).arg(besideCard)));
    }

    // Without mipmaps a picture drawn at a fraction of its size loses thin
    // strokes: there the clip is held near the card's size, and held again
    // when the window grows.
    void clipIsHeldNearTheCardSizeWithoutMipmaps_data()
    {
        QTest::addColumn<QSize>("clipSize");
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("whole screen in a small window") << QSize(1920, 1080) << QSize(640, 480);
        QTest::newRow("tall clip") << QSize(400, 3000) << QSize(800, 600);
        QTest::newRow("wide clip in a large window") << QSize(5000, 700) << QSize(1200, 780);
    }

    void clipIsHeldNearTheCardSizeWithoutMipmaps()
    {
        QFETCH(QSize, clipSize);
        QFETCH(QSize, windowSize);
        AppWindow app;
        QVERIFY(app.load(windowSize));
        QTRY_VERIFY(app.window->rendererInterface() != nullptr);
        if (app.window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
            QVERIFY2(userChoseRenderer() || hasGraphicsHardware(), "no graphics hardware, yet not the software renderer");
            QSKIP("this renderer draws with mipmaps: the clip is held at the screen's largest card");
        }
        QVERIFY(showState(app, {QStringLiteral("x"), {}, formulaClipPng(clipSize), false, {}}));

        auto *image = app.find<QQuickItem>("clipImage");
        const qreal ratio = app.window->screen()->devicePixelRatio();
        const auto heldNearCard = [&](QString *why) {
            const QSizeF held(image->implicitWidth(), image->implicitHeight());
            const QSizeF drawn = sceneRect(image).size() * ratio;
            *why = QStringLiteral("%1×%2 drawn from %3×%4").arg(drawn.width()).arg(drawn.height())
                       .arg(held.width()).arg(held.height());
            return held.width() >= drawn.width() - 1 && held.height() >= drawn.height() - 1
                && held.width() <= std::sqrt(2.0) * drawn.width() + 1
                && held.height() <= std::sqrt(2.0) * drawn.height() + 1;
        };
        QString why;
        QTRY_VERIFY2(heldNearCard(&why), qPrintable(why));

        // The window's content follows a resize once the X server has
        // answered: the card grows first, then the clip is held anew.
        const QSize screen = app.window->screen()->size();
        app.window->resize(screen);
        QTRY_COMPARE(app.window->contentItem()->size(), QSizeF(screen));
        QTRY_VERIFY2(heldNearCard(&why), qPrintable(why));
    }

    void longFailureTextWrapsInsideTheLowerHalf()
    {
        AppWindow app;
        QVERIFY(app.load());
        const QString longText = QStringLiteral("Could not reach the recognition service: ").repeated(4);
        QVERIFY(showState(app, {{}, {}, formulaClipPng(), false, longText}));
        auto *failure = app.find<QQuickItem>("failureText");
        const QRectF half = sceneRect(app.find<QQuickItem>("lowerHalf"));
        const QRectF text = sceneRect(failure);
        QVERIFY(failure->property("lineCount").toInt() > 1);
        QCOMPARE(text.left(), half.left() + 32);
        QCOMPARE(text.right(), half.right() - 32);
    }

    // A theme change swaps colours under a fading picture of the old frame;
    // the page and what it shows stay as they are.
    void themeFollowsTheSystemWhileRunning()
    {
        AppWindow app;
        QVERIFY(app.load());
        QVERIFY(showState(app, {{}, QStringLiteral("plain words"), formulaClipPng(), false, {}}));
        HomePage *page = app.page();
        auto *frame = app.find<QQuickItem>("frame");
        const QColor lightBackground = app.window->color();
        Q_UNUSED(frame);

        app.appearance.setDark(true);
        auto *fade = app.find<QQuickItem>("themeTransition");
        QTRY_VERIFY_WITH_TIMEOUT(app.window->property("darkTheme").toBool(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!fade->isVisible(), 2000);
        QVERIFY(app.window->color() != lightBackground);
        QCOMPARE(app.page(), page);
        QCOMPARE(page->ocrText(), QStringLiteral("plain words"));
        QVERIFY(shown(app.find<QQuickItem>("plainText")));

        app.appearance.setDark(false);
        QTRY_VERIFY_WITH_TIMEOUT(!app.window->property("darkTheme").toBool(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(app.window->color(), lightBackground, 2000);
        QCOMPARE(app.page(), page);
    }

    // However fast the system's setting changes, the window ends in the
    // setting's last value, within one fade.
    void quickThemeChangesEndInTheSystemTheme_data()
    {
        QTest::addColumn<bool>("startDark");
        QTest::addColumn<int>("pauseMs"); // between the two changes
        QTest::newRow("light, dark and back within 3 ms") << false << 3;
        QTest::newRow("dark, light and back within 3 ms") << true << 3;
        QTest::newRow("light, dark and back at once") << false << 0;
    }

    void quickThemeChangesEndInTheSystemTheme()
    {
        QFETCH(bool, startDark);
        QFETCH(int, pauseMs);
        AppWindow app;
        app.appearance.setDark(startDark);
        QVERIFY(app.load());
        QVERIFY(showState(app, {{}, QStringLiteral("plain words"), formulaClipPng(), false, {}}));
        const QColor startBackground = app.window->color();
        QCOMPARE(app.window->property("darkTheme").toBool(), startDark);

        app.appearance.setDark(!startDark);
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
        app.appearance.setDark(startDark);

        auto *fade = app.find<QQuickItem>("themeTransition");
        // One grab and one fade at most; then the window holds still.
        QTest::qWait(600);
        QCOMPARE(app.window->property("darkTheme").toBool(), startDark);
        QVERIFY(!fade->isVisible());
        QCOMPARE(app.window->color(), startBackground);
    }

    // A change that comes while the last one still fades starts a new fade
    // from the picture on screen instead of jumping to the new theme.
    void changeDuringAFadeFadesFromWhatIsOnScreen_data()
    {
        QTest::addColumn<bool>("startDark");
        QTest::newRow("to dark and back to light") << false;
        QTest::newRow("to light and back to dark") << true;
    }

    void changeDuringAFadeFadesFromWhatIsOnScreen()
    {
        QFETCH(bool, startDark);
        AppWindow app;
        app.appearance.setDark(startDark);
        QVERIFY(app.load());
        const QColor startBackground = app.window->color();
        auto *fade = app.find<QQuickItem>("themeTransition");

        app.appearance.setDark(!startDark);
        QTRY_VERIFY_WITH_TIMEOUT(fade->isVisible() && fade->opacity() < 0.8, 2000);
        QCOMPARE(app.window->property("darkTheme").toBool(), !startDark);

        // The picture on top becomes whole again: a new fade began from the screen.
        qreal highest = 0;
        const auto watch = connect(fade, &QQuickItem::opacityChanged, this,
                                   [&] { highest = qMax(highest, fade->opacity()); });
        app.appearance.setDark(startDark);
        QTRY_COMPARE_WITH_TIMEOUT(app.window->property("darkTheme").toBool(), startDark, 1000);
        disconnect(watch);
        QCOMPARE(highest, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!fade->isVisible(), 2000);
        QCOMPARE(app.window->color(), startBackground);
    }

    // The picture laid over a theme change holds the old background too, so
    // that the background fades with everything else instead of jumping.
    void backgroundFadesWithTheRest_data()
    {
        QTest::addColumn<bool>("startDark");
        QTest::newRow("to dark") << false;
        QTest::newRow("to light") << true;
    }

    void backgroundFadesWithTheRest()
    {
        QFETCH(bool, startDark);
        AppWindow app;
        app.appearance.setDark(startDark);
        QVERIFY(app.load());
        const QColor before = app.window->color();
        auto *fadeOut = app.window->findChild<QObject *>(QStringLiteral("themeFade"));
        QVERIFY(fadeOut);
        // The fade held as it starts, and the old picture laid whole over the
        // new theme, as it is at the fade's first moment.
        AnimationHold hold;
        QVERIFY(connect(fadeOut, SIGNAL(started()), &hold, SLOT(hold())));

        app.appearance.setDark(!startDark);
        QTRY_VERIFY_WITH_TIMEOUT(fadeOut->property("paused").toBool(), 2000);
        QVERIFY(app.window->color() != before);
        auto *picture = app.find<QQuickItem>("themeTransition");
        picture->setOpacity(1);
        const QImage frame = app.window->grabWindow();
        // A corner nothing else is drawn on.
        const QColor corner = frame.pixelColor(4, 4);
        QVERIFY2(std::abs(corner.lightness() - before.lightness()) <= 4,
                 qPrintable(QStringLiteral("%1 over %2 (was %3)").arg(corner.name(), app.window->color().name(), before.name())));
        fadeOut->setProperty("paused", false);
        QTRY_VERIFY_WITH_TIMEOUT(!picture->isVisible(), 2000);
    }

    // The round button is the screen's one action: it holds the focus from the
    // start, Tab comes back to it, and Space, Enter and Return press it.
    void captureButtonWorksFromTheKeyboard()
    {
        auto capture = std::make_unique<FakeRegionCapture>();
        FakeTemporaryDirectory directory;
        AppWindow app;
        app.services = fakeServices(capture.get(), &directory, {});
        QVERIFY(app.load());
        app.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(app.window));
        auto *button = app.find<QQuickItem>("captureButton");
        QTRY_VERIFY(button->hasActiveFocus());

        QTest::keyClick(app.window, Qt::Key_Tab);
        QTRY_VERIFY(button->hasActiveFocus());
        // Focus that came from the keyboard shows, in Material's way.
        QVERIFY(button->property("visualFocus").toBool());

        const QList<Qt::Key> keys{Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            capture->script.push_back({std::nullopt, false, false}); // the user cancels
            QTest::keyClick(app.window, keys.at(i));
            QTRY_COMPARE(capture->paths.size(), i + 1);
        }
        QTest::qWait(50);
        QCOMPARE(capture->paths.size(), keys.size()); // one press each, no more

        // A screen reader's press action is one press too.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        capture->script.push_back({std::nullopt, false, false});
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(capture->paths.size(), keys.size() + 1);
        QTest::qWait(50);
        QCOMPARE(capture->paths.size(), keys.size() + 1);
        QCOMPARE(app.page()->state(), HomePage::PageState::NoClip);
    }

    // What a screen reader is told: the button by its name, the formula by its
    // LaTeX, the texts by themselves.
    void screenReaderNamesWhatIsShown()
    {
        // As when a screen reader is running: Qt Quick's texts name
        // themselves only while accessibility is active.
        QAccessible::setActive(true);
        AppWindow app;
        QVERIFY(app.load());
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(app.find<QQuickItem>("captureButton"));
        QVERIFY(button);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Take a screenshot"));
        QVERIFY(button->actionInterface());
        QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

        QVERIFY(showState(app, {QStringLiteral("\\frac{a}{b}"), {}, formulaClipPng(), false, {}}));
        QAccessibleInterface *formula = QAccessible::queryAccessibleInterface(app.find<QQuickItem>("formula"));
        QVERIFY(formula);
        QCOMPARE(formula->text(QAccessible::Name), QStringLiteral("\\frac{a}{b}"));

        QVERIFY(showState(app, {{}, QStringLiteral("plain words"), formulaClipPng(), false, {}}));
        QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(app.find<QQuickItem>("plainText"));
        QCOMPARE(plain->text(QAccessible::Name), QStringLiteral("plain words"));
        QVERIFY(showState(app, {{}, {}, formulaClipPng(), false, QStringLiteral("No connection")}));
        QAccessibleInterface *failure = QAccessible::queryAccessibleInterface(app.find<QQuickItem>("failureText"));
        QCOMPARE(failure->text(QAccessible::Name), QStringLiteral("No connection"));
    }

    // A message that cannot be typeset is reached with Tab, selected and
    // copied with the keyboard alone.
    void formulaMessageIsCopiedWithTheKeyboard()
    {
        AppWindow app;
        QVERIFY(app.load());
        app.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(app.window));
        QVERIFY(showState(app, {QStringLiteral("\\frac{a"), {}, formulaClipPng(), false, {}}));
        auto *formula = app.find<QQuickItem>("formula");
        QTRY_COMPARE_WITH_TIMEOUT(formula->property("status").toInt(), 2, 15000);
        auto *message = app.find<QQuickItem>("formulaMessage");
        QTRY_VERIFY(message->isVisible());

        QTest::keyClick(app.window, Qt::Key_Tab);
        if (!message->hasActiveFocus())
            QTest::keyClick(app.window, Qt::Key_Tab);
        QTRY_VERIFY(message->hasActiveFocus());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(app.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(app.window, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), message->property("text").toString());
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Parser Error: ")));
    }

    void localeIsUsEnglishWhateverTheSystemSays()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        AppWindow app;
        QVERIFY(app.load());
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        // The controls of the screen with a clip, made after the first frame.
        QTRY_VERIFY(app.find<QQuickItem>("busyIndicator"));
        const auto locale = app.find<QQuickItem>("busyIndicator")->property("locale").value<QLocale>();
        QCOMPARE(locale.name(), QStringLiteral("en_US"));
    }
};

QTEST_MAIN(TestAppScreen)
#include "tst_app_screen.moc"
