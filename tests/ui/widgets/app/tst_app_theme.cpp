// The window follows the desktop's light/dark preference from the portal,
// from the first frame on and while it runs.
#include "platform/platform.h"
#include "tests/fake_portal/private_session_bus.h"
#include "tests/ui/widgets/app/app_fixture.h"
#include "tests/ui/widgets/pages/home/home_page_test_access.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include <memory>
#include <optional>

using namespace formulaclip;
using namespace formulaclip::test;

class TestAppTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        m_bus.becomeSessionBus();
        m_portal.setProgram(QStringLiteral(FAKE_PORTAL_PATH));
        m_portal.setArguments({QStringLiteral("--color-scheme"), QStringLiteral("1")});
        m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
        m_portal.start();
        // QProcess::start() doesn't wait for the program to be ready, so hold here until the
        // portal owns its name; the test reads the preference straight away.
        QVERIFY(m_bus.waitForService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void cleanupTestCase()
    {
        m_portal.kill();
        m_portal.waitForFinished(2000);
    }

    // Whatever a test left held is answered.
    void cleanup() { holdSettings(false); }

    void startsDarkThenFollowsTheSwitchToLight()
    {
        // Asked for here, answered while the window is built, taken before it shows.
        SystemAppearance *appearance = createSystemAppearance(nullptr);
        std::unique_ptr<SystemAppearance> owner(appearance);

        AppWindow app;
        // The theme the window is made with, before its first frame.
        std::optional<bool> madeDark;
        QObject::connect(app.engine.get(), &QQmlApplicationEngine::objectCreated, app.engine.get(),
                         [&madeDark](QObject *root) {
                             if (root)
                                 madeDark = root->property("darkTheme").toBool();
                         });
        QVERIFY(app.load({800, 600}, appearance));
        // Dark from the first frame: the theme was known before the window showed.
        QVERIFY2(madeDark.value_or(false), "the portal's preference was not read before the window opened");
        QVERIFY(app.window->property("darkTheme").toBool());
        const QColor darkBackground = app.window->color();
        QVERIFY(darkBackground.lightness() < 100);

        HomePage *page = app.page();
        HomePageTestAccess::set(*page, {QString(), QStringLiteral("kept"), formulaClipPng(), false, {}});

        setColorScheme(2); // prefer light
        QTRY_VERIFY_WITH_TIMEOUT(!appearance->isDark(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.window->color().lightness() > 200, 3000);
        QCOMPARE(app.page(), page);
        QCOMPARE(page->ocrText(), QStringLiteral("kept"));

        setColorScheme(1);
        QTRY_VERIFY_WITH_TIMEOUT(appearance->isDark(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.window->color(), darkBackground, 3000);
        QCOMPARE(app.page(), page);
        app.engine.reset();
    }

    // A portal that answers later than the first frame can wait (one started
    // on demand at login): the window opens in the light theme at once, then
    // takes the dark one when the answer comes.
    void aLateAnswerIsTakenWhenItComes()
    {
        holdSettings(true);
        SystemAppearance *appearance = createSystemAppearance(nullptr);
        std::unique_ptr<SystemAppearance> owner(appearance);
        appearance->awaitFirstFrameSettings();
        QVERIFY2(!appearance->isDark(), "the first frame took an answer the portal had not given");
        holdSettings(false);
        QTRY_VERIFY_WITH_TIMEOUT(appearance->isDark(), 5000);
    }


    // A change made before the window follows the portal (it subscribes once
    // its first frame is up) is not lost.
    void aChangeBeforeFollowingIsTaken()
    {
        SystemAppearance *appearance = createSystemAppearance(nullptr);
        std::unique_ptr<SystemAppearance> owner(appearance);
        appearance->awaitFirstFrameSettings();
        QVERIFY(appearance->isDark());
        setColorScheme(2); // announced to nobody yet
        appearance->followChanges();
        QTRY_VERIFY_WITH_TIMEOUT(!appearance->isDark(), 5000);
        setColorScheme(1);
        QTRY_VERIFY_WITH_TIMEOUT(appearance->isDark(), 5000);
    }

private:
    void holdSettings(bool held) { tellPortal(QStringLiteral("HoldSettings"), held); }
    void setColorScheme(uint scheme) { tellPortal(QStringLiteral("SetColorScheme"), scheme); }

    // One of the test portal's own calls, with its one argument.
    void tellPortal(const QString &method, const QVariant &value)
    {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                   QStringLiteral("/org/freedesktop/portal/desktop"),
                                                   QStringLiteral("org.formulaclip.test.FakePortal"), method);
        call << value;
        const auto reply = QDBusConnection::sessionBus().call(call);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // Members are destroyed in reverse order, so the portal process goes before its bus.
    PrivateSessionBus m_bus;
    QProcess m_portal;
};

QTEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
