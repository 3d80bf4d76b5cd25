#include "ui/widgets/pages/home/home_services.h"

#include "platform/platform.h"
#include "ui/widgets/pages/home/capture_file_path.h"

#include <QFuture>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>

namespace formulaclip {

namespace {
// The endpoint names the certificates of SSL_CERT_FILE / SSL_CERT_DIR, and then
// the exchange needs the system's CA store too: a few hundred milliseconds of
// disk reads and parsing, done once per process on a worker thread. The
// application asks for it after its first frame, so that it neither competes
// with the window's start nor keeps the first request waiting; the first press
// asks for it too, for views that did not.
QFuture<RecognitionEndpoint> buildEndpoint()
{
    static const QFuture<RecognitionEndpoint> future = QtConcurrent::run(&RecognitionEndpoint::load);
    return future;
}
} // namespace

HomeServices::HomeServices(HomePage::Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

void HomeServices::provide(QQmlEngine &engine, HomePage::Services services)
{
    // A view tree has one set: a second call replaces the first.
    delete const_cast<HomeServices *>(of(engine));
    new HomeServices(std::move(services), &engine);
}

const HomeServices *HomeServices::of(const QQmlEngine &engine)
{
    return engine.findChild<HomeServices *>(QString(), Qt::FindDirectChildrenOnly);
}

HomePage::Services HomeServices::ofApplication()
{
    // The capture path is looked up once per process.
    static const CaptureFilePath filePath(&Platform::temporaryDirectory);
    HomePage::Services services;
    services.regionCapture = &Platform::regionCapture;
    services.filePath = [] { return filePath.path(); };
    services.endpoint = &buildEndpoint;
    return services;
}

} // namespace formulaclip
