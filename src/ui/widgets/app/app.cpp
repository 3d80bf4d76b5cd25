#include "ui/widgets/app/app.h"

#include "platform/platform.h"
#include "tex/tex_engine.h"
#include "ui/widgets/app/process_setup.h"
#include "ui/widgets/elevation/material_style.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/pages/home/home_services.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(FormulaClip_AppPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_ElevationPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_FormulaPlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_HomePlugin)
Q_IMPORT_QML_PLUGIN(FormulaClip_SnackbarPlugin)

namespace formulaclip {

QQuickWindow *loadApp(QQmlApplicationEngine &engine, SystemAppearance *appearance, HomePage::Services services)
{
    // One locale whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Material's typeface for any text that names no font of its own.
    QGuiApplication::setFont(MaterialStyle::body());
    // Our QML modules are compiled into the binary under this prefix; Qt 6.4
    // does not search it by default.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QUrl url(QStringLiteral("qrc:/qt/qml/FormulaClip/App/App.qml"));

    // Reading the window's types (Qt Quick's registration, our modules'
    // imports) is QML's loader thread's work, which this thread would only
    // wait for inside the load below: some 4 ms. Begun here, it runs while
    // this thread does what the window needs first anyway, and waits for the
    // X server, the session bus and the portal. The load takes the same
    // types, finished or not. (The engine installs its file selector at that
    // load, so this early read would not see "+selector" variants of our
    // files; there are none.)
    const QQmlComponent typesAhead(&engine, url, QQmlComponent::Asynchronous);
    process::chooseRenderer();
    // The screen reader's bridge, which the first accessible item would
    // start in the middle of making the window: a round trip to the X server
    // and two calls on the session bus (up to 2 ms of waiting, measured).
    (void)QAccessible::isActive();
    HomeServices::provide(engine, std::move(services));
    appearance->awaitFirstFrameSettings();
    // The first screen's one text.
    process::prepareText(MaterialStyle::headlineMedium(), HomePage::prompt());
    engine.setInitialProperties({{QStringLiteral("appearance"), QVariant::fromValue<QObject *>(appearance)}});
    engine.load(url);
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window) {
        // At the event loop's turn after the first frame.
        QObject::connect(window, &QQuickWindow::frameSwapped, appearance, &SystemAppearance::followChanges,
                         static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    return window;
}

namespace {

// The program's icon where its package puts it. Found by its place in the
// hicolor theme, a few file checks: asking the icon theme for it by name
// read every folder of the theme, some 7 ms of the user-interface thread
// just after the first frame. Elsewhere (Windows takes the icon from the
// program file; a build run in place has none) it is null.
QIcon installedIcon()
{
    QIcon icon;
    for (const int size : {32, 48, 64, 128}) {
        const QString path = QStandardPaths::locate(
            QStandardPaths::GenericDataLocation, QStringLiteral("icons/hicolor/%1x%1/apps/formula-clip.png").arg(size));
        if (!path.isEmpty())
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}

} // namespace

int runApp(int argc, char **argv)
{
    process::beforeApplication();
    // The platform facilities are in place before anything can ask for them.
    registerPlatformFacilities();

    QGuiApplication app(argc, argv);
    const std::jthread fonts = process::warmUpFonts();
    // Asks the system for its light or dark setting, answered while the
    // window is being built.
    SystemAppearance *appearance = createSystemAppearance(&app);
    QGuiApplication::setApplicationName(QStringLiteral("formula-clip"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Formula Clip"));
    QGuiApplication::setDesktopFileName(QStringLiteral("formula-clip"));

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadApp(engine, appearance, HomeServices::ofApplication());
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
            // Loading the typesetter takes some 50 ms of a thread of its own.
            // Started before the first frame, it held the frame back by a
            // sixth on two cores (it competed with QML's type loading); from
            // here it is still ready long before a first clip can be drawn.
            // A formula asked for sooner loads it itself.
            TexEngine::instance().preload();
            // Trusting the CAs the environment names means reading them and
            // the system's store: a few hundred milliseconds of a worker
            // thread. Begun here rather than at the first press, it is done
            // before a user's first drag ends. With nothing named it costs
            // nothing.
            (void)HomeServices::ofApplication().endpoint();
            // For window managers that do not look the icon up by the desktop
            // file: after the first frame, not before it.
            if (const QIcon icon = installedIcon(); !icon.isNull())
                QGuiApplication::setWindowIcon(icon);
            process::afterFirstFrame();
        },
        Qt::SingleShotConnection);
    return QGuiApplication::exec();
}

} // namespace formulaclip
