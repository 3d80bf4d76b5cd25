/*
 * Checks guarded registration, the private temporary folder and the reading of desktop settings
 * values, with no screen needed. A function ending in _data fills a table; Qt Test then runs its
 * namesake once per row, which picks up its cells with QFETCH. The folder tests act on real
 * directories under a fresh QTemporaryDir, so none sees what another left. The message handler and
 * XDG_RUNTIME_DIR are shared by the whole process, so the tests that change them undo that before
 * checking results.
 */
#include "platform/linux/portal_appearance.h"
#include "platform/linux/private_temporary_directory.h"
#include "platform/platform.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <sys/stat.h>

using namespace formulaclip;

namespace {
QStringList capturedWarnings;
// Qt takes a plain function pointer here, so the messages go to a global list. Other message types
// are dropped while this is installed.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings << message;
}
} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    // A registration that throws costs one console line naming the facility;
    // the ones after it still run.
    void failedRegistrationWritesOneLineAndStartGoesOn()
    {
        capturedWarnings.clear();
        const auto previous = qInstallMessageHandler(captureWarnings);
        bool secondRan = false;
        const bool first = registerGuarded("temporary-directory lookup", [] { throw std::runtime_error("no TEMP"); });
        const bool second = registerGuarded("screen-region capture", [&] { secondRan = true; });
        // Put back before the checks: a failing QVERIFY returns at once and would leave later
        // tests without their normal output.
        qInstallMessageHandler(previous);

        QVERIFY(!first);
        QVERIFY(second);
        QVERIFY(secondRan);
        // The successful registration must add no line. This check also guards the first() calls
        // below, which need a non-empty list.
        QCOMPARE(capturedWarnings.size(), 1);
        QVERIFY(capturedWarnings.first().contains(QLatin1String("temporary-directory lookup")));
        QVERIFY(capturedWarnings.first().contains(QLatin1String("no TEMP")));
        QVERIFY(capturedWarnings.first().contains(QLatin1String("may not work as expected")));
    }

    void privateFolderIsCreatedForThisUserOnly()
    {
        QTemporaryDir parent;
        const QString folder = PrivateTemporaryDirectory::ensurePrivateFolder(parent.path(), QStringLiteral("clips"));
        QFileInfo info(folder);
        QVERIFY(info.isDir());
        // Keeps only the group and other bits, which must all be clear: 0700 passes, while 0750
        // leaves ReadGroup and ExeGroup and fails.
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                       | QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        // Asking again finds the same folder.
        QCOMPARE(PrivateTemporaryDirectory::ensurePrivateFolder(parent.path(), QStringLiteral("clips")), folder);
    }

    void unsafeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link planted at the path") << "link" << "symbolic link";
        QTest::newRow("a file in the way") << "file" << "not a directory";
    }

    void unsafeFolderIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir parent;
        const QString path = QDir(parent.path()).filePath(QStringLiteral("clips"));
        if (kind == QLatin1String("link")) {
            // The link leads to a real directory, so a check that follows links would accept it.
            QDir(parent.path()).mkdir(QStringLiteral("elsewhere"));
            QVERIFY(QFile::link(QDir(parent.path()).filePath(QStringLiteral("elsewhere")), path));
        } else if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        try {
            PrivateTemporaryDirectory::ensurePrivateFolder(parent.path(), QStringLiteral("clips"));
            QFAIL("an unsafe folder was accepted");
        } catch (const std::runtime_error &e) {
            // The reason must match the row, so a refusal for some other cause still fails.
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // A folder of ours that a umask or a tool opened up is closed again.
    void ownFolderOpenToOthersIsClosed()
    {
        QTemporaryDir parent;
        const QString path = QDir(parent.path()).filePath(QStringLiteral("clips"));
        QVERIFY(QDir().mkdir(path));
        // The umask can strip bits from mkdir's mode but not from chmod's, so the folder really
        // starts at 0777.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        QCOMPARE(PrivateTemporaryDirectory::ensurePrivateFolder(parent.path(), QStringLiteral("clips")), path);
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        // st_mode also holds the file type, hence the mask.
        QCOMPARE(info.st_mode & 0777, 0700u);
    }

    void lookupPrefersTheRuntimeFolder()
    {
        QTemporaryDir runtime;
        // Set before the lookup is constructed and kept until its task has ended, so it holds
        // whenever the variable is read.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        PrivateTemporaryDirectory lookup;
        const QString path = test::runTask(lookup.path());
        qunsetenv("XDG_RUNTIME_DIR");
        // The parent of the returned path must be the runtime folder itself, not a deeper level.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());
        QVERIFY(!path.endsWith(QLatin1Char('/')));
    }

    void colorSchemeValue_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("dark");
        QTest::newRow("no preference") << QVariant::fromValue(0u) << false;
        QTest::newRow("prefer dark") << QVariant::fromValue(1u) << true;
        // Shows that only 1 means dark, not every nonzero value.
        QTest::newRow("prefer light") << QVariant::fromValue(2u) << false;
        QTest::newRow("dark wrapped twice, as Read answers")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u)))) << true;
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << false;
    }

    void colorSchemeValue()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, dark);
        QCOMPARE(PortalAppearance::isDarkScheme(value), dark);
    }

    void textScalingValue_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qreal>("factor");
        QTest::newRow("large text") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1.25)))) << 1.25;
        QTest::newRow("default") << QVariant(1.0) << 1.0;
        QTest::newRow("absurdly large is capped") << QVariant(40.0) << 3.0;
        // Zero falls back to 1.0 instead of being raised to some lower limit, whereas 40.0 above
        // is cut to 3.0.
        QTest::newRow("zero is ignored") << QVariant(0.0) << 1.0;
        QTest::newRow("not a number") << QVariant(QStringLiteral("big")) << 1.0;
    }

    void textScalingValue()
    {
        QFETCH(QVariant, value);
        QFETCH(qreal, factor);
        QCOMPARE(PortalAppearance::textScaleFactorFrom(value), factor);
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
