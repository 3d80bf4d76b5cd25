#pragma once

#include "platform/system_appearance.h"
#include "ui/widgets/app/app.h"
#include "ui/widgets/pages/home/home_model.h"
#include "ui/widgets/pages/home/home_page_scope.h"
#include "ui/widgets/pages/home/home_services.h"

#include <QBuffer>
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
        return QTest::qWaitForWindowExposed(window);
    }

    template<typename T = QQuickItem>
    T *find(const char *objectName) const
    {
        return window->findChild<T *>(QLatin1String(objectName));
    }

    HomePage *page() const { return find<HomePageScope>("homePageScope")->page(); }

    ~AppWindow()
    {
        // The window goes before the appearance it reads.
        engine.reset();
    }
};

} // namespace formulaclip::test
