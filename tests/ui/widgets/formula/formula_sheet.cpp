// Draws a sheet of formulas with FormulaView in the Material style and saves
// it as a PNG, for a person to look at. Usage:
//   formula_sheet (light|dark) OUTPUT.png
#include "tex/tex_engine.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_FormulaPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args[1] != u"light" && args[1] != u"dark")) {
        std::fprintf(stderr, "usage: %s (light|dark) OUTPUT.png\n", qPrintable(args.value(0)));
        return 2;
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    formulaclip::TexEngine::instance().preload();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("sheetDark"), args[1] == u"dark");
    engine.load(QUrl(QStringLiteral("qrc:/formula_sheet/FormulaSheet.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());

    const QString output = args[2];
    int exitCode = 3;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window->property("loading").toBool())
            return;
        poll.stop();
        // Two more frames so the last pictures are on screen.
        QTimer::singleShot(200, [&] {
            exitCode = window->grabWindow().save(output) ? 0 : 1;
            app.quit();
        });
    });
    poll.start(50);
    QTimer::singleShot(30000, &app, [&] {
        std::fprintf(stderr, "formulas still loading after 30 s\n");
        app.exit(4);
    });
    const int loopCode = app.exec();
    return loopCode != 0 ? loopCode : exitCode;
}
