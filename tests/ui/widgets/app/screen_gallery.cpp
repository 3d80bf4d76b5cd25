// Writes a picture of every state of the home screen, light and dark, at a
// small and a large window size, so a person can look at them.
//
// usage: screen-gallery OUTPUT_DIR   (needs a display: run under xvfb-run)
#include "tests/ui/widgets/app/app_fixture.h"
#include "tests/ui/widgets/pages/home/home_page_test_access.h"

#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <cstdio>

using namespace formulaclip;
using namespace formulaclip::test;
using Fields = HomePageTestAccess::Fields;

// Takes one picture per window size, theme and state: 2 × 2 × 7 = 28 when all goes well. A picture
// that fails is counted and the run goes on. Exits with 2 without a directory, 1 after any
// failure, else 0.
int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    // Checked only after QGuiApplication has taken Qt's own options, such as -platform, out of
    // argv, so that argv[1] is the directory.
    if (argc < 2) {
        std::fprintf(stderr, "usage: screen-gallery OUTPUT_DIR\n");
        return 2;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Makes missing parents too. The result is not looked at here: in a directory that could not
    // be made, each save below fails and is counted.
    QDir().mkpath(out.path());

    const QByteArray clip = formulaClipPng();
    // "busy" and "nothing-found" differ only in the loading flag.
    const QList<QPair<QString, Fields>> states = {
        {QStringLiteral("no-clip"), Fields{}},
        {QStringLiteral("busy"), Fields{{}, {}, clip, true, {}}},
        {QStringLiteral("formula"), Fields{QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}"), {}, clip, false, {}}},
        {QStringLiteral("formula-rejected"), Fields{QStringLiteral("\\frac{1}{3"), {}, clip, false, {}}},
        {QStringLiteral("plain-text"), Fields{{}, QStringLiteral("The integral of x squared from zero to one"), clip, false, {}}},
        {QStringLiteral("failure"), Fields{{}, {}, clip, false,
                                           QStringLiteral("Host not found: recognition.example.invalid "
                                                          "(https://recognition.example.invalid/cameraexp/api/v1/getlatex)")}},
        {QStringLiteral("nothing-found"), Fields{{}, {}, clip, false, {}}},
    };
    int failures = 0;
    for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
        for (const bool dark : {false, true}) {
            for (const auto &[name, fields] : states) {
                // A new window for each picture, so no state or running fade carries over to the
                // next.
                AppWindow app;
                app.appearance.setDark(dark);
                // Without a loaded window there may be no page to fill in, so the picture is
                // skipped.
                if (!app.load(size)) {
                    ++failures;
                    continue;
                }
                HomePageTestAccess::set(*app.page(), fields);
                // Let the clip decode, the formula typeset and the indicator turn a little.
                auto *formula = app.find<QQuickItem>("formula");
                // Status leaves 0 for rejected LaTeX as well, so "formula-rejected" is no failure.
                // A timeout adds 1, yet the picture is still taken.
                if (!fields.latex.isEmpty())
                    failures += !QTest::qWaitFor([&] { return formula->property("status").toInt() != 0; }, 15000);
                QTest::qWait(fields.isLoading ? 600 : 300);
                const QImage shot = app.window->grabWindow();
                // For example busy-dark-1920x1080.png.
                const QString file = out.filePath(QStringLiteral("%1-%2-%3x%4.png")
                                                      .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                                      .arg(size.width())
                                                      .arg(size.height()));
                if (!shot.save(file))
                    ++failures;
                else
                    std::printf("%s\n", qPrintable(file));
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
