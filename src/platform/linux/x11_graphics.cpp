#include "platform/linux/x11_graphics.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace formulaclip {

namespace {

constexpr std::array<const char *, 3> acceleratingExtensions{"DRI3", "DRI2", "NV-GLX"};

} // namespace

bool x11ExtensionsAccelerateGraphics(const QByteArrayList &presentExtensions)
{
    for (const char *name : acceleratingExtensions) {
        if (presentExtensions.contains(name))
            return true;
    }
    return false;
}

bool x11DisplayIsRemote(const QByteArray &displayName)
{
    // [host]:display[.screen], or a socket path; "unix:" and no host are local.
    const qsizetype colon = displayName.lastIndexOf(':');
    if (colon <= 0 || displayName.startsWith('/'))
        return false;
    const QByteArray host = displayName.left(colon);
    return host != "unix";
}

std::optional<QByteArrayList> presentX11Extensions(const QByteArrayList &names)
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    // Every question goes out before the first answer is awaited.
    std::vector<xcb_query_extension_cookie_t> cookies;
    cookies.reserve(size_t(names.size()));
    for (const QByteArray &name : names)
        cookies.push_back(xcb_query_extension(connection, uint16_t(name.size()), name.constData()));
    QByteArrayList present;
    for (qsizetype i = 0; i < names.size(); ++i) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookies[size_t(i)], nullptr);
        if (reply && reply->present)
            present.append(names.at(i));
        std::free(reply);
    }
    return present;
#else
    Q_UNUSED(names);
    return std::nullopt;
#endif
}

std::optional<bool> x11ServerAcceleratesGraphics()
{
    QByteArrayList names;
    for (const char *name : acceleratingExtensions)
        names.append(QByteArray(name));
    const std::optional<QByteArrayList> present = presentX11Extensions(names);
    if (!present)
        return std::nullopt;
    return x11ExtensionsAccelerateGraphics(*present) && !x11DisplayIsRemote(qgetenv("DISPLAY"));
}

} // namespace formulaclip
