// The portal capture against a stand-in portal on a private bus: every
// answer a portal can give, answers that come at once, and the choice
// between the portal and the other ways to clip.
#include "platform/linux/linux_region_capture.h"
#include "platform/linux/portal_region_capture.h"
#include "tests/fake_portal/private_session_bus.h"
#include "tests/platform/capture/capture_run.h"

#include <QCoro/QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace formulaclip;
using namespace formulaclip::test;

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

// Gives each pixel its own colour, so a shifted or mirrored picture cannot compare equal. The
// factors keep every channel below 256 at this size: the last pixel, (39, 29), gets 234, 232 and
// 204.
QImage testPicture()
{
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
    }
    return picture;
}

// A file that cannot be opened reads as empty, so a missing clip fails the comparison with known
// bytes.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestPortalRegionCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        m_bus.becomeSessionBus();
    }

    // The portal is kept from test to test and started only after one has stopped it. If the start
    // fails, QtTest skips the test function itself.
    void init()
    {
        QVERIFY2(m_folder.isValid(), "no temporary folder");
        if (m_portal.state() == QProcess::NotRunning)
            QVERIFY(startPortal());
        m_imagePath = m_folder.filePath(QStringLiteral("clips/math.png"));
    }

    void cleanup()
    {
        // A capture still waiting would outlive the test: without its
        // portal it ends (the next test starts a new one).
        if (m_outcome && !m_outcome->finished()) {
            QVERIFY(stopPortal());
            QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        }
        m_outcome.reset();
        // The last test expects no file at this path, so a clip must not stay behind for it.
        QFile::remove(m_imagePath);
    }

    void cleanupTestCase() { QVERIFY(stopPortal()); }

    void portalAnswer_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<QString>("screenshot"); // png, jpeg, text, missing, or a URI as is
        QTest::addColumn<uint>("delayMs");
        QTest::addColumn<QString>("expected"); // "clip", "none", or a part of the failure's text

        QTest::newRow("clip, answered after a while") << 0u << "png" << 150u << "clip";
        // With no delay the answer can arrive before the caller has dealt with the reply to its
        // call, so a capture that starts listening too late would miss it and run into the
        // timeout.
        QTest::newRow("clip, answered right after the call") << 0u << "png" << 0u << "clip";
        QTest::newRow("clip the portal wrote as JPEG") << 0u << "jpeg" << 0u << "clip";
        QTest::newRow("cancelled by the user") << 1u << "" << 100u << "none";
        QTest::newRow("cancelled right after the call") << 1u << "" << 0u << "none";
        QTest::newRow("portal failed") << 2u << "" << 0u << "response 2";
        QTest::newRow("web address instead of a file") << 0u << "https://example.invalid/shot.png" << 0u
                                                       << "not a local file";
        // QUrl::isLocalFile() looks only at the scheme and accepts this address, so the host has
        // to be checked as well for the row to pass.
        QTest::newRow("file on another host") << 0u << "file://server/shot.png" << 0u << "not a local file";
        QTest::newRow("success without a uri") << 0u << "" << 0u << "not a local file";
        QTest::newRow("screenshot file missing") << 0u << "missing" << 0u << "no screenshot file";
        // The folder does exist, so a check for mere existence would let it through.
        QTest::newRow("a folder instead of a file") << 0u << "folder" << 0u << "no screenshot file";
        QTest::newRow("screenshot is not a picture") << 0u << "text" << 0u << "not a readable picture";
    }

    void portalAnswer()
    {
        QFETCH(uint, response);
        QFETCH(QString, screenshot);
        QFETCH(uint, delayMs);
        QFETCH(QString, expected);

        const QImage picture = testPicture();
        // The web address, the file on another host and the empty string go to the portal as they
        // stand; the other words are turned into file addresses below.
        QString uri = screenshot;
        QByteArray portalFile;
        if (screenshot == QLatin1String("png") || screenshot == QLatin1String("jpeg")) {
            const QString path = m_folder.filePath(QStringLiteral("shot.") + screenshot);
            QVERIFY(picture.save(path, screenshot.toLatin1().constData()));
            uri = QUrl::fromLocalFile(path).toString();
            // Read before the capture runs, because a successful capture removes the portal's
            // file.
            portalFile = readFile(path);
        } else if (screenshot == QLatin1String("text")) {
            const QString path = m_folder.filePath(QStringLiteral("shot.png"));
            // Closed at the end of this block, so the text is on disk before the portal hands out
            // the address.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a picture at all");
            uri = QUrl::fromLocalFile(path).toString();
        } else if (screenshot == QLatin1String("folder")) {
            uri = QUrl::fromLocalFile(m_folder.path()).toString();
        } else if (screenshot == QLatin1String("missing")) {
            uri = QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("gone.png"))).toString();
        }
        // Has to come before the capture starts: it sets the answer and clears the recorded
        // options, so those read further down belong to this row's call.
        QVERIFY(setScreenshotAnswer(response, uri, delayMs));

        // An earlier clip at the path, held open by a reader the way the
        // screen's image view may hold it.
        QVERIFY(QDir().mkpath(QFileInfo(m_imagePath).absolutePath()));
        const QByteArray earlierClip("earlier clip");
        {
            QFile earlier(m_imagePath);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write(earlierClip);
        }
        // Opened before the capture and read only after it, so what it reads shows whether the
        // file that stood here was touched.
        QFile reader(m_imagePath);
        QVERIFY(reader.open(QIODevice::ReadOnly));

        m_outcome = startCapture(std::make_shared<PortalRegionCapture>(), m_imagePath);
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);

        // Checked for every row, since the request has to be the same whatever the portal answers.
        const QVariantMap options = lastScreenshotOptions();
        QCOMPARE(options.value(QStringLiteral("interactive")), QVariant(true));
        QVERIFY(!options.value(QStringLiteral("handle_token")).toString().isEmpty());

        if (expected == QLatin1String("clip")) {
            QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
            QVERIFY(m_outcome->result().has_value());
            const QByteArray bytes = m_outcome->result()->bytes;
            QVERIFY(bytes.startsWith(pngSignature));
            if (screenshot == QLatin1String("png")) {
                QCOMPARE(bytes, portalFile);
            } else {
                // A JPEG has to be encoded anew, so only pixels can match, not bytes. The
                // reference is the portal's file decoded again, not testPicture(), because JPEG
                // has already changed the colours. Both sides get one format because the two
                // decoders may choose different ones.
                QCOMPARE(QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32),
                         QImage::fromData(portalFile).convertToFormat(QImage::Format_RGB32));
            }
            // The portal's own copy is not left behind.
            QVERIFY(!QFile::exists(QUrl(uri).toLocalFile()));
            QCOMPARE(readFile(m_imagePath), bytes);
            // Replaced by a new file, not rewritten in place: the reader
            // still sees the whole earlier clip.
            QCOMPARE(reader.readAll(), earlierClip);
        } else if (expected == QLatin1String("none")) {
            QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
            QVERIFY(!m_outcome->result().has_value());
            QCOMPARE(readFile(m_imagePath), earlierClip);
        } else {
            QVERIFY2(m_outcome->error().contains(expected), qPrintable(m_outcome->error()));
            // A portal that fails is an error of its own and must not look like a system without
            // any way to clip.
            QVERIFY(!m_outcome->notImplemented());
            QCOMPARE(readFile(m_imagePath), earlierClip);
        }
    }

    // A Response that comes late for one request must not be taken for the
    // answer to the next.
    void everyRequestHasItsOwnToken()
    {
        // A cancel at once is the shortest full request and needs no screenshot file; the answer
        // stays set for both rounds.
        QVERIFY(setScreenshotAnswer(1, QString(), 0));
        QStringList tokens;
        for (int i = 0; i < 2; ++i) {
            m_outcome = startCapture(std::make_shared<PortalRegionCapture>(), m_imagePath);
            QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
            tokens << lastScreenshotOptions().value(QStringLiteral("handle_token")).toString();
        }
        // Without this check an empty first token would pass as different from the second.
        QVERIFY(!tokens.first().isEmpty());
        QVERIFY(tokens.first() != tokens.last());
    }

    // Without this the capture would wait forever for an answer that cannot
    // come any more.
    void portalLeavingMidRequestFailsTheCapture()
    {
        // A minute is far beyond the waits below, so the capture cannot end through an answer.
        QVERIFY(setScreenshotAnswer(0, QString(), 60000));
        m_outcome = startCapture(std::make_shared<PortalRegionCapture>(), m_imagePath);
        // The options were cleared by setScreenshotAnswer(), so once they are filled the call has
        // reached the portal. Stopping it earlier would test a portal that is absent from the
        // start, not one that leaves during a request.
        QTRY_VERIFY_WITH_TIMEOUT(!lastScreenshotOptions().isEmpty(), 5000);
        QVERIFY(stopPortal());
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        QVERIFY2(m_outcome->error().contains(QLatin1String("portal left")), qPrintable(m_outcome->error()));
    }

    void linuxCaptureUsesThePortalWhenThereIsOne()
    {
        const QString shot = m_folder.filePath(QStringLiteral("chosen.png"));
        QVERIFY(testPicture().save(shot, "PNG"));
        const QByteArray chosen = readFile(shot);
        QVERIFY(setScreenshotAnswer(0, QUrl::fromLocalFile(shot).toString(), 0));

        QVERIFY(runTask(PortalRegionCapture::isAvailable(QDBusConnection::sessionBus())));
        m_outcome = startCapture(std::make_shared<LinuxRegionCapture>(), m_imagePath);
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        QVERIFY2(m_outcome->error().isEmpty(), qPrintable(m_outcome->error()));
        QVERIFY(m_outcome->result().has_value());
        // The bytes of the portal's file show which way was taken; a clip made by another method
        // would not match them.
        QCOMPARE(m_outcome->result()->bytes, chosen);
    }

    // These tests run on the offscreen platform, where no window of ours
    // could cover the desktop: without a portal nothing can clip.
    void linuxCaptureWithoutPortalOrX11IsNotImplemented()
    {
        // On a platform with real windows another method could step in and the capture would wait
        // for a selection.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        QVERIFY(stopPortal());
        QVERIFY(!runTask(PortalRegionCapture::isAvailable(QDBusConnection::sessionBus())));

        m_outcome = startCapture(std::make_shared<LinuxRegionCapture>(), m_imagePath);
        QTRY_VERIFY_WITH_TIMEOUT(m_outcome->finished(), 5000);
        QVERIFY(m_outcome->notImplemented());
        QVERIFY2(m_outcome->error().contains(QLatin1String("no screen capture method is available")),
                 qPrintable(m_outcome->error()));
        QVERIFY(!QFile::exists(m_imagePath));
    }

private:
    // start() returns before the process has its name on the bus, so success is judged by the
    // name. The forwarded channels put the portal's messages into the test's own output.
    bool startPortal()
    {
        m_portal.setProgram(QStringLiteral(FAKE_PORTAL_PATH));
        m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
        m_portal.start();
        return m_bus.waitForService(portalService);
    }

    bool stopPortal()
    {
        if (m_portal.state() == QProcess::NotRunning)
            return true;
        m_portal.kill();
        // Lets QProcess notice the exit, so that state() is NotRunning when init() decides whether
        // to start a new portal.
        m_portal.waitForFinished(2000);
        // The bus gives up the name separately from the exit of the process. Without this wait
        // isAvailable() could still find a portal that is already gone.
        return QTest::qWaitFor(
            [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService); }, 5000);
    }

    // Blocks for up to five seconds without running the event loop, so a capture in progress makes
    // no headway meanwhile. A failed call comes back as an error message, which the callers have
    // to handle.
    QDBusMessage control(const QString &method, const QVariantList &arguments = {})
    {
        auto call = QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                   QStringLiteral("org.formulaclip.test.FakePortal"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    }

    // Also forgets the options of earlier calls.
    bool setScreenshotAnswer(uint response, const QString &uri, uint delayMs)
    {
        // The values go out as uint, string and uint; an int in their place would change the
        // call's D-Bus signature.
        const QDBusMessage reply = control(QStringLiteral("SetScreenshotAnswer"), {response, uri, delayMs});
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning("SetScreenshotAnswer: %s", qPrintable(reply.errorMessage()));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QVariantMap lastScreenshotOptions()
    {
        const QDBusMessage reply = control(QStringLiteral("LastScreenshotOptions"));
        // An error reply has no map to give, so the result is then empty, the same as when no call
        // was recorded. Nested maps arrive as a QDBusArgument, hence the cast.
        return qdbus_cast<QVariantMap>(reply.arguments().value(0));
    }

    // Declared first and so destroyed last, after the portal process that is connected to it.
    PrivateSessionBus m_bus;
    QProcess m_portal;
    QTemporaryDir m_folder;
    QString m_imagePath;
    // Kept as a member so that cleanup() can still end the capture when a failed check has left
    // the test early.
    std::shared_ptr<CaptureOutcome> m_outcome;
};

QTEST_MAIN(TestPortalRegionCapture)
#include "tst_portal_region_capture.moc"
