#include "ui/widgets/pages/home/home_page_scope.h"

#include "ui/widgets/pages/home/capture_file_path.h"
#include "ui/widgets/pages/home/clip_image_provider.h"
#include "ui/widgets/pages/home/home_model.h"
#include "platform/platform.h"

#include <QFuture>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>

namespace formulaclip {

namespace {
// The endpoint names the certificates of SSL_CERT_FILE / SSL_CERT_DIR, and the
// first exchange reads the system's CA store: a few hundred milliseconds of
// disk reads and parsing, done once per process on a worker thread. It starts
// with the first press, while the user is still dragging, so that it neither
// competes with the window's start nor keeps the first request waiting.
QFuture<RecognitionEndpoint> buildEndpoint()
{
    static const QFuture<RecognitionEndpoint> future = QtConcurrent::run(&RecognitionEndpoint::load);
    return future;
}

// The page's services in the application: this system's facilities as the
// platform registry holds them at each press, and the build's endpoint.
HomePage::Services applicationServices()
{
    // The capture path is looked up once per process.
    static const CaptureFilePath filePath(&Platform::temporaryDirectory);
    HomePage::Services services;
    services.regionCapture = &Platform::regionCapture;
    services.filePath = [] { return filePath.path(); };
    services.endpoint = &buildEndpoint;
    return services;
}
} // namespace

HomePageScope::HomePageScope(QQuickItem *parent)
    : QQuickItem(parent)
{
}

HomePageScope::~HomePageScope()
{
    if (!m_page)
        return;
    // Stop listening first, then release: nothing the page announces while
    // it goes reaches the dying view.
    disconnect(m_page, nullptr, this, nullptr);
    m_page->dispose();
    delete m_page;
}

HomePage *HomePageScope::page()
{
    if (!m_page) {
        m_page = new HomePage(applicationServices());
        // The scope, not QML's garbage collector, decides when the page goes.
        QQmlEngine::setObjectOwnership(m_page, QQmlEngine::CppOwnership);
        connect(m_page, &HomePage::changed, this, &HomePageScope::pageChanged);
    }
    return m_page;
}

void HomePageScope::componentComplete()
{
    QQuickItem::componentComplete();
    // The screen's clip view decodes through this provider; install it with
    // the view so every engine that shows the page has it.
    if (auto *engine = qmlEngine(this); engine && !engine->imageProvider(QLatin1String(ClipImageProvider::providerId)))
        engine->addImageProvider(QLatin1String(ClipImageProvider::providerId), new ClipImageProvider);
}

} // namespace formulaclip
