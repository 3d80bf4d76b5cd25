#include "ui/widgets/pages/home/home_page_scope.h"

#include "ui/widgets/pages/home/clip_image_provider.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/pages/home/home_services.h"

#include <QQmlEngine>

namespace formulaclip {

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
        // A scope in an engine that was given no services (one used on its
        // own) serves the application's.
        const QQmlEngine *engine = qmlEngine(this);
        const HomeServices *provided = engine ? HomeServices::of(*engine) : nullptr;
        m_page = new HomePage(provided ? provided->services() : HomeServices::ofApplication());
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
