// On X11, a desktop portal that offers screenshots and then fails hands the
// capture to our own selection overlay; a cancel by the user in the portal's
// dialog is final and opens nothing.
#include "platform/linux/linux_region_capture.h"
#include "tests/fake_portal/private_session_bus.h"
#include "tests/platform/capture/capture_run.h"
#include "tests/platform/capture/overlay_input.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace formulaclip;
using namespace formulaclip::test;

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
} // namespace

class TestLinuxCaptureFallback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        m_bus.becomeSessionBus();
        m_portal.setProgram(QStringLiteral(FAKE_PORTAL_PATH));
        m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
        m_portal.start();
        QVERIFY(m_bus.waitForService(portalService));
        QVERIFY(m_folder.isValid());
    }

    void cleanupTestCase()
    {
        m_portal.kill();
        m_portal.waitForFinished(2000);
    }

    void portalOutcomeOnX11_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<bool>("overlayOpens");
        QTest::newRow("portal failed (response 2): our own overlay") << 2u << true;
        QTest::newRow("portal's answer unreadable (response 3): our own overlay") << 3u << true;
        QTest::newRow("cancelled in the portal's dialog: nothing more") << 1u << false;
    }

    void portalOutcomeOnX11()
    {
        QFETCH(uint, response);
        QFETCH(bool, overlayOpens);
        QVERIFY(setScreenshotAnswer(response));

        const auto outcome = startCapture(std::make_shared<LinuxRegionCapture>(),
                                          m_folder.filePath(QStringLiteral("math.png")));
        if (overlayOpens) {
            QTRY_VERIFY_WITH_TIMEOUT(visibleOverlay(), 5000);
            QVERIFY(!outcome->finished());
            // The user leaves the overlay too: an ordinary cancel.
            visibleOverlay()->close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished(), 5000);
        QVERIFY2(outcome->error().isEmpty(), qPrintable(outcome->error()));
        QVERIFY(!outcome->result().has_value());
        QTRY_VERIFY(!visibleOverlay());
    }

private:
    bool setScreenshotAnswer(uint response)
    {
        auto call = QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                   QStringLiteral("org.formulaclip.test.FakePortal"),
                                                   QStringLiteral("SetScreenshotAnswer"));
        call.setArguments({response, QString(), 0u});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    PrivateSessionBus m_bus;
    QProcess m_portal;
    QTemporaryDir m_folder;
};

QTEST_MAIN(TestLinuxCaptureFallback)
#include "tst_linux_capture_fallback.moc"
