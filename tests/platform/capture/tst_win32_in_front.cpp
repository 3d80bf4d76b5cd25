// The decision of the in-front test: given the module paths of the process
// that owns the foreground window, is it the system's clipping tool?
#include "platform/windows/win32_capture.h"

#include <QTest>

#include <string>
#include <vector>

using namespace formulaclip::win32;

// Lets the list of module paths be used as a test data column.
Q_DECLARE_METATYPE(std::vector<std::wstring>)

class TestWin32InFront : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the rule: one of the tool's two file names, in exact case, anywhere in any
    // module's path.
    void clippingToolIsRecognisedByItsModules_data()
    {
        QTest::addColumn<std::vector<std::wstring>>("modules");
        QTest::addColumn<bool>("inFront");

        const std::wstring ntdll = L"C:\\Windows\\SYSTEM32\\ntdll.dll";
        const std::wstring apps = L"C:\\Program Files\\WindowsApps\\";
        QTest::newRow("screen clipping host")
            << std::vector<std::wstring>{apps + L"Microsoft.ScreenSketch_11.2\\ScreenClippingHost.exe", ntdll}
            << true;
        // The list has no promised order here, so looking at the first module alone would fail
        // this row.
        QTest::newRow("snipping tool, not the first module")
            << std::vector<std::wstring>{ntdll, apps + L"Microsoft.ScreenSketch_11.2\\SnippingTool\\SnippingTool.exe"}
            << true;
        QTest::newRow("older snipping tool in System32")
            << std::vector<std::wstring>{L"C:\\Windows\\System32\\SnippingTool.exe", ntdll} << true;
        // A comparison with the end of the path would say no here, because .mui follows the name.
        QTest::newRow("name inside a longer path") << std::vector<std::wstring>{L"D:\\x\\ScreenClippingHost.exe.mui"}
                                                   << true;
        QTest::newRow("another program")
            << std::vector<std::wstring>{L"C:\\Windows\\explorer.exe", ntdll} << false;
        QTest::newRow("names are case-sensitive")
            << std::vector<std::wstring>{L"C:\\Windows\\System32\\snippingtool.exe",
                                         L"C:\\x\\SCREENCLIPPINGHOST.EXE"}
            << false;
        // Guards against a search for a shorter piece: this path lacks the Host of
        // ScreenClippingHost.exe.
        QTest::newRow("part of the name only") << std::vector<std::wstring>{L"C:\\x\\ScreenClipping.exe"} << false;
        // With no modules nothing can match, so a process that cannot be looked into counts as
        // another program.
        QTest::newRow("process could not be opened or listed") << std::vector<std::wstring>{} << false;
    }

    void clippingToolIsRecognisedByItsModules()
    {
        QFETCH(std::vector<std::wstring>, modules);
        QFETCH(bool, inFront);
        QCOMPARE(isClippingToolProcess(modules), inFront);
    }
};

// The decision works on plain strings, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestWin32InFront)
#include "tst_win32_in_front.moc"
