// Whether the X server draws OpenGL on a graphics processor: the reading of
// its extensions, and the question put to a live server (Xvfb here), checked
// against what xdpyinfo lists.
#include "platform/linux/x11_graphics.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

using namespace formulaclip;

// Compares the two pure decisions, made from a list of extension names and from a display name,
// with tables of known answers, and then the live query with what xdpyinfo prints. The last test
// ties the parts together: the list it reads from xdpyinfo goes through the same two decision
// functions to give the answer expected from the server. It therefore needs a running X server,
// named by DISPLAY, and xdpyinfo on the path.
class TestX11Graphics : public QObject {
    Q_OBJECT

private slots:
    void extensionsTellHardwareFromSoftware_data()
    {
        QTest::addColumn<QByteArrayList>("extensions");
        QTest::addColumn<bool>("accelerated");
        QTest::newRow("Xorg with direct rendering") << QByteArrayList{"GLX", "DRI3", "Present", "DRI2"} << true;
        QTest::newRow("older direct rendering only") << QByteArrayList{"GLX", "DRI2"} << true;
        QTest::newRow("NVIDIA's driver") << QByteArrayList{"GLX", "NV-GLX", "NV-CONTROL"} << true;
        // GLX and Present also stand in the first, accelerated row, so neither of them may count
        // as a sign of hardware.
        QTest::newRow("Xvfb: indirect GLX only") << QByteArrayList{"GLX", "MIT-SHM", "Present", "RENDER"} << false;
        QTest::newRow("no GLX at all") << QByteArrayList{"MIT-SHM", "XTEST"} << false;
        QTest::newRow("nothing") << QByteArrayList{} << false;
        // No near match may count: "dri3" differs in case, "DRI" is only the start of a name, and
        // NV-CONTROL without NV-GLX is not enough.
        QTest::newRow("names are exact") << QByteArrayList{"dri3", "DRI", "NV-CONTROL"} << false;
    }

    void extensionsTellHardwareFromSoftware()
    {
        QFETCH(QByteArrayList, extensions);
        QFETCH(bool, accelerated);
        QCOMPARE(x11ExtensionsAccelerateGraphics(extensions), accelerated);
    }

    void displayNameTellsRemoteFromLocal_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("remote");
        QTest::newRow("local") << QByteArray(":0") << false;
        QTest::newRow("local screen") << QByteArray(":1.0") << false;
        QTest::newRow("local socket by name") << QByteArray("unix:0") << false;
        QTest::newRow("socket path") << QByteArray("/tmp/.X11-unix/X0") << false;
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("ssh -X") << QByteArray("localhost:10.0") << true;
        QTest::newRow("another machine") << QByteArray("workstation.example:0") << true;
        // Only the last colon parts host from display number: "::1:0" is host "::1", display 0. A
        // reader that stops at the first colon finds no host and calls it local.
        QTest::newRow("IPv6 loopback") << QByteArray("::1:0") << true;
    }

    void displayNameTellsRemoteFromLocal()
    {
        QFETCH(QByteArray, display);
        QFETCH(bool, remote);
        QCOMPARE(x11DisplayIsRemote(display), remote);
    }

    void serverIsAskedForEachExtension()
    {
        QProcess xdpyinfo;
        xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-queryExtensions")});
        QVERIFY2(xdpyinfo.waitForFinished(10000) && xdpyinfo.exitCode() == 0, "xdpyinfo did not run");
        QByteArrayList listed;
        // Set by the heading line. The names follow it indented by four spaces, so the first line
        // indented less ends the list.
        bool inList = false;
        for (const QByteArray &line : xdpyinfo.readAllStandardOutput().split('\n')) {
            if (line.startsWith("number of extensions:")) {
                inList = true;
                continue;
            }
            if (inList && !line.startsWith("    "))
                break;
            // "    MIT-SHM  (opcode: 130, base event: 65, base error: 128)"
            if (inList)
                listed.append(line.trimmed().split(' ').value(0));
        }
        QVERIFY2(listed.size() > 3, "xdpyinfo listed no extensions");

        // Some the server has, some it has not, in an order of our own.
        const QByteArrayList asked{"NO-SUCH-EXTENSION", listed.last(), "DRI3", listed.first(), "NV-GLX", "DRI2"};
        // Built by walking the names asked for, not the server's list, so the comparison below
        // also fixes the order of the answer.
        QByteArrayList expected;
        for (const QByteArray &name : asked) {
            if (listed.contains(name))
                expected.append(name);
        }
        const std::optional<QByteArrayList> present = presentX11Extensions(asked);
        QVERIFY(present.has_value());
        QCOMPARE(*present, expected);
        // With Xvfb's usual list the expected answer is false. On a desktop with DRI3 and DISPLAY
        // ":0" it is true, and over a forwarded display it is false again whatever the extensions.
        QCOMPARE(x11ServerAcceleratesGraphics(),
                 std::optional<bool>(x11ExtensionsAccelerateGraphics(listed) && !x11DisplayIsRemote(qgetenv("DISPLAY"))));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    TestX11Graphics test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_graphics.moc"
