// The floor: a bare Qt Quick window of the application's size, loaded from
// QML like the application's, on the same Qt and platform, with the probe.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 800; height: 600; visible: true; title: \"Bare window\" }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
