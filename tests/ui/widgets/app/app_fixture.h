#pragma once

#include "platform/system_appearance.h"
#include "ui/widgets/app/app.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/pages/home/home_page_scope.h"
#include "ui/widgets/pages/home/home_services.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace formulaclip::test {

// The system's settings as a test sets them.
class FakeAppearance : public SystemAppearance {
public:
    using SystemAppearance::SystemAppearance;
    using SystemAppearance::setDark;
    using SystemAppearance::setTextSettings;
};

// A clip that looks like something a user would take: a formula on paper.
inline QByteArray formulaClipPng(QSize size = {420, 120})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xfb, 0xfa, 0xf5));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setItalic(true);
    font.setPixelSize(qMax(8, size.height() / 3));
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x20, 0x20));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("∫₀¹ x² dx = ⅓"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The whole application window as the entry point builds it.
struct AppWindow {
    FakeAppearance appearance;
    // The application's own unless the test replaces them before load().
    HomePage::Services services = HomeServices::ofApplication();
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow *window = nullptr;

    bool load(QSize size = {800, 600}, SystemAppearance *systemAppearance = nullptr)
    {
        window = loadApp(*engine, systemAppearance ? systemAppearance : &appearance, services);
        if (!window)
            return false;
        window->resize(size);
        // The screen with a clip is made once the first frame is up; a test
        // meets the window as a user does, a moment after it appeared.
        return QTest::qWaitForWindowExposed(window)
            && QTest::qWaitFor([this] { return find<QQuickItem>("upperHalf") != nullptr; }, 10000);
    }

    template<typename T = QQuickItem>
    T *find(const char *objectName) const
    {
        return window->findChild<T *>(QLatin1String(objectName));
    }

    HomePage *page() const { return find<HomePageScope>("homePageScope")->page(); }

    ~AppWindow()
    {
        // A theme change asks Qt for a picture of the window with its next
        // frame, and Qt frees the picture's holder only once it has handed
        // the picture over. A test that ends before then would leave it
        // behind: one more frame, and the events it posts, hand it over. (A
        // test may have let the engine, and with it the window, go already.)
        if (engine && window && window->isExposed()) {
            bool drawn = false;
            const QMetaObject::Connection watch =
                QObject::connect(window, &QQuickWindow::frameSwapped, [&drawn] { drawn = true; });
            window->update();
            (void)QTest::qWaitFor([&drawn] { return drawn; }, 2000);
            QObject::disconnect(watch);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The window goes before the appearance it reads.
        engine.reset();
    }
};

} // namespace formulaclip::test
