#pragma once

#include "ui/widgets/pages/home/home_model.h"

#include <QObject>

class QQmlEngine;

namespace formulaclip {

// The home page's services for the views of one QML engine: the application
// root provides them before it loads its views, and the scope that makes the
// page takes them from its engine. The application's own, or a test's.
class HomeServices : public QObject {
    Q_OBJECT

public:
    // Makes `services` the ones of `engine`'s views; the engine owns them.
    static void provide(QQmlEngine &engine, HomePage::Services services);
    // The services provided for `engine`, or null.
    static const HomeServices *of(const QQmlEngine &engine);

    // The application's: this system's facilities as the platform registry
    // holds them at each press, the capture path looked up once per process,
    // and the build's endpoint.
    static HomePage::Services ofApplication();

    const HomePage::Services &services() const { return m_services; }

private:
    HomeServices(HomePage::Services services, QObject *parent);

    HomePage::Services m_services;
};

} // namespace formulaclip
